#include "vstgui/backends/x11/x11_connection.h"

#include <dlfcn.h>
#include <poll.h>
#include <unistd.h>
#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif

namespace VSTGUI::x11 {

namespace {

// ---- the host's handlers, replaced while traps stand -------------------------

std::mutex handlerMutex;
int activeTraps = 0;  // under handlerMutex
std::atomic<XErrorHandler> outsideErrorHandler{nullptr};
std::atomic<XIOErrorHandler> outsideIOErrorHandler{nullptr};

// ---- the exit after an I/O error ---------------------------------------------

// Xlib ends the process after a lost connection's I/O error handler returns,
// unless the connection has an exit handler (libX11 1.7 and later). It is
// looked up at run time, in the libX11 this library uses, so that the
// plug-in still loads with an older one; there, Connection::checkSocket sees
// a server that has gone before Xlib touches the socket, and only a server
// that dies in the middle of a call still ends the process.
using IOErrorExitHandler = void (*)(Display*, void*);
using SetIOErrorExitHandler = IOErrorExitHandler (*)(Display*, IOErrorExitHandler, void*);

SetIOErrorExitHandler findSetIOErrorExitHandler() {
    Dl_info info;
    if (!dladdr(reinterpret_cast<void*>(&XOpenDisplay), &info) || !info.dli_fname) return nullptr;
    void* library = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
    if (!library) return nullptr;
    auto* found = reinterpret_cast<SetIOErrorExitHandler>(dlsym(library, "XSetIOErrorExitHandler"));
    dlclose(library);  // only drops the reference taken just now
    return found;
}

std::atomic<bool> pretendingNoExitHandler{false};

SetIOErrorExitHandler setIOErrorExitHandler() {
    static const SetIOErrorExitHandler found = findSetIOErrorExitHandler();
    return pretendingNoExitHandler.load(std::memory_order_relaxed) ? nullptr : found;
}

// ---- the connections -----------------------------------------------------------

std::mutex registryMutex;
std::vector<std::weak_ptr<Connection>> registry;  // under registryMutex
// A frame the host does not idle gets no more than this backlog of events.
constexpr size_t kInboxLimit = 4096;

}  // namespace

// ---- Connection --------------------------------------------------------------

std::shared_ptr<Connection> Connection::acquire() {
    const char* displayName = XDisplayName(nullptr);
    const std::string name = displayName ? displayName : "";
    std::lock_guard lock(registryMutex);
    std::erase_if(registry, [](const std::weak_ptr<Connection>& entry) { return entry.expired(); });
    for (const std::weak_ptr<Connection>& entry : registry) {
        std::shared_ptr<Connection> connection = entry.lock();
        if (connection && connection->name == name && !connection->isLost()) return connection;
    }
    Display* display = XOpenDisplay(name.c_str());
    if (!display) return nullptr;
    std::shared_ptr<Connection> made(new Connection(display, name));
    registry.push_back(made);
    return made;
}

Connection::Connection(Display* display, std::string name) : handle(display), name(std::move(name)) {
    if (SetIOErrorExitHandler set = setIOErrorExitHandler()) {
        set(
            display, [](Display*, void* connection) { static_cast<Connection*>(connection)->markLost(); }, this);
        exitHandlerSet = true;
    }
}

Connection::~Connection() {
    if (isLost() && !exitHandlerSet) {
        // Xlib has not seen the loss, and would end the process at the
        // first call that touches the socket: the display is left unclosed.
        ::close(ConnectionNumber(handle));
        abandon(handle);
        return;
    }
    // Closing flushes and reads: a server gone meanwhile is an I/O error,
    // which the trap keeps from the host.
    ErrorTrap trap(*this);
    trap.closeDisplay();
}

void Connection::abandon([[maybe_unused]] void* memory) {
#ifdef __SANITIZE_ADDRESS__
    __lsan_ignore_object(memory);
#endif
}

void Connection::attach(Window window, Inbox* inbox) { inboxes[window] = inbox; }

void Connection::detach(Window window) { inboxes.erase(window); }

void Connection::distributeEvents() {
    while (!isLost() && XPending(handle) > 0) {
        XEvent event;
        XNextEvent(handle, &event);
        const auto found = inboxes.find(event.xany.window);
        if (found != inboxes.end() && found->second->size() < kInboxLimit) found->second->push_back(event);
    }
}

void Connection::checkSocket() {
    if (exitHandlerSet || isLost()) return;
    // The server's end closed shows even while unread events wait before it.
    pollfd socket{ConnectionNumber(handle), POLLIN | POLLRDHUP, 0};
    if (poll(&socket, 1, 0) > 0 && (socket.revents & (POLLRDHUP | POLLERR | POLLHUP | POLLNVAL))) markLost();
}

void Connection::pretendNoExitHandler(bool pretend) {
    pretendingNoExitHandler.store(pretend, std::memory_order_relaxed);
}

// ---- ErrorTrap ---------------------------------------------------------------

ErrorTrap::ErrorTrap(Connection& connection) : connection(connection), hold(connection.mutex), outer(innermost) {
    {
        std::lock_guard lock(handlerMutex);
        if (activeTraps++ == 0) {
            outsideErrorHandler.store(XSetErrorHandler(&ErrorTrap::onError), std::memory_order_release);
            outsideIOErrorHandler.store(XSetIOErrorHandler(&ErrorTrap::onIOError), std::memory_order_release);
        }
    }
    innermost = this;
    connection.checkSocket();
}

ErrorTrap::~ErrorTrap() {
    if (!closed && live()) XSync(connection.display(), False);
    innermost = outer;
    std::lock_guard lock(handlerMutex);
    if (--activeTraps > 0) return;
    // A handler the host set while ours stood is the host's latest word: it stays.
    const XErrorHandler current = XSetErrorHandler(outsideErrorHandler.load(std::memory_order_acquire));
    if (current != &ErrorTrap::onError) XSetErrorHandler(current);
    const XIOErrorHandler currentIO = XSetIOErrorHandler(outsideIOErrorHandler.load(std::memory_order_acquire));
    if (currentIO != &ErrorTrap::onIOError) XSetIOErrorHandler(currentIO);
}

bool ErrorTrap::sync() {
    if (closed || !live()) return false;
    XSync(connection.display(), False);
    return !failed && live();
}

void ErrorTrap::closeDisplay() {
    if (closed) return;
    closed = true;
    XCloseDisplay(connection.display());
}

ErrorTrap* ErrorTrap::trapFor(Display* display) {
    for (ErrorTrap* trap = innermost; trap; trap = trap->outer)
        if (trap->connection.display() == display) return trap;
    return nullptr;
}

int ErrorTrap::onError(Display* display, XErrorEvent* error) {
    if (ErrorTrap* trap = trapFor(display)) {
        trap->failed = true;
        return 0;
    }
    const XErrorHandler outside = outsideErrorHandler.load(std::memory_order_acquire);
    return outside && outside != &ErrorTrap::onError ? outside(display, error) : 0;
}

int ErrorTrap::onIOError(Display* display) {
    if (ErrorTrap* trap = trapFor(display)) {
        // Returning hands over to the connection's exit handler, which lets
        // the process live on.
        trap->connection.markLost();
        return 0;
    }
    const XIOErrorHandler outside = outsideIOErrorHandler.load(std::memory_order_acquire);
    return outside && outside != &ErrorTrap::onIOError ? outside(display) : 0;
}

}  // namespace VSTGUI::x11
