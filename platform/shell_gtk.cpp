#include "platform/shell.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <gtk/gtk.h>
#include <gtk/gtkunixprint.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/random.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include "base/json.h"
#include "base/unicode.h"
#include "config/access.h"
#include "config/assets.h"
#include "platform/bridge_call.h"
#include "platform/hotkey_x11.h"
#include "platform/opener.h"
#include "platform/process_run.h"
#include "platform/shell_render.h"
#include "platform/updater.h"

extern char** environ;

namespace bn::shell {
namespace {

constexpr const char* kScheme = "brimnote";
constexpr const char* kOrigin = "brimnote://localhost";
constexpr const char* kBridge = "brimnote";
// Set by restart() for the new process: the pipe on which it tells the old one it has started.
constexpr const char* kRestartFdVariable = "BRIMNOTE_RESTART_FD";
// Events sent before the page listens wait for it, up to this many (the oldest go first).
constexpr std::size_t kMaxPendingEvents = 256;
// How long a closing window waits for the page to save its pending edits.
constexpr guint kCloseWaitMs = 2000;
// How long restart() waits for the new process to come up.
constexpr int kRestartWaitMs = 20000;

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
  Status restart() override;

 private:
  Shell& shell_;
};

struct Shell {
  Shell(const config::AppContext& c, CoreHandle& k, ShellOptions o, std::string e)
      : context(c), core(k), options(o), exe(std::move(e)) {}
  const config::AppContext& context;
  CoreHandle& core;
  ShellOptions options;
  std::string exe;
  GtkApplication* application = nullptr;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitWebContext* web_context = nullptr;
  std::unique_ptr<X11Hotkeys> hotkeys;
  std::unique_ptr<GtkAppHandle> handle;
  // Only the main frame's bridge carries this key (a user script gives it to the top frame only).
  std::string frame_key;
  // Events wait here until the current page's shell module says it listens.
  bool page_listening = false;
  std::deque<std::pair<std::string, std::string>> pending_events;
  // Counts the pages the main frame has shown: an answer goes only to the page that asked.
  std::uint64_t page = 0;
  int loads_started = 0;
  bool closing = false;
  // The name the page gave the next print (the note's title), used once by the print dialog.
  std::string print_title;
  // The page's policy; a window driven by automation may also reach a loopback model host.
  std::string content_security_policy;
  int restart_fd = -1;  // this process was started by restart(): tell the old one once the window is up
  bool restart_failed = false;  // a new process may have taken the id over before it failed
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

void call_emit(const std::string& name, const std::string& payload);

// Delivers an event to the page, or keeps it until the page listens: events of start-up (and of
// a page load) would otherwise reach a page that has no handler yet.
void deliver_event(const std::string& name, const std::string& payload) {
  if (!g_shell || !g_shell->view) return;
  if (!g_shell->page_listening) {
    if (g_shell->pending_events.size() >= kMaxPendingEvents) {
      std::fprintf(stderr, "[events] the page is not listening yet: dropped %s\n",
                   g_shell->pending_events.front().first.c_str());
      g_shell->pending_events.pop_front();
    }
    g_shell->pending_events.emplace_back(name, payload);
    return;
  }
  call_emit(name, payload);
}

// The page's shell module listens: what waited goes out, in order.
void page_listens() {
  g_shell->page_listening = true;
  auto pending = std::move(g_shell->pending_events);
  g_shell->pending_events.clear();
  for (const auto& [name, payload] : pending) call_emit(name, payload);
}

// The name and payload travel as arguments, never as script text (GVariant strings: valid UTF-8
// without NUL, which compact JSON never holds).
void call_emit(const std::string& name, const std::string& payload) {
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&args, "{sv}", "name", g_variant_new_string(sanitize_utf8(name).c_str()));
  g_variant_builder_add(&args, "{sv}", "payload", g_variant_new_string(sanitize_utf8(payload).c_str()));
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

// Starts the executable again and waits until the new process has its window: it takes over the
// application id (this one allows that) and says so on a pipe. Only then does this process end; a
// new process that fails, ends or hangs first leaves this one running and the call answered.
Status GtkAppHandle::restart() {
  if (shell_.exe.empty()) return fail("couldn't restart: the program's own path is unknown");
  std::fflush(nullptr);
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return fail(std::string("couldn't restart: ") + std::strerror(errno));
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e)
    if (!std::string_view(*e).starts_with(std::string(kRestartFdVariable) + "=")) env_text.emplace_back(*e);
  env_text.push_back(std::string(kRestartFdVariable) + "=" + std::to_string(fds[1]));
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  char* argv[] = {shell_.exe.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The same descriptor again: the child keeps it open across exec.
  posix_spawn_file_actions_adddup2(&actions, fds[1], fds[1]);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, shell_.exe.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (spawned != 0) {
    close(fds[0]);
    return fail("couldn't restart: " + shell_.exe + ": " + std::strerror(spawned));
  }

  pollfd wait{fds[0], POLLIN, 0};
  int ready = -1;
  do ready = poll(&wait, 1, kRestartWaitMs);
  while (ready < 0 && errno == EINTR);
  char byte = 0;
  const bool started = ready > 0 && read(fds[0], &byte, 1) == 1 && byte == 'r';
  close(fds[0]);
  if (started) {
    process::end_all_children();
    std::fflush(nullptr);
    _exit(0);
  }
  shell_.restart_failed = true;
  int status = 0;
  if (ready == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return fail("couldn't restart: the new process did not start within " + std::to_string(kRestartWaitMs / 1000) + " s");
  }
  waitpid(pid, &status, 0);
  if (WIFEXITED(status))
    return fail("couldn't restart: the new process ended before it started (exit status " +
                std::to_string(WEXITSTATUS(status)) + ")");
  return fail("couldn't restart: the new process ended before it started");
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
  const std::string mime = found ? std::string(config::asset_mime(key)) : "text/plain";
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", g_shell->content_security_policy.c_str());
  // Scripts see only these headers: without the type, WebAssembly's streaming compile refuses the
  // runtime and it is fetched a second time.
  soup_message_headers_append(headers, "Content-Type", mime.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(gbytes);
}

// ---- Command bridge -----------------------------------------------------------------------------
//
// The page's bridge (frame_key_script) sends each call with an id and waits under it. Answers go
// back as arguments of a function call into the page, like events, on the main thread. The shell
// keeps no JavaScript value, context or message reply past the signal that brought the call: the
// web view reads replies in a context it drops after some idle seconds and makes anew, and a reply
// value built on a context it has dropped corrupts its heap.

// Who waits for an answer: the page (by the number of its load) and its id for the call.
struct Caller {
  std::uint64_t page;
  std::string id;
};

// A GVariant string that takes `text` over without copying or checking it again: it must be valid
// UTF-8 without NUL (what answer_text gives).
GVariant* text_variant(std::string text) {
  auto* owned = new std::string(std::move(text));
  GBytes* bytes = g_bytes_new_with_free_func(owned->c_str(), owned->size() + 1,  // with its NUL
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GVariant* variant = g_variant_new_from_bytes(G_VARIANT_TYPE_STRING, bytes, TRUE);
  g_bytes_unref(bytes);
  return variant;
}

// Hands an answer to the page that asked. A page that has been replaced since (a reload) is not
// asked any more; its answers are dropped here. Main thread only.
void deliver_answer(const Caller& caller, Reply result) {
  if (!g_shell || !g_shell->view || caller.page != g_shell->page) return;
  AnswerText answer = answer_text(std::move(result));
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&args, "{sv}", "id", g_variant_new_string(caller.id.c_str()));
  // Numbers, strings and dictionaries are what the web view passes on (no booleans).
  g_variant_builder_add(&args, "{sv}", "ok", g_variant_new_int32(answer.ok ? 1 : 0));
  g_variant_builder_add(&args, "{sv}", "text", text_variant(std::move(answer.text)));
  static const char* body = "if (typeof window.__brimnoteAnswer === 'function') window.__brimnoteAnswer(id, ok, text);";
  webkit_web_view_call_async_javascript_function(g_shell->view, body, -1, g_variant_builder_end(&args), nullptr,
                                                 nullptr, nullptr, nullptr, nullptr);
}

// Answers through the message's own reply, while the signal that brought it runs: the message's
// value lives in the context the web view reads replies in right now, so the envelope is built
// there. Only for calls the page's bridge did not send (other frames) or that cannot be read.
void answer_now(JSCValue* message, WebKitScriptMessageReply* reply, const Reply& result) {
  JSCContext* js = jsc_value_get_context(message);
  const std::string text = sanitize_utf8(result ? *result : result.error());
  GBytes* bytes = g_bytes_new_static(text.data(), text.size());
  JSCValue* content = jsc_value_new_string_from_bytes(js, bytes);
  g_bytes_unref(bytes);
  JSCValue* ok = jsc_value_new_boolean(js, result.has_value());
  JSCValue* envelope = jsc_value_new_object(js, nullptr, nullptr);
  jsc_value_object_set_property(envelope, "ok", ok);
  jsc_value_object_set_property(envelope, result ? "value" : "error", content);
  webkit_script_message_reply_return_value(reply, envelope);
  g_object_unref(envelope);
  g_object_unref(ok);
  g_object_unref(content);
}

Reply run_shell_operation(std::string_view op, const json::Node& args) {
  if (!config::access_allows("main", true, op)) return fail(std::string(op) + " not allowed");
  if (op == "plugin:event|listen") {
    page_listens();
    return "null";
  }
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

// The page names its next print before it prints: a title it has just set reaches the window only
// some time later, after the print dialog may already have asked for it.
constexpr std::string_view kPrintTitle = "shell:print_title";

Reply keep_print_title(const json::Node& args) {
  for (const auto& [k, v] : args.members)
    if (k == "title" && v.is_string()) {
      g_shell->print_title = v.str;
      return "null";
    }
  return fail("print_title needs a title");
}

// Answers exactly once, from any thread: the answer waits for the main thread behind what is
// already queued there (events and answers keep their order).
Responder responder_for(Caller caller) {
  return [caller = std::move(caller)](Reply result) {
    on_main([caller, result = std::move(result)]() mutable { deliver_answer(caller, std::move(result)); });
  };
}

// Starts the call; its answer goes through `respond`. Nothing is left to do here once the call is
// handed on.
void start_call(BridgeCall call, const Responder& respond) {
  const std::string& cmd = call.cmd;
  if (cmd == kPrintTitle) {
    respond(keep_print_title(*call.args.object));
    return;
  }
  if (cmd == "plugin:updater|check" || cmd == "plugin:updater|download_and_install") {
    // Network and disk work: off the GTK thread, answered later like a task command.
    auto& updater = update::program_updater(g_shell->context);
    cmd == "plugin:updater|check" ? updater.check(respond) : updater.download_and_install(respond);
    return;
  }
  if (cmd.starts_with("plugin:")) {
    respond(run_shell_operation(cmd, *call.args.object));
    return;
  }
  g_shell->core.call(cmd, std::move(call.args), respond);
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
  // Nothing may throw across this C callback; a call that fails here is still answered once.
  Result<BridgeCall> call = fail("the call could not be read");
  try {
    char* text = jsc_value_to_json(message, 0);
    call = decode_call(text ? text : "");
    g_free(text);
  } catch (const std::exception& e) {
    call = fail(std::string("call failed: ") + e.what());
  } catch (...) {
    call = fail("call failed");
  }
  // Only the app's own page in the main frame may call: the main frame never leaves the app
  // origin, and only its bridge carries the frame key. Subframes (a sandboxed or srcdoc frame)
  // get nothing but this refusal.
  if (!is_app_uri(webkit_web_view_get_uri(g_shell->view)) || (call && call->frame != g_shell->frame_key)) {
    answer_now(message, reply, fail("calls are only accepted from the app's own page"));
    return TRUE;
  }
  if (!call || call->id.empty()) {
    answer_now(message, reply, call ? fail("the call has no id") : fail(call.error()));
    return TRUE;
  }
  // The page's bridge waits for the answer under the call's id; the reply itself says nothing.
  Responder respond = responder_for(Caller{g_shell->page, call->id});
  try {
    start_call(std::move(*call), respond);
  } catch (const std::exception& e) {
    // Thrown before the call was queued anywhere (a thread that could not start). Should it have
    // been queued after all, its page takes the first of the two answers.
    respond(fail(std::string("call failed: ") + e.what()));
  } catch (...) {
    respond(fail("call failed"));
  }
  return TRUE;
}

// Given to the top frame of the app's pages only: its bridge adds the frame key and an id to every
// call, and waits for the answer under that id. The ids are unique to the page, so an answer meant
// for an earlier page never settles a call of this one.
std::string frame_key_script(const std::string& key) {
  return "(() => {\n"
         "  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.brimnote;\n"
         "  if (!handler) return;\n"
         "  const post = handler.postMessage.bind(handler);\n"
         "  const frame = '" + key + "';\n"
         "  const page = Array.from(crypto.getRandomValues(new Uint32Array(4)), (n) => n.toString(36)).join('');\n"
         "  const waiting = new Map();\n"
         "  let count = 0;\n"
         "  const settle = (id, envelope) => {\n"
         "    const resolve = waiting.get(id);\n"
         "    if (!resolve) return;\n"
         "    waiting.delete(id);\n"
         "    resolve(envelope);\n"
         "  };\n"
         "  Object.defineProperty(window, '__brimnoteAnswer', {\n"
         "    value: (id, ok, text) => {\n"
         "      if (ok) return settle(id, { ok: true, value: text });\n"
         "      let error = text;\n"
         "      try { error = JSON.parse(text); } catch (e) {}\n"
         "      settle(id, { ok: false, error });\n"
         "    },\n"
         "  });\n"
         "  Object.defineProperty(handler, 'postMessage', {\n"
         "    value: (message) => new Promise((resolve, reject) => {\n"
         "      const id = page + '-' + (++count).toString(36);\n"
         "      waiting.set(id, resolve);\n"
         "      // The reply says something only when the shell refused the call at once.\n"
         "      post({ cmd: message && message.cmd, args: message && message.args, frame, id }).then(\n"
         "        (now) => { if (now !== undefined) settle(id, now); },\n"
         "        (error) => { if (waiting.delete(id)) reject(error); });\n"
         "    }),\n"
         "  });\n"
         "  // Held by the window: a collected handler object would come back without the key.\n"
         "  Object.defineProperty(window, Symbol('brimnote bridge'), { value: handler });\n"
         "})();\n";
}

std::string random_key() {
  unsigned char bytes[16];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) std::abort();  // no randomness: the bridge could not tell frames apart
    got += static_cast<std::size_t>(n);
  }
  static const char* hex = "0123456789abcdef";
  std::string key;
  for (unsigned char b : bytes) {
    key += hex[b >> 4];
    key += hex[b & 15];
  }
  return key;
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
  // Not about:blank or about:srcdoc either: the main frame shows only the app. (The policy cannot
  // tell frames apart, so a subframe keeps its first empty document; the app uses none.)
  if (is_app_uri(uri)) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// A new page load (a reload, or any load after the first) starts a page that knows nothing of
// what the old one started: a capture is ended, so the microphone stops, and events wait until the
// new page listens. Once the new page has replaced the old one, answers to the old page's calls
// are dropped.
void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_COMMITTED) ++g_shell->page;
  if (event != WEBKIT_LOAD_STARTED || !is_app_uri(webkit_web_view_get_uri(view))) return;
  g_shell->page_listening = false;
  if (++g_shell->loads_started > 1) g_shell->core.page_replaced();
}

// ---- Context menu -------------------------------------------------------------------------------

bool editing_action(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
      return true;
    default:
      return false;
  }
}

