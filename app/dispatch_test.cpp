/*
 * Tests the dispatcher with the real commands, a temporary home directory and an application
 * handle without a window. DispatchTest::call sends one command and returns its answer as text,
 * which most of the tests compare. The lane test builds a second dispatcher, fills its task pool
 * through a server that holds every request, and checks that commands on the other lanes still
 * answer. The ordering test mixes saves with lists and searches and checks the order of the
 * answers and the note counts. Environment variables belong to the whole process, so these tests
 * must not run side by side in one process.
 */
#include "app/dispatch.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/testing/holding_server.h"
#include "service/auth_store.h"

namespace bn {
namespace {

// The application as the dispatcher sees it, without a window.
class TestApp final : public AppHandle {
 public:
  // Events are dropped; the tests look only at the replies.
  void emit(std::string_view, std::string) override {}
  // Success without a real registration lets set_hotkey run without touching the desktop's
  // shortcuts.
  Status register_hotkey(const std::string&) override { return {}; }
  void unregister_all_hotkeys() override {}
  std::optional<std::filesystem::path> resource_dir() override { return std::nullopt; }
  // Fails on purpose, so restart_app gives an answer and the test process keeps running.
  Status restart() override { return fail("no restarts in this test"); }
};

// Gives each test a fresh dispatcher and an empty home directory, with the service base set to a
// loopback port, so a test that needs a service must set its own base.
class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time apart. Tests in one process
    // reuse the path one after another, which works because TearDown removes it.
    home_ = std::filesystem::temp_directory_path() / ("dispatch-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(home_);
    ::setenv("HOME", home_.c_str(), 1);
    ::unsetenv("APPDATA");
    ::setenv("BRIMNOTE_API_BASE", "http://127.0.0.1:9", 1);
  }
  void TearDown() override { std::filesystem::remove_all(home_); }

  // Dispatches and waits for the one answer: "ok <json>" or "err <text>".
  std::string call(std::string_view name, std::optional<std::string> args_json) {
    // Without args_json the object stays empty, which the dispatcher takes as a bytes payload.
    CallArgs args;
    if (args_json) args.object = json::parse(*args_json).value();
    std::promise<std::string> answer;
    int answers = 0;
    // The callback refers to locals of this function and may run on a worker thread, so call()
    // must not return while an answer is still to come.
    const bool known = dispatcher_.dispatch(name, std::move(args), [&](Reply r) {
      ++answers;
      answer.set_value(r ? "ok " + *r : "err " + r.error());
    });
    // An unknown name is never answered, so waiting on the future would block for good.
    if (!known) return "unknown";
    auto text = answer.get_future().get();
    // The future is ready as soon as the answer is set, while the job may still be finishing.
    // Waiting for idle workers lets a second answer show up in the count before it is read.
    dispatcher_.wait_idle();
    EXPECT_EQ(answers, 1);
    return text;
  }

