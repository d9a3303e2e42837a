#include "platform/linux/window.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <utility>

#include <nlohmann/json.hpp>

#include "context/page_request.h"
#include "platform/linux/window_acceleration.h"
#include "platform/linux/window_bridge_script.h"
#include "shell/commands.h"

namespace kelvara::platform::linux_impl {
namespace {

// Lets unique_ptr drop a GObject reference it has taken over, such as that of a newly created
// object.
template <class T>
struct GObjectDeleter {
  void operator()(T* object) const { g_object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectDeleter<T>>;

struct GUriDeleter {
  void operator()(GUri* uri) const { g_uri_unref(uri); }
};

// Quotes text as a JSON string literal, both for the error field of a reply and for the arguments
// of the emitted script. For example, ab"c becomes "ab\"c". The replace handler turns invalid
// UTF-8 into U+FFFD instead of throwing.
std::string json_text(std::string_view text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// True for addresses of the app's own origin: kelvara://app with no user,
// password or port.
bool is_app_address(const char* address) {
  // A null address is never the app.
  if (!address) return false;
  // The address is parsed in its encoded form. An address that GLib cannot parse is refused.
  std::unique_ptr<GUri, GUriDeleter> uri(g_uri_parse(address, G_URI_FLAGS_ENCODED, nullptr));
  if (!uri) return false;
  const char* scheme = g_uri_get_scheme(uri.get());
  const char* host = g_uri_get_host(uri.get());
  return scheme && host && g_ascii_strcasecmp(scheme, kAppScheme) == 0 &&
         g_ascii_strcasecmp(host, kAppHost) == 0 && !g_uri_get_userinfo(uri.get()) &&
         g_uri_get_port(uri.get()) == -1;
}

// One pending answer to the page. Released on the main thread only.
struct PendingReply {
  // The constructor takes a reference to both the reply and the context, so the reply can be sent
  // after the signal handler that received it has returned.
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
  ~PendingReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  // Builds the envelope that the bridge script parses. A success value is inserted verbatim, so
  // *outcome must already be JSON text; an error text is quoted. A value 42 gives
  // {"ok":true,"value":42}, and an error no gives {"ok":false,"error":"no"}.
  void send(const CommandOutcome& outcome) {
    const std::string envelope =
        outcome ? "{\"ok\":true,\"value\":" + *outcome + "}"
                : "{\"ok\":false,\"error\":" + json_text(outcome.error()) + "}";
    GObjectPtr<JSCValue> value(jsc_value_new_string(context, envelope.c_str()));
    webkit_script_message_reply_return_value(reply, value.get());
  }
};

// Serves as the launcher's shell, event sink and app control at once. events() and control() hand
// out this same object.
class GtkShell final : public WebViewShell,
                       public platform::EventSink,
                       public platform::AppControl {
 public:
  explicit GtkShell(const AppContext& context) : context_(context) {}

  platform::EventSink& events() override { return *this; }
  platform::AppControl& control() override { return *this; }
  bool restart_requested() const override { return restart_requested_; }

  // Blocks until the loop quits through a stop signal, the window closing or request_restart. It
  // always returns 0, so the caller learns about a restart from restart_requested().
  int run(Handlers handlers) override {
    handlers_ = std::move(handlers);
    // GLib's unix signal sources deliver SIGTERM and SIGINT as main-loop callbacks, so the quit
    // happens on the main thread and not inside a signal handler.
    g_unix_signal_add(SIGTERM, &GtkShell::on_stop_signal, this);
    g_unix_signal_add(SIGINT, &GtkShell::on_stop_signal, this);
    // The window opens only once gtk_main is running. High priority puts this callback ahead of
    // the default-priority idle drains, so events posted before run find the view already created.
    g_idle_add_full(G_PRIORITY_HIGH, &GtkShell::on_loop_ready, this, nullptr);
    gtk_main();
    // Cleared before the window is destroyed here, so on_window_destroyed does not quit a loop
    // that has already ended.
    running_ = false;
    if (window_) gtk_widget_destroy(window_);
    window_ = nullptr;
    web_view_ = nullptr;
    return 0;
  }

  // Events reach the page on the main thread, in the order emitted.
  void emit(std::string_view event, std::string payload_json) override {
    // The event name and the payload text are both passed as JavaScript strings. The bridge calls
    // JSON.parse on the payload, so payload_json must be JSON text. The && guard turns the call
    // into a no-op on a page without the bridge.
    std::string script = "window.__kelvara_emit && window.__kelvara_emit(" + json_text(event) +
                         ", " + json_text(payload_json) + ");";
    post([this, script = std::move(script)] {
      // The window may already be gone when this work runs; the event is then dropped.
      if (!web_view_) return;
      webkit_web_view_evaluate_javascript(web_view_, script.c_str(), -1, nullptr, nullptr, nullptr,
                                          nullptr, nullptr);
    });
  }

  void request_restart() override {
    // The flag is atomic because any thread may set it, and the caller of run reads it once the
    // loop has ended. The quit is sent through the queue, so work posted before it still runs
    // first.
    restart_requested_ = true;
    post([] { gtk_main_quit(); });
  }

 private:
  // Runs `work` on the main thread. One queue keeps events and answers in
  // the order they were posted, whatever thread posted them.
  void post(std::function<void()> work) {
    // Only the first post after a drain schedules an idle callback. Later posts join the same
    // queue until that drain takes it, so at most one drain is ever pending.
    std::lock_guard lock(queue_mutex_);
    queue_.push_back(std::move(work));
    if (!drain_scheduled_) {
      drain_scheduled_ = true;
      g_idle_add(&GtkShell::on_drain, this);
    }
  }

  // Takes the whole queue under the lock and runs it with the lock released. Work that calls post
  // again therefore queues for the next drain instead of deadlocking on queue_mutex_.
  static gboolean on_drain(gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    std::deque<std::function<void()>> batch;
    {
      std::lock_guard lock(self->queue_mutex_);
      batch.swap(self->queue_);
      self->drain_scheduled_ = false;
    }
    for (auto& work : batch) work();
    return G_SOURCE_REMOVE;
  }

  static gboolean on_stop_signal(gpointer) {
    gtk_main_quit();
    // The source stays installed, so later signals are still handled.
    return G_SOURCE_CONTINUE;
  }

  static gboolean on_loop_ready(gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    // Opens the window first, so on_ready can already rely on the view existing.
    self->open_window();
    if (self->handlers_.on_ready) self->handlers_.on_ready();
    return G_SOURCE_REMOVE;
  }

  void open_window() {
    // The scheme handler is registered, and marked secure, on the default context before the view
    // is created and the start page is loaded, so the very first request reaches on_page_request.
    WebKitWebContext* web_context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(web_context, kAppScheme, &GtkShell::on_page_request,
                                           this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);

    GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
    // Registers the "kelvara" channel that the bridge script posts to. The detailed signal name
    // selects only the messages of that channel.
    webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), "kelvara",
                                                                           nullptr);
    g_signal_connect(content.get(), "script-message-with-reply-received::kelvara",
                     G_CALLBACK(&GtkShell::on_command), this);
    // Injected only into the top frame, so embedded frames get no bridge.
    WebKitUserScript* bridge =
        webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content.get(), bridge);
    webkit_user_script_unref(bridge);

    web_view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                             "user-content-manager", content.get(), nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(web_view_);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
    // Without a GPU, compositing goes through software GL and costs several cores while the
    // backdrop moves; painting without it costs a small part of one. With a GPU WebKit's own
    // policy stays.
    if (!has_render_node()) {
      webkit_settings_set_hardware_acceleration_policy(settings,
                                                       WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }

    g_signal_connect(web_view_, "decide-policy", G_CALLBACK(&GtkShell::on_decide_policy), this);
    g_signal_connect(web_view_, "context-menu", G_CALLBACK(&GtkShell::on_context_menu), this);
    g_signal_connect(web_view_, "event", G_CALLBACK(&GtkShell::on_view_event), this);

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    const WindowSettings& settings_of_window = context_.window;
    gtk_widget_set_name(window_, std::string(settings_of_window.label).c_str());
    gtk_window_set_role(GTK_WINDOW(window_), std::string(settings_of_window.label).c_str());
    gtk_window_set_title(GTK_WINDOW(window_), std::string(settings_of_window.title).c_str());
    gtk_window_set_default_size(GTK_WINDOW(window_), settings_of_window.width,
                                settings_of_window.height);
    // GDK_HINT_MIN_SIZE tells GTK to read only min_width and min_height from limits, so the other
    // fields can stay zero.
    GdkGeometry limits{};
    limits.min_width = settings_of_window.min_width;
    limits.min_height = settings_of_window.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &limits, GDK_HINT_MIN_SIZE);
    set_icon();
    g_signal_connect(window_, "key-press-event", G_CALLBACK(&GtkShell::on_key_press), this);
    // On destroy, on_window_destroyed clears both pointers, so queued work and handlers stop
    // touching the widgets.
    g_signal_connect(window_, "destroy", G_CALLBACK(&GtkShell::on_window_destroyed), this);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(web_view_));

