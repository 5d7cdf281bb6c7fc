// stashwell.exe: the Windows program. The same setup as the Linux app over
// the Win32 backend, with the window and its document; it ends on the tray's
// quit, on WM_CLOSE from outside and with the session, closing the shelf.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <shobjidl.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <thread>

#include "app.h"
#include "language/language.h"
#include "lib/commands.h"
#include "lib/setup.h"
#include "win32_platform.h"

namespace {

using stashwell::App;

// Ends the process with `status` if an orderly end takes too long (a thread
// stuck in a driver or another program's clipboard cannot be joined).
void end_anyway_after(std::chrono::seconds limit, int status) {
    std::thread([limit, status] {
        std::this_thread::sleep_for(limit);
        std::cerr << "quit: still ending after " << limit.count() << " s; leaving now" << std::endl;
        ExitProcess(static_cast<UINT>(status));
    }).detach();
}

// The few diagnostic lines go to the standard error the program was given
// (a file, a pipe), else to the console it was started from; started from
// Explorer it has neither, and they go nowhere, as with any GUI program.
void attach_parent_console() {
    const HANDLE given = GetStdHandle(STD_ERROR_HANDLE);
    if (given != nullptr && given != INVALID_HANDLE_VALUE) return;
    if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
    FILE* stream = nullptr;
    if (freopen_s(&stream, "CONOUT$", "w", stderr) == 0) std::cerr.clear();
}

int run() {
    attach_parent_console();
    // The same id as the Start-menu shortcut the setup file makes, so the
    // taskbar groups the running program with it.
    SetCurrentProcessExplicitAppUserModelID(L"com.quillmoorworks.stashwell");
    // Set only on the UI thread, between the application's construction and
    // its end; the window's calls and the language question read it there.
    App* running = nullptr;

    stashwell::Win32WindowOptions window;
    window.on_call = [&running](std::string command, stashwell::Json args,
                                std::function<void(std::expected<stashwell::Json, std::string>)> answer) {
        if (!running) return answer(std::unexpected(std::string("the application is not running")));
        stashwell::dispatch(*running, command, std::move(args), std::move(answer));
    };
    window.language = [&running]() -> std::string {
        if (!running || !running->state) return "system";
        auto choice = stashwell::get_ui_language(*running, stashwell::Json::object());
        return choice && choice->is_string() ? choice->get<std::string>() : "system";
    };
    std::unique_ptr<App> app;
    std::unique_ptr<stashwell::Win32Platform> platform;
    window.open_link = [&platform](const std::string& url) {
        if (auto opened = platform->open_link(url); !opened) std::cerr << opened.error() << std::endl;
    };
    stashwell::Win32Options options;
    options.window = std::move(window);
    // The system may end the process as soon as the session's end has been
    // answered: the application (and with it the shelf) ends right here,
    // and so does the process, before the system has to end it.
    options.on_session_end = [&] {
        running = nullptr;
        platform->stop_clipboard_listener();
        end_anyway_after(std::chrono::seconds(5), 0);
        app.reset();
        std::cerr << std::flush;
        ExitProcess(0);
    };
    platform = std::make_unique<stashwell::Win32Platform>(std::move(options));
    app = std::make_unique<App>(*platform);

    bool set_up = false;
    auto status = platform->run_ui_loop([&] {
        // The window exists and has begun loading; commands from it wait on
        // the loop until setup has returned.
        if (auto ok = stashwell::setup(*app); !ok) {
            std::cerr << "Failed to setup app: " << ok.error() << std::endl;
            // A Windows program's standard error has no reader: say it where
            // the user sees it too.
            platform->show_start_failure("Failed to setup app: " + ok.error());
            platform->request_quit(1);
            return;
        }
        running = app.get();
        set_up = true;
    });
    running = nullptr;
    if (!status) {
        std::cerr << "error while running Stashwell: " << status.error() << std::endl;
        return 1;
    }
    const int code = set_up ? *status : 1;
    // The listener calls into the application: stop it first, then end the
    // application (its threads stop and the database connections close).
    platform->stop_clipboard_listener();
    end_anyway_after(std::chrono::seconds(10), code);
    app.reset();
    platform.reset();
    return code;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { return run(); }
