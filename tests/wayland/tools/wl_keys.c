/* sw-wl-keys COMBO...: presses each key combination in turn, as
 * keysym names joined by "+" (for example Control_L+grave), holding the
 * earlier keys of a combination while the last one goes down and up. Types
 * through a virtual keyboard with the default keymap where the compositor
 * offers one (wlroots), else through KDE's fake input. */
#define _GNU_SOURCE
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include "fake-input-client.h"
#include "virtual-keyboard-unstable-v1-client.h"

/* Types key combinations given on the command line into the Wayland session. main first collects
   the globals through the registry listener, builds the default xkb keymap and a matching
   xkb_state, then picks one of two paths: a virtual keyboard given that keymap, or the KDE fake
   input interface after authenticating; with neither it fails with status 1. Each argument is
   split at '+', key_for turns each name into a keycode of that keymap, and press sends every key
   down in order and back up in reverse. keymap must exist before key_for runs, and a non-null
   keyboard makes press use the virtual keyboard path. */
static struct wl_seat *seat;
static struct zwp_virtual_keyboard_manager_v1 *vk_manager;
static struct org_kde_kwin_fake_input *fake;
static struct zwp_virtual_keyboard_v1 *keyboard;
static struct xkb_keymap *keymap;
static struct xkb_state *state;

/* Only the first seat announced is bound; a later virtual keyboard manager replaces an earlier
   one, and fake input is taken only when offered at version 4 or newer, and then bound at exactly
   4. */
static void global(void *data, struct wl_registry *registry, uint32_t name, const char *interface, uint32_t version) {
    (void)data;
    if (!strcmp(interface, wl_seat_interface.name) && !seat)
        seat = wl_registry_bind(registry, name, &wl_seat_interface, 1);
    else if (!strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name))
        vk_manager = wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1);
    else if (!strcmp(interface, org_kde_kwin_fake_input_interface.name) && version >= 4)
        fake = wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, 4);
}
static void global_remove(void *data, struct wl_registry *registry, uint32_t name) {
    (void)data, (void)registry, (void)name;
}
static const struct wl_registry_listener registry_listener = {global, global_remove};

/* Monotonic milliseconds for key event times; the cast keeps the low 32 bits, so the value wraps
   about every 49.7 days of uptime. */
static uint32_t now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (uint32_t)(t.tv_sec * 1000 + t.tv_nsec / 1000000);
}

/* Returns the lowest keycode whose first layout and first shift level carry the named keysym, so a
   name such as grave maps to its unshifted key; the name is matched ignoring case. A name that no
   key carries at that level ends the program with status 2, after any earlier combinations were
   already typed. */
static xkb_keycode_t key_for(const char *name) {
    xkb_keysym_t sym = xkb_keysym_from_name(name, XKB_KEYSYM_CASE_INSENSITIVE);
    for (xkb_keycode_t key = xkb_keymap_min_keycode(keymap); key <= xkb_keymap_max_keycode(keymap); ++key) {
        const xkb_keysym_t *syms;
        int n = xkb_keymap_key_get_syms_by_level(keymap, key, 0, 0, &syms);
        for (int i = 0; i < n; ++i)
            if (syms[i] == sym) return key;
    }
    fprintf(stderr, "sw-wl-keys: no key for %s\n", name);
    exit(2);
}

/* xkb keycodes are evdev codes plus 8 and both protocols take evdev codes, hence key - 8. The
   virtual keyboard protocol carries modifier state in its own request, so the local xkb_state
   follows each key and its depressed, latched and locked masks are sent after it, in group 0. The
   roundtrip waits until the compositor has handled the requests, and the 20 ms pause spaces out
   successive events. */
static void press(struct wl_display *display, xkb_keycode_t key, int down) {
    if (keyboard) {
        xkb_state_update_key(state, key, down ? XKB_KEY_DOWN : XKB_KEY_UP);
        zwp_virtual_keyboard_v1_key(keyboard, now_ms(), key - 8, down);
        zwp_virtual_keyboard_v1_modifiers(keyboard, xkb_state_serialize_mods(state, XKB_STATE_MODS_DEPRESSED),
                                          xkb_state_serialize_mods(state, XKB_STATE_MODS_LATCHED),
                                          xkb_state_serialize_mods(state, XKB_STATE_MODS_LOCKED), 0);
    } else {
        org_kde_kwin_fake_input_keyboard_key(fake, key - 8, down);
    }
    wl_display_roundtrip(display);
    usleep(20000);
}

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: sw-wl-keys COMBO...\n");
        return 2;
    }
    struct wl_display *display = wl_display_connect(NULL);
    if (!display) return 1;
    struct wl_registry *registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registry_listener, NULL);
    /* One roundtrip delivers the globals announced at bind time, so seat, vk_manager and fake are
       set, or still null, before the choice below. */
    wl_display_roundtrip(display);
    struct xkb_context *context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    /* NULL names take the library's default rules, model, layout and options; on the virtual
       keyboard path this same keymap is sent to the compositor, so keycodes found by key_for mean
       the same on both sides. */
    keymap = xkb_keymap_new_from_names(context, NULL, XKB_KEYMAP_COMPILE_NO_FLAGS);
    state = xkb_state_new(keymap);
    if (vk_manager && seat) {
        keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(vk_manager, seat);
        char *text = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
        /* The size counts the terminating zero byte, which is written into the memfd as well. */
        size_t size = strlen(text) + 1;
        int fd = memfd_create("sw-wl-keys", MFD_CLOEXEC);
        (void)!write(fd, text, size);
        zwp_virtual_keyboard_v1_keymap(keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, (uint32_t)size);
        /* libwayland duplicates the descriptor when it queues the request, so closing it here
           leaves the copy that is sent. */
        close(fd);
        free(text);
    } else if (fake) {
        org_kde_kwin_fake_input_authenticate(fake, "sw-wl-keys", "tests");
    } else {
        fprintf(stderr, "sw-wl-keys: the compositor takes no synthetic keys\n");
        return 1;
    }
    /* This roundtrip has the keymap or the authentication handled before any key is sent. */
    wl_display_roundtrip(display);
    /* A new keyboard loses the keys of its first moments. */
    usleep(500000);
    for (int a = 1; a < argc; ++a) {
        char *combo = strdup(argv[a]);
        /* At most eight keys per combination: parts after the eighth are neither resolved nor
           typed. */
        xkb_keycode_t keys[8];
        int n = 0;
        for (char *part = strtok(combo, "+"); part && n < 8; part = strtok(NULL, "+")) keys[n++] = key_for(part);
        for (int i = 0; i < n; ++i) press(display, keys[i], 1);
        for (int i = n - 1; i >= 0; --i) press(display, keys[i], 0);
        free(combo);
    }
    wl_display_disconnect(display);
    return 0;
}
