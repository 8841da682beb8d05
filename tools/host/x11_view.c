/* x11_view.c: kz3-host's X11 window, drawn with Xlib only (the library's
 * SDL runs in this process with its dummy video driver and an event queue of
 * its own, so SDL must not own a real window here). Frames come from the
 * in-memory window; mouse, wheel and keys go to the plug-in's input slots.
 * All Xlib calls stay on the host's main thread. */
#include <stdlib.h>
#include <string.h>

#include "host_window.h"

#ifdef KZ3_HOST_X11

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

/* State kept from x11_view_open to x11_view_close. Pump and draw share it without a lock, so both
   must run on the thread that opened the view. */
struct X11View {
  Display* display;
  Window window;
  GC gc;
  Atom wm_delete;
  /* Size last seen in a ConfigureNotify, kept to tell a resize from a mere move. */
  int32_t width, height;
  /* Post count of the frame last taken for drawing; 0 makes the next draw take whatever frame has
     been posted, since the first post counts as 1. */
  uint64_t drawn_posts;
  int depth;
  Visual* visual;
};

/* The caller owns the result and ends it with x11_view_close. The title must not be null. */
X11View* x11_view_open(int32_t width, int32_t height, const char* title) {
  Display* d = XOpenDisplay(NULL);
  if (!d) return NULL;
  X11View* v = (X11View*)calloc(1, sizeof *v);
  if (!v) {
    XCloseDisplay(d);
    return NULL;
  }
  const int screen = DefaultScreen(d);
  v->display = d;
  v->depth = DefaultDepth(d, screen);
  v->visual = DefaultVisual(d, screen);
  v->width = width;
  v->height = height;
  v->window = XCreateSimpleWindow(d, RootWindow(d, screen), 0, 0, (unsigned)width,
                                  (unsigned)height, 0, BlackPixel(d, screen),
                                  BlackPixel(d, screen));
  /* The title is UTF-8: the window manager's name property takes it as
   * such, and so does the ICCCM name unless it is plain ASCII. */
  const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  /* Length in bytes, not characters, as the properties are set in 8-bit units. */
  const int length = (int)strlen(title);
  XChangeProperty(d, v->window, XInternAtom(d, "_NET_WM_NAME", False), utf8, 8, PropModeReplace,
                  (const unsigned char*)title, length);
  /* XStoreName labels its text as Latin-1, so a byte of 0x80 or more would be misread there. */
  int ascii = 1;
  for (const unsigned char* p = (const unsigned char*)title; *p; ++p) ascii = ascii && *p < 0x80;
  if (ascii)
    XStoreName(d, v->window, title);
  else
    XChangeProperty(d, v->window, XA_WM_NAME, utf8, 8, PropModeReplace,
                    (const unsigned char*)title, length);
  /* Events are selected before the window is mapped, so the first Expose is not missed. */
  XSelectInput(d, v->window,
               ExposureMask | KeyPressMask | KeyReleaseMask | ButtonPressMask |
                   ButtonReleaseMask | PointerMotionMask | StructureNotifyMask);
  /* With this protocol set, closing the window arrives as a ClientMessage instead of the window
     manager cutting the connection. */
  v->wm_delete = XInternAtom(d, "WM_DELETE_WINDOW", False);
  XSetWMProtocols(d, v->window, &v->wm_delete, 1);
  v->gc = XCreateGC(d, v->window, 0, NULL);
  XMapWindow(d, v->window);
  XFlush(d);
  return v;
}

void x11_view_close(X11View* v) {
  if (!v) return;
  XFreeGC(v->display, v->gc);
  XDestroyWindow(v->display, v->window);
  XCloseDisplay(v->display);
  free(v);
}

