// stashwell.exe itself under Wine, with the real WebView2 loader and no
// runtime (Wine has none): it starts, a copy made by other_app.exe lands on
// the shelf, the summon shortcut shows the missing-runtime page, and each
// way out (the tray's quit, WM_CLOSE from outside, the session's end) ends
// the process with status 0 and a whole shelf.
#include <gtest/gtest.h>

#include <shlobj.h>
#include <sqlite3.h>

#include <fstream>
#include <sstream>

#include "win32_test_support.h"
#include "win32_window.h"

namespace stashwell {
namespace {

std::filesystem::path beside_tests(const wchar_t* name) {
    wchar_t self[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    return std::filesystem::path(std::wstring(self, n)).parent_path() / name;
}

bool under_wine() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

std::filesystem::path roaming_data_folder() {
    PWSTR roaming = nullptr;
    SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &roaming);
    std::filesystem::path folder{std::wstring(roaming)};
    CoTaskMemFree(roaming);
    return folder / L"com.quillmoorworks.stashwell";
}

// One query's first column of the first row, or an error text.
std::string query(const std::filesystem::path& db, const char* sql) {
    sqlite3* connection = nullptr;
    std::string out = "cannot open";
    if (sqlite3_open_v2(db.string().c_str(), &connection, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(connection, 2000);
        sqlite3_stmt* statement = nullptr;
        out = "cannot prepare";
        if (sqlite3_prepare_v2(connection, sql, -1, &statement, nullptr) == SQLITE_OK) {
            out = sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_text(statement, 0)
                      ? reinterpret_cast<const char*>(sqlite3_column_text(statement, 0))
                      : "no row";
            sqlite3_finalize(statement);
        }
    }
    sqlite3_close(connection);
    return out;
}

HWND window_of(DWORD process, const wchar_t* window_class) {
    for (HWND window = FindWindowExW(nullptr, nullptr, window_class, nullptr); window;
         window = FindWindowExW(nullptr, window, window_class, nullptr)) {
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        if (owner == process) return window;
    }
    return nullptr;
}

// stashwell.exe, started with its standard error in a file.
class Program {
public:
    explicit Program(const std::filesystem::path& log) : log_(log) {
        SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
        error_ = CreateFileW(log.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdError = error_;
        startup.hStdOutput = error_;
        startup.hStdInput = nullptr;
        std::wstring command = L"\"" + beside_tests(L"stashwell.exe").wstring() + L"\"";
        if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process_)) {
            CloseHandle(process_.hThread);
        } else {
            process_.hProcess = nullptr;
        }
    }
    ~Program() {
        if (process_.hProcess) {
            if (WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(process_.hProcess, 99);
            CloseHandle(process_.hProcess);
        }
        if (error_ != INVALID_HANDLE_VALUE) CloseHandle(error_);
    }
    bool started() const { return process_.hProcess != nullptr; }
    DWORD id() const { return process_.dwProcessId; }
    HWND window(const wchar_t* window_class) const { return window_of(process_.dwProcessId, window_class); }
    // The exit status, or -1 if it has not ended within 20 s.
    int wait_exit() {
        if (WaitForSingleObject(process_.hProcess, 20000) != WAIT_OBJECT_0) return -1;
        DWORD code = 0;
        GetExitCodeProcess(process_.hProcess, &code);
        return static_cast<int>(code);
    }
    std::string diagnostics() const {
        std::ifstream in(log_);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    std::filesystem::path log_;
    HANDLE error_ = INVALID_HANDLE_VALUE;
    PROCESS_INFORMATION process_{};
};

void press_summon() {
    // Control+Backquote, the default summon shortcut.
    INPUT keys[4] = {};
    const WORD codes[4] = {VK_CONTROL, VK_OEM_3, VK_OEM_3, VK_CONTROL};
    for (int i = 0; i < 4; ++i) {
        keys[i].type = INPUT_KEYBOARD;
        keys[i].ki.wVk = codes[i];
        keys[i].ki.dwFlags = i >= 2 ? KEYEVENTF_KEYUP : 0;
    }
    SendInput(4, keys, sizeof(INPUT));
}

class StashwellExe : public ::testing::Test {
protected:
    void SetUp() override {
        // It keeps its shelf in the user's own data folder, emptied here
        // first: only in a Wine prefix of the test run, never on a real
        // user's machine.
        if (!under_wine()) GTEST_SKIP() << "runs in the test run's own Wine prefix only";
        data_ = roaming_data_folder();
        std::error_code ignored;
        std::filesystem::remove_all(data_, ignored);
        logs_ = test::test_folder(L"program");
    }
    std::filesystem::path data_;
    std::filesystem::path logs_;
};

TEST_F(StashwellExe, CapturesShowsTheMissingRuntimePageAndQuitsFromTheTray) {
    Program program(logs_ / L"run.log");
    ASSERT_TRUE(program.started());
    // Shown at start: with no runtime, the frame holds the native page.
    HWND frame = nullptr;
    ASSERT_TRUE(test::eventually([&] { return (frame = program.window(k_main_window_class)) != nullptr; }))
        << program.diagnostics();
    ASSERT_TRUE(test::eventually([&] { return FindWindowExW(frame, nullptr, k_runtime_page_class, nullptr); }));
    EXPECT_TRUE(test::eventually([&] { return IsWindowVisible(frame) != FALSE; }));
    HWND ui = program.window(L"StashwellUi");
    ASSERT_NE(ui, nullptr);

    // Capture goes on without the web view.
    const auto db = data_ / L"stashwell.db";
    {
        test::OtherApp other({L"--text", L"copied while the window is missing", L"--stay", L"30000"});
        ASSERT_TRUE(other.wait_ready());
        EXPECT_TRUE(test::eventually([&] {
            return query(db, "SELECT preview FROM items WHERE category = 'text'") == "copied while the window is missing";
        })) << program.diagnostics();
    }

    // Put away by its close button, back with the summon shortcut.
    SendMessageW(frame, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindowVisible(frame));
    press_summon();
    EXPECT_TRUE(test::eventually([&] { return IsWindowVisible(frame) != FALSE; })) << program.diagnostics();
    HWND page = FindWindowExW(frame, nullptr, k_runtime_page_class, nullptr);
    ASSERT_NE(page, nullptr);
    wchar_t title[200] = {};
    GetWindowTextW(FindWindowExW(page, nullptr, L"STATIC", nullptr), title, 200);
    EXPECT_EQ(std::wstring_view(title), runtime_page_texts(resolve_page_language("system")).title);

    // The tray's quit (its third item).
    PostMessageW(ui, WM_COMMAND, 3, 0);
    EXPECT_EQ(program.wait_exit(), 0) << program.diagnostics();
    EXPECT_EQ(query(db, "PRAGMA integrity_check"), "ok");
    EXPECT_EQ(query(db, "SELECT count(*) FROM items"), "1");
    const std::string diagnostics = program.diagnostics();
    EXPECT_NE(diagnostics.find("[build] dev=false"), std::string::npos) << diagnostics;
    EXPECT_NE(diagnostics.find("WebView2 Runtime could not be started"), std::string::npos) << diagnostics;
}

TEST_F(StashwellExe, EndsCleanlyFromOutsideAndWithTheSession) {
    struct Way {
        const char* name;
        std::function<void(HWND ui)> end;
    };
    const Way ways[] = {
        {"WM_CLOSE to its windows", [](HWND ui) { PostMessageW(ui, WM_CLOSE, 0, 0); }},
        {"the session ends",
         [](HWND ui) {
             EXPECT_EQ(SendMessageW(ui, WM_QUERYENDSESSION, 0, 0), TRUE);
             SendMessageW(ui, WM_ENDSESSION, TRUE, 0);
         }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        Program program(logs_ / L"ending.log");
        ASSERT_TRUE(program.started());
        HWND ui = nullptr;
        ASSERT_TRUE(test::eventually([&] {
            return program.window(k_main_window_class) && (ui = program.window(L"StashwellUi")) != nullptr;
        }));
        // Setup has run once the shelf exists.
        ASSERT_TRUE(test::eventually([&] { return query(data_ / L"stashwell.db", "SELECT count(*) FROM items") == "0"; }));
        way.end(ui);
        EXPECT_EQ(program.wait_exit(), 0) << program.diagnostics();
        EXPECT_EQ(query(data_ / L"stashwell.db", "PRAGMA integrity_check"), "ok");
    }
}

}  // namespace
}  // namespace stashwell
