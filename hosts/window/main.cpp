// stashwell-window: the Linux desktop app's window. The background program
// starts it with `--channel-fd N --data DIR` when the window must be shown
// and no window process runs; it ends on its own when the window has stayed
// hidden for a while, on {"quit": true}, and when the channel closes.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string_view>

#include "program.h"

namespace {

using stashwell::window::WindowProgram;

bool parse_arguments(int argc, char** argv, WindowProgram& program) {
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg == "--channel-fd" && i + 1 < argc) {
            char* end = nullptr;
            long fd = std::strtol(argv[++i], &end, 10);
            if (end == argv[i] || *end != '\0' || fd < 0 || fd > 1 << 20) return false;
            program.channel_fd = static_cast<int>(fd);
        } else if (arg == "--data" && i + 1 < argc) {
            program.data_folder = argv[++i];
        } else {
            return false;
        }
    }
    return program.channel_fd >= 0 && !program.data_folder.empty();
}

// A fixed hidden lifetime for tests; otherwise it follows the user's summons.
std::optional<unsigned> idle_seconds_from_env() {
    const char* text = std::getenv("STASHWELL_WINDOW_IDLE_SECS");
    if (text == nullptr || *text == '\0') return std::nullopt;
    char* end = nullptr;
    unsigned long value = std::strtoul(text, &end, 10);
    if (*end != '\0' || value > 24UL * 3600) {
        std::fprintf(stderr, "STASHWELL_WINDOW_IDLE_SECS: not a number of seconds: %s\n", text);
        return std::nullopt;
    }
    return static_cast<unsigned>(value);
}

bool env_flag(const char* name) {
    const char* text = std::getenv(name);
    return text != nullptr && std::strcmp(text, "1") == 0;
}

}  // namespace

int main(int argc, char** argv) {
    WindowProgram program;
    program.started = std::chrono::steady_clock::now();
    if (!parse_arguments(argc, argv, program)) {
        std::fprintf(stderr, "usage: stashwell-window --channel-fd N --data DIR\n");
        return 2;
    }
    if (::fcntl(program.channel_fd, F_GETFD) < 0) {
        std::fprintf(stderr, "stashwell-window: channel %d is not open\n", program.channel_fd);
        return 2;
    }
    // The channel must not leak into the web processes WebKit starts.
    ::fcntl(program.channel_fd, F_SETFD, FD_CLOEXEC);
    // A write to a background that just went away must not kill us before
    // the read side notices the hang-up.
    std::signal(SIGPIPE, SIG_IGN);
    if (auto fixed = idle_seconds_from_env()) {
        program.idle_seconds = *fixed;
        program.idle_seconds_fixed = true;
    }
    program.test_hooks = env_flag("STASHWELL_TEST_HOOKS");
    program.print_timing = env_flag("STASHWELL_WINDOW_TIMING");

    g_set_prgname("stashwell");
    g_set_application_name("Stashwell");
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "stashwell-window: cannot open the display\n");
        return 1;
    }
    // The token of the summon that started us is for our first window only,
    // not for the web processes WebKit starts.
    if (const char* token = std::getenv("XDG_ACTIVATION_TOKEN")) {
        stashwell::window::take_activation_token(token);
        ::unsetenv("XDG_ACTIVATION_TOKEN");
    }
    if (program.print_timing) std::fprintf(stderr, "window timing: gtk_ms=%lld\n", stashwell::window::ms_since_start(program));
    program.loop = g_main_loop_new(nullptr, FALSE);
    if (!stashwell::window::open_channel(program)) {
        std::fprintf(stderr, "stashwell-window: cannot watch channel %d\n", program.channel_fd);
        return 1;
    }
    stashwell::window::create_window(program);
    GtkWidget* view = GTK_WIDGET(stashwell::window::create_web_view(program));
    gtk_container_add(GTK_CONTAINER(program.window), view);
    gtk_widget_show(view);
    stashwell::window::size_hidden_window(program);
    if (program.print_timing) std::fprintf(stderr, "window timing: view_ms=%lld\n", stashwell::window::ms_since_start(program));
    stashwell::window::load_document(program);
    stashwell::window::report_window_state(program);

    g_main_loop_run(program.loop);

    stashwell::window::close_channel(program);
    for (auto& [id, reply] : program.pending_calls) webkit_script_message_reply_unref(reply);
    program.pending_calls.clear();
    if (program.idle_timer) g_source_remove(program.idle_timer);
    if (program.show_deadline) g_source_remove(program.show_deadline);
    gtk_widget_destroy(program.window);
    if (program.first_frame) cairo_surface_destroy(program.first_frame);
    if (program.reply_context) g_object_unref(program.reply_context);
    if (program.content) g_object_unref(program.content);
    g_main_loop_unref(program.loop);
    return program.exit_status;
}
