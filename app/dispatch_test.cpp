#include "app/dispatch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <vector>

namespace bn {
namespace {

// The application as the dispatcher sees it, without a window.
class TestApp final : public AppHandle {
 public:
  void emit(std::string_view, std::string) override {}
  Status register_hotkey(const std::string&) override { return {}; }
  void unregister_all_hotkeys() override {}
  std::optional<std::filesystem::path> resource_dir() override { return std::nullopt; }
  Status restart() override { std::abort(); }
};

class DispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = std::filesystem::temp_directory_path() / ("dispatch-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(home_);
    ::setenv("HOME", home_.c_str(), 1);
    ::unsetenv("APPDATA");
    ::setenv("BRIMNOTE_API_BASE", "http://127.0.0.1:9", 1);
  }
  void TearDown() override { std::filesystem::remove_all(home_); }

  // Dispatches and waits for the one answer: "ok <json>" or "err <text>".
  std::string call(std::string_view name, std::optional<std::string> args_json) {
    CallArgs args;
    if (args_json) args.object = json::parse(*args_json).value();
    std::promise<std::string> answer;
    int answers = 0;
    const bool known = dispatcher_.dispatch(name, std::move(args), [&](Reply r) {
      ++answers;
      answer.set_value(r ? "ok " + *r : "err " + r.error());
    });
    if (!known) return "unknown";
    auto text = answer.get_future().get();
    dispatcher_.wait_idle();
    EXPECT_EQ(answers, 1);
    return text;
  }

  std::filesystem::path home_;
  TestApp app_;
  CaptureState state_;
  Dispatcher dispatcher_{app_, state_};
};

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

TEST_F(DispatchTest, BytesPayloadIsRefusedByKey) {
  EXPECT_EQ(call("load_note", std::nullopt),
            "err invalid args `id` for command `load_note`: command load_note expected a value for key id but the IPC "
            "call used a bytes payload");
}

TEST_F(DispatchTest, UnknownNamesAreNotAnswered) {
  for (const char* name : {"nope", "list_notes ", "List_notes", "", "plugin:updater|check", "list"})
    EXPECT_EQ(call(name, "{}"), "unknown") << '"' << name << '"';
  EXPECT_EQ(Dispatcher::not_found_text("nope"), "Command nope not found");
}

TEST_F(DispatchTest, ExtraKeysAreIgnoredAndInjectedArgumentsNeverComeFromJson) {
  EXPECT_EQ(call("get_hotkey", R"({"id":1,"app":2})"), "ok \"CmdOrCtrl+Alt+L\"");
}

TEST_F(DispatchTest, TableSplitsMainAndServiceCommands) {
  const char* main_names[] = {"load_note", "save_note", "rename_note", "delete_note", "restore_note",
                              "set_note_space", "save_note_entities", "list_spaces", "create_space",
                              "delete_space", "load_thread", "save_thread", "get_hotkey", "set_hotkey", "restart_app",
                              "get_auth", "set_active_org", "switch_account", "remove_account", "logout"};
  const char* signin_names[] = {"brimnote_send_code", "brimnote_verify", "refresh_session", "unlock_keyring"};
  const char* task_names[] = {"fuse_notes",
                              "extract_entities", "ask_notes", "assistant_turn", "send_to_qv", "draft_quote",
                              "qv_entities", "list_templates", "create_template", "use_template", "time_projects",
                              "time_log", "timer_start", "timer_stop", "timer_current"};
  for (auto n : main_names) EXPECT_EQ(Dispatcher::runs_of(n), Runs::Main) << n;
  EXPECT_EQ(Dispatcher::runs_of("list_notes"), Runs::Reads);
  EXPECT_EQ(Dispatcher::runs_of("search_notes"), Runs::Reads);
  for (auto n : task_names) EXPECT_EQ(Dispatcher::runs_of(n), Runs::Task) << n;
  for (auto n : signin_names) EXPECT_EQ(Dispatcher::runs_of(n), Runs::SignIn) << n;
  EXPECT_EQ(Dispatcher::runs_of("start_capture"), Runs::Capture);
  EXPECT_EQ(Dispatcher::runs_of("stop_capture"), Runs::Capture);
}

TEST_F(DispatchTest, NotebookReadsAnswerInCallOrderBesideSaves) {
  // Lists and searches queued between saves on the calling thread answer in the order they were
  // made, and none sees fewer notes than one answered before it.
  std::mutex mutex;
  std::vector<std::pair<int, std::string>> answers;
  constexpr int kRounds = 40;
  for (int i = 0; i < kRounds; ++i) {
    const auto id = std::to_string(i);
    (void)call("save_note", R"({"id":"n)" + id + R"(","title":"quokka )" + id + R"(","blocks":"[]"})");
    CallArgs args;
    if (i % 2 == 1) args.object = json::parse(R"({"query":"quokka"})").value();
    else args.object = json::parse("{}").value();
    ASSERT_TRUE(dispatcher_.dispatch(i % 2 ? "search_notes" : "list_notes", std::move(args), [&, i](Reply r) {
      std::lock_guard lock(mutex);
      answers.emplace_back(i, r ? *r : "err " + r.error());
    }));
  }
  dispatcher_.wait_idle();
  ASSERT_EQ(answers.size(), static_cast<std::size_t>(kRounds));
  std::size_t last_count = 0;
  for (int i = 0; i < kRounds; ++i) {
    EXPECT_EQ(answers[i].first, i);
    auto listed = json::parse(answers[i].second);
    ASSERT_TRUE(listed && listed->is_array()) << answers[i].second;
    EXPECT_GE(listed->items.size(), last_count) << i;
    EXPECT_GE(listed->items.size(), static_cast<std::size_t>(i + 1)) << i;
    last_count = listed->items.size();
  }
}

TEST_F(DispatchTest, ServiceCallsAnswerFromTheWorkerPool) {
  // No account is stored: every service command still answers exactly once.
  EXPECT_TRUE(call("timer_current", "{}").starts_with("err "));
  EXPECT_TRUE(call("qv_entities", "{}").starts_with("err "));
}

}  // namespace
}  // namespace bn
