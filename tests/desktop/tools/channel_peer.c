/* sw-channel-peer: plays the window program's side of the window channel,
 * for tests of the background program alone. It maps a real X window named
 * "Stashwell", reports its state as the window program does, obeys window
 * operations, answers drags at once, and ends on {"quit": true} or when the
 * channel closes. What it receives is appended to $SW_PEER_LOG; lines
 * written into the FIFO $SW_PEER_FIFO are sent as bridge calls.
 * (The JSON is matched crudely: the lines come from one known sender.) */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

/* Shared by every handler below: the one display connection and the one window whose state is
   reported. */
static Display *dpy;
static Window win;
/* Stays -1 until --channel-fd sets it, and main refuses to run while it is negative. */
static int channel = -1;
static FILE *log_file;
/* Kept by the peer itself rather than read back from X, so report() sends these flags as they
   stand after each operation. */
static int visible, minimized;
static Atom net_active, wm_state;
/* Zero while the window is shown; a hide sets it to the current time so that main's loop can end
   the peer once the window has stayed hidden for the idle limit. */
static time_t hidden_since;

static void log_line(const char *prefix, const char *line) {
    if (!log_file) return;
    fprintf(log_file, "%s%s\n", prefix, line);
    fflush(log_file);
}

/* Resumes after short writes and retries on EINTR; any other failure or a zero-length write drops
   the rest of the line along with its newline. */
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

static int is_active(void) {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char *data = NULL;
    int active = 0;
    /* Reads one 32-bit item of the root's _NET_ACTIVE_WINDOW. Xlib returns format-32 data as
       longs, hence the long cast. When no window manager sets the property, the window counts as
       inactive. */
    if (XGetWindowProperty(dpy, DefaultRootWindow(dpy), net_active, 0, 1, False, XA_WINDOW, &type, &format, &count,
                           &after, &data) == Success && data && count == 1)
        active = (Window)(*(long *)data) == win;
    if (data) XFree(data);
    return active;
}

/* The handle is the X window id, so a test can compare it with the window the background program
   finds. */
static void report(void) {
    char line[256];
    snprintf(line, sizeof line,
             "{\"window_state\": {\"visible\": %s, \"minimized\": %s, \"handle\": %lu, \"active\": %s}}",
             visible ? "true" : "false", minimized ? "true" : "false", (unsigned long)win,
             is_active() ? "true" : "false");
    send_line(line);
    log_line("sent ", line);
}

static void activate(void) {
    XEvent ev;
    memset(&ev, 0, sizeof ev);
    ev.xclient.type = ClientMessage;
    ev.xclient.window = win;
    ev.xclient.message_type = net_active;
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = 2; /* as a pager asks: not subject to focus stealing rules */
    ev.xclient.data.l[1] = CurrentTime;
    /* Sent to the root with the substructure masks, which is where a window manager listens for
       activation requests. */
    XSendEvent(dpy, DefaultRootWindow(dpy), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    XFlush(dpy);
}

static void show(void) {
    XMapRaised(dpy, win);
    visible = 1;
    minimized = 0;
    /* Clearing hidden_since stops the idle countdown that a hide starts. */
    hidden_since = 0;
    activate();
}

static void handle_line(char *line) {
    log_line("got ", line);
    /* Matched on the key alone: any line starting with {"quit" ends the process, whatever its
       value. */
    if (!strncmp(line, "{\"quit\"", 7)) exit(0);
    if (!strncmp(line, "{\"window\"", 9)) {
        /* Each window operation is followed by a fresh window_state report, even when the line
           names none of the known operations. */
        if (strstr(line, "\"show\"")) show();
        else if (strstr(line, "\"hide\"")) {
            XWithdrawWindow(dpy, win, DefaultScreen(dpy));
            visible = 0;
            hidden_since = time(NULL);
        } else if (strstr(line, "\"minimize\"")) {
            XIconifyWindow(dpy, win, DefaultScreen(dpy));
            minimized = 1;
        } else if (strstr(line, "\"unminimize\"")) {
            /* Remaps only a minimized window, so unminimizing a shown window leaves it as it is. */
            if (minimized) XMapRaised(dpy, win);
            minimized = 0;
        } else if (strstr(line, "\"focus\"")) activate();
        XFlush(dpy);
        report();
    }
    /* A drag is answered at once as finished with no error, echoing the token's number; for
       example {"drag": {"token": 42}} gets a drag_end with token 42, and a line without a token
       key gets 0. */
    const char *drag = !strncmp(line, "{\"drag\"", 7) ? line : NULL;
    if (drag) {
        const char *token = strstr(drag, "\"token\":");
        char answer[128];
        snprintf(answer, sizeof answer, "{\"drag_end\": {\"token\": %lu, \"error\": null}}",
                 token ? strtoul(token + 8, NULL, 10) : 0ul);
        send_line(answer);
    }
}

/* Appends what `fd` has to `buf` and hands over each whole line; 0 at its end. */
static int read_lines(int fd, char **buf, size_t *len, void (*each)(char *)) {
    /* One read per call, so a long burst of input is taken over several poll rounds. */
    char chunk[65536];
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n == 0) return 0;
    /* EAGAIN and EINTR count as nothing to read yet; any other error ends the stream just as end
       of file does. */
    if (n < 0) return errno == EAGAIN || errno == EINTR;
    *buf = realloc(*buf, *len + (size_t)n + 1);
    memcpy(*buf + *len, chunk, (size_t)n);
    *len += (size_t)n;
    (*buf)[*len] = 0;
    /* Lines are cut in place and empty ones are skipped; for example, "a\nb" hands over "a" and
       keeps "b" (len 1) for the next read. */
    char *start = *buf, *nl;
    while ((nl = memchr(start, '\n', *len - (size_t)(start - *buf)))) {
        *nl = 0;
        if (nl > start) each(start);
        start = nl + 1;
    }
    *len -= (size_t)(start - *buf);
    /* Moves the unfinished tail to the start of the buffer, where the next read appends to it. */
    memmove(*buf, start, *len);
    return 1;
}