  std::filesystem::path home_;
  TestApp app_;
  CaptureState state_;
  // Declared last because it holds references to app_ and state_: members are destroyed in reverse
  // order, so the dispatcher goes first.
  Dispatcher dispatcher_{app_, state_};
};

// Compares whole error texts, so a change of wording in a decoder shows up here. The cases cover
// missing keys, null, wrong types, and numbers that are fractional, too large or negative. The
// last case is the valid one: a null count means no limit was given, and the empty home directory
// lists no notes.
TEST_F(DispatchTest, ArgumentErrors) {
  struct Case {
    const char* name;
    const char* args;
    const char* answer;
  } cases[] = {
      {"load_note", "{}", "err invalid args `id` for command `load_note`: command load_note missing required key id"},
      {"load_note", R"({"id":null})", "err invalid args `id` for command `load_note`: invalid type: null, expected a string"},
      {"load_note", R"({"id":7})", "err invalid args `id` for command `load_note`: invalid type: integer `7`, expected a string"},
      {"save_note", R"({"title":"t","blocks":"[]"})", "err invalid args `id` for command `save_note`: command save_note missing required key id"},
      {"save_note", R"({"id":"a","blocks":"[]"})", "err invalid args `title` for command `save_note`: command save_note missing required key title"},
      {"set_note_space", R"({"id":"a","space":5})", "err invalid args `space` for command `set_note_space`: invalid type: integer `5`, expected a string"},
      {"save_note_entities", R"({"id":"a","entities":"x"})", "err invalid args `entities` for command `save_note_entities`: invalid type: string \"x\", expected a sequence"},
      {"save_note_entities", R"({"id":"a","entities":["x",1]})", "err invalid args `entities` for command `save_note_entities`: invalid type: integer `1`, expected a string"},
      {"save_thread", R"({"noteId":"a"})", "err invalid args `messages` for command `save_thread`: command save_thread missing required key messages"},
      {"time_log", R"({"projectId":"p","entryDate":"2026-01-01","durationMinutes":30.5,"description":""})", "err invalid args `durationMinutes` for command `time_log`: invalid type: floating point `30.5`, expected i64"},
      {"time_log", R"({"projectId":"p","entryDate":"2026-01-01","durationMinutes":18446744073709551615,"description":""})", "err invalid args `durationMinutes` for command `time_log`: invalid value: integer `18446744073709551615`, expected i64"},
      {"time_log", R"({"projectId":"p","entryDate":"2026-01-01","durationMinutes":"30","description":""})", "err invalid args `durationMinutes` for command `time_log`: invalid type: string \"30\", expected i64"},
      {"set_hotkey", R"({})", "err invalid args `shortcut` for command `set_hotkey`: command set_hotkey missing required key shortcut"},
      {"create_space", R"({"name":["x"]})", "err invalid args `name` for command `create_space`: invalid type: sequence, expected a string"},
      {"ask_notes", R"({"query":{}})", "err invalid args `query` for command `ask_notes`: invalid type: map, expected a string"},
      {"list_notes", R"({"first":"2"})", "err invalid args `first` for command `list_notes`: invalid type: string \"2\", expected i64"},
      {"list_notes", R"({"first":2.5})", "err invalid args `first` for command `list_notes`: invalid type: floating point `2.5`, expected i64"},
      {"list_notes", R"({"first":-1})", "err invalid args `first` for command `list_notes`: invalid value: integer `-1`, expected a count of 0 or more"},
      {"list_notes", R"({"first":null})", "ok []"},
  };
  for (const auto& c : cases) EXPECT_EQ(call(c.name, c.args), c.answer) << c.name << " " << c.args;
}

// The refusal names the key that the handler asked for first, here id.
TEST_F(DispatchTest, BytesPayloadIsRefusedByKey) {
  EXPECT_EQ(call("load_note", std::nullopt),
            "err invalid args `id` for command `load_note`: command load_note expected a value for key id but the IPC "
            "call used a bytes payload");
}

TEST_F(DispatchTest, UnknownNamesAreNotAnswered) {
  // Names must match exactly: a trailing space, another case, an empty name and a mere prefix of a
  // known name are all unknown.
  for (const char* name : {"nope", "list_notes ", "List_notes", "", "plugin:updater|check", "list"})
    EXPECT_EQ(call(name, "{}"), "unknown") << '"' << name << '"';
  EXPECT_EQ(Dispatcher::not_found_text("nope"), "Command nope not found");
}

TEST_F(DispatchTest, ExtraKeysAreIgnoredAndInjectedArgumentsNeverComeFromJson) {
  // The handler of get_hotkey decodes nothing, and the application handle comes from Ctx, so the
  // number sent as app has no effect.
  EXPECT_EQ(call("get_hotkey", R"({"id":1,"app":2})"), "ok \"CmdOrCtrl+Alt+L\"");
}

// Where each command runs, seen from outside: with every service request held and the service
// calls' pool full, the notebook, settings and account commands still answer before dispatch()
// returns, the notebook reads and the capture commands answer from their own workers, and the
// sign-in calls reach the service on threads of their own. The service calls answer once let go.
TEST_F(DispatchTest, HeldServiceCallsNeverDelayAnotherLane) {
  testing::HoldingServer server("");  // holds every request
  ::setenv("BRIMNOTE_API_BASE", server.base().c_str(), 1);
  ::setenv("PULSE_SERVER", ("unix:" + (home_ / "no-sound-server").string()).c_str(), 1);  // a capture fails at once
  // No desktop keyring: the unlock answers from what is stored, without a prompt.
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // Copied into a string because a later setenv may invalidate the pointer that getenv returned.
  // It is needed at the end of the test to put the variable back.
  const std::optional<std::string> machine_bus = bus ? std::optional<std::string>(bus) : std::nullopt;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (home_ / "no-session-bus").string()).c_str(), 1);
  // The service calls need a stored account to get as far as the server; without one they answer
  // with an error, as the last test shows.
  service::AuthState auth;
  auth.accounts.push_back(service::Account{"ann@x", "tok", "org", {}});
  auth.active_email = "ann@x";
  service::save_auth(auth);
  // Gives load_note a note to find later and search_notes a text that contains "ship". This goes
  // through the fixture's dispatcher, while the rest of the test uses its own.
  EXPECT_EQ(call("save_note", R"({"id":"n1","title":"Rollout","blocks":"[{\"type\":\"paragraph\",\"content\":[{\"type\":\"text\",\"text\":\"ship it\",\"styles\":{}}]}]"})"),
            "ok null");

  // One started call. The callback may write to it from a worker thread, so its fields other than
  // the name are used under the mutex.
  struct Pending {
    std::string name;
    std::string answer;
    int answers = 0;
    bool returned = false;        // dispatch() has returned
    bool before_return = false;   // it was answered before that
  };
  std::mutex mutex;
  std::condition_variable answered;
  // Held by pointer, so a callback's Pending stays at the same address when the vector grows.
  std::vector<std::unique_ptr<Pending>> calls;
  // These and the records above are declared before the dispatcher, so they are still there when
  // its workers call back.
  TestApp app;
  CaptureState state;
  // Holds each Runs::Task command once, with arguments that decode. A call with bad arguments
  // would be answered without a request, and the wait for held requests below would fall short.
  const std::pair<const char*, const char*> service_calls[] = {
      {"fuse_notes", R"({"scratch":"s","transcript":"t"})"},
      {"extract_entities", R"({"scratch":"s","transcript":"t","notes":"n"})"},
      {"ask_notes", R"({"query":"rollout?"})"},
      {"assistant_turn", R"({"messages":[{"role":"user","content":"hi"}],"note":"n","entities":""})"},
      {"send_to_qv", R"({"entities":{"contacts":[{"name":"Ann","role":"","company":""}],"tasks":[],"deal_signals":[]}})"},
      {"draft_quote", R"({"contact":{"name":"Ann"},"dealSignal":{"summary":"Renewal"},"notes":"n","transcript":"t"})"},
      {"qv_entities", "{}"},
      {"list_templates", "{}"},
      {"create_template", R"({"name":"a","description":"b","category":"c","body":"d","visibility":"org","authorName":"e"})"},
      {"use_template", R"({"id":"t1"})"},
      {"time_projects", "{}"},
      {"time_log", R"({"projectId":"p","entryDate":"2024-05-15","durationMinutes":30,"description":""})"},
      {"timer_start", R"({"projectId":"p","entryDate":"2024-05-15","description":""})"},
      {"timer_stop", "{}"},
      {"timer_current", "{}"},
  };
  constexpr int kServiceCalls = static_cast<int>(std::size(service_calls));
  // With 15 calls and 15 threads no task thread is left over, so a command that wrongly used this
  // pool could not answer until the server lets go.
  Dispatcher dispatcher(app, state, kServiceCalls);  // one thread per service call, no more
  // Starts a call; true when it was answered before dispatch() returned.
  auto start = [&](const char* name, const char* args_json) {
    Pending* pending = calls.emplace_back(std::make_unique<Pending>(Pending{name, "", 0, false, false})).get();
    CallArgs args;
    args.object = json::parse(args_json).value();
    // The mutex must not be held here: a main-thread command runs its callback inside dispatch(),
    // on this same thread, and would deadlock on it.
    EXPECT_TRUE(dispatcher.dispatch(name, std::move(args), [&, pending](Reply r) {
      std::lock_guard lock(mutex);
      // For a main-thread command returned is still false at this point, so before_return becomes
      // true. A fast worker can get here just as early, so start() proves something only for
      // main-thread commands and for calls the server holds.
      pending->before_return = !pending->returned;
      pending->answer = r ? "ok " + *r : "err " + r.error();
      ++pending->answers;
      answered.notify_all();
    }));
    std::lock_guard lock(mutex);
    pending->returned = true;
    return pending->before_return;
  };
  // Gives up after 30 seconds and returns false, so a blocked lane fails the test and does not
  // hang it. A name that was never started counts as answered.
  auto wait_answered = [&](const std::string& name) {
    std::unique_lock lock(mutex);
    return answered.wait_for(lock, std::chrono::seconds(30), [&] {
      // Only the test's own thread adds to calls, and it is the one waiting here, so the list
      // cannot change during the loop.
      for (const auto& c : calls)
        if (c->name == name && c->answers == 0) return false;
      return true;
    });
  };

  // None can be answered yet, because the server keeps each request until release().
  for (const auto& [name, args] : service_calls) EXPECT_FALSE(start(name, args)) << name;
  // Every service call is under way at once, which fills their pool.
  ASSERT_TRUE(server.wait_held(kServiceCalls));

  // The notebook, settings and account commands answer on the calling thread.
  const std::pair<const char*, const char*> main_calls[] = {
      {"load_note", R"({"id":"n1"})"},
      {"save_note", R"({"id":"n2","title":"T","blocks":"[]"})"},
      {"rename_note", R"({"id":"n2","title":"Renamed"})"},
      {"set_note_space", R"({"id":"n2","space":"sp-1"})"},
      {"save_note_entities", R"({"id":"n2","entities":["Ann"]})"},
      {"delete_note", R"({"id":"n2"})"},
      {"restore_note", R"({"id":"n2"})"},
      {"list_spaces", "{}"},
      {"create_space", R"({"name":"Work"})"},
      {"delete_space", R"({"id":"sp-1"})"},
      {"save_thread", R"({"noteId":"n1","messages":[]})"},
      {"load_thread", R"({"noteId":"n1"})"},
      {"set_hotkey", R"({"shortcut":"CmdOrCtrl+Alt+K"})"},
      {"get_hotkey", "{}"},
      {"restart_app", "{}"},
      {"get_auth", "{}"},
      {"set_active_org", R"({"orgId":"org"})"},
      {"switch_account", R"({"email":"ann@x"})"},
      {"remove_account", R"({"email":"nobody@x"})"},
  };
  // The list holds every main-thread command but logout, and its order matters: n2 is saved before
  // it is renamed, deleted and restored, and the hotkey is set before it is read. restart_app
  // answers with the error from TestApp, which counts as an answer too.
  for (const auto& [name, args] : main_calls) EXPECT_TRUE(start(name, args)) << name;

  // The notebook reads and the capture commands answer from workers of their own, in call order.
  (void)start("list_notes", "{}");
  (void)start("search_notes", R"({"query":"ship"})");
  (void)start("start_capture", "{}");
  (void)start("stop_capture", "{}");
  // The results of start() were ignored above, since a worker may answer just before or just after
  // dispatch() returns. What counts is that the answers come while the service calls are still
  // held.
  for (const char* name : {"list_notes", "search_notes", "start_capture", "stop_capture"})
    EXPECT_TRUE(wait_answered(name)) << name << " waited for the held service calls";

  // Sign-in and the session refresh reach the service although no service-call thread is free.
  (void)start("brimnote_send_code", R"({"email":"bob@x"})");
  (void)start("brimnote_verify", R"({"email":"bob@x","code":"123456"})");
  (void)start("refresh_session", "{}");
  // The 15 service calls plus these three make 18 held requests, which is possible only if the
  // sign-in calls have threads outside the full pool.
  ASSERT_TRUE(server.wait_held(kServiceCalls + 3)) << "a sign-in call waited for a service-call thread";
  // The keyring's unlock runs beside them, and answers although they are held.
  (void)start("unlock_keyring", "{}");
  EXPECT_TRUE(wait_answered("unlock_keyring")) << "the keyring's unlock waited for a held call";
  const auto paths = server.held_paths();
  // The service calls were all held before the sign-in calls began, so their 15 paths are skipped.
  // The three that follow may arrive in any order, hence the multiset.
  EXPECT_EQ(std::multiset<std::string>(paths.begin() + kServiceCalls, paths.end()),
            (std::multiset<std::string>{"/auth/send-code", "/auth/verify", "/auth/session"}));

  // Signing out comes last: the held calls were made for the account.
  EXPECT_TRUE(start("logout", "{}"));
  // Must come after the checks above, which mean something only while the requests are held. From
  // here on the service and sign-in calls can finish.
  server.release();
  for (const auto& c : calls) EXPECT_TRUE(wait_answered(c->name)) << c->name;
  // A second answer to a call could still arrive after the first, so the counts are read only once
  // the workers are idle.
  dispatcher.wait_idle();
  std::lock_guard lock(mutex);
  std::map<std::string, std::string> answers;
  for (const auto& c : calls) {
    EXPECT_EQ(c->answers, 1) << c->name;
    // Each command was started once on this dispatcher, so no entry overwrites another.
    answers[c->name] = c->answer;
  }
  // What each lane answered, so none went unheard: the held service replies, the notebook's own.
  EXPECT_EQ(answers["timer_current"], "ok [\"held\"]");
  // A search with rfind from position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(answers["load_note"].rfind("ok \"", 0), 0u) << answers["load_note"];
  // The new shortcut, not the default, shows that get_hotkey saw what set_hotkey had stored just
  // before.
  EXPECT_EQ(answers["get_hotkey"], "ok \"CmdOrCtrl+Alt+K\"");
  // Although the capture could not start, the stop still succeeds, with an empty transcript.
  EXPECT_EQ(answers["stop_capture"].rfind("ok {\"transcript\":\"\"", 0), 0u) << answers["stop_capture"];
  EXPECT_EQ(answers["logout"], "ok null");
  EXPECT_EQ(answers["unlock_keyring"], "ok null");
  ::unsetenv("PULSE_SERVER");
  // Puts the variable back as it was, set or unset, for the tests that follow in this process.
  if (machine_bus)
    ::setenv("DBUS_SESSION_BUS_ADDRESS", machine_bus->c_str(), 1);
  else
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

TEST_F(DispatchTest, NotebookReadsAnswerInCallOrderBesideSaves) {
  // Lists and searches queued between saves on the calling thread answer in the order they were
  // made, and none sees fewer notes than one answered before it.
  std::mutex mutex;
  // Each round's number with its answer, in the order the answers came.
  std::vector<std::pair<int, std::string>> answers;
  constexpr int kRounds = 40;
  for (int i = 0; i < kRounds; ++i) {
    const auto id = std::to_string(i);
    (void)call("save_note", R"({"id":"n)" + id + R"(","title":"quokka )" + id + R"(","blocks":"[]"})");
    CallArgs args;
    // Odd rounds search for a word that stands in every title and even rounds list all notes, so
    // both kinds should find the same notes and their counts can be compared.
    if (i % 2 == 1) args.object = json::parse(R"({"query":"quokka"})").value();
    else args.object = json::parse("{}").value();
    ASSERT_TRUE(dispatcher_.dispatch(i % 2 ? "search_notes" : "list_notes", std::move(args), [&, i](Reply r) {
      std::lock_guard lock(mutex);
      answers.emplace_back(i, r ? *r : "err " + r.error());
    }));
  }
  // After this no callback is left to run, so the answers are read without the mutex.
  dispatcher_.wait_idle();
  ASSERT_EQ(answers.size(), static_cast<std::size_t>(kRounds));
  std::size_t last_count = 0;
  for (int i = 0; i < kRounds; ++i) {
    // The position in the vector is the order of answering and the stored number the order of
    // calling; the two agree only if the reads ran one at a time, in turn.
    EXPECT_EQ(answers[i].first, i);
    auto listed = json::parse(answers[i].second);
    ASSERT_TRUE(listed && listed->is_array()) << answers[i].second;
    EXPECT_GE(listed->items.size(), last_count) << i;
    // Round i is dispatched after notes 0 to i have been saved, so round 5, for example, must find
    // at least 6.
    EXPECT_GE(listed->items.size(), static_cast<std::size_t>(i + 1)) << i;
    last_count = listed->items.size();
  }
}

// Each call() also checks that exactly one answer came, so these lines test the count as well as
// the error.
TEST_F(DispatchTest, ServiceCallsAnswerFromTheWorkerPool) {
  // No account is stored: every service command still answers exactly once.
  EXPECT_TRUE(call("timer_current", "{}").starts_with("err "));
  EXPECT_TRUE(call("qv_entities", "{}").starts_with("err "));
}

}  // namespace
}  // namespace bn
