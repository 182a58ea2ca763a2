/*
 * Shows the interface in a GTK window around a WebKit view and carries calls, answers and events
 * between page and program. The view loads its page and assets through on_scheme_request. A
 * message from the page goes through on_script_message to handle_call, which checks it, then runs
 * window, event and process operations at once and hands other commands to a thread of their own.
 * Results and events from other threads come back through on_main_loop and reach the page as
 * script built by answer and send_event. The functions here share one WindowState through a global
 * pointer that run sets before it connects a handler and clears after the loop, so GTK, WebKit and
 * that state are touched on the main-loop thread.
 */
#include "host/window/window.h"

#include "host/app.h"
#include "host/asset_protocol.h"
#include "host/assets.h"
#include "host/capabilities.h"
#include "host/desktop.h"
#include "host/dialogs.h"
#include "host/opener.h"
#include "host/router.h"
#include "platform/drive_map.h"
#include "platform/process.h"
#include "support/log.h"
#include "support/os_error.h"

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <future>
#include <mutex>
#include <thread>

// The 4.1 API hands script messages over as WebKitJavascriptResult, deprecated in newer APIs.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace tolvaskern::host::window {

namespace {

constexpr std::string_view log_target = "tolvaskern_lib::host::window";
// on_decide_policy spells this scheme out in its own prefix test. Change the two together, or the
// page's own address is refused as a foreign one.
constexpr const char* scheme = "tolvaskern";
// Appears again as the detail of the "script-message-received" signal in run; the two must match
// for messages to arrive.
constexpr const char* handler_name = "tolvaskern";
constexpr int resize_border = 6;  // logical pixels along each edge that start a resize

// Lives on run's stack. Signal handlers use it unchecked because they fire while run is active;
// evaluate, scale and native_dialog test the pointer first.
struct WindowState {
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    // Set by "plugin:process|exit" and returned by run; it stays 0 when the user simply closes the
    // window.
    int exit_code = 0;
    bool restart = false;  // start afresh once the window has closed
    // A minimum of 0 means none on that axis. run fills it from the configuration and set_min_size
    // changes it later.
    GdkGeometry min_size{};
    // The last press, which start_dragging needs to begin a move.
    guint press_button = 0;
    // Screen coordinates, not view ones, because gtk_window_begin_move_drag expects them so.
    gint press_x = 0;
    gint press_y = 0;
    // The press event's own timestamp, which the window system uses to tie the drag to that press.
    guint32 press_time = 0;
    int sink_id = 0;
};

WindowState* state = nullptr;  // main-loop thread only

std::string dump_for_script(const json& value)
{
    // ASCII-only JSON is also valid script text (no U+2028 surprises).
    return value.dump(-1, ' ', true, json::error_handler_t::replace);
}

// Does not wait: no callback is given, so the script's result and its errors are dropped. Without
// a window it does nothing.
void evaluate(const std::string& script)
{
    if (state && state->view)
        webkit_web_view_evaluate_javascript(state->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
}

// Runs `work` on the main loop.
void on_main_loop(std::function<void()> work)
{
    // std::function needs a stable address until the loop gets to it, so it goes on the heap. The
    // source owns it, and its destroy notifier deletes it whether or not it ran.
    auto* task = new std::function<void()>(std::move(work));
    // GLib lets any thread add a source, which is what makes this the way back from worker
    // threads. The priority is above the usual idle one, so answers do not wait behind redrawing.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            // Makes the source run once; otherwise the loop would repeat the work on every turn.
            return G_SOURCE_REMOVE;
        },
        task, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Builds a call such as answer(7,true,{...}); where 7 is the id the page sent, so that it can
// match the answer to its request. The && in front makes it a no-op on a page that has not defined
// the object yet.
void answer(std::int64_t id, bool ok, const AnswerValue& value)
{
    std::string script = fmt::format("window.__TOLVASKERN_IPC__&&window.__TOLVASKERN_IPC__.answer({},{},", id,
                                     ok ? "true" : "false");
    // ASCII-only, as dump_for_script writes it; a large answer's text is rewritten, never parsed.
    value.append_ascii(script);
    script += ");";
    evaluate(script);
}

void send_event(const std::string& name, const json& payload)
{
    evaluate(fmt::format("window.__TOLVASKERN_IPC__&&window.__TOLVASKERN_IPC__.event({},{});",
                         dump_for_script(json(name)), dump_for_script(payload)));
}

// GTK works in logical pixels and the page is told physical ones; this factor converts between
// them. The fallback of 1.0 leaves a size unchanged.
double scale()
{
    return state && state->window ? gtk_widget_get_scale_factor(GTK_WIDGET(state->window)) : 1.0;
}

// At scale 2, a logical 1200 x 800 becomes 2400 x 1600.
json physical_size(int width, int height)
{
    return json{{"width", static_cast<int>(std::lround(width * scale()))},
                {"height", static_cast<int>(std::lround(height * scale()))}};
}

// A size or position argument: {"value": {"type": "Logical"|"Physical", ...}} in logical pixels.
std::pair<int, int> logical_pair(const json& args, const char* first, const char* second)
{
    const json& value = args.contains("value") ? args["value"] : args;
    // The pair {-1, -1} stands for a missing argument: set_size rejects it, and set_min_size
    // clamps it to 0.
    if (!value.is_object() || !value.contains(first) || !value.contains(second))
        return {-1, -1};
    double a = value[first].get<double>();
    double b = value[second].get<double>();
    // A size without a type counts as logical. At scale 2, a physical 1500 comes out as 750.
    if (value.value("type", std::string("Logical")) == "Physical") {
        a /= scale();
        b /= scale();
    }
    return {static_cast<int>(std::lround(a)), static_cast<int>(std::lround(b))};
}

json monitor_json()
{
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(state->window));
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(state->window));
    // A window that is not realized yet has no GdkWindow, so the primary monitor stands in for it.
    GdkMonitor* monitor = gdk_window ? gdk_display_get_monitor_at_window(display, gdk_window)
                                     : gdk_display_get_primary_monitor(display);
    // A display may name no primary monitor; the page then gets null.
    if (!monitor)
        return nullptr;
    GdkRectangle geometry, work_area;
    gdk_monitor_get_geometry(monitor, &geometry);
    gdk_monitor_get_workarea(monitor, &work_area);
    // GDK reports geometry in logical pixels, so the monitor's own factor is applied: 1920 x 1080
    // at factor 2 is reported as 3840 x 2160.
    double factor = gdk_monitor_get_scale_factor(monitor);
    auto rect = [factor](const GdkRectangle& r) {
        return json{{"size", {{"width", std::lround(r.width * factor)}, {"height", std::lround(r.height * factor)}}},
                    {"position", {{"x", std::lround(r.x * factor)}, {"y", std::lround(r.y * factor)}}}};
    };
    auto whole = rect(geometry);
    const char* model = gdk_monitor_get_model(monitor);
    return json{{"name", model ? json(model) : json(nullptr)},
                {"size", whole["size"]},
                {"position", whole["position"]},
                {"workArea", rect(work_area)},
                {"scaleFactor", factor}};
}

