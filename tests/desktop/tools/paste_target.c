/* sw-paste-target LOG: a window with a one-line "text field" that takes
 * typed keys the way an editor does: Ctrl+V asks for the CLIPBOARD as UTF-8
 * and appends what arrives. Each change is written to LOG as
 * "field <text>"; every key press as "key <keysym name> <modifiers>".
 * Prints its window id once it is mapped. */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: sw-paste-target LOG\n");
        return 2;
    }
    FILE *log = fopen(argv[1], "a");
    Display *dpy = XOpenDisplay(NULL);
    if (!dpy || !log) return 1;
    Atom clipboard = XInternAtom(dpy, "CLIPBOARD", False), utf8 = XInternAtom(dpy, "UTF8_STRING", False),
         prop = XInternAtom(dpy, "SW_PASTE", False);
    Window win = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 500, 80, 360, 120, 0, 0, 0xFFFFFF);
    XStoreName(dpy, win, "Paste target");
    XSelectInput(dpy, win, KeyPressMask | ExposureMask | StructureNotifyMask);
    XMapRaised(dpy, win);
    GC gc = XCreateGC(dpy, win, 0, NULL);
    static char field[4096] = "";
    for (;;) {
        XEvent ev;
        XNextEvent(dpy, &ev);
        if (ev.type == MapNotify) {
            printf("%lu\n", (unsigned long)win);
            fflush(stdout);
        } else if (ev.type == Expose) {
            XClearWindow(dpy, win);
            XDrawString(dpy, win, gc, 10, 30, field, (int)strlen(field));
        } else if (ev.type == KeyPress) {
            KeySym sym = XLookupKeysym(&ev.xkey, 0);
            const char *name = XKeysymToString(sym);
            fprintf(log, "key %s %u\n", name ? name : "?", ev.xkey.state & (ControlMask | ShiftMask | Mod1Mask));
            fflush(log);
            if (sym == XK_v && (ev.xkey.state & ControlMask))
                XConvertSelection(dpy, clipboard, utf8, prop, win, ev.xkey.time);
        } else if (ev.type == SelectionNotify && ev.xselection.property != None) {
            Atom type;
            int format;
            unsigned long count, after;
            unsigned char *data = NULL;
            XGetWindowProperty(dpy, win, prop, 0, 1 << 20, True, AnyPropertyType, &type, &format, &count, &after,
                               &data);
            if (data) {
                strncat(field, (const char *)data, sizeof field - strlen(field) - 1);
                XFree(data);
            }
            fprintf(log, "field %s\n", field);
            fflush(log);
            XClearArea(dpy, win, 0, 0, 0, 0, True);
        }
    }
}
