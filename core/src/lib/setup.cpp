#include "lib/setup.h"

#include <chrono>
#include <condition_variable>
#include <iostream>
#include <mutex>

#include "app.h"
#include "capture/watcher.h"
#include "dragout/dragout.h"
#include "storage/retention.h"
#include "tray/tray.h"
#include "window/summon.h"

namespace stashwell {

namespace {

constexpr auto k_sweep_interval = std::chrono::seconds(60);

void run_sweeper(std::stop_token stop, App& app) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    for (;;) {
        // Sleeps a minute first, so the first sweep of this thread comes a
        // minute after start (start-up has just swept).
        wake.wait_for(lock, stop, k_sweep_interval, [] { return false; });
        if (stop.stop_requested()) return;
        sweeper_round(app);
    }
}

}  // namespace

std::expected<void, std::string> setup(App& app, const SetupOptions& options) {
    std::cerr << k_build_line << std::endl;

    auto folder = app.platform.data_folder();
    if (!folder) return std::unexpected(folder.error());
    auto shelf = open_shelf_db(*folder, app.now(), options.shelf);
    if (!shelf) return std::unexpected(shelf.error());
    if (shelf->recovered) {
        const auto kept = shelf->recovered->kept.u8string();
        std::cerr << "damaged shelf: " << shelf->recovered->damage << "; kept as "
                  << std::string(kept.begin(), kept.end()) << ", " << shelf->recovered->items << " items recovered"
                  << std::endl;
    }
    if (shelf->reader_error) std::cerr << "image reader: " << *shelf->reader_error << std::endl;

    app.state = std::make_unique<AppState>(std::move(shelf->writer), std::move(shelf->reader));
    // Pictures dragged out last time (also by a run that ended abnormally)
    // are not needed any more; whatever cannot be removed stays.
    clean_drag_cache(app);

    // Without the tray there would be no way to quit, so its absence ends
    // the start here.
    if (auto tray = create_tray(app); !tray) return std::unexpected(tray.error());

    // A shortcut that cannot be registered (another copy or application
    // holds it) is not fatal: the program runs without one until a good
    // one is set. The document may not be listening yet; the event is not
    // repeated.
    if (auto summon = register_summon(app, stored_summon(app)); !summon) {
        std::cerr << "summon shortcut: " << summon.error() << std::endl;
        app.emit("summon-failed", Json(summon.error()));
    }

    // The clipboard watcher. A listener that cannot start only means no
    // capture in this run.
    app.watcher = std::make_unique<CaptureWatcher>(app);
    (void)app.watcher->listen();

    app.threads.emplace_back([&app](std::stop_token stop) { run_sweeper(stop, app); });
    return {};
}

}  // namespace stashwell
