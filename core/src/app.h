// The application handle: how every thread reaches the shared state, the
// process-wide values, the worker pools, the desktop and event emission.
//
// One `App` lives for the whole process (tests make one each). `state` is set
// by setup before any command is served or any thread is started, and is
// never replaced afterwards.
#pragma once

#include <memory>
#include <thread>
#include <vector>
#include <string_view>

#include "json.h"

#include "capture/pause_expiry.h"
#include "clipback/typing_threads.h"
#include "platform.h"
#include "state/app_state.h"
#include "state/worker_pool.h"

namespace stashwell {

class CaptureWatcher;
struct TrayMenu;

struct App {
    explicit App(Platform& desktop);
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    Platform& platform;
    ProcessValues values;
    std::unique_ptr<AppState> state;
    // The tray's state (its item handles and the pause and resume labels),
    // set by setup's tray creation and kept until the application ends.
    // Shared only so that work queued for the UI thread can hold it weakly
    // and find out that the application has ended in the meantime. Declared
    // before `pause_expiry`, whose thread reads it, so it outlives that thread.
    std::shared_ptr<TrayMenu> tray;
    // Declared last so that they are joined first, while the state they use
    // still exists.
    WorkerPool blocking_pool{2};  // the blocking parts that commands hand off
    WorkerPool async_pool{4};     // asynchronous commands
    // Long-lived background threads (sweeper, capture); asked to stop and
    // joined first when the application ends.
    std::vector<std::jthread> threads;
    // Announces the end of timed pauses (`set_pause_minutes`). Declared after
    // `threads`, so its own thread is stopped and joined even before those.
    PauseExpiry pause_expiry;
    // The threads that type a paste's Ctrl+V, each living under a second.
    // They touch only the platform; destroying the owner stops and joins
    // them, so none outlives the application.
    TypingThreads typing;
    // The clipboard watcher, started by setup; stopped first of all.
    std::unique_ptr<CaptureWatcher> watcher;

    int64_t now() const { return platform.now_unix(); }
    void emit(std::string_view event, const Json& payload) const { platform.emit(event, payload); }
};

}  // namespace stashwell