// Only editing items stay: Reload, Back, Inspect and the like would act on the app itself.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  bool last_kept_is_separator = true;  // no separator first
  for (GList* i = items; i; i = i->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(i->data);
    const bool separator = webkit_context_menu_item_is_separator(item);
    const bool keep = separator ? !last_kept_is_separator : editing_action(webkit_context_menu_item_get_stock_action(item));
    if (keep) last_kept_is_separator = separator;
    else webkit_context_menu_remove(menu, item);
  }
  g_list_free(items);
  const guint n = webkit_context_menu_get_n_items(menu);
  if (n > 0) {
    WebKitContextMenuItem* last = webkit_context_menu_get_item_at_position(menu, n - 1);
    if (webkit_context_menu_item_is_separator(last)) webkit_context_menu_remove(menu, last);
  }
  return webkit_context_menu_get_n_items(menu) == 0;  // nothing left: no menu at all
}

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

// ---- Window icon -------------------------------------------------------------------------------

// The window's icon is the brand mark the page shows, rendered at the sizes a window manager asks
// for. Without the mark (a build without the UI) the window keeps the theme's default.
void set_window_icon(GtkWindow* window, const bn::config::AppContext& context) {
  if (!context.assets) return;
  const std::optional<std::string> svg = bn::config::asset_get(*context.assets, context.icon_asset);
  if (!svg) return;
  GList* icons = nullptr;
  for (int n : {32, 64, 128, 256}) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("svg", nullptr);
    if (!loader) break;
    gdk_pixbuf_loader_set_size(loader, n, n);
    const bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(svg->data()), svg->size(), nullptr) &&
                    gdk_pixbuf_loader_close(loader, nullptr);
    GdkPixbuf* image = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    if (image) icons = g_list_append(icons, g_object_ref(image));
    if (!ok) gdk_pixbuf_loader_close(loader, nullptr);
    g_object_unref(loader);
  }
  if (!icons) {
    std::fprintf(stderr, "[window] the brand mark did not render; the window keeps the default icon\n");
    return;
  }
  gtk_window_set_icon_list(window, icons);
  g_list_free_full(icons, g_object_unref);
}

