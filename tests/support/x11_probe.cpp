/*
 * Inspects an X display through one Xlib connection that the constructor opens and the destructor
 * closes, so every query shares that connection. find_window walks the whole window tree
 * depth-first by title. find_window and the wait_ helpers poll a query at a fixed interval until
 * it matches or a steady-clock deadline passes. The other methods read geometry, a single pixel,
 * window-manager hints and the focus, or act like a window manager by sending a close request and
 * rewriting a key's symbols.
 */
#include "support/x11_probe.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <stdexcept>
#include <thread>

namespace test_support {
namespace {

// Depth-first from `root`: each child's own name is compared before its subtree is searched, and
// the loop stops at the first match, so among windows sharing a title the first one met in
// XQueryTree's child order wins. A failed XQueryTree gives nothing for that subtree only.
std::optional<unsigned long> search(Display* display, Window root, const std::string& title) {
  Window root_return = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, root, &root_return, &parent, &children, &count)) return std::nullopt;
  std::optional<unsigned long> found;
  for (unsigned int i = 0; i < count && !found; ++i) {
    char* name = nullptr;
    // XFetchName can succeed while no name is set, so the pointer is checked before comparing; the
    // name is freed whether or not it matched.
    if (XFetchName(display, children[i], &name) && name) {
      if (title == name) found = children[i];
      XFree(name);
    }
    if (!found) found = search(display, children[i], title);
  }
  if (children) XFree(children);
  return found;
}

}  // namespace

// Throwing here means display_ is never null in the other methods.
X11Probe::X11Probe(const std::string& display_name) : display_(XOpenDisplay(display_name.c_str())) {
  if (!display_) throw std::runtime_error("cannot open display " + display_name);
}

X11Probe::~X11Probe() { XCloseDisplay(display_); }

std::optional<unsigned long> X11Probe::find_window(const std::string& title,
                                                   std::chrono::milliseconds timeout) {
  // One search always runs before the deadline is checked, so a zero timeout still looks once;
  // after that the tree is searched again every 50 ms.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    if (auto window = search(display_, DefaultRootWindow(display_), title)) return window;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

X11WindowState X11Probe::state(unsigned long window) {
  XWindowAttributes attributes{};
  XGetWindowAttributes(display_, window, &attributes);
  Window child = 0;
  int x = 0, y = 0;
  // Maps the window's own origin (0, 0) into root coordinates, so x and y are its position on
  // screen whatever its parent windows are.
  XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
  // viewable is true only for IsViewable, so a mapped window with an unmapped ancestor counts as
  // not viewable.
  return {x,
          y,
          attributes.width,
          attributes.height,
          attributes.depth,
          attributes.map_state == IsViewable};
}

bool X11Probe::wait_viewable(unsigned long window, bool viewable,
                             std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The state is checked before any sleep, so a window already in the wanted state returns true at
  // once; otherwise it is polled every 20 ms.
  while (state(window).viewable != viewable) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

std::uint32_t X11Probe::pixel(unsigned long window, int x, int y) {
  // A 1x1 ZPixmap image at (x, y) in window coordinates; the raw pixel value in the window's
  // visual format is narrowed to 32 bits.
  XImage* image = XGetImage(display_, window, x, y, 1, 1, AllPlanes, ZPixmap);
  if (!image) throw std::runtime_error("XGetImage failed");
  auto value = static_cast<std::uint32_t>(XGetPixel(image, 0, 0));
  XDestroyImage(image);
  return value;
}

std::optional<long> X11Probe::motif_decorations(unsigned long window) {
  // With only_if_exists set, an atom that was never interned means no window can carry the
  // property, so nothing is returned without asking for it.
  Atom hints = XInternAtom(display_, "_MOTIF_WM_HINTS", True);
  if (hints == None) return std::nullopt;
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // Up to 5 items from offset 0 are read without deleting the property; with format 32, Xlib hands
  // each item back as a C long, which is why data is indexed as long.
  if (XGetWindowProperty(display_, window, hints, 0, 5, False, AnyPropertyType, &type, &format,
                         &count, &after, &data) != Success ||
      !data) {
    return std::nullopt;
  }
  std::optional<long> decorations;
  // Item 2 is the decorations field; a property with fewer than 3 items gives nothing.
  if (count >= 3) decorations = reinterpret_cast<long*>(data)[2];
  XFree(data);
  return decorations;
}

bool X11Probe::fixed_size(unsigned long window, int width, int height) {
  XSizeHints hints{};
  long supplied = 0;
  // True only when both PMinSize and PMaxSize are set and both equal the given size, e.g. min =
  // max = 400x300 with arguments (400, 300).
  if (!XGetWMNormalHints(display_, window, &hints, &supplied)) return false;
  return (hints.flags & PMinSize) && (hints.flags & PMaxSize) && hints.min_width == width &&
         hints.max_width == width && hints.min_height == height && hints.max_height == height;
}

unsigned long X11Probe::focused_window() {
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(display_, &focus, &revert);
  return focus;
}

bool X11Probe::wait_focused(unsigned long window, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (focused_window() != window) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

void X11Probe::request_close(unsigned long window) {
  XEvent event{};
  // Sent straight to the window with an empty event mask, so only its owner gets it; the first
  // long holds the WM_DELETE_WINDOW atom, and XFlush pushes the event out without waiting for a
  // reply.
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display_, window, False, NoEventMask, &event);
  XFlush(display_);
}

void X11Probe::set_key_symbols(int keycode, const std::vector<std::string>& symbols) {
  std::vector<KeySym> keysyms;
  // XStringToKeysym turns an unknown name into NoSymbol, which leaves that shift level empty.
  for (const auto& name : symbols) keysyms.push_back(XStringToKeysym(name.c_str()));
  // One keycode gets keysyms.size() symbols; XSync waits until the server has applied the change,
  // so a later key event sees the new mapping.
  XChangeKeyboardMapping(display_, keycode, static_cast<int>(keysyms.size()), keysyms.data(), 1);
  XSync(display_, False);
}

}  // namespace test_support
