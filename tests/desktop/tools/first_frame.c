/* Catches the first frame a window shows: polls every 2 ms for a viewable
 * top-level window whose WM_CLASS contains NEEDLE, grabs its contents the
 * moment it appears, writes them to OUT as a binary PPM and prints how many
 * colours they hold ("colours N"). Gives up after TIMEOUT_MS (exit 1).
 * Usage: sw-first-frame NEEDLE OUT TIMEOUT_MS        (DISPLAY from the environment) */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static int ignore_errors(Display* d, XErrorEvent* e) { (void)d; (void)e; return 0; }

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static int class_matches(Display* d, Window w, const char* needle) {
  XClassHint h;
  int hit = 0;
  if (XGetClassHint(d, w, &h)) {
    hit = (h.res_name && strstr(h.res_name, needle)) || (h.res_class && strstr(h.res_class, needle));
    if (h.res_name) XFree(h.res_name);
    if (h.res_class) XFree(h.res_class);
  }
  return hit;
}

/* A window manager frames its clients: look below the root's children too. */
static Window find_window(Display* d, Window w, const char* needle, int depth) {
  if (class_matches(d, w, needle)) {
    XWindowAttributes a;
    if (XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable && a.width > 50) return w;
  }
  if (depth > 3) return 0;
  Window root, parent, *kids = NULL, found = 0;
  unsigned n = 0;
  if (XQueryTree(d, w, &root, &parent, &kids, &n)) {
    for (unsigned i = 0; i < n && !found; i++) found = find_window(d, kids[i], needle, depth + 1);
    if (kids) XFree(kids);
  }
  return found;
}

static int compare(const void* a, const void* b) {
  uint32_t x = *(const uint32_t*)a, y = *(const uint32_t*)b;
  return x < y ? -1 : x > y;
}

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: %s NEEDLE OUT TIMEOUT_MS\n", argv[0]);
    return 2;
  }
  Display* d = XOpenDisplay(NULL);
  if (!d) {
    fprintf(stderr, "no display\n");
    return 2;
  }
  XSetErrorHandler(ignore_errors);
  const double end = now_ms() + atof(argv[3]);
  Window w = 0;
  XImage* img = NULL;
  while (!img && now_ms() < end) {
    w = find_window(d, DefaultRootWindow(d), argv[1], 0);
    if (w) {
      /* From the screen, as a person sees it (not the window's own buffer). */
      XWindowAttributes a;
      int x, y;
      Window child;
      if (XGetWindowAttributes(d, w, &a) && XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child))
        img = XGetImage(d, DefaultRootWindow(d), x, y, a.width, a.height, AllPlanes, ZPixmap);
    }
    if (!img) usleep(2000);
  }
  if (!img) {
    fprintf(stderr, "no window of class %s appeared\n", argv[1]);
    return 1;
  }
  FILE* out = fopen(argv[2], "wb");
  if (!out) {
    perror(argv[2]);
    return 2;
  }
  const size_t count = (size_t)img->width * img->height;
  uint32_t* pixels = malloc(count * sizeof *pixels);
  fprintf(out, "P6\n%d %d\n255\n", img->width, img->height);
  for (int y = 0; y < img->height; y++) {
    for (int x = 0; x < img->width; x++) {
      unsigned long p = XGetPixel(img, x, y);
      unsigned char rgb[3] = {(p >> 16) & 255, (p >> 8) & 255, p & 255};
      fwrite(rgb, 1, 3, out);
      pixels[(size_t)y * img->width + x] = (uint32_t)(p & 0xffffff);
    }
  }
  fclose(out);
  qsort(pixels, count, sizeof *pixels, compare);
  size_t colours = count ? 1 : 0;
  for (size_t i = 1; i < count; i++) colours += pixels[i] != pixels[i - 1];
  printf("colours %zu\n", colours);
  free(pixels);
  XDestroyImage(img);
  XCloseDisplay(d);
  return 0;
}
