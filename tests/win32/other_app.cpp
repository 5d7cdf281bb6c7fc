// The other application of the Windows tests: a small Win32 program that
// copies, reads back, holds the clipboard open or holds a hot key, the way
// editors and password managers do.
//
//   other_app [--text S] [--text-hex HEX] [--dib-hex HEX] [--dibv5-hex HEX]
//             [--file PATH]... [--mark NAME[=U32]] [--mark-hex NAME=HEX]
//             [--read OUT_FILE] [--hotkey MODIFIERS VK] [--hold MS]
//             [--ready EVENT] [--stay MS] [--drop-target OUT_FILE]
//
// Steps, in this order: put every given format on the clipboard in one
// opening (its own window owns the copy; a mark without a value is offered
// for delayed rendering and never rendered, so it is present without data);
// write what the clipboard holds to OUT_FILE (one line per standard format:
// "<format> absent" or "<format> <block size> <hex bytes>"); register the
// hot key; signal the named event EVENT; keep the clipboard open for MS
// (--hold); keep running and pumping messages for MS (--stay), so that its
// process can still be found as the copy's owner.
//
// With --drop-target it is instead a window that files can be dropped on
// (class "StashwellTestDropTarget", shown on top): it signals EVENT once
// registered, and writes to OUT_FILE "enter" when a drag comes in, then
// either "leave" (it left or was cancelled) or, at a drop, "effect <allowed
// effects>", "block <hex bytes of the CF_HDROP block>" and "file <path>" for
// each file (UTF-8); it ends after a drop or a leave, or after MS (--stay).
//
// Exit status: 0 done, 2 bad arguments, 3 clipboard refused, 4 hot key taken.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <ole2.h>
#include <shellapi.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

namespace {

struct Format {
    UINT id = 0;
    std::vector<unsigned char> bytes;
    bool delayed = false;
};

std::vector<unsigned char> from_hex(const std::wstring& hex) {
    std::vector<unsigned char> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::wcstoul(hex.substr(i, 2).c_str(), nullptr, 16)));
    return out;
}

std::vector<unsigned char> utf16_bytes(const std::wstring& text, bool terminate) {
    std::vector<unsigned char> out;
    for (wchar_t c : text) {
        out.push_back(static_cast<unsigned char>(c & 0xFF));
        out.push_back(static_cast<unsigned char>((c >> 8) & 0xFF));
    }
    if (terminate) out.insert(out.end(), {0, 0});
    return out;
}

std::vector<unsigned char> drop_files(const std::vector<std::wstring>& paths) {
    std::vector<unsigned char> out(20, 0);
    out[0] = 20;  // offset of the list
    out[16] = 1;  // wide characters
    for (const auto& path : paths) {
        auto units = utf16_bytes(path, true);
        out.insert(out.end(), units.begin(), units.end());
    }
    out.insert(out.end(), {0, 0});
    return out;
}

HGLOBAL block_of(const std::vector<unsigned char>& bytes) {
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes.empty() ? 1 : bytes.size());
    if (!block) return nullptr;
    void* data = GlobalLock(block);
    if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
    GlobalUnlock(block);
    return block;
}

bool open_clipboard(HWND owner) {
    for (int attempt = 0; attempt < 200; ++attempt) {
        if (OpenClipboard(owner)) return true;
        Sleep(10);
    }
    return false;
}

void write_block(FILE* out, UINT format) {
    if (!IsClipboardFormatAvailable(format)) {
        std::fprintf(out, "%u absent\n", format);
        return;
    }
    HANDLE handle = GetClipboardData(format);
    const auto* data = handle ? static_cast<const unsigned char*>(GlobalLock(handle)) : nullptr;
    if (!data) {
        std::fprintf(out, "%u unreadable\n", format);
        return;
    }
    const SIZE_T size = GlobalSize(handle);
    std::fprintf(out, "%u %llu ", format, static_cast<unsigned long long>(size));
    for (SIZE_T i = 0; i < size; ++i) std::fprintf(out, "%02x", data[i]);
    std::fprintf(out, "\n");
    GlobalUnlock(handle);
}

void pump_for(DWORD ms) {
    const ULONGLONG end = GetTickCount64() + ms;
    for (;;) {
        const ULONGLONG now = GetTickCount64();
        if (now >= end) return;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(end - now), QS_ALLINPUT);
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    }
}

LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    // Delayed formats are never rendered: they stay present without data.
    if (message == WM_RENDERFORMAT || message == WM_RENDERALLFORMATS) return 0;
    return DefWindowProcW(window, message, wparam, lparam);
}

// COM objects end through Release, never through a pointer to their
// interface, which has no virtual destructor.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
// Takes files: answers copy while they hover, records the first drop.
class FileDropTarget final : public IDropTarget {
public:
    explicit FileDropTarget(std::wstring out) : out_(std::move(out)) {}
    bool done = false;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDropTarget)) {
            *out = static_cast<IDropTarget*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }  // lives on wmain's stack
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE DragEnter(IDataObject* data, DWORD, POINTL, DWORD* effect) override {
        FORMATETC format{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
        accepts_ = data && data->QueryGetData(&format) == S_OK;
        note("enter\n");
        return DragOver(0, {}, effect);
    }
    HRESULT STDMETHODCALLTYPE DragOver(DWORD, POINTL, DWORD* effect) override {
        *effect = accepts_ ? (*effect & DROPEFFECT_COPY) : DROPEFFECT_NONE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE DragLeave() override {
        note("leave\n");
        done = true;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Drop(IDataObject* data, DWORD, POINTL, DWORD* effect) override {
        const DWORD allowed = *effect;
        *effect = DROPEFFECT_NONE;
        FORMATETC format{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
        STGMEDIUM medium{};
        if (!data || FAILED(data->GetData(&format, &medium))) return S_OK;
        FILE* out = _wfopen(out_.c_str(), L"a");
        if (out) {
            std::fprintf(out, "effect %lu\nblock ", static_cast<unsigned long>(allowed));
            const auto* bytes = static_cast<const unsigned char*>(GlobalLock(medium.hGlobal));
            const SIZE_T size = bytes ? GlobalSize(medium.hGlobal) : 0;
            for (SIZE_T i = 0; i < size; ++i) std::fprintf(out, "%02x", bytes[i]);
            if (bytes) GlobalUnlock(medium.hGlobal);
            std::fprintf(out, "\n");
            auto drop = static_cast<HDROP>(medium.hGlobal);
            const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
            for (UINT i = 0; i < count; ++i) {
                std::wstring path(DragQueryFileW(drop, i, nullptr, 0) + 1, L'\0');
                path.resize(DragQueryFileW(drop, i, path.data(), static_cast<UINT>(path.size())));
                const int n = WideCharToMultiByte(CP_UTF8, 0, path.c_str(), -1, nullptr, 0, nullptr, nullptr);
                std::string utf8(n > 0 ? n - 1 : 0, '\0');
                WideCharToMultiByte(CP_UTF8, 0, path.c_str(), -1, utf8.data(), n, nullptr, nullptr);
                std::fprintf(out, "file %s\n", utf8.c_str());
            }
            std::fclose(out);
        }
        ReleaseStgMedium(&medium);
        *effect = allowed & DROPEFFECT_COPY;
        done = true;
        return S_OK;
    }

private:
    void note(const char* line) {
        FILE* out = _wfopen(out_.c_str(), L"a");
        if (!out) return;
        std::fputs(line, out);
        std::fclose(out);
    }

    std::wstring out_;
    bool accepts_ = false;
};
#pragma GCC diagnostic pop


void signal(const std::wstring& name) {
    if (name.empty()) return;
    HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, name.c_str());
    if (event) {
        SetEvent(event);
        CloseHandle(event);
    }
}

int run_drop_target(const std::wstring& out, const std::wstring& ready, DWORD stay) {
    if (FAILED(OleInitialize(nullptr))) return 3;
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = DefWindowProcW;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    window_class.lpszClassName = L"StashwellTestDropTarget";
    RegisterClassW(&window_class);
    HWND window = CreateWindowExW(WS_EX_TOPMOST, window_class.lpszClassName, L"Drop here", WS_POPUP | WS_VISIBLE,
                                  500, 300, 300, 300, nullptr, nullptr, window_class.hInstance, nullptr);
    if (!window) return 3;
    FileDropTarget target(out);
    if (FAILED(RegisterDragDrop(window, &target))) return 3;
    signal(ready);
    const ULONGLONG end = GetTickCount64() + stay;
    while (!target.done && GetTickCount64() < end) pump_for(20);
    RevokeDragDrop(window);
    DestroyWindow(window);
    OleUninitialize();
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::vector<Format> formats;
    std::vector<std::wstring> files;
    std::wstring read_to, ready;
    DWORD hold = 0, stay = 0;
    UINT hotkey_modifiers = 0, hotkey_key = 0;
    std::wstring drop_to;
    for (int i = 1; i < argc; ++i) {
        const std::wstring arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == L"--text" && has_value) {
            formats.push_back({CF_UNICODETEXT, utf16_bytes(argv[++i], true)});
        } else if (arg == L"--text-hex" && has_value) {
            formats.push_back({CF_UNICODETEXT, from_hex(argv[++i])});
        } else if (arg == L"--dib-hex" && has_value) {
            formats.push_back({CF_DIB, from_hex(argv[++i])});
        } else if (arg == L"--dibv5-hex" && has_value) {
            formats.push_back({CF_DIBV5, from_hex(argv[++i])});
        } else if (arg == L"--file" && has_value) {
            files.push_back(argv[++i]);
        } else if ((arg == L"--mark" || arg == L"--mark-hex") && has_value) {
            const std::wstring spec = argv[++i];
            const auto equals = spec.find(L'=');
            Format mark{RegisterClipboardFormatW(spec.substr(0, equals).c_str()), {}, equals == std::wstring::npos};
            if (!mark.delayed && arg == L"--mark-hex") {
                mark.bytes = from_hex(spec.substr(equals + 1));
            } else if (!mark.delayed) {
                const unsigned long value = std::wcstoul(spec.substr(equals + 1).c_str(), nullptr, 10);
                for (int shift = 0; shift < 32; shift += 8) mark.bytes.push_back(static_cast<unsigned char>(value >> shift));
            }
            formats.push_back(mark);
        } else if (arg == L"--read" && has_value) {
            read_to = argv[++i];
        } else if (arg == L"--hotkey" && i + 2 < argc) {
            hotkey_modifiers = static_cast<UINT>(std::wcstoul(argv[++i], nullptr, 0));
            hotkey_key = static_cast<UINT>(std::wcstoul(argv[++i], nullptr, 0));
        } else if (arg == L"--hold" && has_value) {
            hold = static_cast<DWORD>(std::wcstoul(argv[++i], nullptr, 10));
        } else if (arg == L"--ready" && has_value) {
            ready = argv[++i];
        } else if (arg == L"--stay" && has_value) {
            stay = static_cast<DWORD>(std::wcstoul(argv[++i], nullptr, 10));
        } else if (arg == L"--drop-target" && has_value) {
            drop_to = argv[++i];
        } else {
            std::fwprintf(stderr, L"other_app: unknown argument %ls\n", arg.c_str());
            return 2;
        }
    }
    if (!drop_to.empty()) return run_drop_target(drop_to, ready, stay);
    if (!files.empty()) formats.push_back({CF_HDROP, drop_files(files)});

    WNDCLASSW window_class{};
    window_class.lpfnWndProc = window_proc;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"StashwellTestOtherApp";
    RegisterClassW(&window_class);
    HWND window = CreateWindowExW(0, window_class.lpszClassName, L"Other app", WS_OVERLAPPED, 0, 0, 100, 100,
                                  nullptr, nullptr, window_class.hInstance, nullptr);
    if (!window) return 3;

    if (!formats.empty()) {
        if (!open_clipboard(window)) return 3;
        if (!EmptyClipboard()) return 3;
        for (const auto& format : formats) {
            HANDLE data = format.delayed ? nullptr : block_of(format.bytes);
            if (!format.delayed && !data) return 3;
            if (!SetClipboardData(format.id, data) && !format.delayed) return 3;
        }
        CloseClipboard();
    }

    if (!read_to.empty()) {
        if (!open_clipboard(nullptr)) return 3;
        FILE* out = _wfopen(read_to.c_str(), L"w");
        if (!out) {
            CloseClipboard();
            return 3;
        }
        for (UINT format : {UINT(CF_UNICODETEXT), UINT(CF_DIB), UINT(CF_HDROP)}) write_block(out, format);
        std::fclose(out);
        CloseClipboard();
    }

    if (hotkey_key != 0 && !RegisterHotKey(window, 1, hotkey_modifiers, hotkey_key)) return 4;

    if (hold > 0 && !open_clipboard(window)) return 3;
    signal(ready);
    if (hold > 0) {
        Sleep(hold);
        CloseClipboard();
    }
    pump_for(stay);
    return 0;
}