// ---- Printing -----------------------------------------------------------------------------------

// The file a print to PDF offers is named after the note's title, as the page names the print (or
// as its title reads). Separators and control characters would make another path or an unreadable
// name, so they become spaces; a name too long for most file systems is cut at a character boundary.
std::string print_file_base_name(const char* title) {
  std::string name;
  for (const char* p = title ? title : ""; *p; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    name.push_back(c < 0x20 || c == 0x7F || c == '/' || c == '\\' ? ' ' : static_cast<char>(c));
  }
  const std::size_t first = name.find_first_not_of(" .");
  name = first == std::string::npos ? "" : name.substr(first, name.find_last_not_of(' ') - first + 1);
  if (name.size() > 200) {
    std::size_t cut = 200;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
  }
  return name.empty() ? "Note" : name;
}

// The folder a print to a file offers: the user's documents folder, else the home folder (the print
// dialog's own default would be the folder the program was started in).
std::string print_output_dir() {
  const char* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
  if (documents && g_file_test(documents, G_FILE_TEST_IS_DIR)) return documents;
  return g_get_home_dir();
}

// `base` when no "base.pdf" is in `dir` yet, else "base (2)", "base (3)", ...: printing a note
// again, or another note of the same title, does not overwrite an earlier PDF unasked.
std::string unused_print_base_name(const std::string& dir, const std::string& base) {
  std::string name = base;
  for (int n = 2; n < 1000; ++n) {
    char* path = g_build_filename(dir.c_str(), (name + ".pdf").c_str(), nullptr);
    const bool taken = g_file_test(path, G_FILE_TEST_EXISTS);
    g_free(path);
    if (!taken) break;
    name = base + " (" + std::to_string(n) + ")";
  }
  return name;
}

