/*
 * Lets a clipboard manager see and set the Wayland clipboard through whichever data-control
 * protocol the compositor offers, with one DataControl template serving both through the ExtApi
 * and WlrApi traits. Device and offer events arrive on the connection thread and become immutable
 * Selection snapshots, each with a rising generation number; open_reader hands one snapshot to a
 * Reader. The Reader's fetch asks the connection thread to send a receive request with a pipe,
 * then reads the pipe on the caller's thread under time limits. write turns content into typed
 * byte buffers with offer_for and sets a new source; on_send serves each request from those
 * buffers on its own Writers thread. Only current_ and on_change_ are shared across threads,
 * guarded by mutex_; all other state belongs to the connection thread.
 */
#include "wl_clipboard.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <list>
#include <map>
#include <mutex>
#include <thread>

#include "capture/clip_content.h"
#include "capture/reading.h"
#include "ext-data-control-v1-client.h"
#include "pictures/picture.h"
#include "selection_text.h"
#include "text/unicode.h"
#include "wl_connection.h"
#include "wlr-data-control-unstable-v1-client.h"
#include "x_clipboard.h"

namespace stashwell::linux_desktop::wayland {

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::shared_ptr<const std::vector<unsigned char>>;

// A source that sends nothing for this long is given up on; and no read,
// however steady, takes longer than the total.
constexpr auto k_idle_limit = std::chrono::milliseconds(1500);
// The idle window restarts with each chunk, but the total still caps the read: a source that sends
// a chunk every second is cut off 20 s after the read began.
constexpr auto k_total_limit = std::chrono::seconds(20);
// A reader of our selection that takes nothing for this long is given up on.
constexpr auto k_serve_idle_limit = std::chrono::seconds(5);

// The private mark password managers set on this desktop.
constexpr const char* k_password_hint = "x-kde-passwordManagerHint";
// Offering this type is enough for has_files; only files() fetches the list and parses it.
constexpr const char* k_uri_list = "text/uri-list";
// Text forms in the order they are read.
constexpr const char* k_utf8_forms[] = {"text/plain;charset=utf-8", "UTF8_STRING"};
// Read only after the UTF-8 forms, because their bytes may be in another encoding; text_of_plain
// chooses between UTF-8 and Latin-1 for them.
constexpr const char* k_plain_forms[] = {"text/plain", "TEXT"};
// The last resort, read as Latin-1 and converted to UTF-8.
constexpr const char* k_latin1_form = "STRING";

// One shared, immutable buffer can back several offered types and every writer thread at once.
Bytes bytes_of(std::string_view s) { return std::make_shared<const std::vector<unsigned char>>(s.begin(), s.end()); }

// Reads `fd` to its end within the time limits; nothing when the source
// stalls or fails. Closes `fd`.
std::optional<std::vector<unsigned char>> read_all(int fd) {
    std::vector<unsigned char> data;
    const auto start = Clock::now();
    auto last = start;
    unsigned char buffer[65536];
    for (;;) {
        const auto now = Clock::now();
        // The wait ends at whichever comes first: 1.5 s after the last bytes or 20 s after the
        // start. At the start left is 1500 ms; after a chunk arriving at 19.2 s the total wins and
        // left is 800 ms.
        const auto deadline = std::min(last + k_idle_limit, start + k_total_limit);
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        // A passed deadline counts as a stall, so whatever was read so far is dropped and nothing
        // is returned.
        if (left <= 0) break;
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(left));
        // A signal during the wait is not a failure; the time left is recomputed and the poll
        // repeats.
        if (ready < 0 && errno == EINTR) continue;
        // Zero is a timeout and a negative count is a poll error; both fail the read. A hang-up
        // with no data still falls through to read, which then sees end of file.
        if (ready <= 0) break;
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n < 0) break;
        // End of file means the source closed its end: the data is complete, even when it is
        // empty.
        if (n == 0) {
            close(fd);
            return data;
        }
        data.insert(data.end(), buffer, buffer + n);
        // Only arriving bytes push the idle deadline back; an empty wakeup does not.
        last = Clock::now();
    }
    close(fd);
    return std::nullopt;
}

