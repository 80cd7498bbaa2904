#include "platform/shell.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include <gtk/gtk.h>
#include <spawn.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include "app/dispatch.h"
#include "app/startup.h"
#include "base/json.h"
#include "config/access.h"
#include "config/assets.h"
#include "platform/hotkey_x11.h"
#include "platform/opener.h"

extern char** environ;

namespace bn::shell {
namespace {

constexpr const char* kScheme = "brimnote";
constexpr const char* kOrigin = "brimnote://localhost";
constexpr const char* kBridge = "brimnote";

bool is_app_uri(const char* uri) {
  if (!uri) return false;
  const std::string_view u(uri);
  return u == kOrigin || u.starts_with(std::string(kOrigin) + "/");
}

std::string exe_path() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : p.string();
}

struct Shell;

class GtkAppHandle final : public AppHandle {
 public:
  explicit GtkAppHandle(Shell& shell) : shell_(shell) {}
  void emit(std::string_view event, std::string payload_json) override;
  Status register_hotkey(const std::string& accelerator) override;
  void unregister_all_hotkeys() override;
  std::optional<std::filesystem::path> resource_dir() override;
  [[noreturn]] void restart() override;

 private:
  Shell& shell_;
};

struct Shell {
  const config::AppContext& context;
  CaptureState& state;
  std::string exe;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitWebContext* web_context = nullptr;
  std::unique_ptr<X11Hotkeys> hotkeys;
  std::unique_ptr<GtkAppHandle> handle;
  std::unique_ptr<Dispatcher> dispatcher;
};

Shell* g_shell = nullptr;

// Runs `fn` on the main thread, after what is already queued (events and answers keep their order).
template <class F>
void on_main(F fn) {
  auto* boxed = new F(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* f = static_cast<F*>(data);
        (*f)();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<F*>(data); });
}

// Delivers an event to the page: the name and payload travel as arguments, never as script text.
void deliver_event(const std::string& name, const std::string& payload) {
  if (!g_shell || !g_shell->view) return;
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&args, "{sv}", "name", g_variant_new_string(name.c_str()));
  g_variant_builder_add(&args, "{sv}", "payload", g_variant_new_string(payload.c_str()));
  static const char* body = "if (typeof window.__brimnoteEmit === 'function') window.__brimnoteEmit(name, payload);";
  webkit_web_view_call_async_javascript_function(g_shell->view, body, -1, g_variant_builder_end(&args), nullptr,
                                                 nullptr, nullptr, nullptr, nullptr);
}

void GtkAppHandle::emit(std::string_view event, std::string payload_json) {
  on_main([name = std::string(event), payload = std::move(payload_json)] { deliver_event(name, payload); });
}

Status GtkAppHandle::register_hotkey(const std::string& accelerator) {
  return shell_.hotkeys->register_accelerator(accelerator);
}

void GtkAppHandle::unregister_all_hotkeys() { shell_.hotkeys->unregister_all(); }

std::optional<std::filesystem::path> GtkAppHandle::resource_dir() {
  if (shell_.exe.empty()) return std::nullopt;
  return std::filesystem::path(shell_.exe).parent_path();
}

void GtkAppHandle::restart() {
  std::fflush(nullptr);
  pid_t pid;
  char* argv[] = {const_cast<char*>(shell_.exe.c_str()), nullptr};
  if (posix_spawn(&pid, shell_.exe.c_str(), nullptr, nullptr, argv, environ) != 0)
    std::fprintf(stderr, "[restart] could not start %s\n", shell_.exe.c_str());
  _exit(0);
}

// ---- Asset scheme -------------------------------------------------------------------------------

void serve_asset(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::optional<std::string> bytes;
  std::string_view key;
  if (is_app_uri(uri)) {
    key = config::asset_key_for_path(path ? path : "");
    bytes = config::asset_get(*g_shell->context.assets, key);
  }
  // A missing asset gets a real 404: otherwise fetch() rejects with a bare "Load failed".
  const bool found = bytes.has_value();
  auto* data = new std::string(found ? std::move(*bytes) : std::string("Not Found"));
  GBytes* gbytes = g_bytes_new_with_free_func(data->data(), data->size(),
                                              [](gpointer p) { delete static_cast<std::string*>(p); }, data);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(gbytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(gbytes)));
  webkit_uri_scheme_response_set_status(response, found ? 200 : 404, found ? "OK" : "Not Found");
  webkit_uri_scheme_response_set_content_type(response, found ? std::string(config::asset_mime(key)).c_str() : "text/plain");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", g_shell->context.content_security_policy.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(gbytes);
}

// ---- Command bridge -----------------------------------------------------------------------------

struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* js;
};

