// Spaces (spaces.json) and chat threads (threads/<noteId>.json).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "notebook/note_file.h"
#include "notebook/notebook_commands.h"
#include "notebook/spaces.h"
#include "notebook/test_support.h"

namespace bn::notebook {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Runs the space and thread commands against real files in a temporary data folder. Tests mostly
// plant raw text with put, call a command, then compare its answer and the exact bytes left on
// disk, so key order and spacing count as part of the format. Damaged input matters as much as
// good input: reading it gives an empty list and leaves the file alone, and only a later write may
// replace it.
class SpacesTest : public testing::DataFolderTest {
 protected:
  std::filesystem::path spaces_file() const { return data() / "spaces.json"; }
};

TEST_F(SpacesTest, ReadingRules) {
  struct Case {
    const char* what;
    const char* text;
    std::vector<Space> expected;
  };
  // Reading is all or nothing: one bad record empties the whole list. Members may come in any
  // order and unknown ones are skipped, while the array form takes id and name by position and
  // must hold exactly two strings.
  const std::vector<Case> cases = {
      {"objects", R"([{"id":"sp-1","name":"A"},{"name":"B","id":"sp-2","extra":[1]}])", {{"sp-1", "A"}, {"sp-2", "B"}}},
      {"two-string array", R"(  [["sp-3","C"]]  )", {{"sp-3", "C"}}},
      {"empty list", "[]", {}},
      {"missing name", R"([{"id":"sp-1"}])", {}},
      {"number id", R"([{"id":1,"name":"A"}])", {}},
      {"duplicate member", R"([{"id":"a","name":"A","id":"b"}])", {}},
      {"array of three", R"([["a","b","c"]])", {}},
      {"not an array", R"({"id":"a","name":"b"})", {}},
      {"byte-order mark", "\xEF\xBB\xBF[]", {}},
      {"trailing text", "[] x", {}},
      {"not UTF-8", "[{\"id\":\"a\xFF\",\"name\":\"b\"}]", {}},
      {"empty file", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    put(spaces_file(), c.text);
    EXPECT_EQ(load_spaces(), c.expected);
  }
  // A missing file reads the same as a damaged one, so callers of load_spaces() cannot tell them
  // apart.
  std::filesystem::remove(spaces_file());
  EXPECT_TRUE(load_spaces().empty());
  EXPECT_EQ(list_spaces().value(), "[]");
}

TEST_F(SpacesTest, CreateTrimsAppendsAndWritesCompact) {
  // Read before the first create, so it is a lower bound for the clock value inside that id.
  const auto before = now_millis();
  // U+2003 is an em space, so trimming must go beyond ASCII blanks. The next name is nothing but
  // blanks and is still accepted, as an empty name.
  auto a = json::Value::parse(create_space("  Clients \u2003").value());
  auto b = json::Value::parse(create_space(" \t ").value());
  EXPECT_EQ(a["name"], "Clients");
  EXPECT_EQ(b["name"], "");
  const std::string id_a = a["id"], id_b = b["id"];
  ASSERT_THAT(id_a, StartsWith("sp-"));
  EXPECT_GE(std::stoll(id_a.substr(3)), before);
  // Two spaces made in the same millisecond still get different ids.
  EXPECT_GT(std::stoll(id_b.substr(3)), std::stoll(id_a.substr(3)));
  EXPECT_EQ(get(spaces_file()), "[{\"id\":\"" + id_a + "\",\"name\":\"Clients\"},{\"id\":\"" + id_b + "\",\"name\":\"\"}]");
  EXPECT_EQ(list_spaces().value(), get(spaces_file()));
  EXPECT_THAT(create_space("x").value(), StartsWith("{\"id\":\"sp-"));
}

TEST_F(SpacesTest, NewIdsFollowTheLargestStoredId) {
  // Ten million milliseconds is nearly three hours ahead, so the clock cannot reach the stored id
  // during the test and the new id must come from that id plus one. "custom" lacks the "sp-"
  // prefix and takes no part in the maximum.
  const std::int64_t future = now_millis() + 10'000'000;
  put(spaces_file(), "[{\"id\":\"sp-" + std::to_string(future) + "\",\"name\":\"later\"},{\"id\":\"custom\",\"name\":\"c\"}]");
  auto s = json::Value::parse(create_space("n").value());
  EXPECT_EQ(s["id"], "sp-" + std::to_string(future + 1));
  EXPECT_EQ(load_spaces().size(), 3u);
}

TEST_F(SpacesTest, DamagedSpacesFileIsSetAsideBeforeItIsRewritten) {
  // The second record has no name, which makes the whole file count as damaged although the first
  // record is good.
  put(spaces_file(), R"([{"id":"sp-1","name":"A"},{"id":"sp-2"}])");
  EXPECT_EQ(list_spaces().value(), "[]");
  EXPECT_THAT(names_in(data()), ElementsAre("spaces.json"));  // reading changes nothing
  ASSERT_TRUE(create_space("New"));
  std::vector<std::string> aside;
  for (const auto& n : names_in(data()))
    if (n.starts_with("spaces.json.damaged-")) aside.push_back(n);
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(get(data() / aside[0]), R"([{"id":"sp-1","name":"A"},{"id":"sp-2"}])");
  // Only the new space is listed: sp-1 survives in the set-aside copy and is not carried over.
  EXPECT_EQ(load_spaces().size(), 1u);
}

TEST_F(SpacesTest, DeleteSpaceRemovesEveryMatchAndClearsNotes) {
  // sp-1 is stored twice, once in the array form, and both entries must go.
  put(spaces_file(), R"([{"id":"sp-1","name":"A"},{"id":"sp-2","name":"B"},["sp-1","again"]])");
  const std::string in1 = R"({"id":"a","title":"A","created":1,"updated":7,"blocks":[],"space":"sp-1","entities":[],"custom_title":false})";
  const std::string in2 = R"({"id":"b","title":"B","created":1,"updated":8,"blocks":[],"space":"sp-2","entities":[],"custom_title":false})";
  put(notes() / "a.json", in1);
  put(notes() / "b.json", in2);
  put(notes() / "c.json", R"({"id":"c","blocks":[],"space":"sp-1","x":1)");  // damaged: left alone
  put(notes() / "d.JSON", R"({"id":"d","blocks":[],"space":"sp-1"})");
  put(trash() / "t.json", R"({"id":"t","blocks":[],"space":"sp-1"})");
  // Clearing a note rewrites its file, which must not change its place in the list; "updated" also
  // keeps its 7 below.
  const auto order_before = list_notes().value();

  ASSERT_EQ(delete_space("sp-1").value(), "null");
  EXPECT_EQ(get(spaces_file()), R"([{"id":"sp-2","name":"B"}])");
  EXPECT_EQ(get(notes() / "a.json"),
            R"({"id":"a","title":"A","created":1,"updated":7,"blocks":[],"space":null,"entities":[],"custom_title":false})");
  EXPECT_EQ(get(notes() / "b.json"), in2);
  EXPECT_EQ(get(notes() / "c.json"), R"({"id":"c","blocks":[],"space":"sp-1","x":1)");
  EXPECT_EQ(get(notes() / "d.JSON"), R"({"id":"d","blocks":[],"space":"sp-1"})");
  EXPECT_EQ(get(trash() / "t.json"), R"({"id":"t","blocks":[],"space":"sp-1"})");
  auto after = json::Value::parse(list_notes().value());
  auto before = json::Value::parse(order_before);
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i]["id"], before[i]["id"]);