// Takes the name without its "plugin:window|" prefix. A value becomes a successful answer and an
// unexpected one a rejection. For actions such as maximize, null means only that the request was
// made: the window manager carries it out later, if at all.
std::expected<json, json> window_operation(const std::string& op, const json& args)
{
    GtkWindow* window = state->window;
    if (op == "is_maximized")
        return json(static_cast<bool>(gtk_window_is_maximized(window)));
    if (op == "minimize") {
        gtk_window_iconify(window);
        return json(nullptr);
    }
    if (op == "maximize") {
        gtk_window_maximize(window);
        return json(nullptr);
    }
    if (op == "unmaximize") {
        gtk_window_unmaximize(window);
        return json(nullptr);
    }
    if (op == "internal_toggle_maximize") {
        if (gtk_window_is_maximized(window))
            gtk_window_unmaximize(window);
        else
            gtk_window_maximize(window);
        return json(nullptr);
    }
    // gtk_window_close only queues the close, so this returns and the answer still goes out before
    // the window is gone.
    if (op == "close") {
        gtk_window_close(window);
        return json(nullptr);
    }
    if (op == "start_dragging") {
        // Buttons count from 1, so 0 means no press has been recorded yet and there is nothing to
        // start a move from.
        if (state->press_button != 0)
            gtk_window_begin_move_drag(window, static_cast<gint>(state->press_button), state->press_x, state->press_y,
                                       state->press_time);
        return json(nullptr);
    }
    // Measures the web view, while outer_size asks for the size of the window around it.
    if (op == "inner_size") {
        GtkAllocation allocation;
        gtk_widget_get_allocation(GTK_WIDGET(state->view), &allocation);
        return physical_size(allocation.width, allocation.height);
    }
    if (op == "outer_size") {
        int width = 0, height = 0;
        gtk_window_get_size(window, &width, &height);
        return physical_size(width, height);
    }
    if (op == "outer_position" || op == "inner_position") {
        int x = 0, y = 0;
        gtk_window_get_position(window, &x, &y);
        return json{{"x", std::lround(x * scale())}, {"y", std::lround(y * scale())}};
    }
    if (op == "scale_factor")
        return json(scale());
    if (op == "current_monitor" || op == "primary_monitor")
        return monitor_json();
    if (op == "set_size") {
        auto [width, height] = logical_pair(args, "width", "height");
        // GTK accepts only positive sizes here; the test also catches the -1 that logical_pair
        // returns for missing fields.
        if (width <= 0 || height <= 0)
            return std::unexpected(json("invalid size"));
        gtk_window_resize(window, width, height);
        return json(nullptr);
    }
    if (op == "set_position") {
        auto [x, y] = logical_pair(args, "x", "y");
        gtk_window_move(window, x, y);
        return json(nullptr);
    }
    if (op == "set_min_size") {
        const json& value = args.contains("value") ? args["value"] : json(nullptr);
        // A null or absent value removes the minimum.
        if (value.is_null()) {
            state->min_size.min_width = 0;
            state->min_size.min_height = 0;
        } else {
            auto [width, height] = logical_pair(args, "width", "height");
            state->min_size.min_width = std::max(0, width);
            state->min_size.min_height = std::max(0, height);
        }
        // GTK keeps its own copy of the geometry, so a change to min_size has no effect until it
        // is passed again.
        gtk_window_set_geometry_hints(window, nullptr, &state->min_size, GDK_HINT_MIN_SIZE);
        return json(nullptr);
    }
    if (op == "is_focused")
        return json(static_cast<bool>(gtk_window_is_active(window)));
    if (op == "is_visible")
        return json(static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(window))));
    if (op == "title")
        return json(gtk_window_get_title(window) ? gtk_window_get_title(window) : "");
    if (op == "is_decorated")
        return json(static_cast<bool>(gtk_window_get_decorated(window)));
    if (op == "is_resizable" || op == "is_maximizable" || op == "is_minimizable" || op == "is_closable" ||
        op == "is_enabled")
        return json(true);
    if (op == "is_minimized" || op == "is_fullscreen" || op == "is_always_on_top")
        return json(false);
    // An operation not listed above is refused; the prefix is put back so that the error names the
    // call as the page made it.
    return std::unexpected(json(not_allowed_error("plugin:window|" + op)));
}

