#include "x_clipboard.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XRes.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "capture/clip_content.h"
#include "capture/reading.h"
#include "pictures/picture.h"
#include "x_errors.h"

namespace stashwell::linux_desktop {

namespace {

using Clock = std::chrono::steady_clock;

// A transfer that makes no progress for this long is abandoned: a stuck
// owner (or requestor) costs at most this much.
constexpr auto k_idle_limit = std::chrono::milliseconds(1500);
// And no transfer, however steady, takes longer than this.
constexpr auto k_total_limit = std::chrono::seconds(20);
// Data above this goes out in INCR chunks of this size.
constexpr std::size_t k_chunk = 256 * 1024;

// The private mark password managers set on this desktop.
constexpr const char* k_password_hint = "x-kde-passwordManagerHint";

bool connection_closed(int fd) {
    char byte;
    const ssize_t got = recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return got == 0;
}

// Waits until `fd` is readable or `deadline` passes.
bool wait_readable(int fd, Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, static_cast<int>(left)) > 0;
}

struct Atoms {
    Atom clipboard, targets, multiple, incr, atom_pair, utf8, text_plain_utf8, string, text, uri_list,
        gnome_files, png, bmp, password_hint, transfer, timestamp;
    void intern(Display* dpy) {
        const char* names[] = {"CLIPBOARD",  "TARGETS",
                               "MULTIPLE",   "INCR",
                               "ATOM_PAIR",  "UTF8_STRING",
                               "text/plain;charset=utf-8", "STRING",
                               "TEXT",       "text/uri-list",
                               "x-special/gnome-copied-files", "image/png",
                               "image/bmp",  k_password_hint,
                               "STASHWELL_TRANSFER", "TIMESTAMP"};
        Atom out[16];
        XInternAtoms(dpy, const_cast<char**>(names), 16, False, out);
        Atom* fields[] = {&clipboard, &targets, &multiple, &incr, &atom_pair, &utf8, &text_plain_utf8, &string,
                          &text, &uri_list, &gnome_files, &png, &bmp, &password_hint, &transfer, &timestamp};
        for (int i = 0; i < 16; ++i) *fields[i] = out[i];
    }
};

// Reads a whole property of `window` (deleting it), in whatever format.
// Room reserved up front for an INCR transfer at most (an owner may announce
// anything; beyond this the buffer grows as the data really comes).
constexpr std::size_t k_max_announced_reserve = std::size_t{1} << 30;

// Format-32 items come back from Xlib as longs; they are narrowed to 4 bytes.
struct Property {
    Atom type = None;
    int format = 0;
    std::vector<unsigned char> bytes;
};
std::optional<Property> take_property(Display* dpy, Window window, Atom property) {
    Property result;
    long offset = 0;
    for (;;) {
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(dpy, window, property, offset, 1 << 20, False, AnyPropertyType, &type, &format,
                               &count, &after, &data) != Success)
            return std::nullopt;
        result.type = type;
        result.format = format;
        if (data) {
            if (format == 32) {
                const long* longs = reinterpret_cast<const long*>(data);
                for (unsigned long i = 0; i < count; ++i) {
                    const uint32_t v = static_cast<uint32_t>(longs[i]);
                    const auto* b = reinterpret_cast<const unsigned char*>(&v);
                    result.bytes.insert(result.bytes.end(), b, b + 4);
                }
            } else {
                result.bytes.insert(result.bytes.end(), data, data + count * (format / 8));
            }
            XFree(data);
        }
        if (type == None || after == 0) break;
        // Offsets count 32-bit units; every chunk but the last is a whole number of them.
        offset = static_cast<long>(result.bytes.size() / 4);
    }
    XDeleteProperty(dpy, window, property);
    return result;
}