/* USB HID usage of a key, or 0. */
static uint32_t hid_usage(KeySym k) {
  /* The keysyms and the usages both run in order: XK_c is 4 + 2 = 6. Only lowercase letters match,
     so callers pass the unshifted keysym. */
  if (k >= XK_a && k <= XK_z) return 4u + (uint32_t)(k - XK_a);
  if (k >= XK_1 && k <= XK_9) return 30u + (uint32_t)(k - XK_1);
  if (k >= XK_F1 && k <= XK_F12) return 58u + (uint32_t)(k - XK_F1);
  switch (k) {
    /* HID puts 0 after 9, while the keysyms put it before 1, so it cannot join the range above. */
    case XK_0: return 39;
    case XK_Return: return 40;
    case XK_Escape: return 41;
    case XK_BackSpace: return 42;
    case XK_Tab: return 43;
    case XK_space: return 44;
    case XK_minus: return 45;
    case XK_equal: return 46;
    case XK_bracketleft: return 47;
    case XK_bracketright: return 48;
    case XK_backslash: return 49;
    case XK_semicolon: return 51;
    case XK_apostrophe: return 52;
    case XK_grave: return 53;
    case XK_comma: return 54;
    case XK_period: return 55;
    case XK_slash: return 56;
    case XK_Insert: return 73;
    case XK_Home: return 74;
    case XK_Page_Up: return 75;
    case XK_Delete: return 76;
    case XK_End: return 77;
    case XK_Page_Down: return 78;
    case XK_Right: return 79;
    case XK_Left: return 80;
    case XK_Down: return 81;
    case XK_Up: return 82;
    case XK_Control_L: return 224;
    case XK_Shift_L: return 225;
    case XK_Alt_L: return 226;
    case XK_Control_R: return 228;
    case XK_Shift_R: return 229;
    case XK_Alt_R: return 230;
    default: return 0;
  }
}

static void send(X11Input* in, uint32_t kind, uint32_t value, uint32_t phase, float x, float y,
                 float delta) {
  HostInputEvent e;
  memset(&e, 0, sizeof e);
  e.kind = kind;
  e.value = value;
  e.phase = phase;
  e.x = x;
  e.y = y;
  e.delta = delta;
  in->table->pointer(in->session, &e);
  in->sent_input = 1;
}

static void on_key(X11Input* in, XKeyEvent* key, int down) {
  char text[32];
  KeySym sym = 0;
  /* A release yields no text, so n stays 0. One byte is held back because XLookupString does not
     terminate its result. */
  const int n = down ? XLookupString(key, text, (int)sizeof text - 1, &sym, NULL) : 0;
  /* Index 0 ignores Shift: Shift+A still gives XK_a, hence usage 4. */
  const KeySym plain = XLookupKeysym(key, 0);
  /* Printable characters go as text while the game asks for text. */
  if (down && in->text_input_active && n > 0 && (unsigned char)text[0] >= 0x20 &&
      text[0] != 0x7f) {
    text[n] = '\0';
    in->table->text(in->session, text);
    in->sent_input = 1;
    return;
  }
  /* Return, BackSpace and other control characters land here even during text input, as do
     releases; keys without a usage are dropped. */
  const uint32_t usage = hid_usage(plain);
  if (usage != 0) send(in, 4, usage, down ? 1u : 0u, 0, 0, 0);
}