/* Lines from the FIFO are sent unchanged as bridge calls and logged with a "call" prefix. */
static void forward(char *line) {
    log_line("call ", line);
    send_line(line);
}

int main(int argc, char **argv) {
    /* Only the value after --channel-fd is used; other options such as --data are merely logged. */
    for (int i = 1; i + 1 < argc; ++i)
        if (!strcmp(argv[i], "--channel-fd")) channel = atoi(argv[i + 1]);
    if (channel < 0) {
        fprintf(stderr, "usage: sw-channel-peer --channel-fd N [--data DIR]\n");
        return 2;
    }
    const char *log_path = getenv("SW_PEER_LOG");
    if (log_path) log_file = fopen(log_path, "a");
    {
        char args[512] = "";
        for (int i = 1; i < argc; ++i) {
            /* The -2 leaves room for the trailing space and the terminator. */
            strncat(args, argv[i], sizeof args - strlen(args) - 2);
            strcat(args, " ");
        }
        log_line("args ", args);
    }
    const char *idle = getenv("STASHWELL_WINDOW_IDLE_SECS");
    /* Defaults to 600 seconds; a test can shorten the hidden-idle limit through the environment. */
    const long idle_secs = idle ? atol(idle) : 600;
    dpy = XOpenDisplay(NULL);
    if (!dpy) return 1;
    net_active = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False);
    wm_state = XInternAtom(dpy, "WM_STATE", False);
    win = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 40, 40, 420, 300, 0, 0, 0xE8ECF2);
    XStoreName(dpy, win, "Stashwell");
    XClassHint cls = {"stashwell", "Stashwell"};
    XSetClassHint(dpy, win, &cls);
    /* WM_STATE changes arrive on the window and _NET_ACTIVE_WINDOW changes on the root, so both
       need PropertyChangeMask. */
    XSelectInput(dpy, win, StructureNotifyMask | PropertyChangeMask | ExposureMask);
    XSelectInput(dpy, DefaultRootWindow(dpy), PropertyChangeMask);
    /* The window starts shown, and a first report goes out before any command is read. */
    show();
    report();

    int fifo = -1;
    const char *fifo_path = getenv("SW_PEER_FIFO");
    /* Opened read-write so that the open does not block waiting for a writer and the FIFO does not
       report end of file each time a writer closes. */
    if (fifo_path) fifo = open(fifo_path, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    char *cbuf = NULL, *fbuf = NULL;
    size_t clen = 0, flen = 0;
    GC gc = XCreateGC(dpy, win, 0, NULL);
    for (;;) {
        /* Events that Xlib has already read are drained first, because polling the connection
           cannot see them. */
        while (XPending(dpy)) {
            XEvent ev;
            XNextEvent(dpy, &ev);
            if (ev.type == Expose) {
                XSetForeground(dpy, gc, 0x2B3A55);
                XDrawString(dpy, win, gc, 20, 30, "Stashwell (channel peer)", 24);
            } else if (ev.type == PropertyNotify && (ev.xproperty.atom == net_active || ev.xproperty.atom == wm_state)) {
                /* Activation and window-manager state changes made from outside the peer are
                   reported too. */
                report();
            }
        }
        /* The one-second poll timeout keeps this check running even when nothing arrives. */
        if (!visible && hidden_since && time(NULL) - hidden_since >= idle_secs) return 0;
        struct pollfd fds[3] = {{ConnectionNumber(dpy), POLLIN, 0}, {channel, POLLIN, 0}, {fifo, POLLIN, 0}};
        /* The FIFO slot is left out of the poll when no FIFO is open. */
        poll(fds, fifo >= 0 ? 3 : 2, 1000);
        if (fds[1].revents & (POLLIN | POLLHUP)) {
            /* When the channel closes, read returns 0 and the peer exits with status 0. */
            if (!read_lines(channel, &cbuf, &clen, handle_line)) return 0;
        }
        if (fifo >= 0 && (fds[2].revents & POLLIN)) read_lines(fifo, &fbuf, &flen, forward);
    }
}
