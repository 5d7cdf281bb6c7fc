// The clipboard: the listener's message-only window, one-attempt reads and
// writes, and the owner's executable.
#include "win32_internal.h"

#include <shellapi.h>

#include <cstring>
#include <future>

#include "capture/clip_content.h"
#include "capture/reading.h"
#include "text/unicode.h"

namespace stashwell {

namespace {

// One name serves as both the window class name and the window title of the listener's
// message-only window.
constexpr wchar_t k_listener_name[] = L"StashwellClipListener";

// A copy of a clipboard block's bytes; nothing when the handle is null or
// the block cannot be locked.
std::optional<std::vector<unsigned char>> block_bytes(HANDLE handle) {
    // A null handle means the format is absent or its data could not be fetched. The copy's length
    // is GlobalSize, which can exceed what the writer filled.
    if (!handle) return std::nullopt;
    const auto* data = static_cast<const unsigned char*>(GlobalLock(handle));
    if (!data) return std::nullopt;
    std::vector<unsigned char> bytes(data, data + GlobalSize(handle));
    GlobalUnlock(handle);  // a failure to unlock changes nothing we read
    return bytes;
}

// Registering the same name again returns the same identifier, so lookups stay stable; 0 means the
// registration failed.
UINT registered_format(std::string_view name) { return RegisterClipboardFormatW(wide(name).c_str()); }

// Made only by open_clipboard after OpenClipboard succeeds, so every read happens while the
// clipboard is held. The destructor releases it, so a reader should live only as long as one read.
class Win32ClipboardReader final : public ClipboardReader {
public:
    ~Win32ClipboardReader() override { CloseClipboard(); }

    bool has_format(std::string_view name) override {
        const UINT format = registered_format(name);
        // A failed registration reports the format as absent rather than querying format 0.
        return format != 0 && IsClipboardFormatAvailable(format);
    }

    std::optional<std::vector<unsigned char>> format_bytes(std::string_view name) override {
        const UINT format = registered_format(name);
        if (format == 0) return std::nullopt;
        return block_bytes(GetClipboardData(format));
    }

    bool has_files() override { return IsClipboardFormatAvailable(CF_HDROP); }

    std::optional<std::vector<std::string>> files() override {
        auto drop = static_cast<HDROP>(GetClipboardData(CF_HDROP));
        if (!drop) return std::nullopt;
        // Passing 0xFFFFFFFF as the index asks for the number of paths instead of copying one.
        const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
        std::vector<std::string> paths;
        for (UINT i = 0; i < count; ++i) {
            // The length leaves out the terminating zero, so the buffer gets one more unit. For
            // example, C:\a.txt gives 8, and the buffer holds 9.
            const UINT length = DragQueryFileW(drop, i, nullptr, 0);
            // Entries of length zero, or that copy nothing, are skipped, so the result may hold
            // fewer paths than the count.
            if (length == 0) continue;
            std::wstring buffer(length + 1, L'\0');
            const UINT copied = DragQueryFileW(drop, i, buffer.data(), length + 1);
            if (copied == 0) continue;
            // The view is cut at the copied length, so the trailing zero never reaches the UTF-8
            // string.
            paths.push_back(utf8_of(std::wstring_view(buffer.data(), copied)));
        }
        return paths;
    }

    bool has_text() override { return IsClipboardFormatAvailable(CF_UNICODETEXT); }

    std::optional<std::string> text() override {
        // Converted straight from the locked block: a huge copy costs its
        // UTF-8 text alone, not a second copy of the block as well.
        HANDLE handle = GetClipboardData(CF_UNICODETEXT);
        if (!handle) return std::nullopt;
        const auto* data = static_cast<const unsigned char*>(GlobalLock(handle));
        if (!data) return std::nullopt;
        // Unlocks on every exit, including after the conversion returns, so the bytes stay locked
        // while they are read.
        struct Unlock {
            HANDLE block;
            ~Unlock() { GlobalUnlock(block); }
        } unlock{handle};
        return text_from_utf16_block(std::span(data, GlobalSize(handle)));
    }