// The permission check comes before every branch, so a new branch belongs below it. The branches
// that answer directly run on the main loop and must stay quick.
void handle_call(std::int64_t id, const std::string& name, json args)
{
    if (auto allowed = check_interface_call(name, args); !allowed) {
        answer(id, false, allowed.error());
        return;
    }
    if (name.starts_with("plugin:window|")) {
        auto result = window_operation(name.substr(std::string_view("plugin:window|").size()), args);
        answer(id, result.has_value(), result ? *result : result.error());
        return;
    }
    if (name == "plugin:event|listen" || name == "plugin:event|unlisten") {
        // Every event is delivered to the page, which keeps the subscriptions.
        answer(id, true, nullptr);
        return;
    }
    if (name == "plugin:event|emit" || name == "plugin:event|emit_to") {
        // Checked before get<std::string>(), which would throw on another type, inside a callback
        // called from C.
        if (!args.is_object() || !args.contains("event") || !args["event"].is_string()) {
            answer(id, false, "invalid args `event` for command `emit`");
            return;
        }
        // The event goes out through the application's sinks. The sink that run adds queues it for
        // the page, so the page can also receive what it emitted itself.
        auto emitted = app().emit(args["event"].get<std::string>(), args.value("payload", json(nullptr)));
        if (!emitted)
            LOG_WARN(log_target, "emit from the page failed: {}", emitted.error());
        answer(id, true, nullptr);
        return;
    }
    // Answers before closing, because the view that receives the answer goes with the window. The
    // code waits in the state until run returns it.
    if (name == "plugin:process|exit") {
        state->exit_code = args.value("code", 0);
        answer(id, true, nullptr);
        gtk_window_close(state->window);
        return;
    }
    if (name == "plugin:process|restart") {
        // Only a note for run, which restarts the process after the main loop has ended and its
        // hooks are removed.
        state->restart = true;
        answer(id, true, nullptr);
        gtk_window_close(state->window);
        return;
    }
    // Commands run off the main loop so that a slow one never freezes the window.
    std::thread([id, name, args = std::move(args)]() mutable {
        route(name, std::move(args),
              [id](bool ok, AnswerValue value) {
                  // The callback may fire on the worker thread, while the view belongs to the main
                  // loop, so the answer is moved into a task there.
                  on_main_loop([id, ok, value = std::move(value)] { answer(id, ok, value); });
              },
              Origin::Window);
    }).detach();
}

