// A small X11 client for the tests of the real program: lists the shown
// top-level windows by title, gives one the keyboard focus, and closes
// windows as the window frame's close button would (WM_DELETE_WINDOW).
// A dialog (a window of the type _NET_WM_WINDOW_TYPE_DIALOG, such as a
// message box) goes by its title followed by " (dialog)", so that it is told
// apart from a main window of the same title.
//
//   xwindow list          one title per line
//   xwindow focus TITLE   gives the shown window with that title the focus
//   xwindow close TITLE   closes every shown window with that title
//
// With a process ID after the title (focus TITLE PID, close TITLE PID), only
// the windows of that process count (by _NET_WM_PID), for two programs whose
// windows have the same title.
//
// focus and close end with exit status 1 when there is no such window.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Window_
{
    Window id;
    std::string title;
    long pid;
};

long pidOf(Display *display, Window window)
{
    const Atom netPid = XInternAtom(display, "_NET_WM_PID", False);
    Atom type;
    int format;
    unsigned long count, rest;
    unsigned char *data = nullptr;
    long pid = -1;
    if (XGetWindowProperty(display, window, netPid, 0, 1, False, XA_CARDINAL, &type, &format, &count, &rest, &data)
            == Success
        && data) {
        if (count == 1)
            pid = long(*reinterpret_cast<unsigned long *>(data));
        XFree(data);
    }
    return pid;
}

bool isDialog(Display *display, Window window)
{
    const Atom windowType = XInternAtom(display, "_NET_WM_WINDOW_TYPE", False);
    const Atom dialog = XInternAtom(display, "_NET_WM_WINDOW_TYPE_DIALOG", False);
    Atom type;
    int format;
    unsigned long count, rest;
    unsigned char *data = nullptr;
    bool found = false;
    if (XGetWindowProperty(display, window, windowType, 0, 16, False, XA_ATOM, &type, &format, &count, &rest, &data)
            == Success
        && data) {
        const Atom *types = reinterpret_cast<const Atom *>(data);
        for (unsigned long i = 0; i < count && !found; ++i)
            found = types[i] == dialog;
        XFree(data);
    }
    return found;
}

std::string titleOf(Display *display, Window window)
{
    Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
    Atom type;
    int format;
    unsigned long count, rest;
    unsigned char *data = nullptr;
    std::string title;
    if (XGetWindowProperty(display, window, netName, 0, 1024, False, utf8, &type, &format, &count, &rest, &data)
            == Success
        && data) {
        title.assign(reinterpret_cast<char *>(data), count);
        XFree(data);
        return title;
    }
    char *name = nullptr;
    if (XFetchName(display, window, &name) && name) {
        title = name;
        XFree(name);
    }
    return title;
}

std::vector<Window_> shownWindows(Display *display)
{
    std::vector<Window_> windows;
    Window root, parent, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
        return windows;
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable) {
            std::string title = titleOf(display, children[i]);
            if (isDialog(display, children[i]))
                title += " (dialog)";
            windows.push_back({children[i], title, pidOf(display, children[i])});
        }
    }
    if (children)
        XFree(children);
    return windows;
}

} // namespace

int main(int argc, char **argv)
{
    const bool list = argc == 2 && std::strcmp(argv[1], "list") == 0;
    const bool focus = (argc == 3 || argc == 4) && std::strcmp(argv[1], "focus") == 0;
    const bool close = (argc == 3 || argc == 4) && std::strcmp(argv[1], "close") == 0;
    const long onlyPid = argc == 4 ? std::atol(argv[3]) : -1;
    const auto chosen = [&](const Window_ &window) {
        return window.title == argv[2] && (onlyPid < 0 || window.pid == onlyPid);
    };
    if (!list && !focus && !close) {
        std::fprintf(stderr, "usage: xwindow list | xwindow focus TITLE [PID] | xwindow close TITLE [PID]\n");
        return 2;
    }
    Display *display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "xwindow: no X display\n");
        return 2;
    }
    int status = 0;
    if (list) {
        for (const Window_ &window : shownWindows(display))
            std::printf("%s\n", window.title.c_str());
    } else if (focus) {
        status = 1;
        for (const Window_ &window : shownWindows(display)) {
            if (chosen(window)) {
                XRaiseWindow(display, window.id);
                XSetInputFocus(display, window.id, RevertToParent, CurrentTime);
                status = 0;
                break;
            }
        }
        XSync(display, False);
    } else {
        const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
        const Atom deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
        status = 1;
        for (const Window_ &window : shownWindows(display)) {
            if (!chosen(window))
                continue;
            XEvent event = {};
            event.xclient.type = ClientMessage;
            event.xclient.window = window.id;
            event.xclient.message_type = protocols;
            event.xclient.format = 32;
            event.xclient.data.l[0] = long(deleteWindow);
            event.xclient.data.l[1] = CurrentTime;
            XSendEvent(display, window.id, False, NoEventMask, &event);
            status = 0;
        }
        XSync(display, False);
    }
    XCloseDisplay(display);
    return status;
}
