// The notification-area icon, its menu, and the theme value that picks its
// glyph.
#include "win32_internal.h"

#include <shellapi.h>

namespace stashwell {

namespace {

// Keeps one notification-area icon tied to the UI window. create_tray builds a popup menu in which
// item i has command id i+1, turns the optional RGBA picture into an HICON, stores the menu, icon,
// tooltip, items and callbacks in Impl, and only then adds the icon. From then on the shell sends
// the UI window k_msg_tray messages, which tray_message decodes. tray_icon_owned records whether
// tray_icon was made here, so remove_tray and set_tray_image destroy only their own icons and
// never the stock one. The window handle is always read under ui_mutex because another thread sets
// it.
constexpr UINT k_tray_id = 1;

// An icon from an RGBA picture (a 32-bit colour bitmap with its alpha and an
// unused mask); null on failure.
HICON icon_of(const RgbaImage& image) {
    // A picture with no area, or whose buffer is not exactly width*height*4 bytes, is refused; for
    // example a 16x16 picture needs 1024 bytes.
    if (image.width == 0 || image.height == 0 ||
        image.pixels.size() != std::size_t(image.width) * image.height * 4)
        return nullptr;
    BITMAPV5HEADER header{};
    header.bV5Size = sizeof(header);
    header.bV5Width = static_cast<LONG>(image.width);
    // A negative height makes the DIB top-down, so row 0 of the picture is the top of the icon; a
    // positive value would draw it upside down.
    header.bV5Height = -static_cast<LONG>(image.height);  // top-down rows, as RgbaImage
    header.bV5Planes = 1;
    header.bV5BitCount = 32;
    header.bV5Compression = BI_BITFIELDS;
    header.bV5RedMask = 0x00FF0000;
    header.bV5GreenMask = 0x0000FF00;
    header.bV5BlueMask = 0x000000FF;
    header.bV5AlphaMask = 0xFF000000;
    void* bits = nullptr;
    HDC screen = GetDC(nullptr);
    HBITMAP colour = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS, &bits,
                                      nullptr, 0);
    ReleaseDC(nullptr, screen);
    // The DIB section may be created with no pixel memory, so both the handle and bits are checked
    // before anything is written.
    if (!colour || !bits) {
        if (colour) DeleteObject(colour);
        return nullptr;
    }
    auto* out = static_cast<unsigned char*>(bits);
    // Swaps red and blue: RGBA input becomes the B,G,R,A byte order that these masks give on
    // little-endian memory. An opaque red pixel 255,0,0,255 is written as 0,0,255,255.
    for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
        out[i] = image.pixels[i + 2];      // blue
        out[i + 1] = image.pixels[i + 1];  // green
        out[i + 2] = image.pixels[i];      // red
        out[i + 3] = image.pixels[i + 3];  // alpha
    }
    // CreateIconIndirect needs a mask bitmap even when the colour bitmap's alpha carries the
    // transparency.
    HBITMAP mask = CreateBitmap(static_cast<int>(image.width), static_cast<int>(image.height), 1, 1, nullptr);
    ICONINFO info{};
    info.fIcon = TRUE;
    info.hbmColor = colour;
    info.hbmMask = mask;
    HICON icon = mask ? CreateIconIndirect(&info) : nullptr;
    // CreateIconIndirect copies both bitmaps, so they are deleted whether or not it succeeded; the
    // caller owns the returned icon.
    DeleteObject(colour);
    if (mask) DeleteObject(mask);
    return icon;
}

// The shell identifies the icon by this window and k_tray_id, so every add, modify and delete must
// build its data here.
NOTIFYICONDATAW icon_data(HWND window) {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof(data);
    data.hWnd = window;
    data.uID = k_tray_id;
    return data;
}

// Returns null while the UI thread's loop is not running.
HWND ui_window_of(Win32Platform::Impl& impl) {
    std::lock_guard lock(impl.ui_mutex);
    return impl.ui_window;
}

}  // namespace

bool Win32Platform::Impl::add_tray_icon() {
    NOTIFYICONDATAW data = icon_data(ui_window_of(*this));
    data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    data.uCallbackMessage = k_msg_tray;
    data.hIcon = tray_icon;
    // lstrcpynW cuts a long tooltip to fit szTip and keeps the terminator.
    lstrcpynW(data.szTip, tray_tooltip.c_str(), static_cast<int>(std::size(data.szTip)));
    return Shell_NotifyIconW(NIM_ADD, &data) != FALSE;
}

void Win32Platform::Impl::tray_message(LPARAM what) {
    const UINT event = LOWORD(what);
    if (event == WM_LBUTTONUP) {
        if (on_tray_click) on_tray_click();
    } else if (event == WM_RBUTTONUP || event == WM_CONTEXTMENU) {
        HWND window = ui_window_of(*this);
        POINT at{};
        GetCursorPos(&at);
        // The menu closes when the user clicks elsewhere only if our window
        // is in front while it shows.
        SetForegroundWindow(window);
        // Without TPM_RETURNCMD the chosen item arrives at the window as WM_COMMAND with id
        // index+1; a click outside returns with no command.
        TrackPopupMenu(tray_menu, TPM_RIGHTBUTTON | TPM_BOTTOMALIGN, at.x, at.y, 0, window, nullptr);
        // A harmless message posted after the menu returns, so the next tray click can open the
        // menu again.
        PostMessageW(window, WM_NULL, 0, 0);
    }
}

