// Real mouse and key events from the X server through the XTest extension, for the
// classes that run under a virtual display (APP_X11_TEST).
#pragma once

#include <dlfcn.h>

#include <QPoint>
#include <chrono>
#include <thread>
#include <vector>

// The few calls of libX11 and libXtst the tests need, looked up at run time: the
// libraries' headers are no build dependency.
class FakeInput {
 public:
  FakeInput() {
    x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    xtst = dlopen("libXtst.so.6", RTLD_NOW | RTLD_LOCAL);
    if (x11 == nullptr || xtst == nullptr) return;
    openDisplay = reinterpret_cast<OpenDisplay>(dlsym(x11, "XOpenDisplay"));
    closeDisplay = reinterpret_cast<DisplayCall>(dlsym(x11, "XCloseDisplay"));
    flush = reinterpret_cast<DisplayCall>(dlsym(x11, "XFlush"));
    keysymToKeycode = reinterpret_cast<KeysymToKeycode>(dlsym(x11, "XKeysymToKeycode"));
    motion = reinterpret_cast<Motion>(dlsym(xtst, "XTestFakeMotionEvent"));
    button = reinterpret_cast<Button>(dlsym(xtst, "XTestFakeButtonEvent"));
    key = reinterpret_cast<Button>(dlsym(xtst, "XTestFakeKeyEvent"));
    internAtom = reinterpret_cast<InternAtom>(dlsym(x11, "XInternAtom"));
    sendEvent = reinterpret_cast<SendEvent>(dlsym(x11, "XSendEvent"));
  }
  ~FakeInput() {
    if (xtst) dlclose(xtst);
    if (x11) dlclose(x11);
  }
  bool Available() const {
    return openDisplay && closeDisplay && flush && keysymToKeycode && motion && button && key &&
           internAtom && sendEvent;
  }

  // One connection per thread that sends; steps run in order, each followed by a pause.
  struct Step {
    enum Kind { kMove, kPress, kRelease, kKey } kind;
    QPoint at;                // kMove: on the screen
    unsigned long keysym = 0;  // kKey
  };
  void Send(const std::vector<Step>& steps, std::chrono::milliseconds pause) const {
    void* display = openDisplay(nullptr);
    if (display == nullptr) return;
    for (const Step& step : steps) {
      switch (step.kind) {
        case Step::kMove:
          motion(display, -1, step.at.x(), step.at.y(), 0);
          break;
        case Step::kPress:
        case Step::kRelease:
          button(display, 1, step.kind == Step::kPress, 0);
          break;
        case Step::kKey: {
          const unsigned int code = keysymToKeycode(display, step.keysym);
          key(display, code, 1, 0);
          key(display, code, 0, 0);
          break;
        }
      }
      flush(display);
      std::this_thread::sleep_for(pause);
    }
    closeDisplay(display);
  }
  // Asks the top-level X window to close, as a window manager's close button does (the
  // WM_DELETE_WINDOW message of the ICCCM); without a window manager nothing else can.
  void CloseWindow(unsigned long window) const {
    void* display = openDisplay(nullptr);
    if (display == nullptr) return;
    // XClientMessageEvent inside the XEvent union, as libX11 lays it out.
    union {
      struct {
        int type;
        unsigned long serial;
        int sendEvent;
        void* display;
        unsigned long window;
        unsigned long messageType;
        int format;
        long data[5];
      } message;
      long pad[24];
    } event{};
    event.message.type = 33;  // ClientMessage
    event.message.window = window;
    event.message.messageType = internAtom(display, "WM_PROTOCOLS", 0);
    event.message.format = 32;
    event.message.data[0] = long(internAtom(display, "WM_DELETE_WINDOW", 0));
    event.message.data[1] = 0;  // CurrentTime
    sendEvent(display, window, 0, 0, &event);
    flush(display);
    closeDisplay(display);
  }
  // A left click at `at` on the screen.
  void Click(const QPoint& at) const {
    Send({{Step::kMove, at}, {Step::kPress, {}}, {Step::kRelease, {}}},
         std::chrono::milliseconds(40));
  }

 private:
  using OpenDisplay = void* (*)(const char*);
  using DisplayCall = int (*)(void*);
  using KeysymToKeycode = unsigned char (*)(void*, unsigned long);
  using Motion = int (*)(void*, int, int, int, unsigned long);
  using Button = int (*)(void*, unsigned int, int, unsigned long);
  using InternAtom = unsigned long (*)(void*, const char*, int);
  using SendEvent = int (*)(void*, unsigned long, int, long, void*);
  void* x11 = nullptr;
  void* xtst = nullptr;
  OpenDisplay openDisplay = nullptr;
  DisplayCall closeDisplay = nullptr;
  DisplayCall flush = nullptr;
  KeysymToKeycode keysymToKeycode = nullptr;
  Motion motion = nullptr;
  Button button = nullptr;
  Button key = nullptr;
  InternAtom internAtom = nullptr;
  SendEvent sendEvent = nullptr;
};
