// The file drag out of the window: an OLE data object offering CF_HDROP (the
// same block the clipboard writer puts down), a drop source that follows the
// left button and Escape, the shell's drag image where it offers one, and a
// copy-only DoDragDrop on the UI thread.
#include "win32_internal.h"

#include <ole2.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "pictures/picture.h"

namespace stashwell {

namespace {

std::string hresult_text(std::string_view what, HRESULT result) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
    return std::string(what) + " (HRESULT " + code + ")";
}

HGLOBAL copy_block(HGLOBAL source) {
    const SIZE_T size = GlobalSize(source);
    const void* from = GlobalLock(source);
    if (!from) return nullptr;
    HGLOBAL copy = GlobalAlloc(GMEM_MOVEABLE, size == 0 ? 1 : size);
    void* to = copy ? GlobalLock(copy) : nullptr;
    if (to) {
        std::memcpy(to, from, size);
        GlobalUnlock(copy);
    } else if (copy) {
        GlobalFree(copy);
        copy = nullptr;
    }
    GlobalUnlock(source);
    return copy;
}

bool plain_content(const FORMATETC& format) {
    return format.dwAspect == DVASPECT_CONTENT && format.lindex == -1 && (format.tymed & TYMED_HGLOBAL);
}

// COM objects end through Release, never through a pointer to their
// interface, which has no virtual destructor.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
// The dragged data. Besides the file list it keeps whatever the drag-image
// helper stores in it (the shell keeps the picture and its state as private
// formats of the data object, and reads them back from the drop side).
class FileDragData final : public IDataObject {
public:
    explicit FileDragData(HGLOBAL files) : files_(files) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDataObject)) {
            *out = static_cast<IDataObject*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
    ULONG STDMETHODCALLTYPE Release() override {
        const LONG left = InterlockedDecrement(&refs_);
        if (left == 0) delete this;
        return static_cast<ULONG>(left);
    }

    HRESULT STDMETHODCALLTYPE GetData(FORMATETC* format, STGMEDIUM* medium) override {
        if (!format || !medium) return E_INVALIDARG;
        HGLOBAL source = block_for(*format);
        if (!source) return DV_E_FORMATETC;
        HGLOBAL copy = copy_block(source);
        if (!copy) return E_OUTOFMEMORY;
        medium->tymed = TYMED_HGLOBAL;
        medium->hGlobal = copy;
        medium->pUnkForRelease = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC* format) override {
        if (!format) return E_INVALIDARG;
        return block_for(*format) ? S_OK : DV_E_FORMATETC;
    }
    HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC*, FORMATETC* out) override {
        if (out) out->ptd = nullptr;
        return DATA_S_SAMEFORMATETC;
    }
    HRESULT STDMETHODCALLTYPE SetData(FORMATETC* format, STGMEDIUM* medium, BOOL release) override {
        if (!format || !medium) return E_INVALIDARG;
        if (medium->tymed != TYMED_HGLOBAL || format->cfFormat == CF_HDROP) return E_NOTIMPL;
        // Ours to keep only when handed over with nobody else owning it.
        const bool take = release && !medium->pUnkForRelease;
        HGLOBAL block = take ? medium->hGlobal : copy_block(medium->hGlobal);
        if (release && !take) ReleaseStgMedium(medium);
        if (!block) return E_OUTOFMEMORY;
        for (auto& kept : extras_) {
            if (kept.format == format->cfFormat) {
                GlobalFree(kept.block);
                kept.block = block;
                return S_OK;
            }
        }
        extras_.push_back({format->cfFormat, block});
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD direction, IEnumFORMATETC** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (direction != DATADIR_GET) return E_NOTIMPL;
        std::vector<FORMATETC> formats;
        formats.push_back({CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL});
        for (const auto& kept : extras_) formats.push_back({kept.format, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL});
        return SHCreateStdEnumFmtEtc(static_cast<UINT>(formats.size()), formats.data(), out);
    }
    HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override {
        return OLE_E_ADVISENOTSUPPORTED;
    }
    HRESULT STDMETHODCALLTYPE DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
    HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA**) override { return OLE_E_ADVISENOTSUPPORTED; }

private:
    struct Extra {
        CLIPFORMAT format;
        HGLOBAL block;
    };

    ~FileDragData() {
        GlobalFree(files_);
        for (const auto& kept : extras_) GlobalFree(kept.block);
    }

    HGLOBAL block_for(const FORMATETC& format) const {
        if (!plain_content(format)) return nullptr;
        if (format.cfFormat == CF_HDROP) return files_;
        for (const auto& kept : extras_)
            if (kept.format == format.cfFormat) return kept.block;
        return nullptr;
    }

    LONG refs_ = 1;
    HGLOBAL files_;
    std::vector<Extra> extras_;
};

// Drops when the left button is let go, cancels on Escape. The press (and
// any key) may have gone to the web view's window, which belongs to the
// browser's process, so this thread's key state need not have seen it: the
// keyboard and button state as the system has it decides too.
bool held_now(int key) { return (GetAsyncKeyState(key) & 0x8000) != 0; }

