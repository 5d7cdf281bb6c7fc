/* sw-gtk-field APP_ID: a GTK window (Wayland app id APP_ID) holding one text
 * field. Prints "active" each time the window becomes active and
 * "text:CONTENT" whenever the field's text changes; ends when its standard
 * input closes. */
#include <gtk/gtk.h>
#include <stdio.h>

static void on_changed(GtkEditable *editable, gpointer data) {
    (void)data;
    printf("text:%s\n", gtk_entry_get_text(GTK_ENTRY(editable)));
    fflush(stdout);
}

static void on_active(GObject *window, GParamSpec *spec, gpointer data) {
    (void)spec, (void)data;
    if (gtk_window_is_active(GTK_WINDOW(window))) {
        printf("active\n");
        fflush(stdout);
    }
}

static gboolean on_stdin(GIOChannel *channel, GIOCondition condition, gpointer data) {
    (void)channel, (void)condition, (void)data;
    gtk_main_quit();
    return G_SOURCE_REMOVE;
}

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: sw-gtk-field APP_ID\n");
        return 2;
    }
    g_set_prgname(argv[1]);
    gtk_init(&argc, &argv);
    GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), argv[1]);
    gtk_window_set_default_size(GTK_WINDOW(window), 300, 80);
    GtkWidget *entry = gtk_entry_new();
    gtk_container_add(GTK_CONTAINER(window), entry);
    g_signal_connect(entry, "changed", G_CALLBACK(on_changed), NULL);
    g_signal_connect(window, "notify::is-active", G_CALLBACK(on_active), NULL);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    GIOChannel *in = g_io_channel_unix_new(0);
    g_io_add_watch(in, G_IO_IN | G_IO_HUP | G_IO_ERR, on_stdin, NULL);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