    std::optional<std::vector<unsigned char>> bitmap() override {
        // CF_DIB is tried before CF_DIBV5; the first format whose block can be copied wins.
        for (UINT format : {UINT(CF_DIB), UINT(CF_DIBV5)}) {
            if (!IsClipboardFormatAvailable(format)) continue;
            if (auto bytes = block_bytes(GetClipboardData(format))) return bytes;
        }
        return std::nullopt;
    }
};

LRESULT CALLBACK listener_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_CLIPBOARDUPDATE) {
        // GetWindowLongPtrW returns 0 until the pointer is stored after window creation, hence the
        // null check. The callback runs on the listener thread, not the caller's.
        auto* impl = reinterpret_cast<Win32Platform::Impl*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (impl && impl->on_clipboard_change) impl->on_clipboard_change();
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

// The listener thread: the message-only window and its loop. It ends
// silently when the window cannot be made or registered as a listener.
void run_listener(Win32Platform::Impl* impl, std::promise<std::expected<void, std::string>>* started) {
    // Recorded before anything can fail, and reset by start_clipboard_listener when startup fails.
    impl->listener_thread_id = GetCurrentThreadId();
    MSG message;
    PeekMessageW(&message, nullptr, WM_USER, WM_USER, PM_NOREMOVE);  // make this thread's queue now
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = listener_proc;
    window_class.hInstance = instance;
    window_class.lpszClassName = k_listener_name;
    RegisterClassW(&window_class);  // not checked: a class left from earlier is fine
    // HWND_MESSAGE makes the window message-only. It is never shown but can still receive
    // WM_CLIPBOARDUPDATE.
    HWND window = CreateWindowExW(0, k_listener_name, k_listener_name, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  instance, nullptr);
    if (!window) {
        // Each failure path sets the promise exactly once and returns; the starting thread is
        // blocked until then.
        started->set_value(std::unexpected(win32_error("the clipboard listener window failed", GetLastError())));
        return;
    }
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(impl));
    if (!AddClipboardFormatListener(window)) {
        // The code is read before DestroyWindow, which may overwrite the last error.
        const DWORD code = GetLastError();
        DestroyWindow(window);
        started->set_value(std::unexpected(win32_error("the clipboard listener was refused", code)));
        return;
    }
    // After this the pointer to the promise must not be used: it lives on the starting thread's
    // stack, which is free to return.
    started->set_value({});
    while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
    RemoveClipboardFormatListener(window);
    DestroyWindow(window);
}

// A movable block of exactly `size` bytes filled by `fill`; null on failure.
template <class Fill>
HGLOBAL movable_block(std::size_t size, Fill&& fill) {
    // Zero-sized content yields null, which write_clipboard_once reports as refused. An empty
    // image does this; text never does, because it carries its terminator.
    if (size == 0) return nullptr;
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size);
    if (!block) return nullptr;
    auto* data = static_cast<unsigned char*>(GlobalLock(block));
    if (!data) {
        GlobalFree(block);
        return nullptr;
    }
    fill(data);
    GlobalUnlock(block);
    return block;
}

// Writes each UTF-16 unit low byte first; for example, u'A' (0x0041) becomes 0x41, 0x00.
void put_units(unsigned char* out, const std::u16string& units) {
    for (std::size_t i = 0; i < units.size(); ++i) {
        out[2 * i] = static_cast<unsigned char>(units[i] & 0xFF);
        out[2 * i + 1] = static_cast<unsigned char>(units[i] >> 8);
    }
}

// Little-endian as well: 20 becomes 0x14, 0, 0, 0.
void put_u32(unsigned char* out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(value >> (8 * i));
}

}  // namespace

// For the paths a and b, the list is a\0b\0\0, which is 5 units, so the block is 20 + 10 = 30
// bytes. With no paths, it is the single zero unit, 22 bytes.
HGLOBAL drop_files_block(const std::vector<std::string>& paths) {
    // DROPFILES (offset of the list 20, point 0 0, non-client 0, wide 1),
    // then each path and its zero unit, then the zero unit ending the list.
    std::u16string list;
    for (const auto& path : paths) {
        list += text::utf8_to_utf16(path);
        list.push_back(u'\0');
    }
    list.push_back(u'\0');
    // DROPFILES is 4 bytes of offset, 8 of point, 4 of the non-client flag and 4 of the wide flag.
    constexpr std::size_t header = 20;
    return movable_block(header + list.size() * 2, [&](unsigned char* out) {
        put_u32(out, header);
        put_u32(out + 4, 0);
        put_u32(out + 8, 0);
        put_u32(out + 12, 0);
        put_u32(out + 16, 1);
        put_units(out + header, list);
    });
}