    const std::string start =
        std::string(kAppScheme) + "://" + kAppHost + std::string(settings_of_window.page);
    webkit_web_view_load_uri(web_view_, start.c_str());
    gtk_widget_show_all(window_);
    // The view gets keyboard focus, so keys go to the page without a click first.
    gtk_widget_grab_focus(GTK_WIDGET(web_view_));
  }

  void set_icon() {
    const auto& icon = context_.window_icon;
    // The icon bytes are read as 32×32 RGBA with 8 bits per channel: 32 × 4 = 128 bytes per row
    // and 4096 bytes in all, which window_icon must hold. This pixbuf only borrows those bytes,
    // since it has no destroy function.
    GObjectPtr<GdkPixbuf> view(gdk_pixbuf_new_from_data(icon.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                                        32, 32, 32 * 4, nullptr, nullptr));
    // The copy owns its own pixels, so the window icon does not depend on the context's buffer.
    GObjectPtr<GdkPixbuf> owned(gdk_pixbuf_copy(view.get()));
    gtk_window_set_icon(GTK_WINDOW(window_), owned.get());
  }

  static void on_window_destroyed(GtkWidget*, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    self->window_ = nullptr;
    self->web_view_ = nullptr;
    // This handler runs both when the user closes the window and when run destroys it after the
    // loop. In the second case running_ is false, so gtk_main_quit is called only while the loop
    // is running.
    if (self->running_) gtk_main_quit();
  }

