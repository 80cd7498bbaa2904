/*
 * Checks how the global hotkey is read, validated, registered and saved, and how accelerator texts
 * are parsed. A fake app records what is held, so a test can compare three things after a call:
 * the reply, the held accelerators and the contents of settings.json. The order inside set_hotkey
 * matters to many of them: release what is held, apply the safety rule, register, and write the
 * file last. The final tests need neither the app nor the data folder and call the parser
 * directly.
 */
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
    // Compared before parsing, so the chosen text is refused however valid it is. While refused is
    // left empty, it matches the empty accelerator as well.
    if (accelerator == refused) return fail("held by another program");
    auto parsed = parse_accelerator(accelerator);
    if (!parsed) return fail(parsed.error());
    held.push_back(accelerator);
    return {};
  }
  // Must empty the list, since set_hotkey calls it first and the tests read held as the state
  // after the whole call.
  void unregister_all_hotkeys() override { held.clear(); }
  std::optional<std::filesystem::path> resource_dir() override { return std::nullopt; }
  // No test here expects a restart; one that triggers it ends the whole test process instead of
  // passing unnoticed.
  Status restart() override { std::abort(); }

  // Accelerators in the order they were registered. Duplicates are kept, so a hotkey registered
  // twice without a release in between would show up as two entries.
  std::vector<std::string> held;
  std::string refused;
};

class SettingsTest : public notebook::testing::DataFolderTest {};

TEST_F(SettingsTest, SavedHotkeyReadingTable) {
  // Whatever is not a JSON object with a non-blank string hotkey falls back to the default; that
  // includes a byte order mark in front and stray text after the object. Blanks are trimmed just
  // to decide whether the value is empty, so " Ctrl+K " comes back with its blanks. Of two hotkey
  // members the last one counts.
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
    // Removing the file first keeps a row from seeing the previous row's settings and gives the
    // nullptr row its missing file.
    std::filesystem::remove(settings_path());
    if (c.file) put(settings_path(), c.file);
    EXPECT_EQ(saved_hotkey(), c.hotkey) << (c.file ? c.file : "(none)");
    // The command answers JSON text, hence the quoting. None of these values is refused by the
    // safety rule, so both functions agree here; the start-up test below covers values where they
    // differ.
    EXPECT_EQ(get_hotkey(), json::quote(c.hotkey));
  }
}

TEST_F(SettingsTest, SetHotkeyRegistersThenWritesOnlyTheHotkey) {
  HotkeyApp app;
  // The extra "theme" member shows that the file is written anew from an object holding the hotkey
  // alone, not merged with what was there.
  put(settings_path(), R"({"hotkey":"Ctrl+J","theme":"dark"})");
  EXPECT_EQ(set_hotkey(app, "Ctrl+Shift+K"), Reply("null"));
  EXPECT_EQ(get(settings_path()), R"({"hotkey":"Ctrl+Shift+K"})");
  EXPECT_EQ(app.held, std::vector<std::string>{"Ctrl+Shift+K"});
  // The accelerator already held is released first, so setting it again succeeds.
  EXPECT_EQ(set_hotkey(app, "Ctrl+Shift+K"), Reply("null"));
  // The fake keeps duplicates, so a single entry proves that the earlier hold was released before
  // registering again.
  EXPECT_EQ(app.held.size(), 1u);
}

TEST_F(SettingsTest, RefusedHotkeyKeepsTheFileAndHoldsNothing) {
  HotkeyApp app;
  put(settings_path(), R"({"hotkey":"Ctrl+J"})");
  app.refused = "Ctrl+Alt+T";
  // The refusal comes from register_hotkey, before the write, so the old file must survive
  // unchanged.
  EXPECT_EQ(set_hotkey(app, "Ctrl+Alt+T"), Reply(fail("couldn't register Ctrl+Alt+T: held by another program")));
  // An empty accelerator does not parse, and the safety rule lets such texts through for the
  // hotkey service to report. Finding the prefix at position 0 is a starts-with check that leaves
  // the parser's own wording open.
  EXPECT_EQ(set_hotkey(app, "").error().rfind("couldn't register : ", 0), 0u);
  EXPECT_TRUE(app.held.empty());
  EXPECT_EQ(get(settings_path()), R"({"hotkey":"Ctrl+J"})");
  EXPECT_EQ(saved_hotkey(), "Ctrl+J");
}