// The name of the file printer when it is the only printer there is (no printer of a print system
// is set up), else "": the dialog then starts on the user's default printer.
std::string sole_file_printer() {
  struct Found {
    std::string file;
    bool other = false;
  } found;
  gtk_enumerate_printers(
      +[](GtkPrinter* printer, gpointer data) -> gboolean {
        auto* f = static_cast<Found*>(data);
        if (gtk_printer_is_virtual(printer) && gtk_printer_accepts_pdf(printer) && f->file.empty())
          f->file = gtk_printer_get_name(printer);
        else if (!gtk_printer_is_virtual(printer))
          f->other = true;
        return FALSE;
      },
      &found, nullptr, TRUE);
  return found.other ? "" : found.file;
}

// The print dialog offers the note's title (as the page named the print, else the page's title) as
// the PDF's name, in the documents folder, without overwriting a file there; where no real printer
// is set up it starts on the file printer, so "Save as PDF…" needs no choice before Print.
gboolean on_print(WebKitWebView* view, WebKitPrintOperation* operation, gpointer) {
  const std::string title = std::exchange(g_shell->print_title, {});
  GtkPrintSettings* settings = gtk_print_settings_new();
  const std::string dir = print_output_dir();
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_DIR, dir.c_str());
  gtk_print_settings_set(
      settings, GTK_PRINT_SETTINGS_OUTPUT_BASENAME,
      unused_print_base_name(dir, print_file_base_name(title.empty() ? webkit_web_view_get_title(view) : title.c_str()))
          .c_str());
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
  const std::string file_printer = sole_file_printer();
  if (!file_printer.empty()) gtk_print_settings_set_printer(settings, file_printer.c_str());
  webkit_print_operation_set_print_settings(operation, settings);
  g_object_unref(settings);
  return FALSE;  // the web view's own print dialog runs with these settings
}

