// What the end-to-end driver needs beyond xdotool and xwininfo:
//   e2e_helper close WINDOW             asks the window to close, as a window manager's close box
//                                       does (WM_DELETE_WINDOW)
//   e2e_helper send SOCKET ID DATA      sends one automation message and prints the answer
//   e2e_helper clipboard                prints the text on the clipboard (what a program put
//                                       there with Ctrl+C: an editor's text, a message box's)
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <poll.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Only asks: the program that owns the window decides whether to close. Returns 2 without a
// display, 1 when the event could not be sent, otherwise 0, which does not mean that the window is
// gone.
int closeWindow(const char* idText) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "cannot open the display\n");
        return 2;
    }
    // Base 0 takes both decimal and 0x-prefixed numbers, the form in which xwininfo prints window
    // ids.
    Window window = std::strtoul(idText, nullptr, 0);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    // Format 32 means the data is read as longs: l[0] carries the protocol asked for, l[1] the
    // time.
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the event to the client that created the
    // window.
    Status sent = XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
    XCloseDisplay(display);
    return sent != 0 ? 0 : 1;
}

// write may take fewer bytes than offered, so the loop goes on from where it stopped until all are
// out.
bool writeAll(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = write(fd, p, size);
        if (n <= 0) {
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// The message is an 8-byte head, id then length, each with the lowest byte first, followed by the
// data without its closing zero. The answer is a signed 4-byte number in the same byte order,
// printed in decimal.
int sendMessage(const char* path, const char* idText, const char* data) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The closing zero has to fit too, so a path exactly as long as sun_path is already refused.
    if (std::strlen(path) >= sizeof address.sun_path) {
        return 2;
    }
    std::strcpy(address.sun_path, path);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::perror("connect");
        return 2;
    }
    std::uint32_t id = static_cast<std::uint32_t>(std::strtoul(idText, nullptr, 0));
    std::uint32_t size = static_cast<std::uint32_t>(std::strlen(data));
    unsigned char head[8];
    // Shifting fixes the byte order whatever the machine's own: a length of 300 goes out as 44, 1,
    // 0, 0.
    for (int i = 0; i < 4; ++i) {
        head[i] = static_cast<unsigned char>(id >> (8 * i));
        head[4 + i] = static_cast<unsigned char>(size >> (8 * i));
    }
    if (!writeAll(fd, head, 8) || !writeAll(fd, data, size)) {
        return 2;
    }
    unsigned char answer[4];
    size_t got = 0;
    // A stream may hand over the 4 bytes in pieces. A read of 0 means the other side closed before
    // answering in full.
    while (got < 4) {
        ssize_t n = read(fd, answer + got, 4 - got);
        if (n <= 0) {
            std::fprintf(stderr, "no answer\n");
            return 2;
        }
        got += static_cast<size_t>(n);
    }
    // The top byte is widened to unsigned before the shift, as 128 or more shifted by 24 does not
    // fit an int. Four bytes of 255 print as -1.
    std::int32_t result = static_cast<std::int32_t>(answer[0] | (answer[1] << 8) |
                                                    (answer[2] << 16) |
                                                    (static_cast<std::uint32_t>(answer[3]) << 24));
    std::printf("%d\n", result);
    close(fd);
    return 0;
}

// Asks the clipboard's owner for its text as UTF-8 and prints it; 1 when there is none.
int printClipboard() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "cannot open the display\n");
        return 2;
    }
    // This window is never shown; it exists because a selection is delivered to a property of a
    // window.
    Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    const Atom property = XInternAtom(display, "E2E_CLIPBOARD", False);
    // This only places the request. The owner writes the text to the property, and a
    // SelectionNotify event then tells that it is there.
    XConvertSelection(display, clipboard, utf8, property, window, CurrentTime);
    XFlush(display);
    int result = 1;
    // Each pass that finds no event adds 100, so there are at most 50 of them, about five seconds
    // in all; an owner that does not answer leaves the result at 1.
    for (int waited = 0; waited < 5000;) {
        XEvent event;
        // The queue is checked before polling, since Xlib may already have read events from the
        // connection, and poll would not see those.
        if (XPending(display) == 0) {
            pollfd fd{ConnectionNumber(display), POLLIN, 0};
            poll(&fd, 1, 100);
            waited += 100;
            continue;
        }
        XNextEvent(display, &event);
        if (event.type != SelectionNotify) {
            continue;
        }
        // None here means that there is no owner or that it cannot give the text as UTF-8.
        if (event.xselection.property != None) {
            Atom type;
            int format;
            unsigned long items, after;
            unsigned char* data = nullptr;
            // The length counts 4-byte units, so 1 << 20 of them reads up to 4 MiB.
            if (XGetWindowProperty(display, window, property, 0, 1 << 20, False, AnyPropertyType,
                                   &type, &format, &items, &after, &data) == Success &&
                data != nullptr) {
                std::fwrite(data, 1, items, stdout);
                XFree(data);
                result = 0;
            }
        }
        break;
    }
    XDestroyWindow(display, window);
    XCloseDisplay(display);
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    // Wrapped in std::string so that == compares the text and not the pointers.
    if (argc == 3 && std::string(argv[1]) == "close") {
        return closeWindow(argv[2]);
    }
    if (argc == 5 && std::string(argv[1]) == "send") {
        return sendMessage(argv[2], argv[3], argv[4]);
    }
    if (argc == 2 && std::string(argv[1]) == "clipboard") {
        return printClipboard();
    }
    std::fprintf(stderr, "usage: e2e_helper close WINDOW | send SOCKET ID DATA | clipboard\n");
    return 2;
}
