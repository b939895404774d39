/* Watches the X screen for the start-up benchmark: `screen_watch` grabs the root window of
 * $DISPLAY again and again (MIT-SHM when the server offers it), keeps a 4×4-averaged grey copy of
 * every frame that differs from the one before with the wall-clock time it was grabbed, prints
 * "watching" once the first frame is held, and on SIGTERM or SIGINT compares the frames with the
 * last one (the settled screen) and prints one line:
 *   screen window_ns=<> list_ns=<> frames=<> grab_ms=<>
 * window_ns: the first frame in which at least half of the screen area that changed during the
 * watch has changed from the first frame (the window is on screen); list_ns: the first frame from
 * which on every frame is less than half as far from the settled screen as that first window frame
 * was (distance: the cells of that area that differ). The process list's rows are the bulk of
 * what the window fills in after it appears, so this is the frame that shows them, whether or not
 * the inspector beside them and the figures of later refreshes have settled yet; 0 when no such
 * frame was seen. frames: the frames kept; grab_ms: the mean time of one grab. */
#define _GNU_SOURCE
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <time.h>

enum { kBlock = 4, kLevel = 8 };

typedef struct {
  int64_t unix_ns;
  uint8_t* grey;
} Frame;

static volatile sig_atomic_t stop_requested = 0;
static void request_stop(int signal_number) {
  (void)signal_number;
  stop_requested = 1;
}

static int64_t now_ns(clockid_t clock) {
  struct timespec ts;
  clock_gettime(clock, &ts);
  return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

static unsigned channel(unsigned long pixel, unsigned long mask) {
  if (mask == 0) return 0;
  int shift = 0;
  while (((mask >> shift) & 1) == 0) ++shift;
  unsigned long value = (pixel & mask) >> shift;
  unsigned long max = mask >> shift;
  return (unsigned)(value * 255 / max);
}

static void shrink(XImage* image, int cols, int rows, uint8_t* grey) {
  const int fast = image->bits_per_pixel == 32 && image->red_mask == 0xff0000 &&
                   image->green_mask == 0xff00 && image->blue_mask == 0xff;
  unsigned* sums = calloc((size_t)cols, sizeof(unsigned));
  for (int row = 0; row < rows; ++row) {
    memset(sums, 0, (size_t)cols * sizeof(unsigned));
    for (int y = row * kBlock; y < row * kBlock + kBlock; ++y) {
      const uint32_t* line = (const uint32_t*)(image->data + (size_t)y * image->bytes_per_line);
      for (int x = 0; x < cols * kBlock; ++x) {
        unsigned r, g, b;
        if (fast) {
          r = (line[x] >> 16) & 0xff;
          g = (line[x] >> 8) & 0xff;
          b = line[x] & 0xff;
        } else {
          const unsigned long pixel = XGetPixel(image, x, y);
          r = channel(pixel, image->red_mask);
          g = channel(pixel, image->green_mask);
          b = channel(pixel, image->blue_mask);
        }
        sums[x / kBlock] += (r * 30 + g * 59 + b * 11) / 100;
      }
    }
    for (int col = 0; col < cols; ++col)
      grey[row * cols + col] = (uint8_t)(sums[col] / (kBlock * kBlock));
  }
  free(sums);
}

static int differs(uint8_t a, uint8_t b) {
  return (a > b ? a - b : b - a) > kLevel;
}

int main(void) {
  Display* display = XOpenDisplay(NULL);
  if (display == NULL) {
    fprintf(stderr, "screen_watch: cannot open display\n");
    return 1;
  }
  const int screen = DefaultScreen(display);
  const Window root = RootWindow(display, screen);
  const int width = DisplayWidth(display, screen), height = DisplayHeight(display, screen);
  const int cols = width / kBlock, rows = height / kBlock;
  const size_t cells = (size_t)cols * rows;

  XShmSegmentInfo shm = {0};
  XImage* shared = NULL;
  if (XShmQueryExtension(display)) {
    shared = XShmCreateImage(display, DefaultVisual(display, screen), DefaultDepth(display, screen),
                             ZPixmap, NULL, &shm, width, height);
    if (shared != NULL) {
      shm.shmid = shmget(IPC_PRIVATE, (size_t)shared->bytes_per_line * height, IPC_CREAT | 0600);
      shm.shmaddr = shared->data = shm.shmid >= 0 ? shmat(shm.shmid, NULL, 0) : (char*)-1;
      shm.readOnly = False;
      if (shm.shmaddr == (char*)-1 || !XShmAttach(display, &shm)) {
        XDestroyImage(shared);
        shared = NULL;
      } else {
        XSync(display, False);
        shmctl(shm.shmid, IPC_RMID, NULL);
      }
    }
  }

  signal(SIGTERM, request_stop);
  signal(SIGINT, request_stop);
  size_t capacity = 256, count = 0;
  Frame* frames = malloc(capacity * sizeof(Frame));
  uint8_t* grey = malloc(cells);
  int64_t grab_total = 0, grabs = 0;
  while (!stop_requested) {
    const int64_t started = now_ns(CLOCK_MONOTONIC);
    const int64_t unix_ns = now_ns(CLOCK_REALTIME);
    XImage* image = shared;
    if (shared != NULL) {
      if (!XShmGetImage(display, root, shared, 0, 0, AllPlanes)) image = NULL;
    } else {
      image = XGetImage(display, root, 0, 0, (unsigned)width, (unsigned)height, AllPlanes, ZPixmap);
    }
    if (image == NULL) {
      fprintf(stderr, "screen_watch: cannot grab the screen\n");
      return 1;
    }
    shrink(image, cols, rows, grey);
    if (image != shared) XDestroyImage(image);
    grab_total += now_ns(CLOCK_MONOTONIC) - started;
    ++grabs;
    if (count == 0 || memcmp(frames[count - 1].grey, grey, cells) != 0) {
      if (count == capacity) frames = realloc(frames, (capacity *= 2) * sizeof(Frame));
      frames[count].unix_ns = unix_ns;
      frames[count].grey = grey;
      ++count;
      grey = malloc(cells);
      if (count == 1) {
        printf("watching\n");
        fflush(stdout);
      }
    }
    const struct timespec pause = {0, 1000000};
    nanosleep(&pause, NULL);
  }

  const uint8_t* first = frames[0].grey;
  const uint8_t* last = frames[count - 1].grey;
  size_t area = 0;
  for (size_t i = 0; i < cells; ++i) area += differs(first[i], last[i]);
  int64_t window_ns = 0, list_ns = 0;
  size_t window_from_last = 0;
  for (size_t f = 0; f < count && area > 0; ++f) {
    size_t from_first = 0, from_last = 0;
    for (size_t i = 0; i < cells; ++i) {
      if (!differs(first[i], last[i])) continue;
      from_first += differs(first[i], frames[f].grey[i]);
      from_last += differs(frames[f].grey[i], last[i]);
    }
    if (window_ns == 0) {
      if (from_first * 2 < area) continue;
      window_ns = frames[f].unix_ns;
      window_from_last = from_last;
    }
    if (from_last * 2 < window_from_last) {
      if (list_ns == 0) list_ns = frames[f].unix_ns;
    } else {
      list_ns = 0;
    }
  }
  printf("screen window_ns=%lld list_ns=%lld frames=%zu grab_ms=%.2f\n", (long long)window_ns,
         (long long)list_ns, count, grabs > 0 ? (double)grab_total / grabs / 1e6 : 0.0);
  return 0;
}