std::vector<Atom> atoms_of(const Property& p) {
    std::vector<Atom> out;
    if (p.format != 32) return out;
    for (std::size_t i = 0; i + 4 <= p.bytes.size(); i += 4) {
        uint32_t v;
        std::memcpy(&v, &p.bytes[i], 4);
        out.push_back(v);
    }
    return out;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string latin1_of(const std::string& utf8) {
    // STRING is Latin-1: what it cannot hold becomes '?'.
    std::string out;
    for (std::size_t i = 0; i < utf8.size();) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++i;
        } else if ((c & 0xE0) == 0xC0 && i + 1 < utf8.size()) {
            const unsigned v = (c & 0x1F) << 6 | (static_cast<unsigned char>(utf8[i + 1]) & 0x3F);
            out.push_back(v < 0x100 ? static_cast<char>(v) : '?');
            i += 2;
        } else {
            out.push_back('?');
            ++i;
            while (i < utf8.size() && (static_cast<unsigned char>(utf8[i]) & 0xC0) == 0x80) ++i;
        }
    }
    return out;
}

using Bytes = std::shared_ptr<const std::vector<unsigned char>>;
Bytes bytes_of(std::string_view s) {
    return std::make_shared<const std::vector<unsigned char>>(s.begin(), s.end());
}

}  // namespace

std::vector<std::string> paths_from_uri_list(std::string_view list) {
    std::vector<std::string> paths;
    while (!list.empty()) {
        auto end = list.find('\n');
        std::string_view line = list.substr(0, end);
        list = end == std::string_view::npos ? std::string_view{} : list.substr(end + 1);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\0'))
            line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        if (!line.starts_with("file://")) continue;
        line.remove_prefix(7);
        // file:///path or file://localhost/path; another host is not ours.
        if (line.starts_with("localhost/")) line.remove_prefix(9);
        if (!line.starts_with('/')) continue;
        std::string path;
        bool bad = false;
        for (std::size_t i = 0; i < line.size(); ++i) {
            if (line[i] != '%') {
                path.push_back(line[i]);
                continue;
            }
            const int hi = i + 1 < line.size() ? hex_value(line[i + 1]) : -1;
            const int lo = i + 2 < line.size() ? hex_value(line[i + 2]) : -1;
            if (hi < 0 || lo < 0) {
                bad = true;
                break;
            }
            path.push_back(static_cast<char>(hi << 4 | lo));
            i += 2;
        }
        if (bad || path.find('\0') != std::string::npos) continue;
        paths.push_back(std::move(path));
    }
    return paths;
}

std::string file_uri(std::string_view path) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string uri = "file://";
    for (unsigned char c : path) {
        if (std::isalnum(c) || std::strchr("/-._~!$&'()*+,;=:@", c)) {
            uri.push_back(static_cast<char>(c));
        } else {
            uri.push_back('%');
            uri.push_back(hex[c >> 4]);
            uri.push_back(hex[c & 15]);
        }
    }
    return uri;
}

std::optional<std::vector<unsigned char>> bitmap_from_picture(const std::vector<unsigned char>& file) {
    std::span<const unsigned char> bytes(file);
    // A BMP file is its bitmap behind a 14-byte file header.
    if (bytes.size() > 14 && bytes[0] == 'B' && bytes[1] == 'M') bytes = bytes.subspan(14);
    auto raster = pictures::decode_picture(bytes);
    if (!raster || raster->width == 0 || raster->height == 0) return std::nullopt;
    const uint32_t w = raster->width, h = raster->height;
    const int ch = raster->channels;
    const int step = raster->bit_depth / 8;  // 16-bit samples: the high byte comes first
    const std::size_t pixel_bytes = std::size_t{w} * h * 4;
    std::vector<unsigned char> dib(40 + pixel_bytes);
    auto put32 = [&](std::size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) dib[at + i] = static_cast<unsigned char>(v >> (8 * i));
    };
    put32(0, 40);
    put32(4, w);
    put32(8, h);  // positive: rows bottom-up
    dib[12] = 1;
    dib[14] = 32;
    put32(16, 0);  // uncompressed
    put32(20, static_cast<uint32_t>(pixel_bytes));
    put32(24, 2835);
    put32(28, 2835);
    const auto& px = raster->pixels;
    for (uint32_t y = 0; y < h; ++y) {
        const std::size_t src_row = std::size_t{y} * w * ch * step;
        unsigned char* out = &dib[40 + std::size_t{h - 1 - y} * w * 4];
        for (uint32_t x = 0; x < w; ++x) {
            const unsigned char* s = &px[src_row + std::size_t{x} * ch * step];
            unsigned char r, g, b, a = 255;
            if (ch <= 2) {
                r = g = b = s[0];
                if (ch == 2) a = s[step];
            } else {
                r = s[0];
                g = s[step];
                b = s[2 * step];
                if (ch == 4) a = s[3 * step];
            }
            out[x * 4] = b;
            out[x * 4 + 1] = g;
            out[x * 4 + 2] = r;
            out[x * 4 + 3] = a;
        }
    }
    return dib;
}