// ---- Tooltips -----------------------------------------------------------------------------------

// The web view reads a tooltip (an element's title) only when the pointer moves, so a control whose
// text changes under a resting pointer (Start turning into Stop) would go on showing its old tooltip.
// The page says when the title of a hovered element changed; the pointer's place is then handed to
// the view again as a motion, and the view reads the tooltip anew. Nothing happens while a button is
// held (a drag) or when the pointer is outside the view.
void replay_pointer_motion(WebKitWebView* view) {
  GtkWidget* widget = GTK_WIDGET(view);
  GdkWindow* window = gtk_widget_get_window(widget);
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(widget));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!window || !pointer) return;
  double x = 0, y = 0;
  GdkModifierType state{};
  gdk_window_get_device_position_double(window, pointer, &x, &y, &state);
  const int held = GDK_BUTTON1_MASK | GDK_BUTTON2_MASK | GDK_BUTTON3_MASK | GDK_BUTTON4_MASK | GDK_BUTTON5_MASK;
  if (x < 0 || y < 0 || x >= gdk_window_get_width(window) || y >= gdk_window_get_height(window) || (state & held)) return;
  double root_x = 0, root_y = 0;
  gdk_device_get_position_double(pointer, nullptr, &root_x, &root_y);
  GdkEvent* event = gdk_event_new(GDK_MOTION_NOTIFY);
  event->motion.window = GDK_WINDOW(g_object_ref(window));
  event->motion.send_event = TRUE;
  event->motion.time = GDK_CURRENT_TIME;
  event->motion.x = x;
  event->motion.y = y;
  event->motion.x_root = root_x;
  event->motion.y_root = root_y;
  event->motion.state = state;
  gdk_event_set_device(event, pointer);
  gtk_widget_event(widget, event);
  gdk_event_free(event);
}