// The page gets {ok: true, value: text} or {ok: false, error: text}. Built from the text as it is:
// a reply may be tens of MiB, and this thread neither quotes nor parses it.
void answer(PendingReply pending, const Reply& result) {
  const std::string& text = result ? *result : result.error();
  GBytes* bytes = g_bytes_new_static(text.data(), text.size());
  JSCValue* content = jsc_value_new_string_from_bytes(pending.js, bytes);
  g_bytes_unref(bytes);
  JSCValue* ok = jsc_value_new_boolean(pending.js, result.has_value());
  JSCValue* envelope = jsc_value_new_object(pending.js, nullptr, nullptr);
  jsc_value_object_set_property(envelope, "ok", ok);
  jsc_value_object_set_property(envelope, result ? "value" : "error", content);
  webkit_script_message_reply_return_value(pending.reply, envelope);
  g_object_unref(envelope);
  g_object_unref(ok);
  g_object_unref(content);
  webkit_script_message_reply_unref(pending.reply);
  g_object_unref(pending.js);
}

Reply run_shell_operation(std::string_view op, const json::Node& args) {
  if (!config::access_allows("main", true, op)) return fail(std::string(op) + " not allowed");
  if (op == "plugin:opener|open_url") {
    std::string url;
    for (const auto& [k, v] : args.members)
      if (k == "url" && v.is_string()) url = v.str;
    if (auto opened = open_url(url); !opened) return fail(opened.error());
    return "null";
  }
  if (op == "plugin:app|name") return json::quote(g_shell->context.product_name);
  if (op == "plugin:app|version") return json::quote(g_shell->context.version_text);
  if (op == "plugin:app|identifier") return json::quote(g_shell->context.identifier);
  return fail(std::string(op) + " is not available in this shell");
}

void handle_call(PendingReply pending, JSCValue* message);

gboolean on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
  PendingReply pending{webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)))};
  // Nothing may throw across this C callback; a call that fails here is still answered once.
  try {
    handle_call(pending, message);
  } catch (const std::exception& e) {
    answer(pending, fail(std::string("call failed: ") + e.what()));
  }
  return TRUE;
}

void handle_call(PendingReply pending, JSCValue* message) {
  // Only the app's own page may call: the main frame never leaves the app origin.
  if (!is_app_uri(webkit_web_view_get_uri(g_shell->view))) {
    answer(pending, fail("calls are only accepted from the app's own page"));
    return;
  }
  char* text = jsc_value_to_json(message, 0);
  auto parsed = json::parse(text ? text : "");
  g_free(text);
  std::string cmd;
  std::optional<json::Node> args;
  if (parsed && parsed->is_object()) {
    for (auto& [k, v] : parsed->members) {
      if (k == "cmd" && v.is_string()) cmd = v.str;
      if (k == "args") args = std::move(v);
    }
  }
  if (!args || !args->is_object()) args.emplace().type = json::Node::Type::Object;
  if (cmd.starts_with("plugin:")) {
    answer(pending, run_shell_operation(cmd, *args));
    return;
  }
  auto respond = [pending](Reply result) mutable {
    on_main([pending, result = std::move(result)] { answer(pending, result); });
  };
  if (!g_shell->dispatcher->dispatch(cmd, CallArgs{std::move(args)}, respond))
    answer(pending, fail(Dispatcher::not_found_text(cmd)));
}

// ---- Navigation ---------------------------------------------------------------------------------

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const bool link = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  const guint button = webkit_navigation_action_get_mouse_button(action);
  const guint mods = webkit_navigation_action_get_modifiers(action);
  const bool plain_click = button == 1 && !(mods & (GDK_MOD1_MASK | GDK_META_MASK));
  const bool to_opener = link && plain_click &&
                         (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || (mods & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)));
  if (to_opener || (link && !is_app_uri(uri))) {
    // Links leave through the system's handler, within the opener's scope; the view stays put.
    if (uri && config::opener_allows(uri)) (void)open_url(uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  const std::string_view u = uri ? uri : "";
  if (is_app_uri(uri) || u == "about:blank" || u == "about:srcdoc") {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// ---- Automation (WebKitWebDriver) ---------------------------------------------------------------

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer) { return g_shell->view; }

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, g_shell->context.product_name.c_str());
  const auto& v = g_shell->context.package.version;
  webkit_application_info_set_version(info, v.major, v.minor, v.patch);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), nullptr);
}

// ---- Printing to a file (automation only) -----------------------------------------------------

