#include "wl_toplevels.h"

#include <wayland-client.h>

#include <map>

#include "wl_connection.h"
#include "wlr-foreign-toplevel-management-unstable-v1-client.h"

namespace stashwell::linux_desktop::wayland {

namespace {

class WlrToplevels final : public Toplevels {
public:
    explicit WlrToplevels(zwlr_foreign_toplevel_manager_v1* manager) : manager_(manager) {
        zwlr_foreign_toplevel_manager_v1_add_listener(manager_, &k_manager, this);
    }
    ~WlrToplevels() override {
        for (auto& [handle, window] : windows_) zwlr_foreign_toplevel_handle_v1_destroy(handle);
        zwlr_foreign_toplevel_manager_v1_destroy(manager_);
    }

    const char* protocol() const override { return "zwlr-foreign-toplevel-management-v1"; }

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
        self->windows_[handle] = {};
        zwlr_foreign_toplevel_handle_v1_add_listener(handle, &k_handle, self);
    }
    static void on_manager_finished(void*, zwlr_foreign_toplevel_manager_v1*) {}
    static constexpr zwlr_foreign_toplevel_manager_v1_listener k_manager = {on_toplevel, on_manager_finished};

    static void on_title(void*, zwlr_foreign_toplevel_handle_v1*, const char*) {}
    static void on_app_id(void* data, zwlr_foreign_toplevel_handle_v1* handle, const char* app_id) {
        static_cast<WlrToplevels*>(data)->windows_[handle].pending_app_id = app_id ? app_id : "";
    }
    static void on_output(void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {}
    static void on_state(void* data, zwlr_foreign_toplevel_handle_v1* handle, wl_array* states) {
        bool active = false;
        const auto* entries = static_cast<const uint32_t*>(states->data);
        for (std::size_t i = 0; i < states->size / sizeof(uint32_t); ++i)
            if (entries[i] == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED) active = true;
        static_cast<WlrToplevels*>(data)->windows_[handle].pending_active = active;
    }
    static void on_done(void* data, zwlr_foreign_toplevel_handle_v1* handle) {
        auto& window = static_cast<WlrToplevels*>(data)->windows_[handle];
        window.app_id = window.pending_app_id;
        window.active = window.pending_active;
    }
    static void on_closed(void* data, zwlr_foreign_toplevel_handle_v1* handle) {
        static_cast<WlrToplevels*>(data)->windows_.erase(handle);
        zwlr_foreign_toplevel_handle_v1_destroy(handle);
    }
    static void on_parent(void*, zwlr_foreign_toplevel_handle_v1*, zwlr_foreign_toplevel_handle_v1*) {}
    static constexpr zwlr_foreign_toplevel_handle_v1_listener k_handle = {
        on_title, on_app_id, on_output, on_output, on_state, on_done, on_closed, on_parent};

    zwlr_foreign_toplevel_manager_v1* manager_;
    std::map<zwlr_foreign_toplevel_handle_v1*, Window> windows_;
};

}  // namespace

std::unique_ptr<Toplevels> open_toplevels(Connection& connection) {
    if (auto* manager = static_cast<zwlr_foreign_toplevel_manager_v1*>(
            connection.bind(zwlr_foreign_toplevel_manager_v1_interface, 1, 3)))
        return std::make_unique<WlrToplevels>(manager);
    return nullptr;
}

}  // namespace stashwell::linux_desktop::wayland