void watch_hovered_titles(WebKitUserContentManager* content) {
  webkit_user_content_manager_register_script_message_handler(content, "brimnoteHover");
  g_signal_connect(content, "script-message-received::brimnoteHover",
                   G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
                     if (g_shell && g_shell->view) replay_pointer_motion(g_shell->view);
                   }),
                   nullptr);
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
  process::end_all_children();  // a capture's speech-to-text run ends with the window
  std::fflush(nullptr);
  _exit(0);
}

// ---- Closing ------------------------------------------------------------------------------------

void before_close_done(GObject* view, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value) g_object_unref(value);
  if (error) {
    std::fprintf(stderr, "[close] the page could not save before closing: %s\n", error->message);
    g_error_free(error);
  }
  quit();
}

// Closing asks the page to save its pending edits first and waits for that, but not for ever.
void begin_close() {
  if (g_shell->closing) return;
  g_shell->closing = true;
  if (!is_app_uri(webkit_web_view_get_uri(g_shell->view))) quit();
  g_timeout_add(kCloseWaitMs, [](gpointer) -> gboolean { quit(); }, nullptr);
  static const char* body = "const save = window.__brimnoteBeforeClose; return typeof save === 'function' ? save() : null;";
  webkit_web_view_call_async_javascript_function(g_shell->view, body, -1, nullptr, nullptr, nullptr, nullptr,
                                                 before_close_done, nullptr);
}

