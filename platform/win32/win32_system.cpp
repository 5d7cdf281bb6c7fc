// Installation kind, the unpackaged sign-in entry in the registry, and the
// members served by the Windows Runtime (winrt_calls.cpp).
#include "win32_internal.h"
#include "winrt.h"

#include <array>

namespace stashwell {

namespace {

constexpr wchar_t k_run_key[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t k_approved_key[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
constexpr wchar_t k_entry_name[] = L"Stashwell";
constexpr LONG k_no_package = 15700;  // APPMODEL_ERROR_NO_PACKAGE

// MinGW's headers do not declare it; Windows 8 and later (and Wine) export
// it from kernel32.
using GetCurrentPackageFullNameFn = LONG(WINAPI*)(UINT32* length, PWSTR name);

bool value_exists(HKEY hive, const wchar_t* key, const wchar_t* name, std::string& error) {
    const LSTATUS status = RegGetValueW(hive, key, name, RRF_RT_ANY, nullptr, nullptr, nullptr);
    if (status == ERROR_SUCCESS) return true;
    if (status != ERROR_FILE_NOT_FOUND && error.empty()) error = win32_error("the sign-in entry could not be read", status);
    return false;
}

// An approval value switches the entry off when it has at least 8 bytes and
// its last 8 are not all zero; a missing key or value, or a shorter one,
// approves.
bool approval_marks_off(HKEY hive, std::string& error) {
    DWORD size = 0;
    LSTATUS status = RegGetValueW(hive, k_approved_key, k_entry_name, RRF_RT_ANY, nullptr, nullptr, &size);
    if (status == ERROR_FILE_NOT_FOUND) return false;
    std::vector<unsigned char> bytes(size);
    if (status == ERROR_SUCCESS && size > 0)
        status = RegGetValueW(hive, k_approved_key, k_entry_name, RRF_RT_ANY, nullptr, bytes.data(), &size);
    if (status != ERROR_SUCCESS) {
        if (error.empty()) error = win32_error("the sign-in approval could not be read", status);
        return false;
    }
    bytes.resize(size);
    if (bytes.size() < 8) return false;
    for (std::size_t i = bytes.size() - 8; i < bytes.size(); ++i)
        if (bytes[i] != 0) return true;
    return false;
}

std::wstring executable_path() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return {};
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

}  // namespace

PackageKind Win32Platform::package_kind() {
    auto query = reinterpret_cast<GetCurrentPackageFullNameFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetCurrentPackageFullName")));
    if (!query) return PackageKind::none;  // a system older than packages
    UINT32 length = 0;
    if (query(&length, nullptr) == k_no_package) return PackageKind::none;
    // Only a package the Store signed counts as a Store install; one whose
    // signature cannot be read is taken for sideloaded.
    auto store = winrt::package_is_store_signed();
    return store && *store ? PackageKind::store : PackageKind::sideloaded;
}

std::expected<std::filesystem::path, std::string> Win32Platform::package_local_folder() {
    return winrt::local_folder_path();
}

std::expected<StartupTaskState, std::string> Win32Platform::startup_task_state(const std::string& task_id) {
    return winrt::startup_task_state(task_id);
}

std::expected<StartupTaskState, std::string> Win32Platform::request_enable_startup_task(const std::string& task_id) {
    return winrt::request_enable_startup_task(task_id);
}

std::expected<void, std::string> Win32Platform::disable_startup_task(const std::string& task_id) {
    return winrt::disable_startup_task(task_id);
}

std::expected<bool, std::string> Win32Platform::sign_in_entry_enabled() {
    std::string error;
    const bool present = value_exists(HKEY_LOCAL_MACHINE, k_run_key, k_entry_name, error) |
                         value_exists(HKEY_CURRENT_USER, k_run_key, k_entry_name, error);
    if (!error.empty()) return std::unexpected(error);
    if (!present) return false;
    const bool off = approval_marks_off(HKEY_LOCAL_MACHINE, error) | approval_marks_off(HKEY_CURRENT_USER, error);
    if (!error.empty()) return std::unexpected(error);
    return !off;
}

std::expected<void, std::string> Win32Platform::enable_sign_in_entry() {
    const std::wstring exe = executable_path();
    if (exe.empty()) return std::unexpected(win32_error("the program's path is unknown", GetLastError()));
    // Quoted, so that a path with spaces starts this program and no other.
    const std::wstring command = L"\"" + exe + L"\"";
    const LSTATUS status =
        RegSetKeyValueW(HKEY_CURRENT_USER, k_run_key, k_entry_name, REG_SZ, command.c_str(),
                        static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
    if (status != ERROR_SUCCESS) return std::unexpected(win32_error("the sign-in entry could not be written", status));
    // Where an approval key exists, mark the entry approved; a missing key is
    // not created. Both hives, since either one can switch the entry off; a
    // machine-wide key this user may not change is left alone.
    static constexpr std::array<unsigned char, 12> k_approved{2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (HKEY hive : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
        HKEY approved = nullptr;
        const LSTATUS opened = RegOpenKeyExW(hive, k_approved_key, 0, KEY_SET_VALUE, &approved);
        if (opened != ERROR_SUCCESS) {
            if (opened == ERROR_FILE_NOT_FOUND || hive == HKEY_LOCAL_MACHINE) continue;
            return std::unexpected(win32_error("the sign-in approval could not be opened", opened));
        }
        const LSTATUS set = RegSetValueExW(approved, k_entry_name, 0, REG_BINARY, k_approved.data(),
                                           static_cast<DWORD>(k_approved.size()));
        RegCloseKey(approved);
        if (set != ERROR_SUCCESS && hive == HKEY_CURRENT_USER)
            return std::unexpected(win32_error("the sign-in approval could not be written", set));
    }
    return {};
}

std::expected<void, std::string> Win32Platform::disable_sign_in_entry() {
    // The machine-wide entry only where this user may remove it.
    const LSTATUS machine = RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, k_run_key, k_entry_name);
    if (machine != ERROR_SUCCESS && machine != ERROR_FILE_NOT_FOUND && machine != ERROR_ACCESS_DENIED)
        return std::unexpected(win32_error("the machine-wide sign-in entry could not be removed", machine));
    const LSTATUS user = RegDeleteKeyValueW(HKEY_CURRENT_USER, k_run_key, k_entry_name);
    if (user != ERROR_SUCCESS && user != ERROR_FILE_NOT_FOUND)
        return std::unexpected(win32_error("the sign-in entry could not be removed", user));
    return {};
}

std::expected<std::string, std::string> Win32Platform::request_store_rating() {
    // The Store's box belongs to the main window; its handle is the UI
    // thread's to give.
    bool ui_running = false;
    {
        std::lock_guard lock(impl_->ui_mutex);
        ui_running = impl_->ui_window != nullptr;
    }
    std::optional<uint64_t> owner;
    if (ui_running) run_on_ui_thread([&] { owner = window_handle(); });
    if (!owner) return std::unexpected(std::string("the Store's rating box needs the window, and there is none"));
    return winrt::request_rate_and_review(*owner);
}

std::expected<void, std::string> Win32Platform::open_link(const std::string& url) {
    // explorer.exe hands the link to its registered handler (the Store app
    // for a Store link); we do not wait for it.
    std::wstring command = L"explorer.exe \"" + wide(url) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return std::unexpected(win32_error("the link could not be opened", GetLastError()));
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return {};
}

void Win32Platform::show_start_failure(const std::string& text) {
    // No owner: the window may never have been created. Topmost, so it is
    // not hidden behind whatever the user is working in.
    MessageBoxW(nullptr, wide(text).c_str(), L"Stashwell could not start",
                MB_OK | MB_ICONERROR | MB_TOPMOST | MB_SETFOREGROUND);
}

}  // namespace stashwell
