/* sw-gtk-clip: a GTK 3 client of the GNOME Wayland session for the GNOME
 * tests. On Wayland a client only sees and sets the clipboard while one of
 * its windows has the keyboard focus, so each mode first shows a small
 * window and waits for the focus.
 *
 *   sw-gtk-clip copy-text TEXT [HINT]  owns the clipboard with TEXT, and with
 *                                      the password managers' private mark
 *                                      (x-kde-passwordManagerHint = HINT)
 *   sw-gtk-clip copy-png FILE          owns it with FILE's bytes as image/png
 *   sw-gtk-clip copy-files PATH...     owns it with a text/uri-list
 *   sw-gtk-clip read MIME              writes what the clipboard holds as MIME
 *                                      to standard output
 *   sw-gtk-clip field LOG              a text field; each change is written to
 *                                      LOG as "field TEXT"
 *   sw-gtk-clip keyboard               a keyboard through mutter's remote
 *                                      desktop input: prints "ready", then
 *                                      types each line of standard input
 *                                      (X keysym numbers; "+" holds the keys
 *                                      before it) and answers "done"
 *
 * The copy modes print "owned" once the clipboard is theirs and end when
 * another client takes it, or after a minute. $SW_APP_ID, when set, is the
 * app id the window gives itself (else "sw-gtk-clip"). */
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static GtkWidget *window;
static const char *mode;
static char **args;
static int nargs;

enum { OFFER_TEXT, OFFER_HINT, OFFER_PNG, OFFER_URIS };

static GByteArray *payload;
static const char *hint;

static void get_data(GtkClipboard *clipboard, GtkSelectionData *data, guint info, gpointer user) {
    (void)clipboard, (void)user;
    switch (info) {
    case OFFER_TEXT:
        gtk_selection_data_set_text(data, (const char *)payload->data, (gint)payload->len);
        break;
    case OFFER_HINT:
        gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8, (const guchar *)hint, (gint)strlen(hint));
        break;
    default:
        gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8, payload->data, (gint)payload->len);
        break;
    }
}

static void lost(GtkClipboard *clipboard, gpointer user) {
    (void)clipboard, (void)user;
    gtk_main_quit();
}

static gboolean give_up(gpointer user) {
    (void)user;
    gtk_main_quit();
    return G_SOURCE_REMOVE;
}

static void own(void) {
    GtkClipboard *clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    GtkTargetList *list = gtk_target_list_new(NULL, 0);
    payload = g_byte_array_new();
    if (!strcmp(mode, "copy-text")) {
        g_byte_array_append(payload, (const guint8 *)args[0], (guint)strlen(args[0]));
        gtk_target_list_add_text_targets(list, OFFER_TEXT);
        if (nargs > 1) {
            hint = args[1];
            gtk_target_list_add(list, gdk_atom_intern_static_string("x-kde-passwordManagerHint"), 0, OFFER_HINT);
        }
    } else if (!strcmp(mode, "copy-png")) {
        gchar *bytes;
        gsize size;
        if (!g_file_get_contents(args[0], &bytes, &size, NULL)) exit(1);
        g_byte_array_append(payload, (const guint8 *)bytes, (guint)size);
        g_free(bytes);
        gtk_target_list_add(list, gdk_atom_intern_static_string("image/png"), 0, OFFER_PNG);
    } else {
        for (int i = 0; i < nargs; i++) {
            gchar *uri = g_filename_to_uri(args[i], NULL, NULL);
            g_byte_array_append(payload, (const guint8 *)uri, (guint)strlen(uri));
            g_byte_array_append(payload, (const guint8 *)"\r\n", 2);
            g_free(uri);
        }
        gtk_target_list_add(list, gdk_atom_intern_static_string("text/uri-list"), 0, OFFER_URIS);
    }
    gint count;
    GtkTargetEntry *targets = gtk_target_table_new_from_list(list, &count);
    if (!gtk_clipboard_set_with_data(clipboard, targets, (guint)count, get_data, lost, NULL)) exit(1);
    gtk_target_table_free(targets, count);
    gtk_target_list_unref(list);
    printf("owned\n");
    fflush(stdout);
    g_timeout_add_seconds(60, give_up, NULL);
}

static void read_mime(void) {
    GtkClipboard *clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    GtkSelectionData *data = gtk_clipboard_wait_for_contents(clipboard, gdk_atom_intern(args[0], FALSE));
    int status = 1;
    if (data) {
        gint length;
        const guchar *bytes = gtk_selection_data_get_data_with_length(data, &length);
        if (length >= 0) {
            fwrite(bytes, 1, (size_t)length, stdout);
            status = 0;
        }
        gtk_selection_data_free(data);
    }
    fflush(stdout);
    exit(status);
}

