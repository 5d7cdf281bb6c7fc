/* sw-wl-owner [--stuck] TEXT [HINT]: sets the Wayland clipboard (through
 * wlr data-control) to TEXT as UTF-8 text and, when HINT is given, with the
 * password managers' private mark x-kde-passwordManagerHint holding HINT (as
 * a password manager does; wl-copy offers one type only). With --stuck it
 * never sends any data: each reader waits on an open pipe. Prints "owned"
 * once the compositor has the selection; ends when another client takes it,
 * or after a minute. */
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>
#include <wayland-client.h>

#include "wlr-data-control-unstable-v1-client.h"

static struct wl_seat *seat;
static struct zwlr_data_control_manager_v1 *manager;
static const char *text, *hint;
static int stuck, cancelled;

static void global(void *data, struct wl_registry *registry, uint32_t name, const char *interface, uint32_t version) {
    (void)data;
    if (!strcmp(interface, wl_seat_interface.name) && !seat)
        seat = wl_registry_bind(registry, name, &wl_seat_interface, 1);
    else if (!strcmp(interface, zwlr_data_control_manager_v1_interface.name))
        manager = wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, version < 2 ? version : 2);
}
static void global_remove(void *data, struct wl_registry *registry, uint32_t name) {
    (void)data, (void)registry, (void)name;
}
static const struct wl_registry_listener registry_listener = {global, global_remove};

static void send(void *data, struct zwlr_data_control_source_v1 *source, const char *type, int32_t fd) {
    (void)data, (void)source;
    if (stuck) return; /* the pipe stays open and empty */
    const char *bytes = !strcmp(type, "x-kde-passwordManagerHint") ? hint : text;
    if (bytes) (void)!write(fd, bytes, strlen(bytes));
    close(fd);
}
static void cancel(void *data, struct zwlr_data_control_source_v1 *source) {
    (void)data, (void)source;
    cancelled = 1;
}
static const struct zwlr_data_control_source_v1_listener source_listener = {send, cancel};

int main(int argc, char **argv) {
    int arg = 1;
    if (arg < argc && !strcmp(argv[arg], "--stuck")) stuck = 1, ++arg;
    if (argc - arg < 1 || argc - arg > 2) {
        fprintf(stderr, "usage: sw-wl-owner [--stuck] TEXT [HINT]\n");
        return 2;
    }
    text = argv[arg];
    hint = argc - arg == 2 ? argv[arg + 1] : NULL;
    struct wl_display *display = wl_display_connect(NULL);
    if (!display) return 1;
    struct wl_registry *registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registry_listener, NULL);
    wl_display_roundtrip(display);
    if (!seat || !manager) {
        fprintf(stderr, "sw-wl-owner: the compositor offers no wlr data-control\n");
        return 1;
    }
    struct zwlr_data_control_device_v1 *device = zwlr_data_control_manager_v1_get_data_device(manager, seat);
    struct zwlr_data_control_source_v1 *source = zwlr_data_control_manager_v1_create_data_source(manager);
    zwlr_data_control_source_v1_add_listener(source, &source_listener, NULL);
    zwlr_data_control_source_v1_offer(source, "text/plain;charset=utf-8");
    zwlr_data_control_source_v1_offer(source, "UTF8_STRING");
    if (hint) zwlr_data_control_source_v1_offer(source, "x-kde-passwordManagerHint");
    zwlr_data_control_device_v1_set_selection(device, source);
    wl_display_roundtrip(display);
    printf("owned\n");
    fflush(stdout);
    const time_t end = time(NULL) + 60;
    while (!cancelled && time(NULL) < end) {
        wl_display_flush(display);
        struct pollfd p = {wl_display_get_fd(display), POLLIN, 0};
        if (poll(&p, 1, 1000) > 0 && wl_display_dispatch(display) < 0) break;
    }
    wl_display_disconnect(display);
    return 0;
}