// Expects the page to post text such as {"id":7,"cmd":"plugin:window|title","args":{}}.
void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer)
{
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    char* text = jsc_value_to_string(value);
    // With exceptions off, bad text gives a discarded value that is not an object, so it ends in
    // the same warning as a message with missing fields.
    json message = json::parse(text ? text : "", nullptr, false);
    g_free(text);
    if (!message.is_object() || !message.contains("id") || !message["id"].is_number_integer() ||
        !message.contains("cmd") || !message["cmd"].is_string()) {
        // No answer is sent, since there may be no usable id to address it to.
        LOG_WARN(log_target, "ignored a malformed message from the page");
        return;
    }
    handle_call(message["id"].get<std::int64_t>(), message["cmd"].get<std::string>(),
                message.contains("args") ? message["args"] : json::object());
}

std::string request_path(WebKitURISchemeRequest* request)
{
    // The raw path, still percent-encoded: the asset protocol decodes it exactly once.
    std::string uri = webkit_uri_scheme_request_get_uri(request);
    auto authority = uri.find("://");
    auto path_start = authority == std::string::npos ? std::string::npos : uri.find('/', authority + 3);
    return path_start == std::string::npos ? "/" : uri.substr(path_start);
}

// Every reply of the custom scheme, errors included, is sent from here, so each carries a policy
// chosen by the caller.
void finish(WebKitURISchemeRequest* request, int status, const std::string& content_type, std::string body,
            const std::string& policy)
{
    // g_bytes_new copies the body, so WebKit can go on reading the stream after this function has
    // returned.
    auto* bytes = g_bytes_new(body.data(), body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
    // WebKit takes this as the bare MIME type; a parameter would make a stylesheet "not CSS".
    std::string mime = content_type.substr(0, content_type.find(';'));
    webkit_uri_scheme_response_set_content_type(response, mime.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // The header keeps the full value, such as "text/plain; charset=utf-8", while the response
    // type above is cut to "text/plain".
    soup_message_headers_append(headers, "Content-Type", content_type.c_str());
    soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    // The response takes ownership of the headers, which is why they are not released below with
    // the other objects.
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer)
{
    std::string path = request_path(request);
    if (path.starts_with(asset_path_prefix)) {
        auto served = serve_asset_request(std::string_view(path).substr(asset_path_prefix.size()));
        // Stricter than the interface's own policy: if such a file is opened as a document, it
        // runs no script, loads nothing and does not share the page's origin.
        finish(request, served.status, served.content_type, std::move(served.body), "default-src 'none'; sandbox");
        return;
    }
    auto asset = find_asset(path);
    if (!asset) {
        finish(request, 404, "text/plain; charset=utf-8", "not found", "default-src 'none'");
        return;
    }
    finish(request, 200, asset->content_type, std::move(asset->bytes), content_security_policy());
}

// The page may never leave the application's origin: a remote page would inherit the
// script-message handler and with it every command. Links the user follows go to the
// system's browser instead, when the opener accepts them.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer)
{
    // Other decisions are left to WebKit; the cast below is valid only for these two types.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // The slash after the host matters: without it, a longer host name that begins with
    // "localhost" would match too. A request for a new window is never let through, not even for
    // this origin.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri.starts_with("tolvaskern://localhost/"))
        return FALSE;
    webkit_policy_decision_ignore(decision);
    if (webkit_navigation_action_is_user_gesture(action) && is_openable_url(uri)) {
        // Runs on its own thread so that starting the opener does not hold up the window; its
        // result is dropped.
        std::thread([uri] { (void)open_url(json{{"url", uri}}); }).detach();
    } else {
        LOG_WARN(log_target, "navigation refused: {}", uri);
    }
    return TRUE;
}

// Corners are tested before sides, since a corner point lies on both. In an 800 x 600 view, (3, 3)
// is north-west and (797, 300) is east, as 797 >= 794. The last return also serves points on no
// edge, so the result counts only when *found is true.
GdkWindowEdge edge_at(GtkWidget* widget, double x, double y, bool* found)
{
    int width = gtk_widget_get_allocated_width(widget);
    int height = gtk_widget_get_allocated_height(widget);
    bool left = x < resize_border, right = x >= width - resize_border;
    bool top = y < resize_border, bottom = y >= height - resize_border;
    *found = left || right || top || bottom;
    if (top && left) return GDK_WINDOW_EDGE_NORTH_WEST;
    if (top && right) return GDK_WINDOW_EDGE_NORTH_EAST;
    if (bottom && left) return GDK_WINDOW_EDGE_SOUTH_WEST;
    if (bottom && right) return GDK_WINDOW_EDGE_SOUTH_EAST;
    if (top) return GDK_WINDOW_EDGE_NORTH;
    if (bottom) return GDK_WINDOW_EDGE_SOUTH;
    if (left) return GDK_WINDOW_EDGE_WEST;
    return GDK_WINDOW_EDGE_EAST;
}

gboolean on_button_press(GtkWidget* widget, GdkEventButton* event, gpointer)
{
    // Every press is recorded, whatever follows, because start_dragging arrives later as a message
    // from the page and needs it.
    state->press_button = event->button;
    state->press_x = static_cast<gint>(event->x_root);
    state->press_y = static_cast<gint>(event->y_root);
    state->press_time = event->time;
    bool on_edge = false;
    auto edge = edge_at(widget, event->x, event->y, &on_edge);
    if (event->button == 1 && on_edge && !gtk_window_is_maximized(state->window)) {
        gtk_window_begin_resize_drag(state->window, edge, 1, state->press_x, state->press_y, event->time);
        // TRUE stops the event here, so the page does not take a resize for a click.
        return TRUE;
    }
    return FALSE;
}

gboolean on_motion(GtkWidget* widget, GdkEventMotion* event, gpointer)
{
    // Indexed by GdkWindowEdge, so the order must follow that enum: GDK_WINDOW_EDGE_EAST is 4 and
    // picks "e-resize".
    static const char* cursors[] = {"nw-resize", "n-resize", "ne-resize", "w-resize",
                                    "e-resize",  "sw-resize", "s-resize", "se-resize"};
    bool on_edge = false;
    auto edge = edge_at(widget, event->x, event->y, &on_edge);
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(state->window));
    if (!gdk_window)
        return FALSE;
    if (on_edge && !gtk_window_is_maximized(state->window)) {
        GdkCursor* cursor = gdk_cursor_new_from_name(gdk_window_get_display(gdk_window), cursors[edge]);
        gdk_window_set_cursor(gdk_window, cursor);
        // A cursor theme may lack the name, which gives null and the default cursor. The GDK
        // window holds its own reference.
        if (cursor)
            g_object_unref(cursor);
        return TRUE;  // the page would set its own cursor over ours
    }
    gdk_window_set_cursor(gdk_window, nullptr);
    return FALSE;
}

// GTK reports moves and resizes in one event, so both are sent each time. FALSE lets GTK's own
// handler see it, which the window needs to lay itself out.
gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer)
{
    send_event("window:resized", physical_size(event->width, event->height));
    send_event("window:moved", json{{"x", std::lround(event->x * scale())}, {"y", std::lround(event->y * scale())}});
    return FALSE;
}