// The block of one content and its format; a null block when it cannot be
// made (or the content is empty where the format cannot be).
static std::pair<UINT, HGLOBAL> clipboard_block(const ClipContent& content) {
    switch (content.kind) {
    case ClipContent::Kind::text: {
        std::u16string units = text::utf8_to_utf16(content.text);
        // Text always ends with a zero unit, so even empty text yields a 2-byte block.
        units.push_back(u'\0');
        return {CF_UNICODETEXT, movable_block(units.size() * 2, [&](unsigned char* out) { put_units(out, units); })};
    }
    case ClipContent::Kind::image:
        return {CF_DIB, movable_block(content.image.size(), [&](unsigned char* out) {
                    std::memcpy(out, content.image.data(), content.image.size());
                })};
    case ClipContent::Kind::files:
        return {CF_HDROP, drop_files_block(content.files)};
    }
    // A kind outside the switch yields format 0 with a null block, which the writer reports as
    // refused.
    return {0, nullptr};
}

std::expected<void, std::string> Win32Platform::start_clipboard_listener(std::function<void()> on_change) {
    // A joinable thread means a listener was already started, so a second start is rejected.
    if (impl_->listener.joinable()) return std::unexpected(std::string("the clipboard listener already runs"));
    // Stored before the thread starts, so the window procedure never sees it unset.
    impl_->on_clipboard_change = std::move(on_change);
    std::promise<std::expected<void, std::string>> started;
    auto outcome = started.get_future();
    // Handing the thread a pointer to this local promise works because get() below blocks until
    // the thread has set it.
    impl_->listener = std::thread(run_listener, impl_.get(), &started);
    auto result = outcome.get();
    if (!result) {
        // On failure the thread has already returned, so the join does not wait long and the
        // listener can be started again.
        impl_->listener.join();
        impl_->listener_thread_id = 0;
    }
    return result;
}

std::unique_ptr<ClipboardReader> Win32Platform::open_clipboard() {
    // Fails while another window or thread holds the clipboard.
    if (!OpenClipboard(nullptr)) return nullptr;
    return std::make_unique<Win32ClipboardReader>();
}

std::optional<std::string> Win32Platform::clipboard_owner_path() {
    HWND owner = GetClipboardOwner();
    if (!owner) return std::nullopt;
    DWORD process_id = 0;
    GetWindowThreadProcessId(owner, &process_id);
    if (process_id == 0) return std::nullopt;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id);
    if (!process) return std::nullopt;
    // 1024 units are offered; QueryFullProcessImageNameW fails for a longer path, and the result
    // is then nothing.
    std::wstring path(1024, L'\0');
    DWORD length = static_cast<DWORD>(path.size());
    const BOOL ok = QueryFullProcessImageNameW(process, 0, path.data(), &length);
    CloseHandle(process);
    if (!ok) return std::nullopt;
    // On success the length excludes the terminator, so the string keeps only the path.
    path.resize(length);
    return utf8_of(path);
}

ClipboardWrite Win32Platform::write_clipboard_once(const ClipContent& content) {
    // Busy means someone else holds the clipboard, so another attempt may succeed. Refused means
    // the clipboard was opened but the content could not be placed.
    if (!OpenClipboard(nullptr)) return ClipboardWrite::busy;
    // Clears the formats of earlier content and takes ownership, so only this content's single
    // format remains.
    if (!EmptyClipboard()) {
        CloseClipboard();
        return ClipboardWrite::refused;
    }
    auto [format, block] = clipboard_block(content);
    bool written = false;
    if (block) {
        written = SetClipboardData(format, block) != nullptr;
        if (!written) GlobalFree(block);  // the system took it only on success
    }
    CloseClipboard();
    // When no block could be made, the clipboard is still left emptied.
    return written ? ClipboardWrite::written : ClipboardWrite::refused;
}

}  // namespace stashwell