TEST_F(SettingsTest, CharacterAndEditingKeysNeedCtrlAltOrSuper) {
  const char* character = "a character key needs Ctrl, Alt or Super with it";
  const char* editing = "an editing or navigation key needs Ctrl, Alt or Super with it";
  // Shift alone does not lift a refusal, while Ctrl, Alt or Super does, even for Escape and Tab.
  // The rule looks at the parsed key, so UI names are covered by their keysyms: "ArrowUp" is
  // checked as "Up" and "PageUp" as "Prior". Function and media keys have no character and are in
  // neither list, so they pass alone.
  struct Case {
    const char* accelerator;
    const char* refusal;  // nullptr: allowed
  } cases[] = {
      {"K", character},          {"Shift+K", character},     {"Shift+1", character},    {"Space", character},
      {"Shift+Space", character}, {"Shift+Comma", character}, {"Shift+!", character},    {"?", character},
      {"Shift+\xC3\x89", character}, {"Escape", editing},       {"Shift+ArrowUp", editing}, {"Tab", editing},
      {"Shift+Tab", editing},     {"Enter", editing},         {"Backspace", editing},    {"Delete", editing},
      {"Home", editing},          {"End", editing},           {"PageUp", editing},       {"Shift+PageDown", editing},
      {"ArrowLeft", editing},     {"Ctrl+K", nullptr},        {"Alt+Space", nullptr},    {"Super+1", nullptr},
      {"CmdOrCtrl+Alt+L", nullptr}, {"F5", nullptr},          {"Shift+F12", nullptr},    {"Ctrl+Escape", nullptr},
      {"Alt+Tab", nullptr},       {"Super+ArrowUp", nullptr}, {"Ctrl+Shift+!", nullptr}, {"Alt+?", nullptr},
      {"Ctrl+Alt+\xC3\x89", nullptr}, {"MediaPlayPause", nullptr}, {"AudioVolumeMute", nullptr},
  };
  for (const auto& c : cases) {
    // A new app for each row, with no accelerator marked as refused, so a failure can come from
    // the safety rule or the parser but not from the fake's own refusal.
    HotkeyApp app;
    const auto r = set_hotkey(app, c.accelerator);
    EXPECT_EQ(r.has_value(), c.refusal == nullptr) << c.accelerator;
    if (c.refusal) {
      EXPECT_EQ(r.error(), std::string("couldn't register ") + c.accelerator + ": " + c.refusal);
    }
  }
}

// A settings.json edited by hand (or left by an older version) goes through the same rule as
// set_hotkey: a bare key is never grabbed, start-up says why, and no hotkey is reported.
TEST_F(SettingsTest, StartUpAppliesTheSetHotkeyRuleToTheSavedHotkey) {
  const std::string character = "a character key needs Ctrl, Alt or Super with it";
  const std::string editing = "an editing or navigation key needs Ctrl, Alt or Super with it";
  // The first five rows fail the safety rule, so nothing is held and the reported hotkey is empty.
  // "Ctrl+Alt+T" passes the rule and is refused by the app, which get_hotkey cannot know because
  // it applies the rule alone.
  struct Case {
    const char* saved;
    std::string line;       // "" when registered
    const char* reported;   // what get_hotkey answers
  } cases[] = {
      {"a", "[hotkey] failed to register a: " + character + "\n", ""},
      {"Shift+A", "[hotkey] failed to register Shift+A: " + character + "\n", ""},
      {"Escape", "[hotkey] failed to register Escape: " + editing + "\n", ""},
      {"Return", "[hotkey] failed to register Return: " + editing + "\n", ""},
      {"Shift+Tab", "[hotkey] failed to register Shift+Tab: " + editing + "\n", ""},
      {"Ctrl+Alt+K", "", "Ctrl+Alt+K"},
      {"F9", "", "F9"},
      // Refused by the hotkey service, not by the rule: said at start-up, still reported as saved.
      {"Ctrl+Alt+T", "[hotkey] failed to register Ctrl+Alt+T: held by another program\n", "Ctrl+Alt+T"},
  };
  for (const auto& c : cases) {
    HotkeyApp app;
    app.refused = "Ctrl+Alt+T";
    put(settings_path(), "{\"hotkey\":" + json::quote(c.saved) + "}");
    // Capturing has to start before the call and is ended by reading the result, so a row sees
    // just its own output.
    testing::internal::CaptureStderr();
    register_saved_hotkey(app);
    // Compares the entire output: a successful registration must print nothing, a refused one
    // exactly one line.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line) << c.saved;
    EXPECT_EQ(app.held, c.line.empty() ? std::vector<std::string>{c.saved} : std::vector<std::string>{}) << c.saved;
    EXPECT_EQ(get_hotkey(), json::quote(c.reported)) << c.saved;
    // Start-up never rewrites the setting, even when it is refused, and saved_hotkey still returns
    // the raw text.
    EXPECT_EQ(saved_hotkey(), c.saved);  // the file is left as it is
  }
}