// Each handle is nulled after release, so a second call does nothing. The stock icon is never
// destroyed, because tray_icon_owned is false for it.
void Win32Platform::Impl::remove_tray() {
    if (tray_added) {
        NOTIFYICONDATAW data = icon_data(ui_window_of(*this));
        Shell_NotifyIconW(NIM_DELETE, &data);
        tray_added = false;
    }
    if (tray_menu) DestroyMenu(tray_menu);
    tray_menu = nullptr;
    if (tray_icon && tray_icon_owned) DestroyIcon(tray_icon);
    tray_icon = nullptr;
}

std::expected<void, std::string> Win32Platform::create_tray(const std::string& tooltip,
                                                           const std::vector<TrayItem>& items,
                                                           const std::optional<RgbaImage>& image,
                                                           std::function<void(const std::string&)> on_item,
                                                           std::function<void()> on_left_click) {
    // Only one tray icon may exist; a second call fails before anything is built.
    if (impl_->tray_added) return std::unexpected(std::string("the tray icon already exists"));
    if (!ui_window_of(*impl_)) return std::unexpected(std::string("the UI thread's loop is not running"));
    HMENU menu = CreatePopupMenu();
    if (!menu) return std::unexpected(win32_error("the tray menu could not be made", GetLastError()));
    // Ids start at 1; set_tray_item_text relies on the same index+1 mapping.
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (!AppendMenuW(menu, MF_STRING, static_cast<UINT_PTR>(i + 1), wide(items[i].text).c_str())) {
            const DWORD code = GetLastError();
            DestroyMenu(menu);
            return std::unexpected(win32_error("the tray menu could not be made", code));
        }
    }
    HICON icon = image ? icon_of(*image) : nullptr;
    impl_->tray_icon_owned = icon != nullptr;
    if (!icon) icon = LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION));
    impl_->tray_menu = menu;
    impl_->tray_icon = icon;
    impl_->tray_tooltip = wide(tooltip);
    impl_->tray_items = items;
    impl_->on_tray_item = std::move(on_item);
    impl_->on_tray_click = std::move(on_left_click);
    // remove_tray frees the menu and any owned icon. Because tray_added is still false, no delete
    // is sent to the shell.
    if (!impl_->add_tray_icon()) {
        const DWORD code = GetLastError();
        impl_->remove_tray();
        return std::unexpected(win32_error("the notification area refused the icon", code));
    }
    impl_->tray_added = true;
    return {};
}

bool Win32Platform::has_tray() { return impl_->tray_added; }

// Matches the first item with this id and renames its menu entry by command id. The stored text
// changes only after the menu accepts it.
std::expected<void, std::string> Win32Platform::set_tray_item_text(const std::string& id, const std::string& text) {
    for (std::size_t i = 0; i < impl_->tray_items.size(); ++i) {
        if (impl_->tray_items[i].id != id) continue;
        const UINT command = static_cast<UINT>(i + 1);
        if (!ModifyMenuW(impl_->tray_menu, command, MF_BYCOMMAND | MF_STRING, command, wide(text).c_str()))
            return std::unexpected(win32_error("the tray item could not be renamed", GetLastError()));
        impl_->tray_items[i].text = text;
        return {};
    }
    return std::unexpected("no tray item " + id);
}

// The new icon is made first. If the shell refuses it, it is destroyed and the old icon stays; on
// success the old icon is destroyed if it was owned.
std::expected<void, std::string> Win32Platform::set_tray_image(const RgbaImage& image) {
    if (!impl_->tray_added) return std::unexpected(std::string("there is no tray icon"));
    HICON icon = icon_of(image);
    if (!icon) return std::unexpected(std::string("the tray picture could not be made into an icon"));
    NOTIFYICONDATAW data = icon_data(ui_window_of(*impl_));
    data.uFlags = NIF_ICON;
    data.hIcon = icon;
    if (!Shell_NotifyIconW(NIM_MODIFY, &data)) {
        const DWORD code = GetLastError();
        DestroyIcon(icon);
        return std::unexpected(win32_error("the tray icon could not be changed", code));
    }
    if (impl_->tray_icon && impl_->tray_icon_owned) DestroyIcon(impl_->tray_icon);
    impl_->tray_icon = icon;
    impl_->tray_icon_owned = true;
    return {};
}

// True only when the value is read and equals 1; a missing value or a read error counts as a dark
// taskbar.
bool Win32Platform::light_theme() {
    DWORD value = 0;
    DWORD size = sizeof(value);
    const LSTATUS status =
        RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                     L"SystemUsesLightTheme", RRF_RT_REG_DWORD, nullptr, &value, &size);
    return status == ERROR_SUCCESS && value == 1;
}

}  // namespace stashwell
