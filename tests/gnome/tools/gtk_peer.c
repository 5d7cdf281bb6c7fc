/* sw-gtk-peer: plays the window program's side of the window channel on a
 * Wayland desktop, for tests of the background program alone (what
 * sw-channel-peer does on X11). It shows a real GTK window titled
 * "Stashwell", reports its state as the window program does (no handle:
 * Wayland names no windows; "active" is the window's keyboard focus), obeys
 * window operations, answers drags at once, and ends on {"quit": true} or
 * when the channel closes. What it receives is appended to $SW_PEER_LOG;
 * lines written into the FIFO $SW_PEER_FIFO are sent as bridge calls.
 * (The JSON is matched crudely: the lines come from one known sender.) */
#include <errno.h>
#include <fcntl.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static GtkWidget *window;
static int channel = -1;
static FILE *log_file;
static gboolean minimized;

static void log_line(const char *prefix, const char *line) {
    if (!log_file) return;
    fprintf(log_file, "%s%s\n", prefix, line);
    fflush(log_file);
}

static void send_line(const char *line) {
    size_t left = strlen(line);
    while (left > 0) {
        ssize_t n = write(channel, line, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        line += n;
        left -= (size_t)n;
    }
    (void)!write(channel, "\n", 1);
}

static void report(void) {
    char line[256];
    snprintf(line, sizeof line, "{\"window_state\": {\"visible\": %s, \"minimized\": %s, \"handle\": null, \"active\": %s}}",
             gtk_widget_get_visible(window) ? "true" : "false", minimized ? "true" : "false",
             gtk_window_is_active(GTK_WINDOW(window)) ? "true" : "false");
    send_line(line);
    log_line("sent ", line);
}

static void on_active(GObject *object, GParamSpec *spec, gpointer user) {
    (void)object, (void)spec, (void)user;
    report();
}

static gboolean on_state(GtkWidget *widget, GdkEventWindowState *event, gpointer user) {
    (void)widget, (void)user;
    if (event->changed_mask & GDK_WINDOW_STATE_ICONIFIED) {
        minimized = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
        report();
    }
    return FALSE;
}

static void handle_line(char *line) {
    log_line("got ", line);
    if (!strncmp(line, "{\"quit\"", 7)) exit(0);
    if (!strncmp(line, "{\"window\"", 9)) {
        if (strstr(line, "\"show\"")) {
            minimized = FALSE;
            gtk_widget_show(window);
            gtk_window_present(GTK_WINDOW(window));
        } else if (strstr(line, "\"hide\"")) {
            gtk_widget_hide(window);
        } else if (strstr(line, "\"unminimize\"")) {
            gtk_window_deiconify(GTK_WINDOW(window));
            minimized = FALSE;
        } else if (strstr(line, "\"minimize\"")) {
            /* Wayland tells no client that it was minimized: say so here. */
            gtk_window_iconify(GTK_WINDOW(window));
            minimized = TRUE;
        } else if (strstr(line, "\"focus\"")) {
            gtk_window_present(GTK_WINDOW(window));
        }
        report();
    }
    if (!strncmp(line, "{\"drag\"", 7)) {
        const char *token = strstr(line, "\"token\":");
        char answer[128];
        snprintf(answer, sizeof answer, "{\"drag_end\": {\"token\": %lu, \"error\": null}}",
                 token ? strtoul(token + 8, NULL, 10) : 0ul);
        send_line(answer);
    }
}

static void forward(char *line) {
    log_line("call ", line);
    send_line(line);
}

struct Lines {
    GString *buffer;
    void (*each)(char *);
    gboolean end_quits;
};

static gboolean on_readable(gint fd, GIOCondition condition, gpointer data) {
    (void)condition;
    struct Lines *lines = data;
    char chunk[65536];
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        if (lines->end_quits) exit(0);
        return G_SOURCE_REMOVE;
    }
    if (n < 0) return G_SOURCE_CONTINUE;
    g_string_append_len(lines->buffer, chunk, n);
    char *nl;
    while ((nl = memchr(lines->buffer->str, '\n', lines->buffer->len))) {
        *nl = 0;
        char *line = g_strdup(lines->buffer->str);
        g_string_erase(lines->buffer, 0, nl - lines->buffer->str + 1);
        if (*line) lines->each(line);
        g_free(line);
    }
    return G_SOURCE_CONTINUE;
}

int main(int argc, char **argv) {
    for (int i = 1; i + 1 < argc; ++i)
        if (!strcmp(argv[i], "--channel-fd")) channel = atoi(argv[i + 1]);
    if (channel < 0) {
        fprintf(stderr, "usage: sw-gtk-peer --channel-fd N [--data DIR]\n");
        return 2;
    }
    const char *log_path = getenv("SW_PEER_LOG");
    if (log_path) log_file = fopen(log_path, "a");
    gtk_init(&argc, &argv);
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Stashwell");
    gtk_window_set_default_size(GTK_WINDOW(window), 420, 300);
    gtk_container_add(GTK_CONTAINER(window), gtk_label_new("Stashwell (channel peer)"));
    g_signal_connect(window, "notify::is-active", G_CALLBACK(on_active), NULL);
    g_signal_connect(window, "window-state-event", G_CALLBACK(on_state), NULL);
    g_signal_connect(window, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), NULL);
    gtk_widget_show_all(window);
    report();

    static struct Lines from_channel, from_fifo;
    from_channel = (struct Lines){g_string_new(NULL), handle_line, TRUE};
    g_unix_fd_add(channel, G_IO_IN | G_IO_HUP | G_IO_ERR, on_readable, &from_channel);
    const char *fifo_path = getenv("SW_PEER_FIFO");
    int fifo = fifo_path ? open(fifo_path, O_RDWR | O_NONBLOCK | O_CLOEXEC) : -1;
    if (fifo >= 0) {
        from_fifo = (struct Lines){g_string_new(NULL), forward, FALSE};
        g_unix_fd_add(fifo, G_IO_IN, on_readable, &from_fifo);
    }
    gtk_main();
    return 0;
}
