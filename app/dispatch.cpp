/*
 * Turns a command name and its arguments into one reply. A static table gives each name the lane
 * it runs on and a small handler, which decodes its arguments through Ctx and calls the notebook,
 * capture, service or restart code. Dispatcher::dispatch looks the name up, then runs the command
 * on the calling thread or queues a job on one of four worker pools. Both ways end in run_command,
 * which turns exceptions into error replies and calls the responder. Handlers share the app handle
 * and the capture state by reference, so both must outlive the dispatcher.
 */
#include "app/dispatch.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <limits>
#include <unordered_map>
#include <vector>

#include "app/restart.h"
#include "capture/capture_commands.h"
#include "notebook/notebook_commands.h"
#include "notebook/settings.h"
#include "platform/token_vault.h"
#include "service/extraction.h"
#include "service/service_commands.h"

namespace bn {
namespace {

// Thrown by the argument decoders below and caught by the dispatcher; never leaves this file.
struct ArgError {
  // Sent to the page unchanged as the error reply, so it must already name the command and the
  // key.
  std::string text;
};

// What a handler may use during one call. It holds only a view and references, so neither it nor a
// reference got from text() may be kept after the call has been answered.
struct Ctx {
  std::string_view command;
  const CallArgs& args;
  AppHandle& app;
  CaptureState& state;