// Connected to both focus-in and focus-out; event->in tells them apart.
gboolean on_focus(GtkWidget*, GdkEventFocus* event, gpointer)
{
    send_event("window:focus-changed", json(event->in != 0));
    return FALSE;
}

// A new scale changes the physical size even when the logical one stays the same, so the size is
// sent along.
void on_scale_changed(GObject*, GParamSpec*, gpointer)
{
    int width = 0, height = 0;
    gtk_window_get_size(state->window, &width, &height);
    send_event("window:scale-changed", json{{"scaleFactor", scale()}, {"size", physical_size(width, height)}});
}

// Native pickers run on the main loop; the command's task waits for the answer.
std::optional<std::string> native_dialog(const DialogRequest& request)
{
    // Shared because std::function needs a copyable closure and a promise can only be moved.
    auto answer = std::make_shared<std::promise<std::optional<std::string>>>();
    auto future = answer->get_future();
    on_main_loop([request, answer] {
        const GtkFileChooserAction action = request.kind == DialogKind::Folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                            : request.kind == DialogKind::Save   ? GTK_FILE_CHOOSER_ACTION_SAVE
                                                                                 : GTK_FILE_CHOOSER_ACTION_OPEN;
        GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
            request.title.c_str(), state ? state->window : nullptr, action, nullptr, nullptr);
        if (request.kind == DialogKind::Save) {
            gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
            if (!request.proposed_name.empty())
                gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), request.proposed_name.c_str());
        }
        for (const auto& filter : request.filters) {
            GtkFileFilter* file_filter = gtk_file_filter_new();
            gtk_file_filter_set_name(file_filter, filter.name.c_str());
            // File patterns are case-sensitive, so "png" is added as both "*.png" and "*.PNG".
            for (const auto& extension : filter.extensions) {
                gtk_file_filter_add_pattern(file_filter, ("*." + extension).c_str());
                std::string upper = extension;
                for (auto& c : upper)
                    c = static_cast<char>(g_ascii_toupper(c));
                gtk_file_filter_add_pattern(file_filter, ("*." + upper).c_str());
            }
            gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), file_filter);
        }
        if (!request.start_folder.empty()) {
            // A start folder with no host path is skipped, and the dialog opens where GTK chooses.
            if (auto start = platform::to_host_path(request.start_folder))
                gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), start->c_str());
        }
        std::optional<std::string> chosen;
        // Runs a nested main loop, so queued answers and events are still handled while the dialog
        // is open. Cancelling leaves chosen empty, as does a file without a Windows path.
        if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
            // The back end speaks Windows paths; a file outside every mapped drive has none.
            char* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
            if (file) {
                chosen = platform::to_windows_path(file);
                if (!chosen)
                    LOG_WARN(log_target, "chosen path {} lies outside every drive", file);
            }
            g_free(file);
        }
        g_object_unref(chooser);
        answer->set_value(std::move(chosen));
    });
    // Blocks until the task above sets the value. It must not be called on the main loop, which
    // would then wait for work that only it can run.
    return future.get();
}