// Writes all of `data` to `fd` unless the reader stops taking it. Closes `fd`.
void write_all(int fd, const Bytes& data) {
    std::size_t done = 0;
    while (done < data->size()) {
        pollfd p{fd, POLLOUT, 0};
        // Each wait for room in the pipe may last 5000 ms. A reader that takes nothing for that
        // long, or hangs up, ends the transfer with only what was already written.
        const int ready = poll(&p, 1, static_cast<int>(std::chrono::milliseconds(k_serve_idle_limit).count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0 || (p.revents & (POLLERR | POLLHUP))) break;
        const ssize_t n = write(fd, data->data() + done, data->size() - done);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // A write of zero bytes also ends the transfer, so the loop cannot spin without progress.
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    close(fd);
}

// The threads that serve our selection to readers: one per transfer, so a
// slow reader holds up nobody. Joined at the end.
class Writers {
public:
    // The list is taken out under the lock and joined outside it. Each join waits until that
    // transfer finishes or hits its idle limit.
    ~Writers() {
        std::list<Entry> all;
        {
            std::lock_guard lock(mutex_);
            all.swap(entries_);
        }
        for (auto& e : all) e.thread.join();
    }
    // Finished transfers are joined and dropped before a new one is added, so the list keeps only
    // threads that were still running at the last start.
    void start(int fd, Bytes data) {
        std::lock_guard lock(mutex_);
        for (auto it = entries_.begin(); it != entries_.end();) {
            if (it->done->load()) {
                it->thread.join();
                it = entries_.erase(it);
            } else {
                ++it;
            }
        }
        // The flag is shared with the thread so start can tell whether a thread has returned
        // without blocking on a join.
        auto done = std::make_shared<std::atomic<bool>>(false);
        // The thread holds its own reference to the buffer, so the bytes stay alive even if the
        // source is replaced mid-transfer.
        entries_.push_back({std::thread([fd, data = std::move(data), done] {
                                write_all(fd, data);
                                done->store(true);
                            }),
                            done});
    }

private:
    struct Entry {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::mutex mutex_;
    std::list<Entry> entries_;
};

// One selection as announced: its offer (connection thread only), its types
// and who made it.
struct Selection {
    // Starts at 1 and rises with each announced selection. A fetch carrying an older generation
    // gets nothing.
    uint64_t generation = 0;
    // The protocol offer, stored untyped so Selection does not depend on the Api in use. It is
    // null for a cleared selection, and it is destroyed when a newer selection replaces this one.
    void* offer = nullptr;
    std::vector<std::string> types;
    // The result of active_app at the moment the selection arrived.
    std::optional<std::string> owner;
    // True when we hold a source and the announced types equal, in order, the types we last
    // offered.
    bool ours = false;

    bool offers(std::string_view type) const { return std::find(types.begin(), types.end(), type) != types.end(); }
};

// What the reader needs from the clipboard: bytes of one type of one
// selection (nothing once it has been replaced, or when the source fails).
class Fetcher {
public:
    virtual ~Fetcher() = default;
    // The generation ties each request to one selection, so a reader cannot get bytes from a later
    // copy.
    virtual std::optional<std::vector<unsigned char>> fetch(uint64_t generation, const std::string& type) = 0;
};

// Answers every query about one fixed snapshot. Once a newer selection arrives, each fetch returns
// nothing, so one reader never mixes data from two copies.
class Reader final : public ClipboardReader {
public:
    Reader(Fetcher& fetcher, std::shared_ptr<const Selection> selection)
        : fetcher_(fetcher), selection_(std::move(selection)) {}

    bool has_format(std::string_view name) override {
        // This desktop's one private mark stands for the owner's "leave this
        // alone" format: present only when it holds "secret".
        if (name != k_exclude_format || !offers(k_password_hint)) return false;
        auto hint = fetch(k_password_hint);
        if (!hint) return false;
        std::string value(hint->begin(), hint->end());
        while (!value.empty() && (value.back() == '\n' || value.back() == '\0')) value.pop_back();
        return value == "secret";
    }
    // No other desktop-private format is read here.
    std::optional<std::vector<unsigned char>> format_bytes(std::string_view) override { return std::nullopt; }

    // Answered from the announced types without a round trip.
    bool has_files() override { return offers(k_uri_list); }
    std::optional<std::vector<std::string>> files() override {
        auto list = fetch(k_uri_list);
        if (!list) return std::nullopt;
        return paths_from_uri_list(std::string_view(reinterpret_cast<const char*>(list->data()), list->size()));
    }

    bool has_text() override {
        for (const char* form : k_utf8_forms)
            if (offers(form)) return true;
        for (const char* form : k_plain_forms)
            if (offers(form)) return true;
        return offers(k_latin1_form);
    }
    std::optional<std::string> text() override {
        // Cuts at the first NUL, so "abc\0junk" yields "abc".
        auto cut = [](std::string s) {
            if (auto zero = s.find('\0'); zero != std::string::npos) s.resize(zero);
            return s;
        };
        // A form that is offered but fails to fetch passes the search on to the next form instead
        // of ending it.
        for (const char* form : k_utf8_forms) {
            if (!offers(form)) continue;
            if (auto got = fetch(form)) return cut(std::string(got->begin(), got->end()));
        }
        for (const char* form : k_plain_forms) {
            if (!offers(form)) continue;
            if (auto got = fetch(form)) return cut(text_of_plain(std::string_view(reinterpret_cast<const char*>(got->data()), got->size())));
        }
        if (offers(k_latin1_form))
            if (auto got = fetch(k_latin1_form)) return cut(utf8_from_latin1(std::string(got->begin(), got->end())));
        return std::nullopt;
    }

    std::optional<std::vector<unsigned char>> bitmap() override {
        // Lossless kinds first; then whatever other picture the owner offers.
        std::vector<std::string> order;
        for (const char* kind : {"image/png", "image/bmp"})
            if (offers(kind)) order.emplace_back(kind);
        // For offered types [image/jpeg, image/png], the order becomes png, then jpeg.
        for (const auto& type : selection_->types)
            if (type.starts_with("image/") && type != "image/png" && type != "image/bmp") order.push_back(type);
        for (const auto& type : order) {
            auto got = fetch(type);
            if (!got) continue;
            // A picture that does not convert moves the search on to the next type.
            if (auto dib = bitmap_from_picture(*got)) return dib;
        }
        return std::nullopt;
    }

private:
    bool offers(std::string_view type) const { return selection_->offers(type); }
    std::optional<std::vector<unsigned char>> fetch(const std::string& type) {
        return fetcher_.fetch(selection_->generation, type);
    }

    Fetcher& fetcher_;
    std::shared_ptr<const Selection> selection_;
};

// Used when no selection has been announced yet: every query reports nothing.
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

// The two protocols are the same in shape; each Api names one's types and
// functions.
struct ExtApi {
    static constexpr const char* name = "ext-data-control-v1";
    using Manager = ext_data_control_manager_v1;
    using Device = ext_data_control_device_v1;
    using Source = ext_data_control_source_v1;
    using Offer = ext_data_control_offer_v1;
    using DeviceListener = ext_data_control_device_v1_listener;
    using SourceListener = ext_data_control_source_v1_listener;
    using OfferListener = ext_data_control_offer_v1_listener;
    static const wl_interface& manager_interface() { return ext_data_control_manager_v1_interface; }
    // Binding requires at least this version, and open_clipboard asks for no more than 1.
    static constexpr uint32_t min_version = 1;
    static Device* get_device(Manager* m, wl_seat* seat) { return ext_data_control_manager_v1_get_data_device(m, seat); }
    static Source* create_source(Manager* m) { return ext_data_control_manager_v1_create_data_source(m); }
    static void add_listener(Device* d, const DeviceListener* l, void* data) {
        ext_data_control_device_v1_add_listener(d, l, data);
    }
    static void add_listener(Source* s, const SourceListener* l, void* data) {
        ext_data_control_source_v1_add_listener(s, l, data);
    }
    static void add_listener(Offer* o, const OfferListener* l, void* data) {
        ext_data_control_offer_v1_add_listener(o, l, data);
    }
    static void offer_type(Source* s, const char* type) { ext_data_control_source_v1_offer(s, type); }
    static void set_selection(Device* d, Source* s) { ext_data_control_device_v1_set_selection(d, s); }
    static void receive(Offer* o, const char* type, int fd) { ext_data_control_offer_v1_receive(o, type, fd); }
    static void destroy(Offer* o) { ext_data_control_offer_v1_destroy(o); }
    static void destroy(Source* s) { ext_data_control_source_v1_destroy(s); }
    static void destroy(Device* d) { ext_data_control_device_v1_destroy(d); }
    static void destroy(Manager* m) { ext_data_control_manager_v1_destroy(m); }
};

struct WlrApi {
    static constexpr const char* name = "zwlr-data-control-unstable-v1";
    using Manager = zwlr_data_control_manager_v1;
    using Device = zwlr_data_control_device_v1;
    using Source = zwlr_data_control_source_v1;
    using Offer = zwlr_data_control_offer_v1;
    using DeviceListener = zwlr_data_control_device_v1_listener;
    using SourceListener = zwlr_data_control_source_v1_listener;
    using OfferListener = zwlr_data_control_offer_v1_listener;
    static const wl_interface& manager_interface() { return zwlr_data_control_manager_v1_interface; }
    // Version 2 tells the primary selection apart.
    static constexpr uint32_t min_version = 2;
    static Device* get_device(Manager* m, wl_seat* seat) { return zwlr_data_control_manager_v1_get_data_device(m, seat); }
    static Source* create_source(Manager* m) { return zwlr_data_control_manager_v1_create_data_source(m); }
    static void add_listener(Device* d, const DeviceListener* l, void* data) {
        zwlr_data_control_device_v1_add_listener(d, l, data);
    }
    static void add_listener(Source* s, const SourceListener* l, void* data) {
        zwlr_data_control_source_v1_add_listener(s, l, data);
    }
    static void add_listener(Offer* o, const OfferListener* l, void* data) {
        zwlr_data_control_offer_v1_add_listener(o, l, data);
    }
    static void offer_type(Source* s, const char* type) { zwlr_data_control_source_v1_offer(s, type); }
    static void set_selection(Device* d, Source* s) { zwlr_data_control_device_v1_set_selection(d, s); }
    static void receive(Offer* o, const char* type, int fd) { zwlr_data_control_offer_v1_receive(o, type, fd); }
    static void destroy(Offer* o) { zwlr_data_control_offer_v1_destroy(o); }
    static void destroy(Source* s) { zwlr_data_control_source_v1_destroy(s); }
    static void destroy(Device* d) { zwlr_data_control_device_v1_destroy(d); }
    static void destroy(Manager* m) { zwlr_data_control_manager_v1_destroy(m); }
};

// Device, offer and source events arrive as static callbacks on the connection thread, each
// receiving this object as its data pointer.
template <class Api>
class DataControl final : public Clipboard, public Fetcher {
    using Manager = typename Api::Manager;
    using Device = typename Api::Device;
    using Source = typename Api::Source;
    using Offer = typename Api::Offer;

public:
    DataControl(Connection& connection, Manager* manager, wl_seat* seat,
                std::function<std::optional<std::string>()> active_app)
        : connection_(connection), manager_(manager), active_app_(std::move(active_app)) {
        // The listener is registered at once, so a selection announced when the device is made
        // finds it.
        device_ = Api::get_device(manager_, seat);
        Api::add_listener(device_, &k_device, this);
    }

    ~DataControl() override {
        // The connection thread has ended (or never started) by now.
        for (auto& [offer, types] : introduced_) Api::destroy(offer);
        // The current offer belongs to its Selection rather than to introduced_, so it is
        // destroyed separately.
        if (current_ && current_->offer) Api::destroy(static_cast<Offer*>(current_->offer));
        if (source_) Api::destroy(source_);
        if (device_) Api::destroy(device_);
        // The manager goes last, after every object created through it.
        Api::destroy(manager_);
    }

    const char* protocol() const override { return Api::name; }

    void listen(std::function<void()> on_change) override {
        std::lock_guard lock(mutex_);
        // Stored under the mutex because on_selection reads it on the connection thread.
        on_change_ = std::move(on_change);
    }

    std::unique_ptr<ClipboardReader> open_reader() override {
        std::shared_ptr<const Selection> selection;
        {
            std::lock_guard lock(mutex_);
            // Only the pointer is copied under the lock. The Reader keeps its snapshot alive after
            // the snapshot has been replaced.
            selection = current_;
        }
        if (!selection) return std::make_unique<EmptyReader>();
        return std::make_unique<Reader>(*this, std::move(selection));
    }

    std::optional<std::string> owner() override {
        std::lock_guard lock(mutex_);
        // Our own selection reports no owner, even though an active app was recorded when it came
        // back.
        if (!current_ || current_->ours) return std::nullopt;
        return current_->owner;
    }

    ClipboardWrite write(const ClipContent& content) override {
        // offer_for runs on the caller's thread. Only the protocol calls and the state they touch
        // run on the connection thread.
        auto offer = offer_for(content);
        if (offer.empty()) return ClipboardWrite::refused;
        auto done = connection_.call<bool>([this, offer = std::move(offer)]() mutable {
            Source* source = Api::create_source(manager_);
            Api::add_listener(source, &k_source, this);
            // Rebuilt for the new source. on_selection compares an incoming type list with it,
            // element by element, to mark a selection as ours.
            own_types_.clear();
            for (const auto& [type, bytes] : offer) {
                Api::offer_type(source, type.c_str());
                own_types_.push_back(type);
            }
            // on_send looks up the requested type here.
            owned_ = std::map<std::string, Bytes>(offer.begin(), offer.end());
            Api::set_selection(device_, source);
            // The previous source is destroyed only after the new one holds the selection.
            if (source_) Api::destroy(source_);
            source_ = source;
            return true;
        });
        // An empty result from call counts as refused, as does false.
        return done.value_or(false) ? ClipboardWrite::written : ClipboardWrite::refused;
    }

    std::optional<std::vector<unsigned char>> fetch(uint64_t generation, const std::string& type) override {
        // The request goes out on the connection thread; the bytes are read
        // here, so a slow source holds up only this reader.
        auto fd = connection_.call<int>([this, generation, &type]() -> int {
            // A selection replaced since the reader opened, a cleared selection or a failed pipe
            // all give -1. Only current_'s offer is used, never the reader's possibly destroyed
            // one.
            if (!current_ || current_->generation != generation || !current_->offer) return -1;
            int pipe_fds[2];
            if (pipe2(pipe_fds, O_CLOEXEC) != 0) return -1;
            // The source writes into pipe_fds[1]. Our copy is closed after the flush, so the read
            // end reaches end of file once the source closes its own copy.
            Api::receive(static_cast<Offer*>(current_->offer), type.c_str(), pipe_fds[1]);
            wl_display_flush(connection_.display());
            close(pipe_fds[1]);
            return pipe_fds[0];
        });
        if (!fd || *fd < 0) return std::nullopt;
        return read_all(*fd);
    }

private:
    // --- Device events ---
    static void on_data_offer(void* data, Device*, Offer* offer) {
        // The offer's types come in on_offer events before a selection event names it, so its list
        // starts empty.
        auto* self = static_cast<DataControl*>(data);
        self->introduced_[offer] = {};
        Api::add_listener(offer, &k_offer, self);
    }
    // A null offer means the clipboard was cleared: the snapshot gets no offer and no types, and
    // the listener is not called.
    static void on_selection(void* data, Device*, Offer* offer) {
        auto* self = static_cast<DataControl*>(data);
        auto selection = std::make_shared<Selection>();
        selection->generation = ++self->generation_;
        if (offer) {
            selection->offer = offer;
            // Moving the entry out of introduced_ hands the offer to the Selection, so the
            // destructor does not destroy it twice.
            selection->types = std::move(self->introduced_[offer]);
            self->introduced_.erase(offer);
            selection->owner = self->active_app_ ? self->active_app_() : std::nullopt;
            // What we just set comes back to us like anyone's copy.
            selection->ours = self->source_ != nullptr && selection->types == self->own_types_;
        }
        // The old snapshot is taken out under the lock, and its offer is destroyed after the lock
        // is released.
        std::shared_ptr<const Selection> old;
        std::function<void()> listener;
        {
            std::lock_guard lock(self->mutex_);
            old = std::move(self->current_);
            self->current_ = selection;
            // Copied and called outside the lock, so the listener may call open_reader or owner
            // without deadlocking.
            listener = self->on_change_;
        }
        if (old && old->offer) Api::destroy(static_cast<Offer*>(old->offer));
        // The selection already there at start (announced at binding, not
        // by every compositor) comes before anyone listens.
        if (offer && listener) listener();
    }
    static void on_finished(void* data, Device*) {
        auto* self = static_cast<DataControl*>(data);
        // The seat went away: no more selections through this device.
        Api::destroy(self->device_);
        // Nulling the pointer keeps the destructor from destroying the device again.
        self->device_ = nullptr;
    }
    static void on_primary_selection(void* data, Device*, Offer* offer) {
        // The primary selection (mouse selections) is not a copy.
        auto* self = static_cast<DataControl*>(data);
        if (!offer) return;
        // Its types are dropped with it, so introduced_ holds only candidates for the clipboard
        // selection.
        self->introduced_.erase(offer);
        Api::destroy(offer);
    }
    // Aggregate order must match the protocol's event order: data_offer, selection, finished,
    // primary_selection.
    static constexpr typename Api::DeviceListener k_device = {on_data_offer, on_selection, on_finished,
                                                              on_primary_selection};

    // --- Offer events ---
    static void on_offer(void* data, Offer* offer, const char* type) {
        auto* self = static_cast<DataControl*>(data);
        auto found = self->introduced_.find(offer);
        // Types for an offer not in introduced_ are ignored.
        if (found != self->introduced_.end()) found->second.emplace_back(type);
    }
    static constexpr typename Api::OfferListener k_offer = {on_offer};

    // --- Source events ---
    static void on_send(void* data, Source* source, const char* type, int32_t fd) {
        auto* self = static_cast<DataControl*>(data);
        auto found = self->owned_.find(type);
        // A request for an older source or for a type we do not hold is answered by closing the
        // descriptor, which gives the requester no bytes.
        if (source != self->source_ || found == self->owned_.end()) {
            close(fd);
            return;
        }
        // The connection thread returns to dispatching at once, and the transfer runs on its own
        // thread.
        self->writers_.start(fd, found->second);
    }
    static void on_cancelled(void* data, Source* source) {
        auto* self = static_cast<DataControl*>(data);
        // Any cancelled source is destroyed. Our state is cleared only when the cancelled source
        // is the current one, so a late cancel cannot wipe a newer source's data.
        Api::destroy(source);
        if (source == self->source_) {
            self->source_ = nullptr;
            self->owned_.clear();
            self->own_types_.clear();
        }
    }
    static constexpr typename Api::SourceListener k_source = {on_send, on_cancelled};

    Connection& connection_;
    Manager* manager_;
    Device* device_ = nullptr;
    std::function<std::optional<std::string>()> active_app_;

    // Connection thread only.
    std::map<Offer*, std::vector<std::string>> introduced_;
    uint64_t generation_ = 0;
    // The source currently holding our selection; null once it is cancelled.
    Source* source_ = nullptr;
    std::map<std::string, Bytes> owned_;
    std::vector<std::string> own_types_;
    // Its destructor joins every running transfer, so destroying DataControl waits for them.
    Writers writers_;

    std::mutex mutex_;  // guards the two below
    std::shared_ptr<const Selection> current_;
    std::function<void()> on_change_;
};

}  // namespace

std::string text_of_plain(std::string_view bytes) {
    std::span<const unsigned char> raw(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    // For the bytes "caf\xe9", validation fails and 0xE9 is read as Latin-1 é.
    if (text::validate_utf8(raw)) return std::string(bytes);
    return utf8_from_latin1(bytes);
}

std::vector<std::pair<std::string, Bytes>> offer_for(const ClipContent& content) {
    std::vector<std::pair<std::string, Bytes>> offer;
    switch (content.kind) {
        case ClipContent::Kind::text: {
            // One buffer backs the three UTF-8 types; only STRING gets its own Latin-1 conversion.
            auto utf8 = bytes_of(content.text);
            offer = {{"text/plain;charset=utf-8", utf8},
                     {"UTF8_STRING", utf8},
                     {"text/plain", utf8},
                     {"STRING", bytes_of(latin1_from_utf8(content.text))}};
            break;
        }
        case ClipContent::Kind::image: {
            // The stored bitmap, offered as a PNG (what most programs paste)
            // and as a BMP file.
            auto raster = pictures::decode_picture(content.image);
            // A picture that does not decode yields an empty offer, which write reports as
            // refused.
            if (!raster) return {};
            auto png = pictures::encode_png(raster->width, raster->height, raster->channels, raster->bit_depth,
                                            raster->pixels);
            if (!png) return {};
            offer.emplace_back("image/png", std::make_shared<const std::vector<unsigned char>>(std::move(*png)));
            // The BMP is optional: if wrapping fails, the PNG is still offered.
            if (auto bmp = pictures::wrap_bmp(content.image))
                offer.emplace_back("image/bmp", std::make_shared<const std::vector<unsigned char>>(std::move(*bmp)));
            break;
        }
        case ClipContent::Kind::files: {
            // The URI list ends each URI with CRLF. The other list starts with the word copy and
            // puts one URI per line, so paths a and b give "copy\nURI_a\nURI_b".
            std::string list, gnome = "copy";
            for (const auto& path : content.files) {
                const auto uri = file_uri(path);
                list += uri + "\r\n";
                gnome += "\n" + uri;
            }
            offer = {{"text/uri-list", bytes_of(list)}, {"x-special/gnome-copied-files", bytes_of(gnome)}};
            break;
        }
    }
    return offer;
}

std::unique_ptr<Clipboard> open_clipboard(Connection& connection, wl_seat* seat,
                                          std::function<std::optional<std::string>()> active_app) {
    // No seat means no device to attach to.
    if (!seat) return nullptr;
    // A reader that went away must not end the process while we serve it.
    signal(SIGPIPE, SIG_IGN);
    // ext is preferred; the wlr manager is tried only when ext is absent or too old.
    if (auto* ext = static_cast<ExtApi::Manager*>(
            connection.bind(ExtApi::manager_interface(), ExtApi::min_version, 1)))
        return std::make_unique<DataControl<ExtApi>>(connection, ext, seat, std::move(active_app));
    if (auto* wlr = static_cast<WlrApi::Manager*>(
            connection.bind(WlrApi::manager_interface(), WlrApi::min_version, 2)))
        return std::make_unique<DataControl<WlrApi>>(connection, wlr, seat, std::move(active_app));
    return nullptr;
}

}  // namespace stashwell::linux_desktop::wayland
