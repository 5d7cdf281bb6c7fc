// The channel to the background program: JSON lines both ways on one socket
// (or pipe) the background handed over as a file descriptor. Reading runs as
// a watch on the main loop; each message is handled whole, in arrival order.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "program.h"

namespace stashwell::window {

namespace {

void handle_message(WindowProgram& program, const Json& message) {
    if (!message.is_object()) {
        std::fprintf(stderr, "window channel: ignoring a message that is not an object\n");
        return;
    }
    if (auto id = message.find("id"); id != message.end() && id->is_number_integer() &&
                                      (message.contains("ok") || message.contains("err"))) {
        answer_call(program, id->get<std::int64_t>(), message);
        return;
    }
    if (auto event = message.find("event"); event != message.end() && event->is_string()) {
        dispatch_event(program, event->get<std::string>(), message.value("payload", Json()));
        return;
    }
    if (auto token = message.find("activation_token"); token != message.end() && token->is_string()) {
        take_activation_token(token->get<std::string>());
        return;
    }
    if (auto request = message.find("window"); request != message.end() && request->is_string()) {
        apply_window_request(program, request->get<std::string>());
        return;
    }
    if (auto drag = message.find("drag"); drag != message.end()) {
        start_drag(program, *drag);
        return;
    }
    if (auto quit = message.find("quit"); quit != message.end() && *quit == true) {
        quit_program(program, 0);
        return;
    }
    if (auto script = message.find("eval"); script != message.end()) {
        auto id = message.find("id");
        std::int64_t eval_id = (id != message.end() && id->is_number_integer()) ? id->get<std::int64_t>() : 0;
        if (!program.test_hooks) {
            send_message(program, {{"eval_result", {{"id", eval_id}, {"err", "test hooks are off"}}}});
            return;
        }
        if (!script->is_string()) {
            send_message(program, {{"eval_result", {{"id", eval_id}, {"err", "eval needs a script string"}}}});
            return;
        }
        evaluate_for_test(program, eval_id, script->get<std::string>());
        return;
    }
    std::fprintf(stderr, "window channel: ignoring an unknown message\n");
}

void handle_line(WindowProgram& program, const std::string& line) {
    Json message = Json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (message.is_discarded()) {
        std::fprintf(stderr, "window channel: ignoring a line that is not JSON (%zu bytes)\n", line.size());
        return;
    }
    try {
        handle_message(program, message);
    } catch (const std::exception& e) {
        // A field of an unexpected type: one bad message must not end the window.
        std::fprintf(stderr, "window channel: bad message: %s\n", e.what());
    }
}

gboolean on_channel_ready(GIOChannel*, GIOCondition condition, gpointer data) {
    auto& program = *static_cast<WindowProgram*>(data);
    if (condition & G_IO_IN) {
        // One read per wake-up: the watch said it will not block, and the loop
        // calls again while more is waiting.
        char chunk[64 * 1024];
        ssize_t got;
        do got = ::read(program.channel_fd, chunk, sizeof chunk);
        while (got < 0 && errno == EINTR);
        if (got > 0) {
            std::size_t dropped_before = program.incoming.dropped;
            for (const std::string& line : take_lines(program.incoming, std::string_view(chunk, static_cast<std::size_t>(got)))) {
                handle_line(program, line);
                if (program.channel_watch == 0) return G_SOURCE_REMOVE;  // quit while handling
            }
            if (program.incoming.dropped != dropped_before)
                std::fprintf(stderr, "window channel: dropped a line longer than %zu bytes\n", program.incoming.max_line);
            return G_SOURCE_CONTINUE;
        }
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return G_SOURCE_CONTINUE;
    }
    // End of file, an error or a hang-up: the background is gone, and with it
    // every reason for the window to exist.
    program.channel_watch = 0;
    quit_program(program, 0);
    return G_SOURCE_REMOVE;
}

}  // namespace

bool open_channel(WindowProgram& program) {
    program.channel = g_io_channel_unix_new(program.channel_fd);
    program.channel_watch = g_io_add_watch(program.channel, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR | G_IO_NVAL),
                                           on_channel_ready, &program);
    return program.channel_watch != 0;
}

void send_message(WindowProgram& program, const Json& message) {
    if (program.channel_fd < 0) return;
    std::string line = message.dump(-1, ' ', false, Json::error_handler_t::replace);
    line.push_back('\n');
    // Whole lines only: a short write continues where it stopped.
    std::size_t written = 0;
    while (written < line.size()) {
        ssize_t n = ::write(program.channel_fd, line.data() + written, line.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            std::fprintf(stderr, "window channel: write failed: %s\n", std::strerror(errno));
            return;  // the read side sees the hang-up and ends the program
        }
        written += static_cast<std::size_t>(n);
    }
}

void close_channel(WindowProgram& program) {
    if (program.channel_watch != 0) g_source_remove(program.channel_watch);
    program.channel_watch = 0;
    if (program.channel) g_io_channel_unref(program.channel);
    program.channel = nullptr;
}

void quit_program(WindowProgram& program, int status) {
    program.exit_status = status;
    if (program.channel_watch != 0) {
        g_source_remove(program.channel_watch);
        program.channel_watch = 0;
    }
    if (program.loop) g_main_loop_quit(program.loop);
}

}  // namespace stashwell::window
