#include "x_clipboard.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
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
#include <iostream>
#include <map>
#include <mutex>
#include <thread>

#include "capture/clip_content.h"
#include "capture/reading.h"
#include "pictures/picture.h"
#include "selection_text.h"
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
constexpr const char* k_password_hint = k_password_hint_target.data();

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
    Atom clipboard, targets, multiple, incr, atom_pair, utf8, text_plain_utf8, text_plain, string, text, uri_list,
        gnome_files, png, bmp, password_hint, transfer, timestamp, clipboard_manager, save_targets;
    void intern(Display* dpy) {
        const std::pair<const char*, Atom*> names[] = {
            {"CLIPBOARD", &clipboard},
            {"TARGETS", &targets},
            {"MULTIPLE", &multiple},
            {"INCR", &incr},
            {"ATOM_PAIR", &atom_pair},
            {"UTF8_STRING", &utf8},
            {"text/plain;charset=utf-8", &text_plain_utf8},
            {"text/plain", &text_plain},
            {"STRING", &string},
            {"TEXT", &text},
            {"text/uri-list", &uri_list},
            {"x-special/gnome-copied-files", &gnome_files},
            {"image/png", &png},
            {"image/bmp", &bmp},
            {k_password_hint, &password_hint},
            {"STASHWELL_TRANSFER", &transfer},
            {"TIMESTAMP", &timestamp},
            {"CLIPBOARD_MANAGER", &clipboard_manager},
            {"SAVE_TARGETS", &save_targets},
        };
        constexpr int count = std::size(names);
        const char* strings[count];
        Atom out[count];
        for (int i = 0; i < count; ++i) strings[i] = names[i].first;
        XInternAtoms(dpy, const_cast<char**>(strings), count, False, out);
        for (int i = 0; i < count; ++i) *names[i].second = out[i];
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
std::optional<Property> take_property(Display* dpy, Window window, Atom property, bool remove = true) {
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
    if (remove) XDeleteProperty(dpy, window, property);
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

// A copy read from a program that quits (or is about to), for capture to
// read instead of the program; owner path included.
struct SavedCopy {
    Window owner = None;
    std::optional<std::string> program;
    bool marked = false;
    bool has_files = false, has_text = false;
    std::optional<std::vector<std::string>> files;
    std::optional<std::string> text;
    std::optional<std::vector<unsigned char>> bitmap;
};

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
    std::function<void()> on_gone;
    // The copy a quitting program handed over, while it is the clipboard's
    // latest (its owner's window, or no owner once it left).
    std::optional<SavedCopy> saved;
    // Run on the serving thread with true, or with false when the display
    // is gone (they must not touch it then).
    std::deque<std::function<void(bool)>> jobs;
    bool dead = false;                       // the display connection is gone

    // Serving thread only.
    std::map<Atom, Bytes> owned;  // what we answer while we own the selection
    bool manager = false;         // we own CLIPBOARD_MANAGER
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
    ClipboardWrite own(std::map<Atom, Bytes> data, WriteWhen when);
    void become_manager();
    bool save_copy(const XSelectionRequestEvent& req);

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

ClipboardWrite XClipboard::Impl::own(std::map<Atom, Bytes> data, WriteWhen when) {
    auto done = std::make_shared<std::promise<ClipboardWrite>>();
    auto result = done->get_future();
    const bool queued = post([this, done, when, data = std::move(data)](bool alive) mutable {
        if (!alive) {
            done->set_value(ClipboardWrite::refused);
            return;
        }
        if (when == WriteWhen::empty && XGetSelectionOwner(dpy, atoms.clipboard) != None) {
            done->set_value(ClipboardWrite::refused);  // someone copied meanwhile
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
    } else if (req.selection == atoms.clipboard_manager && manager) {
        clear_x_error();
        if (req.target == atoms.targets) {
            long list[] = {static_cast<long>(atoms.targets), static_cast<long>(atoms.save_targets)};
            XChangeProperty(dpy, req.requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(list), 2);
            if (!take_x_error()) reply.property = property;
        } else if (req.target == atoms.save_targets) {
            // Acknowledged only once the copy is read: the program quits then.
            if (save_copy(req)) reply.property = property;
        }
        take_x_error();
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
        const auto& notice = reinterpret_cast<const XFixesSelectionNotifyEvent&>(ev);
        const bool gone = notice.subtype != XFixesSetSelectionOwnerNotify;
        std::function<void()> listener;
        {
            std::lock_guard lock(mutex);
            // Any new copy (or an owner emptying it on purpose) makes a saved
            // copy old news; an owner that left keeps it current.
            if (!gone) saved.reset();
            listener = gone ? on_gone : on_change;
        }
        if (listener) listener();
        return;
    }
    switch (ev.type) {
        case SelectionRequest: answer(ev.xselectionrequest); break;
        case SelectionClear:
            if (ev.xselectionclear.selection == atoms.clipboard) owned.clear();
            if (ev.xselectionclear.selection == atoms.clipboard_manager && manager) {
                manager = false;
                std::cerr << "another clipboard manager took over CLIPBOARD_MANAGER; leaving it to that one"
                          << std::endl;
            }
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
    // `only`: when given, the content targets to read are limited to these
    // names (what a quitting program listed to be saved); the private mark
    // is looked at whatever the list says.
    XReader(std::unique_lock<std::recursive_mutex> lock, Display* dpy, Window window, const Atoms& atoms, Window owner,
            const std::vector<std::string>* only = nullptr)
        : lock_(std::move(lock)), dpy_(dpy), window_(window), atoms_(atoms), owner_(owner) {
        if (owner_ == None) return;
        auto targets = convert(atoms_.targets);
        if (!targets) return;
        for (Atom t : atoms_of(*targets)) {
            if (t == None) continue;
            std::string name = name_of(t);
            if (name.empty()) continue;
            if (only && t != atoms_.password_hint && std::find(only->begin(), only->end(), name) == only->end())
                continue;
            targets_.push_back(t);
            target_names_.push_back(std::move(name));
        }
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

    bool has_text() override { return !text_targets_to_read(target_names_).empty(); }
    std::optional<std::string> text() override {
        // The first text target whose reply fits and decodes gives the text.
        for (const TextTarget& target : text_targets_to_read(target_names_)) {
            const Atom atom = atom_of(target.name);
            if (atom == None) continue;
            auto got = convert(atom);
            if (!got) continue;
            if (auto text = decode(target.encoding, *got)) return text;
        }
        return std::nullopt;
    }

    std::optional<std::vector<unsigned char>> bitmap() override {
        // Lossless kinds first; then whatever other picture the owner offers.
        std::vector<Atom> order{atoms_.png, atoms_.bmp};
        for (std::size_t i = 0; i < targets_.size(); ++i) {
            if (targets_[i] == atoms_.png || targets_[i] == atoms_.bmp) continue;
            if (target_names_[i].starts_with("image/")) order.push_back(targets_[i]);
        }
        for (Atom t : order) {
            if (!offers(t)) continue;
            auto got = convert(t);
            if (!got) continue;
            if (auto dib = bitmap_from_picture(got->bytes)) return dib;
        }
        return std::nullopt;
    }

    // The owner's copy read now, the way capture reads it: the private mark,
    // then files, text and a picture by precedence (a marked copy is not read).
    SavedCopy save() {
        SavedCopy saved;
        saved.owner = owner_;
        saved.marked = has_format(k_exclude_format);
        if (saved.marked) return saved;
        if ((saved.has_files = has_files())) {
            saved.files = files();
            return saved;
        }
        if ((saved.has_text = has_text())) {
            saved.text = text();
            if (saved.text && !saved.text->empty()) return saved;
        }
        saved.bitmap = bitmap();
        return saved;
    }

private:
    bool offers(Atom target) const { return std::find(targets_.begin(), targets_.end(), target) != targets_.end(); }

    std::string name_of(Atom atom) {
        if (auto found = names_.find(atom); found != names_.end()) return found->second;
        clear_x_error();
        char* name = XGetAtomName(dpy_, atom);
        std::string out = name ? name : "";
        if (name) XFree(name);
        take_x_error();  // a bogus atom from the owner: no name
        names_.emplace(atom, out);
        return out;
    }
    Atom atom_of(std::string_view name) const {
        for (std::size_t i = 0; i < targets_.size(); ++i)
            if (target_names_[i] == name) return targets_[i];
        return None;
    }

    std::optional<std::string> decode(TextEncoding encoding, const Property& reply) {
        if (encoding == TextEncoding::compound) {
            // TEXT may come as any text type: the reply's type says which.
            auto by_type = encoding_of_type(name_of(reply.type));
            if (!by_type) return std::nullopt;
            if (*by_type != TextEncoding::compound) return decode_text(*by_type, reply.bytes);
            return from_compound_text(reply);
        }
        return decode_text(encoding, reply.bytes);
    }

    std::optional<std::string> from_compound_text(const Property& reply) {
        auto bytes = reply.bytes;
        bytes.push_back(0);
        XTextProperty property{bytes.data(), reply.type, 8, reply.bytes.size()};
        char** list = nullptr;
        int count = 0;
        if (Xutf8TextPropertyToTextList(dpy_, &property, &list, &count) < Success || !list) return std::nullopt;
        std::string out;
        // Several segments are the pieces of one text, as Xlib splits it.
        for (int i = 0; i < count; ++i) out += list[i];
        XFreeStringList(list);
        return out;
    }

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

    // Whether a reply answers `target`; anything else is that target's
    // failure, never content.
    bool fits(Atom target, const Property& reply) {
        return reply_fits(name_of(target), name_of(reply.type), reply.format);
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
        if (first->type != atoms_.incr) {
            if (!fits(target, *first)) return std::nullopt;
            return first;
        }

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
            if (chunk->bytes.empty()) {
                if (whole.type == None || !fits(target, whole)) return std::nullopt;
                return whole;
            }
            // Every chunk is of the one type the transfer started with.
            if (whole.type != None && (chunk->type != whole.type || chunk->format != whole.format))
                return std::nullopt;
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
    std::vector<std::string> target_names_;  // beside targets_
    std::map<Atom, std::string> names_;
};

// A copy read earlier from a program that has quit since (or is about to),
// served to capture as if the program were still there.
class SavedReader final : public ClipboardReader {
public:
    explicit SavedReader(SavedCopy saved) : saved_(std::move(saved)) {}
    bool has_format(std::string_view name) override { return name == k_exclude_format && saved_.marked; }
    std::optional<std::vector<unsigned char>> format_bytes(std::string_view) override { return std::nullopt; }
    bool has_files() override { return saved_.has_files; }
    std::optional<std::vector<std::string>> files() override { return saved_.files; }
    bool has_text() override { return saved_.has_text; }
    std::optional<std::string> text() override { return saved_.text; }
    std::optional<std::vector<unsigned char>> bitmap() override { return saved_.bitmap; }

private:
    SavedCopy saved_;
};

// The executable of the process behind `owner`; nothing when not found.
std::optional<std::string> program_of(Display* dpy, Window owner) {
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
                                   XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                       XFixesSelectionClientCloseNotifyMask);
        impl->become_manager();
        XFlush(impl->dpy);
    });
}

void XClipboard::Impl::become_manager() {
    clear_x_error();
    const Window holder = XGetSelectionOwner(dpy, atoms.clipboard_manager);
    if (holder != None) {
        // Another manager keeps copies of programs that quit: leave it be.
        const auto program = program_of(dpy, holder);
        std::cerr << "CLIPBOARD_MANAGER is held by " << program.value_or("another program")
                  << "; copies of programs that quit are left to it" << std::endl;
        take_x_error();
        return;
    }
    XSetSelectionOwner(dpy, atoms.clipboard_manager, window, CurrentTime);
    manager = XGetSelectionOwner(dpy, atoms.clipboard_manager) == window;
    if (manager) {
        // Announced the way manager selections are (ICCCM 2.8).
        XClientMessageEvent note{};
        note.type = ClientMessage;
        note.window = DefaultRootWindow(dpy);
        note.message_type = XInternAtom(dpy, "MANAGER", False);
        note.format = 32;
        note.data.l[0] = CurrentTime;
        note.data.l[1] = static_cast<long>(atoms.clipboard_manager);
        note.data.l[2] = static_cast<long>(window);
        XSendEvent(dpy, DefaultRootWindow(dpy), False, StructureNotifyMask, reinterpret_cast<XEvent*>(&note));
    }
    take_x_error();
}

bool XClipboard::Impl::save_copy(const XSelectionRequestEvent& req) {
    // The targets the program wants kept, when it lists them (else all).
    std::optional<std::vector<std::string>> listed;
    if (req.property != None) {
        auto list = take_property(dpy, req.requestor, req.property, false);
        if (list) {
            std::vector<std::string> names;
            for (Atom atom : atoms_of(*list)) {
                char* name = XGetAtomName(dpy, atom);
                if (!name) continue;
                names.emplace_back(name);
                XFree(name);
            }
            if (!names.empty()) listed = std::move(names);
        }
        take_x_error();
    }
    std::unique_lock lock(read_mutex);
    {
        std::lock_guard state(mutex);
        if (dead) return false;
    }
    const Window owner = XGetSelectionOwner(rdpy, ratoms.clipboard);
    if (owner == None || owner == own_window) return false;
    auto program = program_of(rdpy, owner);
    SavedCopy copy = XReader(std::move(lock), rdpy, rwindow, ratoms, owner, listed ? &*listed : nullptr).save();
    if (!copy.marked && !copy.files && !(copy.text && !copy.text->empty()) && !copy.bitmap) return false;
    copy.program = std::move(program);
    std::lock_guard state(mutex);
    saved = std::move(copy);
    return true;
}

void XClipboard::on_connection_lost(std::function<void()> lost) {
    std::lock_guard lock(impl_->mutex);
    impl_->on_lost = std::move(lost);
}

void XClipboard::on_owner_gone(std::function<void()> gone) {
    std::lock_guard lock(impl_->mutex);
    impl_->on_gone = std::move(gone);
}

std::unique_ptr<ClipboardReader> XClipboard::open_reader() {
    std::unique_lock lock(impl_->read_mutex);
    {
        std::lock_guard state(impl_->mutex);
        if (impl_->dead) return std::make_unique<EmptyReader>();
    }
    const Window owner = XGetSelectionOwner(impl_->rdpy, impl_->ratoms.clipboard);
    {
        std::lock_guard state(impl_->mutex);
        if (auto& saved = impl_->saved; saved && (owner == None || owner == saved->owner)) {
            // Read once: what capture has seen is not kept; the program's
            // name stays for owner_path.
            SavedCopy content = std::move(*saved);
            saved.emplace();
            saved->owner = content.owner;
            saved->program = content.program;
            return std::make_unique<SavedReader>(std::move(content));
        }
    }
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
    {
        std::lock_guard state(impl_->mutex);
        if (auto& saved = impl_->saved; saved && (owner == None || owner == saved->owner)) return saved->program;
    }
    // Our own writes come from no application.
    if (owner == None || owner == impl_->own_window) return std::nullopt;
    return program_of(dpy, owner);
}

ClipboardWrite XClipboard::write(const ClipContent& content, WriteWhen when) {
    std::map<Atom, Bytes> data;
    const Atoms& a = impl_->atoms;
    switch (content.kind) {
        case ClipContent::Kind::text: {
            auto utf8 = bytes_of(content.text);
            data[a.utf8] = utf8;
            data[a.text_plain_utf8] = utf8;
            data[a.text_plain] = utf8;
            data[a.string] = bytes_of(latin1_from_utf8(content.text));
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
            // The paths as text too, one a line, as file managers offer
            // them: pasted into a text field they read as the paths.
            std::string lines;
            for (const auto& path : content.files) lines += (lines.empty() ? "" : "\n") + path;
            auto text = bytes_of(lines);
            data[a.utf8] = text;
            data[a.text_plain_utf8] = text;
            data[a.text_plain] = text;
            break;
        }
    }
    return impl_->own(std::move(data), when);
}

}  // namespace stashwell::linux_desktop