// --- The serving thread and its connection ---

struct XClipboard::Impl {
    std::string display_name;
    // Serving side.
    Display* dpy = nullptr;
    Window window = None;
    Atoms atoms{};
    int xfixes_event = 0;
    int wake_fd = -1;
    std::thread thread;
    std::atomic<bool> stopping{false};
    std::atomic<Window> own_window{None};

    std::mutex mutex;  // guards the members below
    std::function<void()> on_change;
    std::function<void()> on_lost;
    // Run on the serving thread with true, or with false when the display
    // is gone (they must not touch it then).
    std::deque<std::function<void(bool)>> jobs;
    bool dead = false;                       // the display connection is gone

    // Serving thread only.
    std::map<Atom, Bytes> owned;  // what we answer while we own the selection
    struct Transfer {
        Window requestor;
        Atom property;
        Atom type;
        Bytes data;
        std::size_t offset = 0;
        Clock::time_point last_progress;
    };
    std::vector<Transfer> transfers;

    // Reading side: one reader at a time on its own connection. Recursive:
    // capture asks for the owner while its reader is still open.
    std::recursive_mutex read_mutex;
    Display* rdpy = nullptr;
    Window rwindow = None;
    Atoms ratoms{};

    ~Impl() {
        if (thread.joinable()) {
            stopping = true;
            wake();
            thread.join();
        }
        // A lost display is left alone: closing it would go through Xlib's
        // fatal I/O error path.
        if (dpy && !dead) XCloseDisplay(dpy);
        if (rdpy && !dead) XCloseDisplay(rdpy);
        if (wake_fd >= 0) close(wake_fd);
    }

    void wake() {
        const uint64_t one = 1;
        (void)!::write(wake_fd, &one, sizeof one);
    }
    // Queues `job` for the serving thread; false once that thread is gone.
    bool post(std::function<void(bool)> job) {
        {
            std::lock_guard lock(mutex);
            if (dead) return false;
            jobs.push_back(std::move(job));
        }
        wake();
        return true;
    }
    ClipboardWrite own(std::map<Atom, Bytes> data);

    void serve_loop();
    void handle(XEvent& ev);
    void answer(const XSelectionRequestEvent& req);
    bool put_target(Window requestor, Atom property, Atom target);
    void next_chunk(Transfer& t);
    void run_jobs();
};

void XClipboard::Impl::run_jobs() {
    std::deque<std::function<void(bool)>> todo;
    {
        std::lock_guard lock(mutex);
        todo.swap(jobs);
    }
    for (auto& job : todo) job(true);
}

ClipboardWrite XClipboard::Impl::own(std::map<Atom, Bytes> data) {
    auto done = std::make_shared<std::promise<ClipboardWrite>>();
    auto result = done->get_future();
    const bool queued = post([this, done, data = std::move(data)](bool alive) mutable {
        if (!alive) {
            done->set_value(ClipboardWrite::refused);
            return;
        }
        owned = std::move(data);
        XSetSelectionOwner(dpy, atoms.clipboard, window, CurrentTime);
        const bool ours = XGetSelectionOwner(dpy, atoms.clipboard) == window;
        if (!ours) owned.clear();
        done->set_value(ours ? ClipboardWrite::written : ClipboardWrite::refused);
    });
    if (!queued) return ClipboardWrite::refused;
    return result.get();
}