  // Every request of the page is answered from the embedded set; a path
  // that names no file is a 404, never a file from disk.
  static void on_page_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    // The page starts as an empty 404 and is replaced only for addresses of the app origin.
    // Another host under the same scheme therefore also gets the 404.
    PageResponse page{
        .status = 404, .content_type = "text/plain", .body = {}, .content_security_policy = {}};
    std::unique_ptr<GUri, GUriDeleter> uri(
        g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr));
    if (uri && is_app_address(webkit_uri_scheme_request_get_uri(request))) {
      // Only the path is passed on; any query or fragment is ignored.
      page = answer_page_request(self->context_, g_uri_get_path(uri.get()));
    }
    // g_bytes_new copies the body, so page may go out of scope once this handler returns. The
    // stream holds its own reference to the bytes, so this one is dropped.
    GBytes* bytes = g_bytes_new(page.body.data(), page.body.size());
    GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
    g_bytes_unref(bytes);
    GObjectPtr<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(page.body.size())));
    webkit_uri_scheme_response_set_status(response.get(), page.status,
                                          page.status == 200 ? "OK" : "Not Found");
    webkit_uri_scheme_response_set_content_type(response.get(), page.content_type.c_str());
    // The header list replaces the response's own, so it repeats the type.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", page.content_type.c_str());
    if (page.content_security_policy) {
      soup_message_headers_append(headers, "Content-Security-Policy",
                                  page.content_security_policy->c_str());
    }
    // Tells WebKit to use the declared type and not to sniff the content.
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response.get());
  }

  // One command of the page. Only the app's own page may call; the answer
  // comes later, from the main thread.
  static gboolean on_command(WebKitUserContentManager*, JSCValue* value,
                             WebKitScriptMessageReply* reply, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    // The reply is shared because both this handler and the respond closure may send through it,
    // and the closure can be called later from another thread.
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
    // Checked against the view's current address, so a message from a page outside the app origin
    // is refused.
    if (!self->web_view_ || !is_app_address(webkit_web_view_get_uri(self->web_view_))) {
      pending->send(std::unexpected("command refused: the call does not come from the app's page"));
      return TRUE;
    }
    g_autofree char* text = jsc_value_to_string(value);
    // Parsing without exceptions turns malformed text into a discarded value. That value is not an
    // object, so it fails the check below.
    const auto message = nlohmann::json::parse(text ? text : "", nullptr, false);
    if (!message.is_object() || !message.contains("command") || !message["command"].is_string()) {
      pending->send(std::unexpected("command refused: the call is not a command"));
      return TRUE;
    }
    Invocation invocation;
    invocation.command = message["command"].get<std::string>();
    // The bridge sends a raw message for ArrayBuffer or typed-array arguments. It carries no args
    // and is marked by nullopt. Otherwise missing args become an empty object, so {"command":"x"}
    // gives args {}.
    if (message.contains("raw") && message["raw"] == true) {
      invocation.args = std::nullopt;
    } else {
      invocation.args = message.contains("args") ? message["args"] : nlohmann::json::object();
    }
    // Answers go through post, so a handler may respond from any thread. The closure captures
    // self, so the shell must outlive every pending respond.
    invocation.respond = [self, answer = pending](CommandOutcome outcome) mutable {
      self->post([self, answer = std::move(answer), outcome = std::move(outcome)] {
        // After a restart was asked for, the page gets no answer.
        if (!self->restart_requested_) answer->send(outcome);
      });
    };
    const std::string name = invocation.command;
    // When on_invoke is absent or returns false, the command counts as unknown and is answered
    // here at once. When it returns true, the answer is left to respond.
    if (!self->handlers_.on_invoke || !self->handlers_.on_invoke(std::move(invocation))) {
      pending->send(std::unexpected(command_not_found_text(name)));
    }
    return TRUE;
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer) {
    // Navigation stays within the app origin, and every request for a new window is ignored.
    // Returning TRUE means the decision was made here; other decision types return FALSE, so
    // WebKit applies its default.
    switch (type) {
      case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* address =
            webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (is_app_address(address)) {
          webkit_policy_decision_use(decision);
        } else {
          webkit_policy_decision_ignore(decision);
        }
        return TRUE;
      }
      case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        webkit_policy_decision_ignore(decision);
        return TRUE;
      default:
        return FALSE;
    }
  }

  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                  WebKitHitTestResult*, gpointer) {
    return TRUE;  // no context menu at all
  }

  // No zoom by Ctrl with plus, minus or zero.
  static gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer) {
    // Connected on the window, this handler runs before the window passes the key on to the
    // focused view. Returning TRUE for plus and equal, minus and underscore, zero and the keypad
    // keys keeps every zoom shortcut from reaching WebKit.
    if (!(event->state & GDK_CONTROL_MASK)) return FALSE;
    switch (event->keyval) {
      case GDK_KEY_plus:
      case GDK_KEY_equal:
      case GDK_KEY_minus:
      case GDK_KEY_underscore:
      case GDK_KEY_0:
      case GDK_KEY_KP_Add:
      case GDK_KEY_KP_Subtract:
      case GDK_KEY_KP_0:
        return TRUE;
      default:
        return FALSE;
    }
  }

  // No zoom by Ctrl with the wheel or by pinching: a touchpad pinch is
  // dropped, and of several fingers on a touch screen only the first is seen.
  static gboolean on_view_event(GtkWidget*, GdkEvent* event, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    // first_touch_ stores the sequence of the first finger down. While that finger stays down, the
    // begin, update and end events of any other finger return TRUE and are dropped, so WebKit
    // never sees two touch points to pinch with. When the first finger lifts, tracking resets, and
    // the next finger down becomes the tracked one.
    switch (event->type) {
      case GDK_TOUCHPAD_PINCH:
        return TRUE;
      case GDK_SCROLL:
        // Scrolling with Ctrl held is dropped; plain scrolling reaches the page.
        return (event->scroll.state & GDK_CONTROL_MASK) != 0;
      case GDK_TOUCH_BEGIN:
        if (!self->first_touch_) {
          self->first_touch_ = event->touch.sequence;
          return FALSE;
        }
        return event->touch.sequence != self->first_touch_;
      case GDK_TOUCH_UPDATE:
        return event->touch.sequence != self->first_touch_;
      case GDK_TOUCH_END:
      case GDK_TOUCH_CANCEL:
        if (event->touch.sequence == self->first_touch_) {
          self->first_touch_ = nullptr;
          return FALSE;
        }
        return TRUE;
      default:
        return FALSE;
    }
  }

  // Borrowed from the caller of make_gtk_shell.
  const AppContext& context_;
  Handlers handlers_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* web_view_ = nullptr;
  GdkEventSequence* first_touch_ = nullptr;
  // Starts true, and run clears it after gtk_main so the final destroy does not call
  // gtk_main_quit.
  bool running_ = true;
  std::atomic<bool> restart_requested_{false};
  // queue_ and drain_scheduled_ are touched only under this mutex. The other members apart from
  // restart_requested_ are used on the main thread alone.
  std::mutex queue_mutex_;
  std::deque<std::function<void()>> queue_;
  bool drain_scheduled_ = false;
};

}  // namespace

std::expected<std::unique_ptr<WebViewShell>, std::string> make_gtk_shell(
    const AppContext& context, ChildEnvironment& environment) {
  // The page's script runs in JavaScriptCore's interpreter. It makes a few thousand canvas
  // calls a second and little else, which costs the interpreter under 2 % of one core more,
  // while the JIT compilers' own code and the code they make keep about 7 MiB of the web
  // process resident for as long as the launcher is open. The web process inherits the
  // environment; it is set while this is the only thread, and a value the user set stays.
  // The game and the desktop programs the launcher starts never see it.
  environment.set_for_web_process("JSC_useJIT", "false");
  // gtk_init_check is used instead of gtk_init, so a missing display becomes an error text instead
  // of ending the process.
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected("cannot open the display");
  return std::make_unique<GtkShell>(context);
}

}  // namespace kelvara::platform::linux_impl