TEST_F(SettingsTest, WriteFailureIsReportedAfterTheHotkeyIsHeld) {
  HotkeyApp app;
  // The folder has to go first, because a plain file cannot be created at a path where a directory
  // stands.
  std::filesystem::remove_all(data());
  // A file where the data folder should be: every helper still answers; the write fails.
  ASSERT_TRUE(write_file_atomic(root_ / "qv-brimnote", "not a folder"));
  EXPECT_EQ(settings_path(), root_ / "qv-brimnote" / "settings.json");
  // Reading fails because the parent is a file, and a failed read means the default hotkey, not an
  // error.
  EXPECT_EQ(get_hotkey(), Reply("\"CmdOrCtrl+Alt+L\""));
  auto r = set_hotkey(app, "Ctrl+Alt+K");
  EXPECT_FALSE(r.has_value());
  // Registration comes before the write, so the new hotkey stays active although the reply is a
  // failure and nothing was saved.
  EXPECT_EQ(app.held, std::vector<std::string>{"Ctrl+Alt+K"});
}

TEST_F(SettingsTest, DataFolderFollowsTheEnvironment) {
  const auto cwd = std::filesystem::current_path();
  // An empty APPDATA gives a relative path, so the test moves into its own folder. The current
  // folder belongs to the whole process and is put back at the end; the checks in between are
  // EXPECTs, so a failed one does not skip that step.
  std::filesystem::current_path(root_);
  ::setenv("APPDATA", "", 1);  // empty counts: the current folder
  EXPECT_EQ(app_data_dir(), std::filesystem::path("qv-brimnote"));
  ::setenv("APPDATA", "\xff\xfe", 1);  // not Unicode: HOME is used
  EXPECT_EQ(app_data_dir(), root_ / "qv-brimnote");
  ::unsetenv("APPDATA");
  ::unsetenv("HOME");
  // Paths compare by their parts, so this one with a leading "." differs from the plain relative
  // path expected for an empty APPDATA. The two cases cannot be mistaken for each other.
  EXPECT_EQ(app_data_dir(), std::filesystem::path(".") / "qv-brimnote");
  std::filesystem::current_path(cwd);
}