bool XClipboard::Impl::put_target(Window requestor, Atom property, Atom target) {
    if (target == atoms.targets) {
        std::vector<long> list{static_cast<long>(atoms.targets), static_cast<long>(atoms.timestamp)};
        for (const auto& [atom, bytes] : owned) list.push_back(static_cast<long>(atom));
        XChangeProperty(dpy, requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(list.data()), static_cast<int>(list.size()));
        return true;
    }
    auto found = owned.find(target);
    if (found == owned.end()) return false;
    const Bytes& data = found->second;
    if (data->size() > k_chunk) {
        // Too big for one property: announce INCR and hand it over in chunks
        // as the requestor deletes each one.
        XSelectInput(dpy, requestor, PropertyChangeMask);
        const long size = static_cast<long>(data->size());
        XChangeProperty(dpy, requestor, property, atoms.incr, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&size), 1);
        transfers.push_back(Transfer{requestor, property, target, data, 0, Clock::now()});
        return true;
    }
    XChangeProperty(dpy, requestor, property, target, 8, PropModeReplace, data->data(),
                    static_cast<int>(data->size()));
    return true;
}

void XClipboard::Impl::answer(const XSelectionRequestEvent& req) {
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = req.display;
    reply.requestor = req.requestor;
    reply.selection = req.selection;
    reply.target = req.target;
    reply.time = req.time;
    // Obsolete clients leave the property out: the target names it.
    const Atom property = req.property == None ? req.target : req.property;
    reply.property = None;
    if (req.selection == atoms.clipboard && req.owner == window && !owned.empty() && req.target != atoms.multiple) {
        clear_x_error();
        if (put_target(req.requestor, property, req.target) && !take_x_error()) reply.property = property;
    }
    XSendEvent(dpy, req.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    XFlush(dpy);
}

void XClipboard::Impl::next_chunk(Transfer& t) {
    const std::size_t n = std::min(k_chunk, t.data->size() - t.offset);
    clear_x_error();
    XChangeProperty(dpy, t.requestor, t.property, t.type, 8, PropModeReplace, t.data->data() + t.offset,
                    static_cast<int>(n));
    t.offset += n;
    t.last_progress = Clock::now();
    XFlush(dpy);
}

void XClipboard::Impl::handle(XEvent& ev) {
    if (ev.type == xfixes_event + XFixesSelectionNotify) {
        std::function<void()> listener;
        {
            std::lock_guard lock(mutex);
            listener = on_change;
        }
        if (listener) listener();
        return;
    }
    switch (ev.type) {
        case SelectionRequest: answer(ev.xselectionrequest); break;
        case SelectionClear:
            if (ev.xselectionclear.selection == atoms.clipboard) owned.clear();
            break;
        case PropertyNotify: {
            if (ev.xproperty.state != PropertyDelete) break;
            for (auto it = transfers.begin(); it != transfers.end(); ++it) {
                if (it->requestor != ev.xproperty.window || it->property != ev.xproperty.atom) continue;
                const bool last = it->offset == it->data->size();
                next_chunk(*it);  // the final one is empty: the end of the transfer
                if (last) {
                    const Window requestor = it->requestor;
                    transfers.erase(it);
                    if (std::none_of(transfers.begin(), transfers.end(),
                                     [&](const Transfer& t) { return t.requestor == requestor; }))
                        XSelectInput(dpy, requestor, NoEventMask);
                    take_x_error();  // the requestor may be gone already
                }
                break;
            }
            break;
        }
        default: break;
    }
}

void XClipboard::Impl::serve_loop() {
    const int xfd = ConnectionNumber(dpy);
    Clock::time_point stop_by{};
    for (;;) {
        while (XPending(dpy)) {
            XEvent ev;
            XNextEvent(dpy, &ev);
            handle(ev);
        }
        run_jobs();
        // Abandon transfers whose requestor stopped taking chunks.
        const auto now = Clock::now();
        std::erase_if(transfers, [&](const Transfer& t) { return now - t.last_progress > k_idle_limit; });
        if (stopping) {
            // Quitting: finish what is half-served, for a short while.
            if (stop_by == Clock::time_point{}) stop_by = now + k_idle_limit;
            if (transfers.empty() || now > stop_by) break;
        }
        pollfd fds[2] = {{xfd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
        const int timeout = transfers.empty() && !stopping ? -1 : 100;
        if (poll(fds, 2, timeout) < 0 && errno != EINTR) break;
        if (fds[1].revents & POLLIN) {
            uint64_t count;
            (void)!read(wake_fd, &count, sizeof count);
        }
        if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) && connection_closed(xfd)) {
            // The display went away. Xlib must not touch the dead connection
            // again (its handler would end the process), so serve no more.
            std::function<void()> lost;
            std::deque<std::function<void(bool)>> orphans;
            {
                std::lock_guard lock(mutex);
                dead = true;
                lost = on_lost;
                orphans.swap(jobs);
            }
            for (auto& job : orphans) job(false);
            if (lost) lost();
            return;
        }
    }
    XFlush(dpy);
}

// --- The reader ---

namespace {

// What a lost display offers: nothing.
class EmptyReader final : public ClipboardReader {
public:
    bool has_format(std::string_view) override { return false; }
    std::optional<std::vector<unsigned char>> format_bytes(std::string_view) override { return std::nullopt; }
    bool has_files() override { return false; }
    std::optional<std::vector<std::string>> files() override { return std::nullopt; }
    bool has_text() override { return false; }
    std::optional<std::string> text() override { return std::nullopt; }
    std::optional<std::vector<unsigned char>> bitmap() override { return std::nullopt; }
};

class XReader final : public ClipboardReader {
public:
    XReader(std::unique_lock<std::recursive_mutex> lock, Display* dpy, Window window, const Atoms& atoms, Window owner)
        : lock_(std::move(lock)), dpy_(dpy), window_(window), atoms_(atoms), owner_(owner) {
        if (owner_ == None) return;
        if (auto targets = convert(atoms_.targets); targets) targets_ = atoms_of(*targets);
    }

    bool has_format(std::string_view name) override {
        // This desktop's one private mark stands for the owner's "leave this
        // alone" format: present only when it holds "secret".
        if (name != k_exclude_format) return false;
        if (!offers(atoms_.password_hint)) return false;
        auto hint = convert(atoms_.password_hint);
        if (!hint) return false;
        std::string value(hint->bytes.begin(), hint->bytes.end());
        while (!value.empty() && (value.back() == '\n' || value.back() == '\0')) value.pop_back();
        return value == "secret";
    }
    std::optional<std::vector<unsigned char>> format_bytes(std::string_view) override { return std::nullopt; }

    bool has_files() override { return offers(atoms_.uri_list); }
    std::optional<std::vector<std::string>> files() override {
        auto list = convert(atoms_.uri_list);
        if (!list) return std::nullopt;
        return paths_from_uri_list(std::string_view(reinterpret_cast<const char*>(list->bytes.data()), list->bytes.size()));
    }

    bool has_text() override { return offers(atoms_.utf8) || offers(atoms_.text_plain_utf8); }
    std::optional<std::string> text() override {
        for (Atom target : {atoms_.utf8, atoms_.text_plain_utf8}) {
            if (!offers(target)) continue;
            auto got = convert(target);
            if (!got) continue;
            std::string s(got->bytes.begin(), got->bytes.end());
            if (auto zero = s.find('\0'); zero != std::string::npos) s.resize(zero);
            return s;
        }
        return std::nullopt;
    }

    std::optional<std::vector<unsigned char>> bitmap() override {
        // Lossless kinds first; then whatever other picture the owner offers.
        std::vector<Atom> order{atoms_.png, atoms_.bmp};
        std::vector<Atom> others;
        for (Atom t : targets_) {
            if (t == atoms_.png || t == atoms_.bmp) continue;
            char* name = XGetAtomName(dpy_, t);
            if (!name) continue;
            if (std::string_view(name).starts_with("image/")) others.push_back(t);
            XFree(name);
        }
        order.insert(order.end(), others.begin(), others.end());
        for (Atom t : order) {
            if (!offers(t)) continue;
            auto got = convert(t);
            if (!got) continue;
            if (auto dib = bitmap_from_picture(got->bytes)) return dib;
        }
        return std::nullopt;
    }

private:
    bool offers(Atom target) const { return std::find(targets_.begin(), targets_.end(), target) != targets_.end(); }

    // Waits for the next event on our window that `match` accepts.
    template <class Match>
    std::optional<XEvent> wait_for(Match match, Clock::time_point deadline) {
        const int fd = ConnectionNumber(dpy_);
        for (;;) {
            while (XPending(dpy_)) {
                XEvent ev;
                XNextEvent(dpy_, &ev);
                if (match(ev)) return ev;
            }
            if (!wait_readable(fd, deadline)) return std::nullopt;
            if (connection_closed(fd)) return std::nullopt;
        }
    }

    // One transfer of `target`, INCR included, within the time limits.
    std::optional<Property> convert(Atom target) {
        const auto start = Clock::now();
        // Leftovers of an abandoned transfer must not be taken for this one.
        XDeleteProperty(dpy_, window_, atoms_.transfer);
        XSync(dpy_, True);
        XConvertSelection(dpy_, atoms_.clipboard, target, atoms_.transfer, window_, CurrentTime);
        XFlush(dpy_);
        auto notified = wait_for(
            [&](const XEvent& ev) {
                return ev.type == SelectionNotify && ev.xselection.requestor == window_ &&
                       ev.xselection.target == target;
            },
            start + k_idle_limit);
        if (!notified || notified->xselection.property == None) return std::nullopt;
        auto first = take_property(dpy_, window_, atoms_.transfer);
        XFlush(dpy_);
        if (!first || first->type == None) return std::nullopt;
        if (first->type != atoms_.incr) return first;

        Property whole;
        // INCR announces a lower bound of the size: room for it at once, so
        // a large copy is not grown (and copied) again and again on its way in.
        if (first->bytes.size() >= 4) {
            uint32_t announced = 0;
            std::memcpy(&announced, first->bytes.data(), 4);
            whole.bytes.reserve(std::min<std::size_t>(announced, k_max_announced_reserve));
        }
        for (;;) {
            auto deadline = std::min(Clock::now() + k_idle_limit, start + k_total_limit);
            auto ev = wait_for(
                [&](const XEvent& e) {
                    return e.type == PropertyNotify && e.xproperty.window == window_ &&
                           e.xproperty.atom == atoms_.transfer && e.xproperty.state == PropertyNewValue;
                },
                deadline);
            if (!ev) return std::nullopt;
            auto chunk = take_property(dpy_, window_, atoms_.transfer);
            XFlush(dpy_);
            if (!chunk) return std::nullopt;
            if (chunk->bytes.empty()) return whole;
            whole.type = chunk->type;
            whole.format = chunk->format;
            whole.bytes.insert(whole.bytes.end(), chunk->bytes.begin(), chunk->bytes.end());
        }
    }

    std::unique_lock<std::recursive_mutex> lock_;
    Display* dpy_;
    Window window_;
    const Atoms& atoms_;
    Window owner_;
    std::vector<Atom> targets_;
};

}  // namespace

XClipboard::XClipboard(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
XClipboard::~XClipboard() = default;

std::expected<std::unique_ptr<XClipboard>, std::string> XClipboard::open(const std::string& display) {
    auto impl = std::make_unique<Impl>();
    impl->display_name = display;
    impl->dpy = XOpenDisplay(display.c_str());
    impl->rdpy = XOpenDisplay(display.c_str());
    if (!impl->dpy || !impl->rdpy) return std::unexpected("cannot open display " + display);
    int error_base = 0;
    if (!XFixesQueryExtension(impl->dpy, &impl->xfixes_event, &error_base))
        return std::unexpected("the X server has no XFixes extension");
    impl->atoms.intern(impl->dpy);
    impl->ratoms.intern(impl->rdpy);
    const Window root = DefaultRootWindow(impl->dpy);
    impl->window = XCreateSimpleWindow(impl->dpy, root, 0, 0, 1, 1, 0, 0, 0);
    impl->own_window = impl->window;
    impl->rwindow = XCreateSimpleWindow(impl->rdpy, DefaultRootWindow(impl->rdpy), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(impl->rdpy, impl->rwindow, PropertyChangeMask);
    XSync(impl->rdpy, False);
    XFlush(impl->dpy);
    impl->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (impl->wake_fd < 0) return std::unexpected("cannot create an event descriptor");
    Impl* raw = impl.get();
    impl->thread = std::thread([raw] { raw->serve_loop(); });
    return std::unique_ptr<XClipboard>(new XClipboard(std::move(impl)));
}

void XClipboard::listen(std::function<void()> on_change) {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->on_change = std::move(on_change);
    }
    // Selecting input is a request on the serving connection: hand it over.
    Impl* impl = impl_.get();
    impl_->post([impl](bool alive) {
        if (!alive) return;
        XFixesSelectSelectionInput(impl->dpy, DefaultRootWindow(impl->dpy), impl->atoms.clipboard,
                                   XFixesSetSelectionOwnerNotifyMask);
        XFlush(impl->dpy);
    });
}

void XClipboard::on_connection_lost(std::function<void()> lost) {
    std::lock_guard lock(impl_->mutex);
    impl_->on_lost = std::move(lost);
}

std::unique_ptr<ClipboardReader> XClipboard::open_reader() {
    std::unique_lock lock(impl_->read_mutex);
    {
        std::lock_guard state(impl_->mutex);
        if (impl_->dead) return std::make_unique<EmptyReader>();
    }
    const Window owner = XGetSelectionOwner(impl_->rdpy, impl_->ratoms.clipboard);
    return std::make_unique<XReader>(std::move(lock), impl_->rdpy, impl_->rwindow, impl_->ratoms, owner);
}

std::optional<std::string> XClipboard::owner_path() {
    std::unique_lock lock(impl_->read_mutex);
    {
        std::lock_guard state(impl_->mutex);
        if (impl_->dead) return std::nullopt;
    }
    Display* dpy = impl_->rdpy;
    const Window owner = XGetSelectionOwner(dpy, impl_->ratoms.clipboard);
    // Our own writes come from no application.
    if (owner == None || owner == impl_->own_window) return std::nullopt;
    XResClientIdSpec spec{owner, XRES_CLIENT_ID_PID_MASK};
    long count = 0;
    XResClientIdValue* ids = nullptr;
    if (XResQueryClientIds(dpy, 1, &spec, &count, &ids) != Success) return std::nullopt;
    pid_t pid = -1;
    for (long i = 0; i < count; ++i)
        if (XResGetClientIdType(&ids[i]) == XRES_CLIENT_ID_PID) pid = XResGetClientPid(&ids[i]);
    XResClientIdsDestroy(count, ids);
    if (pid <= 0 || pid == getpid()) return std::nullopt;
    std::error_code error;
    auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
    if (error) return std::nullopt;
    std::string path = exe.string();
    // A program replaced on disk while running reads "... (deleted)".
    if (path.ends_with(" (deleted)")) path.resize(path.size() - 10);
    return path;
}

ClipboardWrite XClipboard::write(const ClipContent& content) {
    std::map<Atom, Bytes> data;
    const Atoms& a = impl_->atoms;
    switch (content.kind) {
        case ClipContent::Kind::text: {
            auto utf8 = bytes_of(content.text);
            data[a.utf8] = utf8;
            data[a.text_plain_utf8] = utf8;
            data[a.string] = bytes_of(latin1_of(content.text));
            break;
        }
        case ClipContent::Kind::image: {
            // The stored bitmap, offered as a PNG (what most programs paste)
            // and as a BMP file.
            auto raster = pictures::decode_picture(content.image);
            if (!raster) return ClipboardWrite::refused;
            auto png = pictures::encode_png(raster->width, raster->height, raster->channels, raster->bit_depth,
                                            raster->pixels);
            if (!png) return ClipboardWrite::refused;
            data[a.png] = std::make_shared<const std::vector<unsigned char>>(std::move(*png));
            if (auto bmp = pictures::wrap_bmp(content.image))
                data[a.bmp] = std::make_shared<const std::vector<unsigned char>>(std::move(*bmp));
            break;
        }
        case ClipContent::Kind::files: {
            std::string list, gnome = "copy";
            for (const auto& path : content.files) {
                const auto uri = file_uri(path);
                list += uri + "\r\n";
                gnome += "\n" + uri;
            }
            data[a.uri_list] = bytes_of(list);
            data[a.gnome_files] = bytes_of(gnome);
            break;
        }
    }
    return impl_->own(std::move(data));
}

}  // namespace stashwell::linux_desktop