class LeftButtonDropSource final : public IDropSource {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDropSource)) {
            *out = static_cast<IDropSource*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
    ULONG STDMETHODCALLTYPE Release() override {
        const LONG left = InterlockedDecrement(&refs_);
        if (left == 0) delete this;
        return static_cast<ULONG>(left);
    }
    HRESULT STDMETHODCALLTYPE QueryContinueDrag(BOOL escape, DWORD keys) override {
        if (escape || held_now(VK_ESCAPE)) return DRAGDROP_S_CANCEL;
        if (!(keys & MK_LBUTTON) && !held_now(VK_LBUTTON)) return DRAGDROP_S_DROP;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GiveFeedback(DWORD) override { return DRAGDROP_S_USEDEFAULTCURSORS; }

private:
    LONG refs_ = 1;
};
#pragma GCC diagnostic pop


// The drag image is shown at most this large on its longer side, like the
// thumbnails the core makes for pictures.
constexpr std::uint32_t k_drag_image_side = 256;

// A premultiplied top-down 32-bit bitmap of a PNG or BMP file's picture,
// reduced to fit k_drag_image_side; null when the bytes are no picture.
HBITMAP drag_bitmap(const std::vector<unsigned char>& file, SIZE& size) {
    auto picture = pictures::decode_picture(file);
    if (!picture || picture->width == 0 || picture->height == 0) return nullptr;
    const pictures::Raster& source = *picture;
    const double scale = std::min(1.0, static_cast<double>(k_drag_image_side) /
                                           std::max(source.width, source.height));
    const auto width = std::max<LONG>(1, static_cast<LONG>(source.width * scale + 0.5));
    const auto height = std::max<LONG>(1, static_cast<LONG>(source.height * scale + 0.5));

    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top-down, as the raster
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!bitmap || !bits) return nullptr;

    const int bytes_per_sample = source.bit_depth / 8;
    const std::size_t pixel_bytes = static_cast<std::size_t>(source.channels) * bytes_per_sample;
    auto* out = static_cast<unsigned char*>(bits);
    for (LONG y = 0; y < height; ++y) {
        const auto sy = std::min<std::uint32_t>(source.height - 1, static_cast<std::uint32_t>(y / scale));
        for (LONG x = 0; x < width; ++x) {
            const auto sx = std::min<std::uint32_t>(source.width - 1, static_cast<std::uint32_t>(x / scale));
            // The most significant byte of each sample (16-bit samples are
            // stored most significant first).
            const unsigned char* p = source.pixels.data() + (static_cast<std::size_t>(sy) * source.width + sx) * pixel_bytes;
            auto sample = [&](int i) { return p[i * bytes_per_sample]; };
            unsigned r, g, b, a = 255;
            if (source.channels <= 2) {
                r = g = b = sample(0);
                if (source.channels == 2) a = sample(1);
            } else {
                r = sample(0);
                g = sample(1);
                b = sample(2);
                if (source.channels == 4) a = sample(3);
            }
            unsigned char* q = out + (static_cast<std::size_t>(y) * width + x) * 4;
            q[0] = static_cast<unsigned char>(b * a / 255);
            q[1] = static_cast<unsigned char>(g * a / 255);
            q[2] = static_cast<unsigned char>(r * a / 255);
            q[3] = static_cast<unsigned char>(a);
        }
    }
    size = {width, height};
    return bitmap;
}

// Gives the drag its picture through the shell's helper. A shell without the
// helper, or one that refuses the bitmap, drags without a picture.
void set_drag_image(IDataObject* data, const std::vector<unsigned char>& image) {
    if (image.empty()) return;
    IDragSourceHelper* helper = nullptr;
    if (FAILED(CoCreateInstance(CLSID_DragDropHelper, nullptr, CLSCTX_INPROC_SERVER, IID_IDragSourceHelper,
                                reinterpret_cast<void**>(&helper))) ||
        !helper)
        return;
    SHDRAGIMAGE drag_image{};
    drag_image.hbmpDragImage = drag_bitmap(image, drag_image.sizeDragImage);
    if (drag_image.hbmpDragImage) {
        // The cursor holds the picture by its middle.
        drag_image.ptOffset = {drag_image.sizeDragImage.cx / 2, drag_image.sizeDragImage.cy / 2};
        drag_image.crColorKey = CLR_NONE;
        // On success the helper owns the bitmap.
        if (FAILED(helper->InitializeFromBitmap(&drag_image, data))) DeleteObject(drag_image.hbmpDragImage);
    }
    helper->Release();
}

}  // namespace

std::expected<void, std::string> Win32Platform::start_file_drag(
    const std::vector<std::string>& paths, const std::vector<unsigned char>& image,
    std::function<void(std::expected<void, std::string>)> on_end) {
    if (paths.empty()) return std::unexpected(std::string("there is no file to drag"));
    // OLE counts its users per thread: this leaves a window host's own
    // initialisation of the UI thread as it was.
    const HRESULT ole = OleInitialize(nullptr);
    if (FAILED(ole)) return std::unexpected(hresult_text("OLE could not be started for the drag", ole));
    struct OleUser {
        ~OleUser() { OleUninitialize(); }
    } ole_user;

    HGLOBAL files = drop_files_block(paths);
    if (!files) return std::unexpected(std::string("the dragged file list could not be made: out of memory"));
    auto* data = new FileDragData(files);
    auto* source = new LeftButtonDropSource();
    set_drag_image(data, image);

    // Runs its own message loop until the button is let go or Escape is
    // pressed; dropped and cancelled alike are a finished drag.
    DWORD effect = DROPEFFECT_NONE;
    const HRESULT result = DoDragDrop(data, source, DROPEFFECT_COPY, &effect);
    source->Release();
    data->Release();
    if (result == DRAGDROP_S_DROP || result == DRAGDROP_S_CANCEL || result == S_OK)
        on_end({});
    else
        on_end(std::unexpected(hresult_text("the drag failed", result)));
    return {};
}

}  // namespace stashwell
