/*
 * Runs other_app.exe, or a renamed copy of it, as a child process and gives the Windows tests
 * unique names and empty scratch folders. The child gets the name of a manual-reset event on its
 * command line, and OtherApp holds the child's process handle and that event's handle. wait_ready
 * returns once the event is set, and the destructor ends a child that is still running. The
 * clipboard is read through a text dump the child writes, which is parsed back into
 * format-to-bytes blocks. The byte helpers build UTF-16LE text and a patterned 32-bit bitmap block
 * to compare against.
 */
#include "win32_test_support.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace stashwell::test {

namespace {

std::filesystem::path own_folder() {
    std::wstring path(MAX_PATH * 4, L'\0');
    // The buffer is resized down to the length GetModuleFileNameW returns, so the trailing nulls
    // are not part of the path.
    path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    return std::filesystem::path(path).parent_path();
}

// Quotes one argument the way CommandLineToArgvW reads it back.
std::wstring quoted(const std::wstring& arg) {
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    // Backslashes are counted rather than copied at once, because their meaning depends on the
    // next character. For example, a\"b becomes "a\\\"b" (three backslashes, one escaped quote),
    // while a\b stays a\b.
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') out.append(backslashes * 2 + 1, L'\\');
        else out.append(backslashes, L'\\');
        backslashes = 0;
        out.push_back(c);
    }
    out.append(backslashes * 2, L'\\');
    out.push_back(L'"');
    return out;
}

}  // namespace

std::wstring unique_name(std::wstring_view stem) {
    // The process id keeps names apart across test processes, and the atomic counter keeps them
    // apart between calls within one process, even from several threads.
    static std::atomic<int> counter{0};
    return std::wstring(stem) + L"-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++counter);
}

std::filesystem::path test_folder(std::wstring_view stem) {
    wchar_t temp[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, temp);
    // Wine reuses process ids from run to run, and the prefix keeps its
    // temporary folder: start from an empty folder whatever was there.
    auto folder = std::filesystem::path(temp) / unique_name(stem);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    std::filesystem::create_directories(folder);
    return folder;
}

void copy_other_app(std::wstring_view program) {
    CopyFileW((own_folder() / L"other_app.exe").c_str(), (own_folder() / program).c_str(), FALSE);
}

OtherApp::OtherApp(std::vector<std::wstring> args, std::wstring_view program) {
    const std::wstring event_name = unique_name(L"StashwellOtherAppReady");
    // The event is manual-reset and starts unset, so once the child sets it, it stays signalled
    // for any later wait.
    ready_ = CreateEventW(nullptr, TRUE, FALSE, event_name.c_str());
    std::wstring command = quoted((own_folder() / program).wstring()) + L" --ready " + quoted(event_name);
    for (const auto& arg : args) command += L" " + quoted(arg);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    // Handles are not inherited; the child finds the event by the name passed after --ready.
    if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
        CloseHandle(info.hThread);
        process_ = info.hProcess;
    }
}

OtherApp::~OtherApp() {
    if (process_) {
        // A child still running is ended with status 1. The 20 s wait lets it actually end before
        // its handle is closed.
        if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) TerminateProcess(process_, 1);
        WaitForSingleObject(process_, 20000);
        CloseHandle(process_);
    }
    if (ready_) CloseHandle(ready_);
}

bool OtherApp::wait_ready() {
    if (!process_ || !ready_) return false;
    // The ready event comes first: if both objects are signalled, WaitForMultipleObjects reports
    // the lower index. If the process ends without setting the event, the result is
    // WAIT_OBJECT_0+1, which counts as false.
    HANDLE both[2] = {ready_, process_};
    return WaitForMultipleObjects(2, both, FALSE, 20000) == WAIT_OBJECT_0;
}

int OtherApp::wait_exit() {
    if (!process_ || WaitForSingleObject(process_, 20000) != WAIT_OBJECT_0) return -1;
    DWORD status = 0;
    GetExitCodeProcess(process_, &status);
    return static_cast<int>(status);
}

int run_other_app(std::vector<std::wstring> args) {
    OtherApp app(std::move(args));
    return app.wait_exit();
}

std::optional<std::map<unsigned, std::vector<unsigned char>>> read_clipboard_elsewhere() {
    const auto out = test_folder(L"read") / L"clipboard.txt";
    if (run_other_app({L"--read", out.wstring()}) != 0) return std::nullopt;
    std::ifstream in(out);
    std::map<unsigned, std::vector<unsigned char>> blocks;
    std::string line;
    // Each line holds a format id, then "absent", "unreadable" or a byte count, then hex. For
    // example, "13 4 41004200" gives {41,00,42,00}. Absent formats are skipped, and an unreadable
    // one voids the whole result.
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        unsigned format = 0;
        std::string size_or_state, hex;
        fields >> format >> size_or_state >> hex;
        if (size_or_state == "absent") continue;
        if (size_or_state == "unreadable") return std::nullopt;
        std::vector<unsigned char> bytes;
        // Digits are read in pairs. An odd trailing digit is dropped, and the size check below
        // then fails.
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
            bytes.push_back(static_cast<unsigned char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
        if (bytes.size() != std::stoull(size_or_state)) return std::nullopt;
        blocks[format] = std::move(bytes);
    }
    return blocks;
}

std::wstring hex_of(const std::vector<unsigned char>& bytes) {
    std::wstring out;
    wchar_t pair[3];
    for (unsigned char b : bytes) {
        std::swprintf(pair, 3, L"%02x", b);
        out += pair;
    }
    return out;
}

std::vector<unsigned char> utf16le(std::u16string_view text, bool terminated) {
    std::vector<unsigned char> out;
    for (char16_t c : text) {
        // Low byte first: 'A' (0x0041) becomes 41 00.
        out.push_back(static_cast<unsigned char>(c & 0xFF));
        out.push_back(static_cast<unsigned char>(c >> 8));
    }
    if (terminated) out.insert(out.end(), {0, 0});
    return out;
}

std::vector<unsigned char> bitmap_block(uint32_t header_size, int32_t width, int32_t height) {
    std::vector<unsigned char> out(header_size, 0);
    auto put32 = [&](std::size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) out[at + i] = static_cast<unsigned char>(v >> (8 * i));
    };
    put32(0, header_size);
    put32(4, static_cast<uint32_t>(width));
    put32(8, static_cast<uint32_t>(height));
    out[12] = 1;   // planes
    out[14] = 32;  // bits per pixel
    // A negative height (top-down rows) counts by its absolute value. For example, width 2 and
    // height -3 give 6 pixels and an image size of 24.
    const std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height < 0 ? -height : height);
    put32(20, static_cast<uint32_t>(pixels * 4));
    // Pixel bytes follow i*7+3 truncated to a byte (3, 10, 17, …), a fixed pattern the tests can
    // predict.
    for (std::size_t i = 0; i < pixels * 4; ++i) out.push_back(static_cast<unsigned char>(i * 7 + 3));
    return out;
}

}  // namespace stashwell::test