// ---- Application --------------------------------------------------------------------------------

void tell_old_process_started() {
  if (g_shell->restart_fd < 0) return;
  const char byte = 'r';
  ssize_t n;
  do n = write(g_shell->restart_fd, &byte, 1);
  while (n < 0 && errno == EINTR);
  close(g_shell->restart_fd);
  g_shell->restart_fd = -1;
}

void create_window(GtkApplication* application);

// The first start builds the window; a later start of the program lands here too and only brings
// the window to the front.
void on_activate(GApplication* application, gpointer) {
  if (g_shell->window) {
    gtk_window_present(GTK_WINDOW(g_shell->window));
    return;
  }
  create_window(GTK_APPLICATION(application));
  tell_old_process_started();
}

// Another process took the application id over: this window closes the usual way rather than run
// on as a second copy. After a failed restart it stays: the new process is gone, and this window
// is all the user has.
gboolean on_name_lost(GApplication*, gpointer) {
  if (g_shell->window && !g_shell->restart_failed) begin_close();
  return TRUE;
}

}  // namespace

namespace {

void create_window(GtkApplication* application) {
  Shell* shell = g_shell;
  const config::AppContext& context = shell->context;
  const ShellOptions& options = shell->options;
  shell->handle = std::make_unique<GtkAppHandle>(*shell);
  shell->hotkeys = std::make_unique<X11Hotkeys>([shell](bool pressed) { shell->core.hotkey(pressed); });
  // The core starts its work (reading the notes) while the web view starts.
  shell->core.attach(*shell->handle);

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
  // Without a GPU every frame of an animation is composited by the CPU: draw without compositing,
  // and tell the page, whose animations then change their frames less often.
  const bool software_gl = gl_renders_in_software();
  style_select_popups();
  if (software_gl) {
    WebKitUserScript* mark = webkit_user_script_new(
        "document.documentElement.classList.add('software-rendering');", WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, mark);
    webkit_user_script_unref(mark);
  }
  g_signal_connect(content, "script-message-with-reply-received::brimnote", G_CALLBACK(on_script_message), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kBridge, nullptr);
  shell->frame_key = random_key();
  const std::string app_pages = std::string(kOrigin) + "/*";
  const char* allow[] = {app_pages.c_str(), nullptr};
  WebKitUserScript* key_script =
      webkit_user_script_new(frame_key_script(shell->frame_key).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, key_script);
  webkit_user_script_unref(key_script);

  const config::WindowConfig& wc = context.windows.front();
  shell->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shell->web_context,
                                             "user-content-manager", content, "is-controlled-by-automation",
                                             options.automation ? TRUE : FALSE, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(shell->view);
  webkit_settings_set_enable_developer_extras(settings, wc.devtools ? TRUE : FALSE);
  // Page script reaches the clipboard only within a user action (a click that copies, a paste).
  webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
  if (software_gl) webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // The page's own dark backdrop until its first paint, so the window does not flash light.
  const GdkRGBA backdrop{10 / 255.0, 13 / 255.0, 20 / 255.0, 1.0};
  webkit_web_view_set_background_color(shell->view, &backdrop);
  g_signal_connect(shell->view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(shell->view, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(shell->view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(shell->view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
  g_signal_connect(shell->view, "print", G_CALLBACK(on_print), nullptr);
  watch_hovered_titles(content);
  if (options.automation) print_to_file_under_automation(content);

  shell->window = gtk_application_window_new(application);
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
  set_window_icon(GTK_WINDOW(shell->window), context);
  gtk_container_add(GTK_CONTAINER(shell->window), GTK_WIDGET(shell->view));
  g_signal_connect(shell->window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { quit(); }), nullptr);
  // A window destroyed from outside (a tool or window manager that destroys instead of asking)
  // has lost its frame clock already: GTK's own destroy would unrealize the widgets against it and
  // complain. The widgets stay as they are; the page saves as on any close, then the program ends.
  g_signal_connect(shell->window, "destroy-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                     begin_close();
                     return TRUE;
                   }),
                   nullptr);
  g_signal_connect(shell->window, "delete-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                     begin_close();
                     return TRUE;
                   }),
                   nullptr);
  // window.close() from the page (and a WebDriver session ending) closes the window the same way.
  g_signal_connect(shell->view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer) { begin_close(); }), nullptr);
  std::string start_uri = std::string(kOrigin) + "/" + wc.content;
  // End-to-end tests serve the speech models from a loopback server. Only a window driven by
  // automation is told so; the page also ignores it when not driven.
  const char* model_host = options.automation ? std::getenv("BRIMNOTE_MODEL_HOST") : nullptr;
  shell->content_security_policy = context.content_security_policy;
  if (model_host && *model_host) {
    const std::string host = model_host;
    if (host.starts_with("http://127.0.0.1:") || host.starts_with("http://localhost:")) {
      const std::string at = "connect-src 'self'";
      const auto pos = shell->content_security_policy.find(at);
      if (pos != std::string::npos) shell->content_security_policy.insert(pos + at.size(), " " + host);
    }
    gchar* escaped = g_uri_escape_string(model_host, nullptr, FALSE);
    start_uri += std::string("?modelHost=") + escaped;
    g_free(escaped);
  }
  webkit_web_view_load_uri(shell->view, start_uri.c_str());
  gtk_widget_show_all(shell->window);

  shell->core.window_shown();
}