TEST(Accelerators, ParseTable) {
  // Letters are lower-cased before they are named, so "L" gives "l" and a capital accented letter
  // gives the same keysym as its small form. Characters outside ASCII become "U" plus the code
  // point in hex, as in "U20AC". In "Ctrl++" the last plus is the key itself. F24 is the highest
  // function key accepted.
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
      // Every form the UI builds: a single character after the modifiers, or a key event's name.
      {"Ctrl+Shift+!", "exclam", true, false, true, false},
      {"Alt+?", "question", false, true, false, false},
      {"Ctrl+Shift++", "plus", true, false, true, false},
      {"Ctrl+Alt+\xC3\x89", "U00E9", true, true, false, false},   // É, as the UI upper-cases é
      {"Ctrl+Alt+\xC3\xA9", "U00E9", true, true, false, false},   // é typed by hand
      {"Super+\xD0\xAF", "U044F", false, false, false, true},     // Я
      {"Ctrl+\xE2\x82\xAC", "U20AC", true, false, false, false},  // €
      {"Ctrl+\xF0\x9F\x98\x80", "U1F600", true, false, false, false},
      {"Ctrl+Shift+~", "asciitilde", true, false, true, false},
      {"Ctrl+Alt+\\", "backslash", true, true, false, false},
      {"Ctrl+\"", "quotedbl", true, false, false, false},
      {"Alt+Enter", "Return", false, true, false, false},
      {"Ctrl+Backspace", "BackSpace", true, false, false, false},
      {"Ctrl+PageUp", "Prior", true, false, false, false},
      {"Ctrl+ContextMenu", "Menu", true, false, false, false},
      {"Ctrl+Insert", "Insert", true, false, false, false},
      {"MediaPlayPause", "XF86AudioPlay", false, false, false, false},
      {"MediaTrackNext", "XF86AudioNext", false, false, false, false},
      {"AudioVolumeUp", "XF86AudioRaiseVolume", false, false, false, false},
      {"Ctrl+PrintScreen", "Print", true, false, false, false},
      {"Ctrl+ScrollLock", "Scroll_Lock", true, false, false, false},
      {"Ctrl+F24", "F24", true, false, false, false},
      {"Ctrl+Dead", nullptr, false, false, false, false},
      {"Ctrl+Unidentified", nullptr, false, false, false, false},
      {"Ctrl+AltGraph", nullptr, false, false, false, false},
      {"Ctrl+Shift", nullptr, false, false, false, false},
      {"Ctrl+\t", nullptr, false, false, false, false},
      {"Ctrl+\xCC\x81", nullptr, false, false, false, false},  // a combining accent alone
      {"Ctrl+\xFF", nullptr, false, false, false, false},       // not UTF-8
      {"Ctrl+ab", nullptr, false, false, false, false},
  };
  for (const auto& c : cases) {
    auto a = parse_accelerator(c.text);
    // Stops the test on a mismatch, since the lines below would otherwise read a result that is
    // not there.
    ASSERT_EQ(a.has_value(), c.keysym != nullptr) << c.text;
    if (!a) continue;
    EXPECT_EQ(a->keysym, c.keysym) << c.text;
    // Compares the four modifiers as one list in the order ctrl, alt, shift, super; refused rows
    // have left the loop by now, so their flags are never looked at.
    EXPECT_EQ(std::vector<bool>({a->ctrl, a->alt, a->shift, a->super}), std::vector<bool>({c.ctrl, c.alt, c.shift, c.super}))
        << c.text;
  }
}

TEST(Accelerators, RefusalsSayWhy) {
  // The full wording is pinned because set_hotkey passes it on to the user after its own prefix.
  // Apart from the missing key, a message quotes the offending part as well as the whole text.
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"Ctrl+Dead", "\"Dead\" in \"Ctrl+Dead\": a dead key cannot be told apart from other dead keys"},
      {"Ctrl+Unidentified", "\"Unidentified\" in \"Ctrl+Unidentified\": this key has no name the hotkey can use"},
      {"Ctrl+Alt+AltGraph", "\"AltGraph\" in \"Ctrl+Alt+AltGraph\": a modifier cannot be the key"},
      {"Ctrl+Nope", "unknown key \"Nope\" in \"Ctrl+Nope\""},
      {"Hyper+L", "unknown modifier \"Hyper\" in \"Hyper+L\""},
      {"Ctrl+", "no key in \"Ctrl+\""},
  };
  for (const auto& c : cases) {
    auto a = parse_accelerator(c.text);
    ASSERT_FALSE(a) << c.text;
    EXPECT_EQ(a.error(), c.error);
  }
  // The letter is the key, whatever case the text shows it in.
  EXPECT_EQ(parse_accelerator("Ctrl+Alt+\xC3\x89")->character, U'\u00E9');
  // Shift is recorded as a modifier but does not alter the character. A nonzero value here is what
  // makes the safety rule treat the key as one that types.
  EXPECT_EQ(parse_accelerator("Ctrl+Shift+!")->character, U'!');
  // Zero means the key types no character, which is what allows function keys to stand alone.
  EXPECT_EQ(parse_accelerator("Ctrl+F5")->character, 0u);
}

}  // namespace
}  // namespace bn
