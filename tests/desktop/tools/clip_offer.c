/* sw-clip-offer [-m HINT] TARGET TYPE FORMAT HEX [TARGET TYPE FORMAT HEX]...:
 * owns the CLIPBOARD and answers each TARGET with a reply of the given TYPE
 * and FORMAT (8, or 32: HEX then holds 32-bit items, 8 hex digits each) whose
 * bytes are HEX, so a test can offer any one text form with any bytes, or a
 * reply of the wrong type. -m adds the private mark holding HINT. Prints
 * "owned" once it owns the selection; ends when another program takes it,
 * when it is killed, or after a minute. */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

enum { max_offers = 8 };
struct offer {
    Atom target, type;
    int format;
    unsigned char *data;
    int items;
};

static int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

/* Parses HEX for FORMAT into Xlib's form (format 32 items as longs). */
static int parse(const char *hex, int format, struct offer *o) {
    size_t n = strlen(hex);
    int width = format == 32 ? 8 : 2;
    if (n % width) return 0;
    o->items = (int)(n / width);
    o->data = calloc(o->items + 1, format == 32 ? sizeof(long) : 1);
    for (int i = 0; i < o->items; ++i) {
        unsigned long v = 0;
        for (int k = 0; k < width; ++k) {
            int d = hex_digit(hex[i * width + k]);
            if (d < 0) return 0;
            v = v << 4 | (unsigned)d;
        }
        if (format == 32) ((long *)o->data)[i] = (long)v;
        else o->data[i] = (unsigned char)v;
    }
    return 1;
}

int main(int argc, char **argv) {
    const char *hint = NULL;
    int arg = 1;
    if (argc > 2 && strcmp(argv[1], "-m") == 0) {
        hint = argv[2];
        arg = 3;
    }
    if (argc - arg < 4 || (argc - arg) % 4 || (argc - arg) / 4 > max_offers) {
        fprintf(stderr, "usage: sw-clip-offer [-m HINT] TARGET TYPE FORMAT HEX...\n");
        return 2;
    }
    Display *dpy = XOpenDisplay(NULL);
    if (!dpy) return 1;
    struct offer offers[max_offers];
    int count = 0;
    for (; arg < argc; arg += 4, ++count) {
        struct offer *o = &offers[count];
        o->target = XInternAtom(dpy, argv[arg], False);
        o->type = XInternAtom(dpy, argv[arg + 1], False);
        o->format = atoi(argv[arg + 2]);
        if ((o->format != 8 && o->format != 32) || !parse(argv[arg + 3], o->format, o)) {
            fprintf(stderr, "sw-clip-offer: bad format or hex for %s\n", argv[arg]);
            return 2;
        }
    }
    Atom clipboard = XInternAtom(dpy, "CLIPBOARD", False), targets = XInternAtom(dpy, "TARGETS", False),
         mark = XInternAtom(dpy, "x-kde-passwordManagerHint", False);
    Window win = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(dpy, clipboard, win, CurrentTime);
    if (XGetSelectionOwner(dpy, clipboard) != win) return 1;
    printf("owned\n");
    fflush(stdout);
    const time_t end = time(NULL) + 60;
    while (time(NULL) < end) {
        if (!XPending(dpy)) {
            struct pollfd p = {ConnectionNumber(dpy), POLLIN, 0};
            poll(&p, 1, 1000);
            continue;
        }
        XEvent ev;
        XNextEvent(dpy, &ev);
        if (ev.type == SelectionClear) return 0;
        if (ev.type != SelectionRequest) continue;
        XSelectionRequestEvent *req = &ev.xselectionrequest;
        XSelectionEvent reply = {SelectionNotify, 0, True, dpy, req->requestor, req->selection, req->target, None,
                                 req->time};
        Atom property = req->property == None ? req->target : req->property;
        if (req->target == targets) {
            Atom list[max_offers + 2];
            int n = 0;
            list[n++] = targets;
            for (int i = 0; i < count; ++i) list[n++] = offers[i].target;
            if (hint) list[n++] = mark;
            XChangeProperty(dpy, req->requestor, property, XA_ATOM, 32, PropModeReplace, (unsigned char *)list, n);
            reply.property = property;
        } else if (req->target == mark && hint) {
            XChangeProperty(dpy, req->requestor, property, XA_STRING, 8, PropModeReplace,
                            (const unsigned char *)hint, (int)strlen(hint));
            reply.property = property;
        } else {
            for (int i = 0; i < count; ++i) {
                if (offers[i].target != req->target) continue;
                XChangeProperty(dpy, req->requestor, property, offers[i].type, offers[i].format, PropModeReplace,
                                offers[i].data, offers[i].items);
                reply.property = property;
                break;
            }
        }
        XSendEvent(dpy, req->requestor, False, NoEventMask, (XEvent *)&reply);
        XFlush(dpy);
    }
    return 0;
}
