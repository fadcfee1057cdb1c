/*
 * Exchanges window properties and one client message with the X11 window manager, over the
 * connection Qt already holds. Small helpers read atoms and properties, each waiting for the
 * server's reply and turning a failed one into an empty or none value. On these rest the frame
 * estimate and the title-button hints, both meant for a window not shown yet, while FrameWatch
 * listens for later frame changes in the application's native event stream. Built without xcb, or
 * run on another platform plugin, the functions fall back on what Qt itself knows or do nothing.
 */
#include "WindowManager.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QWindow>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#ifdef KES_HAVE_XCB
#include <xcb/xcb.h>
#endif

namespace kes {

namespace {

#ifdef KES_HAVE_XCB

// Null on any platform but xcb, which the callers take as the sign to skip their X11 part.
xcb_connection_t* Connection() {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

// The 0 for only_if_exists makes the server create an unknown atom, so NONE comes back only when
// the request fails. Each call costs a round trip.
xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(r);
    return atom;
}

// The 32-bit items of a property, empty when it is missing or of another format.
std::vector<std::uint32_t> Property32(xcb_connection_t* c, xcb_window_t window, xcb_atom_t name) {
    std::vector<std::uint32_t> out;
    // The length limit counts 32-bit units, so at most 1024 items are read.
    xcb_get_property_reply_t* r = xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, name, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024), nullptr);
    if (r && r->format == 32) {
        const auto* v = static_cast<const std::uint32_t*>(xcb_get_property_value(r));
        // The value length is in bytes: 16 bytes make 4 items.
        out.assign(v, v + xcb_get_property_value_length(r) / 4);
    }
    std::free(r);
    return out;
}

// The counterpart for byte strings such as window names, at most 4096 bytes, and empty when the
// property is missing or of another format.
QByteArray Property8(xcb_connection_t* c, xcb_window_t window, xcb_atom_t name) {
    QByteArray out;
    xcb_get_property_reply_t* r = xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, name, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024), nullptr);
    if (r && r->format == 8)
        out = QByteArray(static_cast<const char*>(xcb_get_property_value(r)),
                         xcb_get_property_value_length(r));
    std::free(r);
    return out;
}

// NONE when the geometry request fails, for instance because the window no longer exists.
xcb_window_t RootOf(xcb_connection_t* c, xcb_window_t window) {
    xcb_get_geometry_reply_t* r = xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
    const xcb_window_t root = r ? r->root : xcb_window_t{XCB_WINDOW_NONE};
    std::free(r);
    return root;
}

// The window a running EWMH window manager keeps to say so; none without one.
xcb_window_t ManagerCheckWindow(xcb_connection_t* c, xcb_window_t root) {
    const auto check = Property32(c, root, Atom(c, "_NET_SUPPORTING_WM_CHECK"));
    if (check.empty()) return XCB_WINDOW_NONE;
    // A manager that has gone leaves the root's property behind: its window says whether it is
    // alive.
    const auto self = Property32(c, check[0], Atom(c, "_NET_SUPPORTING_WM_CHECK"));
    return !self.empty() && self[0] == check[0] ? check[0] : xcb_window_t{XCB_WINDOW_NONE};
}

// The root's _NET_SUPPORTED property lists the hints the manager understands. This only reads the
// list, so the caller checks first that the manager is alive.
bool ManagerSupports(xcb_connection_t* c, xcb_window_t root, xcb_atom_t atom) {
    for (std::uint32_t a : Property32(c, root, Atom(c, "_NET_SUPPORTED")))
        if (a == atom) return true;
    return false;
}

// The manager puts its name on its check window, not on the root, so that window has to be found
// first.
bool ManagerIsOpenbox(xcb_connection_t* c, xcb_window_t root) {
    const xcb_window_t check = ManagerCheckWindow(c, root);
    return check != XCB_WINDOW_NONE &&
           Property8(c, check, Atom(c, "_NET_WM_NAME")) == QByteArrayLiteral("Openbox");
}

#endif

}  // namespace

std::optional<QMargins> FrameBeforeShow(QWidget& window) {
    // Forces the native window into being; before that there may be no window handle to ask and no
    // X11 id to name in the request.
    window.winId();
    if (const QWindow* handle = window.windowHandle()) {
        const QMargins known = handle->frameMargins();
        // Null margins can mean no frame or not known yet, so they settle nothing and the manager
        // is asked.
        if (!known.isNull()) return known;
    }
#ifdef KES_HAVE_XCB
    if (xcb_connection_t* c = Connection()) {
        const auto id = static_cast<xcb_window_t>(window.winId());
        const xcb_window_t root = RootOf(c, id);
        if (ManagerCheckWindow(c, root) == XCB_WINDOW_NONE) return QMargins();  // nobody frames it
        const xcb_atom_t request = Atom(c, "_NET_REQUEST_FRAME_EXTENTS");
        // No value means the frame is unknown, unlike the empty margins above, which say that
        // there is none.
        if (!ManagerSupports(c, root, request)) return std::nullopt;
        const xcb_atom_t extents = Atom(c, "_NET_FRAME_EXTENTS");

        xcb_client_message_event_t ev{};
        ev.response_type = XCB_CLIENT_MESSAGE;
        ev.format = 32;
        ev.window = id;
        ev.type = request;
        // Sent to the root with the substructure masks, because the window manager is the client
        // that selects those events there.
        xcb_send_event(c, 0, root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                       reinterpret_cast<const char*>(&ev));
        xcb_flush(c);
        // The manager answers by setting the property, normally within a round trip or two;
        // one that does not answer costs this wait once per window.
        using namespace std::chrono;
        const auto deadline = steady_clock::now() + milliseconds(500);
        // Polls every 2 ms and blocks the calling thread meanwhile. When the time runs out,
        // control falls through to the empty result at the end.
        while (steady_clock::now() < deadline) {
            const auto v = Property32(c, id, extents);  // left, right, top, bottom
            // The property and QMargins order the sides differently: 1, 2, 24, 5 becomes left 1,
            // top 24, right 2, bottom 5.
            if (v.size() == 4)
                return QMargins(static_cast<int>(v[0]), static_cast<int>(v[2]),
                                static_cast<int>(v[1]), static_cast<int>(v[3]));
            std::this_thread::sleep_for(milliseconds(2));
        }
    }
#endif
    return std::nullopt;
}

