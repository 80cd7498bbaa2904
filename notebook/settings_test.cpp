#include "notebook/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "notebook/data_dir.h"
#include "base/json.h"
#include "notebook/test_support.h"
#include "platform/accelerator.h"

namespace bn {
namespace {

// A hotkey service that accepts what parses, and refuses one accelerator as "held elsewhere".
class HotkeyApp final : public AppHandle {
 public:
  void emit(std::string_view, std::string) override {}
  Status register_hotkey(const std::string& accelerator) override {
    if (accelerator == refused) return fail("held by another program");
    auto parsed = parse_accelerator(accelerator);
    if (!parsed) return fail(parsed.error());
    held.push_back(accelerator);
    return {};
  }
  void unregister_all_hotkeys() override { held.clear(); }
  std::optional<std::filesystem::path> resource_dir() override { return std::nullopt; }
  Status restart() override { std::abort(); }

  std::vector<std::string> held;
  std::string refused;
};

class SettingsTest : public notebook::testing::DataFolderTest {};

TEST_F(SettingsTest, SavedHotkeyReadingTable) {
  struct Case {
    const char* file;  // nullptr: no settings.json
    const char* hotkey;
  } cases[] = {
      {nullptr, "CmdOrCtrl+Alt+L"},
      {"not json", "CmdOrCtrl+Alt+L"},
      {"[\"Ctrl+K\"]", "CmdOrCtrl+Alt+L"},
      {"\xEF\xBB\xBF{\"hotkey\":\"Ctrl+K\"}", "CmdOrCtrl+Alt+L"},
      {"{\"hotkey\":\"  \"}", "CmdOrCtrl+Alt+L"},
      {"{\"hotkey\":\"\\u3000\"}", "CmdOrCtrl+Alt+L"},
      {"{\"hotkey\":5}", "CmdOrCtrl+Alt+L"},
      {"{\"hotkey\":null}", "CmdOrCtrl+Alt+L"},
      {"{\"other\":\"Ctrl+K\"}", "CmdOrCtrl+Alt+L"},
      {"{\"hotkey\":\"Ctrl+K\"} x", "CmdOrCtrl+Alt+L"},
      {" {\"hotkey\":\"Ctrl+K\",\"theme\":1}\n", "Ctrl+K"},
      {"{\"hotkey\":\" Ctrl+K \"}", " Ctrl+K "},
      {"{\"hotkey\":\"Ctrl+J\",\"hotkey\":\"Ctrl+K\"}", "Ctrl+K"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(settings_path());
    if (c.file) put(settings_path(), c.file);
    EXPECT_EQ(saved_hotkey(), c.hotkey) << (c.file ? c.file : "(none)");
    EXPECT_EQ(get_hotkey(), json::quote(c.hotkey));
  }
}

TEST_F(SettingsTest, SetHotkeyRegistersThenWritesOnlyTheHotkey) {
  HotkeyApp app;
  put(settings_path(), R"({"hotkey":"Ctrl+J","theme":"dark"})");
  EXPECT_EQ(set_hotkey(app, "Ctrl+Shift+K"), Reply("null"));
  EXPECT_EQ(get(settings_path()), R"({"hotkey":"Ctrl+Shift+K"})");
  EXPECT_EQ(app.held, std::vector<std::string>{"Ctrl+Shift+K"});
  // The accelerator already held is released first, so setting it again succeeds.
  EXPECT_EQ(set_hotkey(app, "Ctrl+Shift+K"), Reply("null"));
  EXPECT_EQ(app.held.size(), 1u);
}

TEST_F(SettingsTest, RefusedHotkeyKeepsTheFileAndHoldsNothing) {
  HotkeyApp app;
  put(settings_path(), R"({"hotkey":"Ctrl+J"})");
  app.refused = "Ctrl+Alt+T";
  EXPECT_EQ(set_hotkey(app, "Ctrl+Alt+T"), Reply(fail("couldn't register Ctrl+Alt+T: held by another program")));
  EXPECT_EQ(set_hotkey(app, "").error().rfind("couldn't register : ", 0), 0u);
  EXPECT_TRUE(app.held.empty());
  EXPECT_EQ(get(settings_path()), R"({"hotkey":"Ctrl+J"})");
  EXPECT_EQ(saved_hotkey(), "Ctrl+J");
}

TEST_F(SettingsTest, CharacterKeysNeedCtrlAltOrSuper) {
  struct Case {
    const char* accelerator;
    bool allowed;
  } cases[] = {
      {"K", false},          {"Shift+K", false},      {"Shift+1", false},   {"Space", false},
      {"Shift+Space", false}, {"Shift+Comma", false},  {"Ctrl+K", true},     {"Alt+Space", true},
      {"Super+1", true},      {"CmdOrCtrl+Alt+L", true}, {"F5", true},       {"Shift+F12", true},
      {"Escape", true},       {"Shift+ArrowUp", true},
  };
  for (const auto& c : cases) {
    HotkeyApp app;
    EXPECT_EQ(set_hotkey(app, c.accelerator).has_value(), c.allowed) << c.accelerator;
    if (!c.allowed)
      EXPECT_EQ(set_hotkey(app, c.accelerator).error(),
                std::string("couldn't register ") + c.accelerator + ": a character key needs Ctrl, Alt or Super with it");
  }
}

TEST_F(SettingsTest, WriteFailureIsReportedAfterTheHotkeyIsHeld) {
  HotkeyApp app;
  std::filesystem::remove_all(data());
  // A file where the data folder should be: every helper still answers; the write fails.
  ASSERT_TRUE(write_file_atomic(root_ / "qv-brimnote", "not a folder"));
  EXPECT_EQ(settings_path(), root_ / "qv-brimnote" / "settings.json");
  EXPECT_EQ(get_hotkey(), Reply("\"CmdOrCtrl+Alt+L\""));
  auto r = set_hotkey(app, "Ctrl+Alt+K");
  EXPECT_FALSE(r.has_value());
  EXPECT_EQ(app.held, std::vector<std::string>{"Ctrl+Alt+K"});
}

TEST_F(SettingsTest, DataFolderFollowsTheEnvironment) {
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(root_);
  ::setenv("APPDATA", "", 1);  // empty counts: the current folder
  EXPECT_EQ(app_data_dir(), std::filesystem::path("qv-brimnote"));
  ::setenv("APPDATA", "\xff\xfe", 1);  // not Unicode: HOME is used
  EXPECT_EQ(app_data_dir(), root_ / "qv-brimnote");
  ::unsetenv("APPDATA");
  ::unsetenv("HOME");
  EXPECT_EQ(app_data_dir(), std::filesystem::path(".") / "qv-brimnote");
  std::filesystem::current_path(cwd);
}

TEST(Accelerators, ParseTable) {
  struct Case {
    const char* text;
    const char* keysym;  // nullptr: refused
    bool ctrl, alt, shift, super;
  } cases[] = {
      {"CmdOrCtrl+Alt+L", "l", true, true, false, false},
      {"Ctrl+Shift+F5", "F5", true, false, true, false},
      {"Super+Space", "space", false, false, false, true},
      {"ctrl+alt+k", "k", true, true, false, false},
      {"Ctrl++", "plus", true, false, false, false},
      {"Alt+ArrowUp", "Up", false, true, false, false},
      {"Ctrl+KeyA", "a", true, false, false, false},
      {"", nullptr, false, false, false, false},
      {"Ctrl+", nullptr, false, false, false, false},
      {"Hyper+L", nullptr, false, false, false, false},
      {"Ctrl+F25", nullptr, false, false, false, false},
      {"Ctrl+Nope", nullptr, false, false, false, false},
  };
  for (const auto& c : cases) {
    auto a = parse_accelerator(c.text);
    ASSERT_EQ(a.has_value(), c.keysym != nullptr) << c.text;
    if (!a) continue;
    EXPECT_EQ(a->keysym, c.keysym) << c.text;
    EXPECT_EQ(std::vector<bool>({a->ctrl, a->alt, a->shift, a->super}), std::vector<bool>({c.ctrl, c.alt, c.shift, c.super}))
        << c.text;
  }
}

}  // namespace
}  // namespace bn