  // An id no space has: the file is rewritten unchanged and notes holding it are still cleared.
  put(notes() / "e.json", R"({"id":"e","blocks":[],"space":"ghost"})");
  // Deletion does not stop when no space matches, because an earlier call may have removed the
  // space and then failed on a note.
  ASSERT_EQ(delete_space("ghost").value(), "null");
  EXPECT_EQ(get(spaces_file()), R"([{"id":"sp-2","name":"B"}])");
  EXPECT_FALSE(parse_note_file(get(notes() / "e.json"))->space);
}

TEST_F(SpacesTest, RetainOtherSpaces) {
  // Ids compare exactly, so "A" stays when "a" is removed.
  std::vector<Space> s = {{"a", "1"}, {"b", "2"}, {"a", "3"}, {"A", "4"}};
  retain_other_spaces(s, "a");
  EXPECT_EQ(s, (std::vector<Space>{{"b", "2"}, {"A", "4"}}));
}

TEST_F(SpacesTest, ThreadsStoreAnyValueInSortedForm) {
  EXPECT_EQ(load_thread("never").value(), "[]");
  const std::vector<std::pair<const char*, const char*>> cases = {
      {R"([{"role":"user","content":"hi","a":1.5}])", R"([{"a":1.5,"content":"hi","role":"user"}])"},
      {"null", "null"},
      {R"("text")", R"("text")"},
      {R"({"z":{"y":2,"x":1}})", R"({"z":{"x":1,"y":2}})"},
  };
  for (const auto& [given, stored] : cases) {
    // Object members come back sorted by key at every depth, and the stored text is exactly what
    // loading answers.
    ASSERT_EQ(save_thread("__scratch__", json::Value::parse(given)).value(), "null");
    EXPECT_EQ(get(data() / "threads" / "__scratch__.json"), stored);
    EXPECT_EQ(load_thread("__scratch__").value(), stored);
  }
  // Files that do not hold one JSON value read as an empty list, and are left as they are.
  for (const char* text : {"[1] [2]", "[1", "", "\xEF\xBB\xBF[]"}) {
    put(data() / "threads" / "odd.json", text);
    EXPECT_EQ(load_thread("odd").value(), "[]") << text;
    EXPECT_EQ(get(data() / "threads" / "odd.json"), text);
  }
  // Loading drops the whitespace, sorts the keys and lets the last duplicate win, so "a" answers
  // 3.
  put(data() / "threads" / "order.json", " {\"b\":1,\"a\":2,\"a\":3}\n");
  EXPECT_EQ(load_thread("order").value(), R"({"a":3,"b":1})");
}

TEST_F(SpacesTest, ThreadIdsThatAreNotFileNamesAreRefused) {
  // This file sits where "../outside" would lead from the threads folder, and it holds valid JSON,
  // so following that id would answer something other than "[]".
  put(data() / "outside.json", "[\"secret\"]");
  for (const std::string id : {"../outside", "..\\outside", "/etc/passwd", "C:x", "", ".", ".."}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(load_thread(id).value(), "[]");
    auto r = save_thread(id, json::Value::array());
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error(), HasSubstr("invalid note id"));
  }
  EXPECT_EQ(get(data() / "outside.json"), "[\"secret\"]");
  EXPECT_TRUE(names_in(data() / "threads").empty());
}

TEST_F(SpacesTest, ThreadWriteFailureIsReported) {
  // A folder occupies the thread's file name, so the write cannot put a file there.
  std::filesystem::create_directories(data() / "threads" / "busy.json");
  auto r = save_thread("busy", json::Value::array());
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().empty());
}

}  // namespace
}  // namespace bn::notebook