void x11_view_pump(X11View* v, MemoryWindow* window, X11Input* in) {
  if (!v) return;
  /* XPending does not wait, so XNextEvent is called only when an event is queued and the host's
     loop never blocks here. */
  while (XPending(v->display) > 0) {
    XEvent e;
    XNextEvent(v->display, &e);
    switch (e.type) {
      case Expose:
        /* The server may have lost the window's contents, so the same frame has to be drawn again. */
        v->drawn_posts = 0;
        break;
      case ConfigureNotify:
        if (e.xconfigure.width != v->width || e.xconfigure.height != v->height) {
          v->width = e.xconfigure.width;
          v->height = e.xconfigure.height;
          /* The window changes first, so a buffer locked in answer to view_changed already has the
             new size, unless the library fixed its own. */
          memory_window_resize(window, v->width, v->height);
          in->table->view_changed(in->session, v->width, v->height, 1.0f);
        }
        break;
      case ButtonPress:
      case ButtonRelease: {
        const int down = e.type == ButtonPress;
        const unsigned b = e.xbutton.button;
        if (b >= 1 && b <= 3) {
          /* X numbers the right button 3 and the middle 2, as the engine does. */
          send(in, 2, b, down ? 1u : 0u, (float)e.xbutton.x, (float)e.xbutton.y, 0);
        } else if (down && b >= 4 && b <= 7) {
          /* X reports a wheel step as a press and a release, so only the press counts. Button 5
             sends value 0 with delta -1; button 6 sends value 1 with delta 1. */
          const float delta = (b == 4 || b == 6) ? 1.0f : -1.0f;
          send(in, 3, b >= 6 ? 1u : 0u, 0, 0, 0, delta);
        }
        break;
      }
      case MotionNotify:
        send(in, 2, 0, 2, (float)e.xmotion.x, (float)e.xmotion.y, 0);
        break;
      case KeyPress:
      case KeyRelease:
        on_key(in, &e.xkey, e.type == KeyPress);
        break;
      case ClientMessage:
        /* Only a flag is set; the view stays open until x11_view_close. */
        if ((Atom)e.xclient.data.l[0] == v->wm_delete) in->close_requested = 1;
        break;
      default:
        break;
    }
  }
}

void x11_view_draw(X11View* v, MemoryWindow* window) {
  if (!v) return;
  /* The count is read before the copy. A frame posted in between is then drawn twice at worst,
     never missed. */
  const uint64_t posts = memory_window_posts(window);
  if (posts == v->drawn_posts) return;
  int32_t w = 0, h = 0;
  uint8_t* rgba = memory_window_copy_front(window, &w, &h);
  /* drawn_posts is still unchanged here, so the next call tries again. */
  if (!rgba) return;
  v->drawn_posts = posts;
  /* The packing below needs eight bits per channel. The frame already counts as drawn, so
     shallower screens do not copy it again on every call. */
  if (v->depth < 24) {
    free(rgba);
    return;
  }
  /* Xlib frees the pixels with the image. */
  uint32_t* pixels = (uint32_t*)malloc((size_t)w * (size_t)h * 4u);
  if (!pixels) {
    free(rgba);
    return;
  }
  /* Red, green and blue bytes 0x11, 0x22, 0x33 become 0x112233; alpha is dropped. */
  for (size_t i = 0; i < (size_t)w * (size_t)h; ++i)
    pixels[i] = ((uint32_t)rgba[i * 4] << 16) | ((uint32_t)rgba[i * 4 + 1] << 8) |
                (uint32_t)rgba[i * 4 + 2];
  free(rgba);
  XImage* image = XCreateImage(v->display, v->visual, (unsigned)v->depth, ZPixmap, 0,
                               (char*)pixels, (unsigned)w, (unsigned)h, 32, 0);
  /* Without an image the pixels still belong to this function. */
  if (!image) {
    free(pixels);
    return;
  }
  XPutImage(v->display, v->window, v->gc, image, 0, 0, 0, 0, (unsigned)w, (unsigned)h);
  XDestroyImage(image);
  XFlush(v->display);
}

#else

/* Without Xlib there is never a view, and the stubs below accept the null one. */
X11View* x11_view_open(int32_t width, int32_t height, const char* title) {
  (void)width;
  (void)height;
  (void)title;
  return NULL;
}
void x11_view_close(X11View* v) { (void)v; }
void x11_view_pump(X11View* v, MemoryWindow* window, X11Input* in) {
  (void)v;
  (void)window;
  (void)in;
}
void x11_view_draw(X11View* v, MemoryWindow* window) {
  (void)v;
  (void)window;
}

#endif
