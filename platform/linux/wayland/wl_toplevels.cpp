/*
 * Tracks which toplevel window the compositor reports as active, and its app id, through whichever
 * of two window-listing protocols open_toplevels can bind. Each tracker listens on the manager
 * object and adds a map entry per announced window. It updates that entry as app id and state
 * events arrive, then drops it and destroys the proxy when the window closes or unmaps. active_app
 * scans the map for an active window with a non-empty app id. Listeners run on the connection
 * thread, where active_app is called too.
 */
#include "wl_toplevels.h"

#include <wayland-client.h>

#include <map>

#include "plasma-window-management-client.h"
#include "wl_connection.h"
#include "wlr-foreign-toplevel-management-unstable-v1-client.h"

namespace stashwell::linux_desktop::wayland {

namespace {

class WlrToplevels final : public Toplevels {
public:
    explicit WlrToplevels(zwlr_foreign_toplevel_manager_v1* manager) : manager_(manager) {
        zwlr_foreign_toplevel_manager_v1_add_listener(manager_, &k_manager, this);
    }
    // Handles still in the map are destroyed before the manager they came from.
    ~WlrToplevels() override {
        for (auto& [handle, window] : windows_) zwlr_foreign_toplevel_handle_v1_destroy(handle);
        zwlr_foreign_toplevel_manager_v1_destroy(manager_);
    }

    const char* protocol() const override { return "zwlr-foreign-toplevel-management-v1"; }

    // The map is keyed by proxy address, so with more than one active window the pick follows
    // pointer order, not stacking.
    std::optional<std::string> active_app() const override {
        for (const auto& [handle, window] : windows_)
            if (window.active && !window.app_id.empty()) return window.app_id;
        return std::nullopt;
    }

private:
    // Each window's state as of its last `done`; the pending values collect
    // the changes announced before it.
    struct Window {
        std::string app_id, pending_app_id;
        bool active = false, pending_active = false;
    };

    static void on_toplevel(void* data, zwlr_foreign_toplevel_manager_v1*, zwlr_foreign_toplevel_handle_v1* handle) {
        auto* self = static_cast<WlrToplevels*>(data);
        // Assigning a fresh Window resets the entry even if a closed window's handle had the same
        // address.
        self->windows_[handle] = {};
        zwlr_foreign_toplevel_handle_v1_add_listener(handle, &k_handle, self);
    }
    static void on_manager_finished(void*, zwlr_foreign_toplevel_manager_v1*) {}
    // Listener slots follow the order the protocol struct declares its events; the manager's
    // finished event is ignored.
    static constexpr zwlr_foreign_toplevel_manager_v1_listener k_manager = {on_toplevel, on_manager_finished};

    static void on_title(void*, zwlr_foreign_toplevel_handle_v1*, const char*) {}
    static void on_app_id(void* data, zwlr_foreign_toplevel_handle_v1* handle, const char* app_id) {
        // Held as pending until done, so a half-announced change never shows in active_app.
        static_cast<WlrToplevels*>(data)->windows_[handle].pending_app_id = app_id ? app_id : "";
    }
    static void on_output(void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {}
    static void on_state(void* data, zwlr_foreign_toplevel_handle_v1* handle, wl_array* states) {
        bool active = false;
        const auto* entries = static_cast<const uint32_t*>(states->data);
        // The array holds 32-bit state values and its size is in bytes. Example: an 8-byte array
        // of maximized and activated gives two entries and active true. Each event replaces the
        // whole set, so a window losing focus sends one without activated.
        for (std::size_t i = 0; i < states->size / sizeof(uint32_t); ++i)
            if (entries[i] == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED) active = true;
        static_cast<WlrToplevels*>(data)->windows_[handle].pending_active = active;
    }
    static void on_done(void* data, zwlr_foreign_toplevel_handle_v1* handle) {
        // operator[] creates an empty entry for an unknown handle, which then commits empty
        // values.
        auto& window = static_cast<WlrToplevels*>(data)->windows_[handle];
        window.app_id = window.pending_app_id;
        window.active = window.pending_active;
    }
    // Erasing first keeps the map from holding a destroyed handle.
    static void on_closed(void* data, zwlr_foreign_toplevel_handle_v1* handle) {
        static_cast<WlrToplevels*>(data)->windows_.erase(handle);
        zwlr_foreign_toplevel_handle_v1_destroy(handle);
    }
    static void on_parent(void*, zwlr_foreign_toplevel_handle_v1*, zwlr_foreign_toplevel_handle_v1*) {}
    // on_output fills both the output-enter and output-leave slots, which share its signature.
    static constexpr zwlr_foreign_toplevel_handle_v1_listener k_handle = {
        on_title, on_app_id, on_output, on_output, on_state, on_done, on_closed, on_parent};

    zwlr_foreign_toplevel_manager_v1* manager_;
    std::map<zwlr_foreign_toplevel_handle_v1*, Window> windows_;
};

// KDE Plasma's window management: each window reports its app id and its
// state flags, one of which says it is active.
class PlasmaToplevels final : public Toplevels {
public:
    // version_ decides both how windows are discovered and how their proxies are destroyed.
    PlasmaToplevels(org_kde_plasma_window_management* manager, uint32_t version)
        : manager_(manager), version_(version) {
        org_kde_plasma_window_management_add_listener(manager_, &k_manager, this);
    }
    ~PlasmaToplevels() override {
        for (auto& [window, state] : windows_) destroy_window(window);
        // The manager is freed only on the client side; no destroy request is sent.
        wl_proxy_destroy(reinterpret_cast<wl_proxy*>(manager_));
    }