// The product logo from the asset table, drawn at 16 x 16 for the window's icon.
void set_window_icon(GtkWindow* window)
{
    auto logo = find_asset("/logo.svg");
    if (!logo)
        return;
    // Null when no SVG loader is installed; the window then keeps its default icon.
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("svg", nullptr);
    if (!loader)
        return;
    // Must come before the data is written, because the loader fixes the size while it reads.
    gdk_pixbuf_loader_set_size(loader, 16, 16);
    bool loaded = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(logo->bytes.data()),
                                          logo->bytes.size(), nullptr) &&
                  gdk_pixbuf_loader_close(loader, nullptr);
    if (loaded) {
        // The pixbuf belongs to the loader; the window takes its own reference, so the loader can
        // be released below.
        if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader))
            gtk_window_set_icon(window, icon);
    }
    g_object_unref(loader);
}

}  // namespace

bool display_available()
{
    // Unlike gtk_init, this reports a missing display instead of ending the process. run repeats
    // the call, which does no harm once GTK is initialised.
    return gtk_init_check(nullptr, nullptr);
}

int run(const WindowConfig& config)
{
    if (!gtk_init_check(nullptr, nullptr))
        return 1;
    WindowState window_state;
    state = &window_state;

    WebKitWebsiteDataManager* data_manager = nullptr;
    // Without a data directory, WebKit uses its default locations.
    if (config.data_directory) {
        std::string cache = *config.data_directory + "/cache";
        data_manager = webkit_website_data_manager_new("base-data-directory", config.data_directory->c_str(),
                                                       "base-cache-directory", cache.c_str(), nullptr);
    }
    WebKitWebContext* context =
        data_manager ? webkit_web_context_new_with_website_data_manager(data_manager) : webkit_web_context_new();
    webkit_web_context_register_uri_scheme(context, scheme, on_scheme_request, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // Makes WebKit treat the origin like an https one, so features limited to secure contexts
    // work; the next call lets the scheme take part in cross-origin requests.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // Connected before the handler is registered, so that no message can arrive without a
    // receiver.
    g_signal_connect(content, "script-message-received::tolvaskern", G_CALLBACK(on_script_message), nullptr);
    webkit_user_content_manager_register_script_message_handler(content, handler_name);

    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                              content, nullptr));
    window_state.view = WEBKIT_WEB_VIEW(view);
    WebKitSettings* settings = webkit_web_view_get_settings(window_state.view);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    window_state.window = GTK_WINDOW(window);
    gtk_window_set_title(window_state.window, config.title.c_str());
    gtk_window_set_decorated(window_state.window, config.decorations);
    set_window_icon(window_state.window);
    gtk_window_set_resizable(window_state.window, config.resizable);
    gtk_window_set_default_size(window_state.window, config.width, config.height);
    window_state.min_size.min_width = config.min_width;
    window_state.min_size.min_height = config.min_height;
    gtk_window_set_geometry_hints(window_state.window, nullptr, &window_state.min_size, GDK_HINT_MIN_SIZE);
    if (config.center)
        gtk_window_set_position(window_state.window, GTK_WIN_POS_CENTER);
    gtk_container_add(GTK_CONTAINER(window), view);

    // GTK delivers only the events a widget's mask asks for; the resize edges need both motion and
    // presses.
    gtk_widget_add_events(view, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    // These run before the view's own handlers, so returning TRUE keeps an event from the page.
    g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), nullptr);
    g_signal_connect(view, "motion-notify-event", G_CALLBACK(on_motion), nullptr);
    g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), nullptr);
    g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus), nullptr);
    g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus), nullptr);
    g_signal_connect(window, "notify::scale-factor", G_CALLBACK(on_scale_changed), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { gtk_main_quit(); }), nullptr);

    // An event may be emitted on any thread, so the sink copies it into a task and reports success
    // before the page has seen it.
    window_state.sink_id = app().add_sink([](const std::string& event, const json& payload)
                                              -> std::expected<void, std::string> {
        on_main_loop([event, payload] { send_event(event, payload); });
        return {};
    });
    set_dialog_provider(native_dialog);

    // Loaded last, when the scheme, the message handler and the event sink are in place for the
    // page's first calls.
    webkit_web_view_load_uri(window_state.view, fmt::format("{}://localhost/{}", scheme, config.url).c_str());
    gtk_widget_show_all(window);
    gtk_main();

    // The provider and the sink are removed before the state is cleared, so that no new dialog or
    // event is sent towards a window that is gone.
    set_dialog_provider(nullptr);
    app().remove_sink(window_state.sink_id);
    state = nullptr;
    if (data_manager)
        g_object_unref(data_manager);
    if (window_state.restart) {
        // Returns only on failure; on success the new process has taken over.
        auto error = platform::restart_current_process();
        LOG_ERROR(log_target, "restart failed: {}", describe_os_error(error));
        return 1;
    }
    return window_state.exit_code;
}

}  // namespace tolvaskern::host::window

namespace {
// Linked only into the executable: its presence is what makes the window available.
const bool window_registered = [] {
    // Runs during static initialisation, before main, so the pair is registered by the time a mode
    // is chosen. The bool exists only to give the initialiser something to set.
    tolvaskern::host::set_window_runner({tolvaskern::host::window::display_available, tolvaskern::host::window::run});
    return true;
}();
}  // namespace