// Under automation, with BRIMNOTE_PRINT_TO_FILE naming a PDF path, the page's print runs without a
// dialog into that file, so a test can read what would have been printed. Any other start keeps
// the web view's own print dialog.
void print_view_to_file(WebKitWebView* view, const char* path) {
  WebKitPrintOperation* operation = webkit_print_operation_new(view);
  GFile* file = g_file_new_for_path(path);
  char* uri = g_file_get_uri(file);
  g_object_unref(file);
  GtkPrintSettings* settings = gtk_print_settings_new();
  gtk_print_settings_set_printer(settings, "Print to File");
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
  g_free(uri);
  webkit_print_operation_set_print_settings(operation, settings);
  g_object_unref(settings);
  g_signal_connect(operation, "failed", G_CALLBACK(+[](WebKitPrintOperation*, GError* error, gpointer) {
                     std::fprintf(stderr, "[print] %s\n", error ? error->message : "failed");
                   }),
                   nullptr);
  g_signal_connect(operation, "finished", G_CALLBACK(+[](WebKitPrintOperation* op, gpointer) { g_object_unref(op); }),
                   nullptr);
  webkit_print_operation_print(operation);
}

// A view under automation does not pass the page's window.print() on to the shell, so a script of
// the automation run hands it over as a message.
void print_to_file_under_automation(WebKitUserContentManager* content) {
  const char* path = g_getenv("BRIMNOTE_PRINT_TO_FILE");
  if (!path || !*path || !g_path_is_absolute(path)) return;
  webkit_user_content_manager_register_script_message_handler(content, "brimnotePrint");
  g_signal_connect(content, "script-message-received::brimnotePrint",
                   G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult*, gpointer data) {
                     print_view_to_file(g_shell->view, static_cast<const char*>(data));
                   }),
                   g_strdup(path));
  WebKitUserScript* script = webkit_user_script_new(
      "window.print = () => window.webkit.messageHandlers.brimnotePrint.postMessage(null);",
      WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

[[noreturn]] void quit() {
  std::fflush(nullptr);
  _exit(0);
}

}  // namespace

void run_app(const config::AppContext& context, CaptureState& state, ShellOptions options) {
  gtk_init(nullptr, nullptr);
  auto* shell = new Shell{context, state, exe_path(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  g_shell = shell;
  shell->handle = std::make_unique<GtkAppHandle>(*shell);
  shell->hotkeys = std::make_unique<X11Hotkeys>([shell](bool pressed) { on_global_shortcut(*shell->handle, pressed); });
  shell->dispatcher = std::make_unique<Dispatcher>(*shell->handle, state);

  // Web storage lives in a folder of the program's own, so it survives restarts.
  const std::string data_dir = std::string(g_get_user_data_dir()) + "/" + context.identifier + "/webview";
  const std::string cache_dir = std::string(g_get_user_cache_dir()) + "/" + context.identifier + "/webview";
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                                                   "base-cache-directory", cache_dir.c_str(), nullptr);
  shell->web_context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_register_uri_scheme(shell->web_context, kScheme, serve_asset, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(shell->web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  if (options.automation) {
    webkit_web_context_set_automation_allowed(shell->web_context, TRUE);
    g_signal_connect(shell->web_context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-with-reply-received::brimnote", G_CALLBACK(on_script_message), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kBridge, nullptr);

  const config::WindowConfig& wc = context.windows.front();
  shell->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shell->web_context,
                                             "user-content-manager", content, "is-controlled-by-automation",
                                             options.automation ? TRUE : FALSE, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(shell->view);
  webkit_settings_set_enable_developer_extras(settings, wc.devtools ? TRUE : FALSE);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  // The page's own dark backdrop until its first paint, so the window does not flash light.
  const GdkRGBA backdrop{10 / 255.0, 13 / 255.0, 20 / 255.0, 1.0};
  webkit_web_view_set_background_color(shell->view, &backdrop);
  g_signal_connect(shell->view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(shell->view, "create", G_CALLBACK(on_create), nullptr);
  if (options.automation) print_to_file_under_automation(content);

  shell->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(shell->window), wc.title.c_str());
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, "window { background-color: #0a0d14; }", -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(shell->window), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  gtk_window_set_default_size(GTK_WINDOW(shell->window), wc.width, wc.height);
  GdkGeometry hints{};
  hints.min_width = wc.min_width;
  hints.min_height = wc.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(shell->window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  GdkPixbuf* icon = gdk_pixbuf_new_from_data(context.icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, context.icon_size,
                                             context.icon_size, context.icon_size * 4, nullptr, nullptr);
  gtk_window_set_icon(GTK_WINDOW(shell->window), icon);
  g_object_unref(icon);
  gtk_container_add(GTK_CONTAINER(shell->window), GTK_WIDGET(shell->view));
  g_signal_connect(shell->window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { quit(); }), nullptr);
  // window.close() from the page (and a WebDriver session ending) closes the window.
  g_signal_connect(shell->view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer) { gtk_widget_destroy(g_shell->window); }),
                   nullptr);
  webkit_web_view_load_uri(shell->view, (std::string(kOrigin) + "/" + wc.content).c_str());
  gtk_widget_show_all(shell->window);

  setup_app(*shell->handle);
  gtk_main();
  quit();
}

}  // namespace bn::shell
