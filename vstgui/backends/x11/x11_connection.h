// The window backend's X connections: one per display for the whole process,
// shared by every frame window on it, and the error trap that keeps the
// connection's X errors away from the host.
//
// An X server serves a limited number of clients (256 by default) to every
// application on the display, so the frames do not each take a connection of
// their own. Any thread may use a connection: every Xlib call on it is made
// under its mutex, inside an ErrorTrap. XInitThreads is not called: it must
// come before any other Xlib call of the process, and a plug-in is loaded long
// after the host has made its own.
#pragma once

#include <X11/Xlib.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace VSTGUI::x11 {

/// Where a window's events wait until that window's frame handles them.
using Inbox = std::vector<XEvent>;

class Connection {
public:
    /// The connection to the display XOpenDisplay(nullptr) would use, shared
    /// with every other caller while it lives; a lost connection is never
    /// handed out again, a fresh one is opened in its place. Null when the
    /// display cannot be reached.
    static std::shared_ptr<Connection> acquire();

    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    Display* display() const { return handle; }
    /// The server has gone (or the socket broke): nothing may use the
    /// connection any more but its close.
    bool isLost() const { return lost.load(std::memory_order_acquire); }

    /// Client-side objects (a GC) may still be freed through Xlib: the
    /// connection is live, or Xlib itself saw the loss and sends no more.
    bool mayFree() const { return !isLost() || exitHandlerSet; }
    /// Leaves memory of the client library unfreed on purpose, where Xlib
    /// may no longer be called.
    static void abandon(void* memory);

    /// Routes the window's events to inbox until detach. [under a trap]
    void attach(Window window, Inbox* inbox);
    void detach(Window window);
    /// Moves every event the connection has read into the inbox of its
    /// window; events of windows no frame owns are dropped. [under a trap]
    void distributeEvents();

    /// Tests only: connections opened from now on behave as with a libX11
    /// that lacks XSetIOErrorExitHandler.
    static void pretendNoExitHandler(bool pretend);

private:
    friend class ErrorTrap;
    Connection(Display* display, std::string name);
    void markLost() { lost.store(true, std::memory_order_release); }
    /// Without the exit handler, a broken socket must be seen before Xlib
    /// touches it: Xlib would end the process.
    void checkSocket();

    Display* handle;
    const std::string name;
    std::atomic<bool> lost{false};
    bool exitHandlerSet = false;
    std::recursive_mutex mutex;  // recursive: a frame's event may lead to a nested trap
    std::unordered_map<Window, Inbox*> inboxes;
};

/// Holds a connection for a run of requests and keeps their X errors to
/// itself: while any trap of the process stands, the plug-in's handlers are
/// installed; errors and I/O errors of a trapped connection are recorded on
/// the innermost trap of the calling thread, and those of any other
/// connection (the host's) go to the handlers that were installed before.
/// The last trap of the process to end puts the host's handlers back.
class ErrorTrap {
public:
    explicit ErrorTrap(Connection& connection);
    /// Waits for the answers to every request made under the trap, unless
    /// the connection is lost or closed.
    ~ErrorTrap();
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;

    /// The connection may be used: it is not lost.
    bool live() const { return !connection.isLost(); }
    /// Waits for the server to answer everything sent so far; false when any
    /// request under this trap failed or the connection is lost.
    bool sync();
    /// Closes the connection's display; the trap then sends nothing more.
    void closeDisplay();

private:
    static int onError(Display* display, XErrorEvent* error);
    static int onIOError(Display* display);
    static ErrorTrap* trapFor(Display* display);

    Connection& connection;
    std::unique_lock<std::recursive_mutex> hold;
    ErrorTrap* outer;
    bool failed = false;
    bool closed = false;
    static thread_local inline ErrorTrap* innermost = nullptr;
};

}  // namespace VSTGUI::x11
