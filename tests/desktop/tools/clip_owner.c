/* sw-clip-owner TEXT [HINT]: owns the CLIPBOARD with TEXT as UTF-8, and with
 * the password managers' private mark (target x-kde-passwordManagerHint)
 * holding HINT when given, as a password manager does (xclip cannot offer
 * two targets). Prints "owned" once it owns the selection; ends when
 * another program takes it, or after a minute. */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

int main(int argc, char **argv) {
    if (argc < 2 || argc > 3) {
        fprintf(stderr, "usage: sw-clip-owner TEXT [HINT]\n");
        return 2;
    }
    /* A third argument turns on the mark; without one, the mark is neither listed nor served. */
    const char *text = argv[1], *hint = argc == 3 ? argv[2] : NULL;
    Display *dpy = XOpenDisplay(NULL);
    if (!dpy) return 1;
    Atom clipboard = XInternAtom(dpy, "CLIPBOARD", False), targets = XInternAtom(dpy, "TARGETS", False),
         utf8 = XInternAtom(dpy, "UTF8_STRING", False),
         plain = XInternAtom(dpy, "text/plain;charset=utf-8", False),
         mark = XInternAtom(dpy, "x-kde-passwordManagerHint", False);
    Window win = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(dpy, clipboard, win, CurrentTime);
    /* Checks that the claim took effect and exits with 1 before "owned" is printed if it did not. */
    if (XGetSelectionOwner(dpy, clipboard) != win) return 1;
    printf("owned\n");
    fflush(stdout);
    /* The poll's one-second wait keeps this deadline check running even when no events arrive. */
    const time_t end = time(NULL) + 60;
    while (time(NULL) < end) {
        if (!XPending(dpy)) {
            struct pollfd p = {ConnectionNumber(dpy), POLLIN, 0};
            poll(&p, 1, 1000);
            continue;
        }
        XEvent ev;
        XNextEvent(dpy, &ev);
        /* Losing the selection to another client ends the program. */
        if (ev.type == SelectionClear) return 0;
        if (ev.type != SelectionRequest) continue;
        XSelectionRequestEvent *req = &ev.xselectionrequest;
        /* The reply starts with property None, which tells the requestor the conversion was
           refused; each branch that serves the request replaces it. */
        XSelectionEvent reply = {SelectionNotify, 0, True, dpy, req->requestor, req->selection, req->target, None,
                                 req->time};
        /* Older clients may pass no property, so the target atom is used as the property instead. */
        Atom property = req->property == None ? req->target : req->property;
        if (req->target == targets) {
            Atom list[4] = {targets, utf8, plain, mark};
            XChangeProperty(dpy, req->requestor, property, XA_ATOM, 32, PropModeReplace, (unsigned char *)list,
                            hint ? 4 : 3);
            reply.property = property;
        } else if (req->target == utf8 || req->target == plain) {
            /* The property type is the requested target, so both UTF-8 target names get the same
               bytes, each typed as it was asked for. */
            XChangeProperty(dpy, req->requestor, property, req->target, 8, PropModeReplace,
                            (const unsigned char *)text, (int)strlen(text));
            reply.property = property;
        } else if (req->target == mark && hint) {
            XChangeProperty(dpy, req->requestor, property, XA_STRING, 8, PropModeReplace,
                            (const unsigned char *)hint, (int)strlen(hint));
            reply.property = property;
        }
        /* Every request gets a SelectionNotify, refused ones included, so that no requestor is
           left waiting. */
        XSendEvent(dpy, req->requestor, False, NoEventMask, (XEvent *)&reply);
        XFlush(dpy);
    }
    return 0;
}