// A QRect's right edge is left + width - 1, but the 1 cancels out between the two rectangles. An
// outer left of 100 and width of 804 against an inner 102 and 800 give right edges 903 and 901, so
// both side margins are 2.
QMargins FrameOf(const QWidget& window) {
    const QRect outer = window.frameGeometry();
    const QRect inner = window.geometry();
    return QMargins(inner.left() - outer.left(), inner.top() - outer.top(),
                    outer.right() - inner.right(), outer.bottom() - inner.bottom());
}

void AskTitleButtons(QWidget& window, TitleButtons buttons) {
    // The hints are properties of the native window, so it must exist before they can be set.
    window.winId();
#ifdef KES_HAVE_XCB
    xcb_connection_t* c = Connection();
    if (!c) return;
    const auto id = static_cast<xcb_window_t>(window.winId());

    // Motif hints: flags, functions, decorations, input mode, status.
    enum : std::uint32_t { Functions = 1, Decorations = 2 };
    enum : std::uint32_t { FuncResize = 2, FuncMove = 4, FuncClose = 32 };
    enum : std::uint32_t { DecorBorder = 2, DecorResizeHandle = 4, DecorTitle = 8, DecorMenu = 16 };
    const bool none = buttons == TitleButtons::None;
    // The flags word says that the next two fields count. None gives functions 6 and decorations
    // 14; CloseOnly gives 36 and 26.
    const std::uint32_t hints[5] = {
        Functions | Decorations,
        FuncMove | (none ? FuncResize : FuncClose),
        DecorBorder | DecorTitle | (none ? DecorResizeHandle : DecorMenu),
        0,
        0,
    };
    const xcb_atom_t motif = Atom(c, "_MOTIF_WM_HINTS");
    // The hint's atom serves as both the property's name and its type.
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, motif, motif, 32, 5, hints);

    if (ManagerIsOpenbox(c, RootOf(c, id))) {
        // Openbox draws minimise and maximise buttons on every titled window but menus and
        // toolbars; the types Qt gave the window stay behind for other readers.
        const xcb_atom_t typeName = Atom(c, "_NET_WM_WINDOW_TYPE");
        std::vector<std::uint32_t> types = Property32(c, id, typeName);
        // Goes in front because the types are listed in order of preference and a manager takes
        // the first it knows.
        types.insert(types.begin(), Atom(c, "_NET_WM_WINDOW_TYPE_TOOLBAR"));
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, typeName, XCB_ATOM_ATOM, 32,
                            static_cast<std::uint32_t>(types.size()), types.data());
    }
    xcb_flush(c);
#else
    (void)buttons;
#endif
}

// As a child of the window, the watch is destroyed with it. Without an X11 connection atom_ stays
// 0 and no filter is installed.
FrameWatch::FrameWatch(QWidget& window) : QObject(&window), window_(&window) {
#ifdef KES_HAVE_XCB
    if (xcb_connection_t* c = Connection()) {
        atom_ = Atom(c, "_NET_FRAME_EXTENTS");
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
#endif
}

FrameWatch::~FrameWatch() {
    // The application object may already be gone when the window is destroyed late.
    if (QCoreApplication::instance()) QCoreApplication::instance()->removeNativeEventFilter(this);
}

// Only looks on: it returns false on every path, so Qt still handles the event.
bool FrameWatch::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
#ifdef KES_HAVE_XCB
    if (atom_ == 0 || !window_ || eventType != QByteArrayLiteral("xcb_generic_event_t"))
        return false;
    const auto* ev = static_cast<const xcb_generic_event_t*>(message);
    // The top bit marks an event sent by another client; masking it off lets both kinds match.
    if ((ev->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return false;
    const auto* p = reinterpret_cast<const xcb_property_notify_event_t*>(ev);
    // internalWinId reads the id without creating a native window, which winId could do in the
    // middle of event handling.
    if (p->atom == atom_ && p->window == static_cast<xcb_window_t>(window_->internalWinId()))
        // Qt reads the new extents only when it handles this same event, after the filter.
        QMetaObject::invokeMethod(this, &FrameWatch::Changed, Qt::QueuedConnection);
#else
    (void)eventType;
    (void)message;
#endif
    return false;
}

}  // namespace kes