static FILE *field_log;

static void field_changed(GtkEditable *editable, gpointer user) {
    (void)user;
    fprintf(field_log, "field %s\n", gtk_entry_get_text(GTK_ENTRY(editable)));
    fflush(field_log);
}

static void focused(GObject *object, GParamSpec *spec, gpointer user) {
    (void)spec, (void)user;
    if (!gtk_window_is_active(GTK_WINDOW(object))) return;
    static gboolean once;
    if (once) return;
    once = TRUE;
    if (!strncmp(mode, "copy-", 5))
        own();
    else if (!strcmp(mode, "read"))
        read_mime();
    else {
        printf("ready\n");
        fflush(stdout);
    }
}

/* Mutter's remote desktop: a session lives as long as the connection that
 * made it, so one process makes it and types for the whole test run. The
 * headless seat has no keyboard at all before this one: without it no
 * window gets the keyboard focus, and so none may use the clipboard. */
static int keyboard(void) {
    GError *error = NULL;
    GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SESSION, NULL, &error);
    if (!bus) return 1;
    GVariant *made = g_dbus_connection_call_sync(bus, "org.gnome.Mutter.RemoteDesktop", "/org/gnome/Mutter/RemoteDesktop",
        "org.gnome.Mutter.RemoteDesktop", "CreateSession", NULL, G_VARIANT_TYPE("(o)"), 0, 5000, NULL, &error);
    if (!made) {
        fprintf(stderr, "sw-gtk-clip: %s\n", error->message);
        return 1;
    }
    const char *session;
    g_variant_get(made, "(&o)", &session);
    const char *iface = "org.gnome.Mutter.RemoteDesktop.Session";
    g_dbus_connection_call_sync(bus, "org.gnome.Mutter.RemoteDesktop", session, iface, "Start", NULL, NULL, 0, 5000,
        NULL, &error);
    int status = error ? 1 : 0;
    if (!status) {
        printf("ready\n");
        fflush(stdout);
    }
    char line[256];
    /* "65507+118" holds Control while v goes down and up. */
    while (!status && fgets(line, sizeof line, stdin)) {
        g_strstrip(line);
        char **chord = g_strsplit(line, "+", -1);
        guint n = g_strv_length(chord);
        for (guint k = 0; k < n * 2 && !status; k++) {
            const guint index = k < n ? k : 2 * n - 1 - k;
            const guint32 keysym = (guint32)strtoul(chord[index], NULL, 0);
            GVariant *r = g_dbus_connection_call_sync(bus, "org.gnome.Mutter.RemoteDesktop", session, iface,
                "NotifyKeyboardKeysym", g_variant_new("(ub)", keysym, k < n), NULL, 0, 5000, NULL, &error);
            if (!r) status = 1;
            else g_variant_unref(r);
        }
        g_strfreev(chord);
        printf("done\n");
        fflush(stdout);
    }
    if (error) fprintf(stderr, "sw-gtk-clip: %s\n", error->message);
    g_dbus_connection_call_sync(bus, "org.gnome.Mutter.RemoteDesktop", session, iface, "Stop", NULL, NULL, 0, 5000,
        NULL, NULL);
    g_variant_unref(made);
    return status;
}

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: sw-gtk-clip MODE ARGS...\n");
        return 2;
    }
    mode = argv[1];
    args = argv + 2;
    nargs = argc - 2;
    if (!strcmp(mode, "keyboard")) return keyboard();
    const char *app_id = getenv("SW_APP_ID");
    if (app_id) g_set_prgname(app_id);
    gtk_init(&argc, &argv);
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), mode);
    gtk_window_set_default_size(GTK_WINDOW(window), 320, 80);
    if (!strcmp(mode, "field")) {
        field_log = fopen(args[0], "a");
        if (!field_log) return 1;
        GtkWidget *entry = gtk_entry_new();
        g_signal_connect(entry, "changed", G_CALLBACK(field_changed), NULL);
        gtk_container_add(GTK_CONTAINER(window), entry);
    }
    g_signal_connect(window, "notify::is-active", G_CALLBACK(focused), NULL);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    gtk_widget_show_all(window);
    gtk_window_present(GTK_WINDOW(window));
    gtk_main();
    return 0;
}
