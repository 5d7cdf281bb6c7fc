// Helpers of the Windows tests: running the other application (other_app.exe,
// beside the test program) and small byte helpers.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace stashwell::test {

// One run of other_app.exe (or a copy of it named `program`, beside it)
// with `args`. `wait_ready` waits until it has done
// its clipboard work and signalled (or ended); the destructor ends it.
class OtherApp {
public:
    explicit OtherApp(std::vector<std::wstring> args, std::wstring_view program = L"other_app.exe");
    ~OtherApp();
    OtherApp(const OtherApp&) = delete;
    OtherApp& operator=(const OtherApp&) = delete;

    bool started() const { return process_ != nullptr; }
    // True once it signalled; false if it ended or did neither in 20 s.
    bool wait_ready();
    // Its exit status once it has ended (waits up to 20 s), or -1.
    int wait_exit();

private:
    void* process_ = nullptr;
    void* ready_ = nullptr;
};

// Runs other_app to its end and answers its exit status.
int run_other_app(std::vector<std::wstring> args);

// What the clipboard holds, as other_app reads it: format id to the block's
// bytes, for the formats present among CF_UNICODETEXT, CF_DIB and CF_HDROP.
std::optional<std::map<unsigned, std::vector<unsigned char>>> read_clipboard_elsewhere();

std::wstring hex_of(const std::vector<unsigned char>& bytes);
std::vector<unsigned char> utf16le(std::u16string_view text, bool terminated);
// A small bitmap block: header of `header_size` bytes (40 or 124), width and
// height as given, 32 bits per pixel, the pixels of `pixels` (one byte each,
// repeated).
std::vector<unsigned char> bitmap_block(uint32_t header_size, int32_t width, int32_t height);

// Copies other_app.exe to `program` beside it (another executable name).
void copy_other_app(std::wstring_view program);

// A unique name for this process's objects (events, keys).
std::wstring unique_name(std::wstring_view stem);

std::filesystem::path test_folder(std::wstring_view stem);

// Waits until `done` answers true or 10 s have passed; answers `done`'s last
// answer. For things another process or thread brings about.
template <class Fn>
bool eventually(Fn&& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace stashwell::test