    const char* protocol() const override { return "org_kde_plasma_window_management"; }

    // Unlike the wlr tracker, app id and state apply as soon as their events arrive, with no done
    // batching.
    std::optional<std::string> active_app() const override {
        for (const auto& [window, state] : windows_)
            if (state.active && !state.app_id.empty()) return state.app_id;
        return std::nullopt;
    }

private:
    struct State {
        std::string app_id;
        bool active = false;
    };

    // Version 4 and up have a destroy request; earlier versions only free the proxy.
    void destroy_window(org_kde_plasma_window* window) {
        if (version_ >= 4)
            org_kde_plasma_window_destroy(window);
        else
            wl_proxy_destroy(reinterpret_cast<wl_proxy*>(window));
    }
    void track(org_kde_plasma_window* window) {
        windows_[window] = {};
        org_kde_plasma_window_add_listener(window, &k_window, this);
    }

    static void on_show_desktop(void*, org_kde_plasma_window_management*, uint32_t) {}
    // From version 13 the same window also arrives through on_window_uuid, and tracking it here
    // too would make two proxies for one window, so only older versions use the numeric id.
    static void on_window(void* data, org_kde_plasma_window_management* manager, uint32_t id) {
        auto* self = static_cast<PlasmaToplevels*>(data);
        // Newer versions announce each window again with its uuid.
        if (self->version_ < 13) self->track(org_kde_plasma_window_management_get_window(manager, id));
    }
    static void on_stacking(void*, org_kde_plasma_window_management*, wl_array*) {}
    static void on_stacking_uuid(void*, org_kde_plasma_window_management*, const char*) {}
    static void on_window_uuid(void* data, org_kde_plasma_window_management* manager, uint32_t, const char* uuid) {
        static_cast<PlasmaToplevels*>(data)->track(org_kde_plasma_window_management_get_window_by_uuid(manager, uuid));
    }
    static void on_stacking_2(void*, org_kde_plasma_window_management*) {}
    static constexpr org_kde_plasma_window_management_listener k_manager = {
        on_show_desktop, on_window, on_stacking, on_stacking_uuid, on_window_uuid, on_stacking_2};

    static void on_text(void*, org_kde_plasma_window*, const char*) {}
    // A null app id is stored as empty, which active_app skips.
    static void on_app_id(void* data, org_kde_plasma_window* window, const char* app_id) {
        static_cast<PlasmaToplevels*>(data)->windows_[window].app_id = app_id ? app_id : "";
    }
    // flags is a bitmask; only the active bit is kept, and each event replaces the previous value.
    static void on_state(void* data, org_kde_plasma_window* window, uint32_t flags) {
        static_cast<PlasmaToplevels*>(data)->windows_[window].active =
            (flags & ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_ACTIVE) != 0;
    }
    static void on_desktop(void*, org_kde_plasma_window*, int32_t) {}
    // Erased before destroy_window so no entry outlives its proxy.
    static void on_unmapped(void* data, org_kde_plasma_window* window) {
        auto* self = static_cast<PlasmaToplevels*>(data);
        self->windows_.erase(window);
        self->destroy_window(window);
    }
    static void on_nothing(void*, org_kde_plasma_window*) {}
    static void on_parent(void*, org_kde_plasma_window*, org_kde_plasma_window*) {}
    static void on_geometry(void*, org_kde_plasma_window*, int32_t, int32_t, uint32_t, uint32_t) {}
    static void on_pid(void*, org_kde_plasma_window*, uint32_t) {}
    static void on_menu(void*, org_kde_plasma_window*, const char*, const char*) {}
    // Ignored events share no-op handlers by signature; every slot must stay in the protocol's
    // event order or the wrong handler runs.
    static constexpr org_kde_plasma_window_listener k_window = {
        on_text,    on_app_id, on_state, on_desktop, on_text, on_unmapped, on_nothing, on_parent, on_geometry,
        on_nothing, on_pid,    on_text,  on_text,    on_menu, on_text,     on_text,    on_text,   on_geometry};

    org_kde_plasma_window_management* manager_;
    uint32_t version_;
    std::map<org_kde_plasma_window*, State> windows_;
};

}  // namespace

// The wlroots protocol is tried first; its version is not kept since that tracker uses nothing
// version-dependent.
std::unique_ptr<Toplevels> open_toplevels(Connection& connection) {
    if (auto* manager = static_cast<zwlr_foreign_toplevel_manager_v1*>(
            connection.bind(zwlr_foreign_toplevel_manager_v1_interface, 1, 3)))
        return std::make_unique<WlrToplevels>(manager);
    // Receives the granted version, at most 16, which PlasmaToplevels needs.
    uint32_t version = 0;
    if (auto* plasma = static_cast<org_kde_plasma_window_management*>(
            connection.bind(org_kde_plasma_window_management_interface, 1, 16, &version)))
        return std::make_unique<PlasmaToplevels>(plasma, version);
    // No window-listing protocol offered: the caller gets nullptr.
    return nullptr;
}

}  // namespace stashwell::linux_desktop::wayland