// A process started by restart() knows the pipe to the old one; the variable goes no further.
int take_restart_fd() {
  const char* text = std::getenv(kRestartFdVariable);
  if (!text) return -1;
  char* end = nullptr;
  const long fd = std::strtol(text, &end, 10);
  g_unsetenv(kRestartFdVariable);
  if (end == text || *end != '\0' || fd < 3 || fcntl(static_cast<int>(fd), F_GETFD) < 0) return -1;
  fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
  return static_cast<int>(fd);
}

}  // namespace

void run_app(const config::AppContext& context, CoreHandle& core, ShellOptions options) {
  auto* shell = new Shell(context, core, options, exe_path());
  g_shell = shell;
  shell->restart_fd = take_restart_fd();
  // One copy per user: a second start hands over to the first (which shows its window) and ends.
  // A restart takes the id over from the old process, which allows exactly that.
  auto flags = static_cast<GApplicationFlags>(G_APPLICATION_DEFAULT_FLAGS | G_APPLICATION_ALLOW_REPLACEMENT |
                                              (shell->restart_fd >= 0 ? G_APPLICATION_REPLACE : 0));
  shell->application = gtk_application_new(context.identifier.c_str(), flags);
  g_signal_connect(shell->application, "activate", G_CALLBACK(on_activate), nullptr);
  g_signal_connect(shell->application, "name-lost", G_CALLBACK(on_name_lost), nullptr);
  // No command line for GApplication to read: the program takes none.
  const int status = g_application_run(G_APPLICATION(shell->application), 0, nullptr);
  process::end_all_children();
  std::fflush(nullptr);
  _exit(status);
}

}  // namespace bn::shell