  // Since this never returns, the decoders can use a node or a result straight after checking it.
  [[noreturn]] void bad(std::string_view key, const std::string& reason) const {
    throw ArgError{"invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + reason};
  }

  // The member under `key` (the last one when the page sent it twice), or null when absent.
  const json::Node* find(std::string_view key) const {
    // An empty args.object stands for a bytes payload. Every decoder that reaches find() refuses
    // it here, even the one for an optional text.
    if (!args.object) bad(key, "command " + std::string(command) + " expected a value for key " + std::string(key) +
                                   " but the IPC call used a bytes payload");
    const json::Node* found = nullptr;
    // JSON that is not an object counts as having no members, so a required key is then reported
    // as missing.
    if (args.object->is_object())
      for (const auto& [name, value] : args.object->members)
        if (name == key) found = &value;
    return found;
  }

  const json::Node& need(std::string_view key) const {
    const auto* node = find(key);
    if (!node) bad(key, "command " + std::string(command) + " missing required key " + std::string(key));
    return *node;
  }

  // A reference into the arguments: a document sent as text (a note's blocks) is not copied.
  const std::string& text(std::string_view key) const {
    // A key sent as null is present, so it fails the string check below and not the missing-key
    // check in need().
    const auto& node = need(key);
    if (!node.is_string()) bad(key, json::invalid_type(node, "a string").message);
    return node.str;
  }

  std::optional<std::string> optional_text(std::string_view key) const {
    const auto* node = find(key);
    // Absent and null mean the same here, but another type is still an error: a space of 5 is
    // refused.
    if (!node || node->is_null()) return std::nullopt;
    if (!node->is_string()) bad(key, json::invalid_type(*node, "a string").message);
    return node->str;
  }

  std::vector<std::string> texts(std::string_view key) const {
    auto list = json::read_strings(need(key));
    if (!list) bad(key, list.error().message);
    return *list;
  }

  // Checks only that the key is present, and null counts as present. The shape of the value is
  // left to the command.
  json::Value any(std::string_view key) const { return json::to_value(need(key)); }

  std::int64_t integer(std::string_view key) const {
    const auto& node = need(key);
    // An integer above the signed 64-bit maximum is refused here with its full value in the
    // message: 18446744073709551615 is larger than 9223372036854775807, so it cannot be returned
    // as an i64.
    if (node.type == json::Node::Type::UInt && node.u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      bad(key, "invalid value: integer `" + std::to_string(node.u) + "`, expected i64");
    auto value = json::read_i64(node);
    if (!value) bad(key, value.error().message);
    return *value;
  }

  // A count that may be left out (absent or null); a bytes payload has none.
  std::optional<std::size_t> optional_count(std::string_view key) const {
    // Must come before find(), which throws on a bytes payload.
    if (!args.object) return std::nullopt;
    const auto* node = find(key);
    if (!node || node->is_null()) return std::nullopt;
    // Capped at what size_t can hold, so where size_t is narrower than 64 bits a huge count stays
    // huge and does not wrap to a small one.
    if (node->type == json::Node::Type::UInt) return static_cast<std::size_t>(std::min<std::uint64_t>(node->u, std::numeric_limits<std::size_t>::max()));
    // Reached by values that are not stored as UInt. The text "2" and the fraction 2.5 fail in
    // read_i64, while -1 passes it and is refused by the sign check.
    auto value = json::read_i64(*node);
    if (!value) bad(key, value.error().message);
    if (*value < 0) bad(key, "invalid value: integer `" + std::to_string(*value) + "`, expected a count of 0 or more");
    return static_cast<std::size_t>(*value);
  }

  service::Extraction extraction(std::string_view key) const {
    auto value = service::read_extraction(need(key));
    if (!value) bad(key, value.error().message);
    return *value;
  }
};

using Handler = Reply (*)(const Ctx&);

// The handler is a plain function pointer, so a table entry cannot capture anything and gets all
// it needs through Ctx.
struct Command {
  Runs runs;
  Handler handler;
};

// Built once on first use, which C++ makes thread-safe for a local static, and not changed
// afterwards. That is why queued jobs may hold references to its entries and views of its keys.
const std::unordered_map<std::string_view, Command>& table() {
  using namespace notebook;
  static const std::unordered_map<std::string_view, Command> commands = {
      // Notebook, settings and process (main thread; the two whole-notebook reads on a serial
      // worker, so the window keeps painting while thousands of files are read).
      {"list_notes", {Runs::Reads, [](const Ctx& c) { return notebook::list_notes(c.optional_count("first")); }}},
      {"load_note", {Runs::Main, [](const Ctx& c) { return load_note(c.text("id")); }}},
      {"save_note", {Runs::Main, [](const Ctx& c) {
         // Decoded in separate statements because C++ does not fix the order in which the
         // arguments of a call are evaluated. With id and title both missing, the error must name
         // id each time. The last argument can be decoded inside the call, as the others are done
         // by then. The handlers below with several arguments follow the same pattern.
         auto id = c.text("id");
         auto title = c.text("title");
         return save_note(id, title, c.text("blocks"));
       }}},
      {"rename_note", {Runs::Main, [](const Ctx& c) {
         auto id = c.text("id");
         return rename_note(id, c.text("title"));
       }}},
      {"delete_note", {Runs::Main, [](const Ctx& c) { return delete_note(c.text("id")); }}},
      {"restore_note", {Runs::Main, [](const Ctx& c) { return restore_note(c.text("id")); }}},
      {"set_note_space", {Runs::Main, [](const Ctx& c) {
         auto id = c.text("id");
         // An absent or null space reaches set_note_space as nullopt.
         return set_note_space(id, c.optional_text("space"));
       }}},
      {"save_note_entities", {Runs::Main, [](const Ctx& c) {
         auto id = c.text("id");
         return save_note_entities(id, c.texts("entities"));
       }}},
      {"search_notes", {Runs::Reads, [](const Ctx& c) { return search_notes(c.text("query")); }}},
      {"list_spaces", {Runs::Main, [](const Ctx&) { return list_spaces(); }}},
      {"create_space", {Runs::Main, [](const Ctx& c) { return create_space(c.text("name")); }}},
      {"delete_space", {Runs::Main, [](const Ctx& c) { return delete_space(c.text("id")); }}},
      {"load_thread", {Runs::Main, [](const Ctx& c) { return load_thread(c.text("noteId")); }}},
      {"save_thread", {Runs::Main, [](const Ctx& c) {
         auto note_id = c.text("noteId");
         return save_thread(note_id, c.any("messages"));
       }}},
      {"get_hotkey", {Runs::Main, [](const Ctx&) { return get_hotkey(); }}},
      {"set_hotkey", {Runs::Main, [](const Ctx& c) { return set_hotkey(c.app, c.text("shortcut")); }}},
      {"restart_app", {Runs::Main, [](const Ctx& c) { return restart_app(c.app); }}},
      // Capture (serial worker of its own, in call order).
      {"start_capture", {Runs::Capture, [](const Ctx& c) { return capture::start_capture(c.app, c.state); }}},
      {"stop_capture", {Runs::Capture, [](const Ctx& c) { return capture::stop_capture(c.app, c.state); }}},
      // Accounts (main thread).
      {"get_auth", {Runs::Main, [](const Ctx&) { return service::get_auth(); }}},
      {"set_active_org", {Runs::Main, [](const Ctx& c) { return service::set_active_org(c.text("orgId")); }}},
      {"switch_account", {Runs::Main, [](const Ctx& c) { return service::switch_account(c.text("email")); }}},
      {"remove_account", {Runs::Main, [](const Ctx& c) { return service::remove_account(c.text("email")); }}},
      {"logout", {Runs::Main, [](const Ctx&) { return service::logout(); }}},
      // Sign-in and session (a pool of their own, answered in completion order).
      {"brimnote_send_code", {Runs::SignIn, [](const Ctx& c) { return service::brimnote_send_code(c.text("email")); }}},
      {"brimnote_verify", {Runs::SignIn, [](const Ctx& c) {
         auto email = c.text("email");
         return service::brimnote_verify(email, c.text("code"));
       }}},
      {"refresh_session", {Runs::SignIn, [](const Ctx&) { return service::refresh_session(); }}},
      {"unlock_keyring", {Runs::SignIn, [](const Ctx&) { return service::unlock_keyring(); }}},
      // Service commands (task pool, answered in completion order).
      {"fuse_notes", {Runs::Task, [](const Ctx& c) {
         auto scratch = c.text("scratch");
         return service::fuse_notes(scratch, c.text("transcript"));
       }}},
      {"extract_entities", {Runs::Task, [](const Ctx& c) {
         auto scratch = c.text("scratch");
         auto transcript = c.text("transcript");
         return service::extract_entities(scratch, transcript, c.text("notes"));
       }}},
      {"ask_notes", {Runs::Task, [](const Ctx& c) { return service::ask_notes(c.text("query")); }}},
      {"assistant_turn", {Runs::Task, [](const Ctx& c) {
         auto messages = c.any("messages");
         auto note = c.text("note");
         return service::assistant_turn(messages, note, c.text("entities"));
       }}},
      {"send_to_qv", {Runs::Task, [](const Ctx& c) { return service::send_to_qv(c.extraction("entities")); }}},
      {"draft_quote", {Runs::Task, [](const Ctx& c) {
         auto contact = c.any("contact");
         auto deal = c.any("dealSignal");
         auto notes = c.text("notes");
         return service::draft_quote(contact, deal, notes, c.text("transcript"));
       }}},
      {"qv_entities", {Runs::Task, [](const Ctx&) { return service::qv_entities(); }}},
      {"list_templates", {Runs::Task, [](const Ctx&) { return service::list_templates(); }}},
      {"create_template", {Runs::Task, [](const Ctx& c) {
         auto name = c.text("name");
         auto description = c.text("description");
         auto category = c.text("category");
         auto body = c.text("body");
         auto visibility = c.text("visibility");
         return service::create_template(name, description, category, body, visibility, c.text("authorName"));
       }}},
      {"use_template", {Runs::Task, [](const Ctx& c) { return service::use_template(c.text("id")); }}},
      {"time_projects", {Runs::Task, [](const Ctx&) { return service::time_projects(); }}},
      {"time_log", {Runs::Task, [](const Ctx& c) {
         auto project = c.text("projectId");
         auto date = c.text("entryDate");
         // A fraction such as 30.5 is refused here, while zero and negative minutes are passed on
         // to time_log.
         auto minutes = c.integer("durationMinutes");
         return service::time_log(project, date, minutes, c.text("description"));
       }}},
      {"timer_start", {Runs::Task, [](const Ctx& c) {
         auto project = c.text("projectId");
         auto date = c.text("entryDate");
         return service::timer_start(project, date, c.text("description"));
       }}},
      {"timer_stop", {Runs::Task, [](const Ctx&) { return service::timer_stop(); }}},
      {"timer_current", {Runs::Task, [](const Ctx&) { return service::timer_current(); }}},
  };
  return commands;
}

// Runs one decoded call and answers it exactly once, whatever the handler does.
void run_command(std::string_view name, const Command& command, const CallArgs& args, AppHandle& app,
                 CaptureState& state, const Responder& respond) {
  Reply reply;
  try {
    reply = command.handler(Ctx{name, args, app, state});
  } catch (const ArgError& e) {
    // ArgError does not derive from std::exception, so without this branch it would fall to the
    // catch-all and lose its text.
    reply = fail(e.text);
  } catch (const std::exception& e) {
    // A string_view need not end in a null character, so its length is passed along with the
    // pointer.
    std::fprintf(stderr, "[dispatch] %.*s failed: %s\n", static_cast<int>(name.size()), name.data(), e.what());
    reply = fail("command " + std::string(name) + " failed: " + e.what());
  } catch (...) {
    reply = fail("command " + std::string(name) + " failed");
  }
  // Kept outside the try block, so that an exception from the responder itself cannot lead to a
  // second answer.
  respond(std::move(reply));
}

}  // namespace

// One thread each for reads_ and capture_ is what keeps their jobs in call order, so raising
// either count would break that promise. A test can pass a small max_task_threads to fill the task
// pool.
Dispatcher::Dispatcher(AppHandle& app, CaptureState& state, unsigned max_task_threads)
    : app_(app), state_(state), tasks_(max_task_threads), signin_(kMaxSignInThreads), reads_(1), capture_(1) {
  // The account commands run here on the calling thread and never wait for the keyring; asking it
  // now means its key is usually at hand by the first call.
  platform::start_token_key_lookup();
}

Dispatcher::~Dispatcher() = default;

std::string Dispatcher::not_found_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }

// Uses the same exact match as dispatch(), but runs nothing.
std::optional<Runs> Dispatcher::runs_of(std::string_view name) {
  const auto& commands = table();
  auto it = commands.find(name);
  if (it == commands.end()) return std::nullopt;
  return it->second.runs;
}

// On false, neither args nor respond has been used, so nothing ran and nothing was answered. True
// only means that the name is known; the answer may still be to come.
bool Dispatcher::dispatch(std::string_view name, CallArgs args, Responder respond) {
  const auto& commands = table();
  auto it = commands.find(name);
  if (it == commands.end()) return false;
  const Command& command = it->second;
  // A queued job can run after the caller's name is gone, so it must use this key instead.
  const std::string_view key = it->first;  // lives as long as the table
  switch (command.runs) {
    case Runs::Main:
      run_command(key, command, args, app_, state_, respond);
      break;
    case Runs::Reads:
    case Runs::Task:
    case Runs::SignIn:
    case Runs::Capture: {
      // The job owns args and respond, because both parameters end when dispatch() returns, and
      // Ctx refers to the job's own args while the handler runs. The job also uses this, so the
      // dispatcher must still exist when it runs.
      auto job = [key, &command, args = std::move(args), respond = std::move(respond), this]() {
        run_command(key, command, args, app_, state_, respond);
      };
      // Capture is what remains after the three tests, so a new Runs value added to the cases
      // above would land on the capture worker unless it gets a test of its own here.
      WorkerPool& pool = command.runs == Runs::Task     ? tasks_
                         : command.runs == Runs::SignIn ? signin_
                         : command.runs == Runs::Reads  ? reads_
                                                        : capture_;
      pool.submit(std::move(job));
      break;
    }
  }
  return true;
}

void Dispatcher::read_notes_ahead() {
  // With a single thread in reads_, a list_notes queued later waits until this job has ended.
  // Nobody waits for an answer, so a failure is only printed.
  reads_.submit([] {
    try {
      notebook::read_notes_ahead();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "[notebook] reading the notes ahead failed: %s\n", e.what());
    }
  });
}

void Dispatcher::end_capture() {
  capture_.submit([this] {
    // Checked when the job runs and not when it is queued, so start and stop calls queued earlier
    // have already had their effect.
    if (!state_.shared->running.load()) return;
    try {
      (void)capture::stop_capture(app_, state_);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "[capture] ending the capture failed: %s\n", e.what());
    }
  });
}

void Dispatcher::wait_idle() {
  // The pools are waited for one after another, so all of them are idle at the end only if nothing
  // is dispatched meanwhile.
  reads_.wait_idle();
  capture_.wait_idle();
  tasks_.wait_idle();
  signin_.wait_idle();
  // Comes last, because a job in the pools may be what starts the key work.
  platform::await_token_key_work();  // a save may have started making the token key
}

}  // namespace bn
