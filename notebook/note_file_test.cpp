/*
 * Pins the note format from both sides: text goes through parse_note_file and is judged by success
 * or error wording, and NoteFile values go through note_to_json and are compared byte for byte.
 * One test joins the two by writing, reading and writing again. The summary writer, the id check
 * and the extension check get literal inputs of their own. The tests work on strings in memory and
 * share no state, so their order does not matter.
 */
#include "notebook/note_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace bn::notebook {
namespace {

using ::testing::HasSubstr;

// Builds arrays nested to the given depth, for example nested(2) gives "[[]]". The innermost array
// is empty, so depth is the one thing that varies between inputs.
std::string nested(int levels) {
  return std::string(static_cast<size_t>(levels), '[') + std::string(static_cast<size_t>(levels), ']');
}

// The text is a std::string because the depth cases are built at run time.
struct ReadCase {
  const char* what;
  std::string text;
  const char* error;  // substring of the error, or nullptr when the file reads
};

// The depth cases sit on either side of the limit. The note's own object counts as a level, so 126
// levels of blocks make 127 and read, while 127 make 128 and are refused.
TEST(ParseNoteFile, AcceptsAndRefusesAsTheFileFormatSays) {
  // The length in an array error is the index of the first required element missing, not the
  // element count: ["a","t"] has two elements but reports 4, because blocks is element 4 and the
  // times before it have defaults. The time beyond i64 is 2^63, one past the largest value.
  const std::vector<ReadCase> cases = {
      {"all members in order",
       R"({"id":"a","title":"t","created":1,"updated":2,"blocks":[],"space":"sp-1","entities":["x"],"custom_title":true})",
       nullptr},
      {"members in any order", R"({"blocks":{},"custom_title":false,"id":"a","updated":-3})", nullptr},
      {"unknown members skipped", R"({"id":"a","blocks":[],"extra":{"x":1}})", nullptr},
      {"null blocks and space", R"({"id":"a","blocks":null,"space":null})", nullptr},
      {"white space around", " \t\r\n{\"id\":\"a\",\"blocks\":[]}\n\t ", nullptr},
      {"array form, five elements", R"(["a","t",5,6,[]])", nullptr},
      {"array form, eight elements", R"(["a","t",5,6,[],null,["e"],true])", nullptr},
      {"duplicate member", R"({"id":"a","blocks":null,"title":"t","title":"u"})", "duplicate field `title`"},
      {"duplicate unknown member is skipped", R"({"id":"a","blocks":1,"x":1,"x":2})", nullptr},
      {"missing blocks", R"({"id":"a"})", "missing field `blocks`"},
      {"missing id", R"({"blocks":[]})", "missing field `id`"},
      {"empty array", "[]", "invalid length 0"},
      {"short array", R"(["a","t"])", "invalid length 4"},
      {"nine elements", R"(["a","t",5,6,[],null,[],false,1])", "trailing characters"},
      {"string", R"("note")", "expected struct NoteFile"},
      {"number", "5", "expected struct NoteFile"},
      {"null", "null", "expected struct NoteFile"},
      {"byte-order mark", "\xEF\xBB\xBF{\"id\":\"a\",\"blocks\":[]}", "line 1"},
      {"trailing text", R"({"id":"a","blocks":[]} x)", "line 1"},
      {"second value", R"({"id":"a","blocks":[]}{})", "line 1"},
      {"empty file", "", "line 1"},
      {"unknown member not JSON", R"({"id":"a","blocks":[],"x":tru})", "line 1"},
      {"fractional time", R"({"id":"a","blocks":[],"created":1.0})", "invalid type"},
      {"exponent time", R"({"id":"a","blocks":[],"updated":1e3})", "invalid type"},
      {"time beyond i64", R"({"id":"a","blocks":[],"updated":9223372036854775808})", "i64"},
      {"time as text", R"({"id":"a","blocks":[],"created":"5"})", "invalid type"},
      {"null title", R"({"id":"a","blocks":[],"title":null})", "invalid type"},
      {"null id", R"({"id":null,"blocks":[]})", "invalid type"},
      {"space a number", R"({"id":"a","blocks":[],"space":5})", "invalid type"},
      {"entities with a number", R"({"id":"a","blocks":[],"entities":["x",1]})", "invalid type"},
      {"custom_title as text", R"({"id":"a","blocks":[],"custom_title":"true"})", "invalid type"},
      {"array element of the wrong type", R"(["a",1,5,6,[]])", "invalid type"},
      {"invalid UTF-8", "{\"id\":\"a\xFF\",\"blocks\":[]}", "line 1"},
      {"blocks 126 levels deep", R"({"id":"a","blocks":)" + nested(126) + "}", nullptr},
      {"blocks 127 levels deep", R"({"id":"a","blocks":)" + nested(127) + "}", "line 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto note = parse_note_file(c.text);
    if (!c.error) {
      EXPECT_TRUE(note.has_value()) << note.error();
    } else {
      // A text that reads against expectation ends the whole test here, since error() below needs
      // a failed result; later cases then do not run.
      ASSERT_FALSE(note.has_value());
      EXPECT_THAT(note.error(), HasSubstr(c.error));
      EXPECT_THAT(note.error(), HasSubstr(" at line "));
    }
  }
}

// The three arrays hold 0, 1 and 4 elements, so each stops short of blocks. The message names the
// full 8 elements even though 5 are enough to read.
TEST(ParseNoteFile, NamesTheExpectedArrayForm) {
  for (const char* text : {"[]", R"(["a"])", R"(["a","t",1,2])"}) {
    auto note = parse_note_file(text);
    ASSERT_FALSE(note.has_value()) << text;
    EXPECT_THAT(note.error(), HasSubstr("struct NoteFile with 8 elements")) << text;
  }
}

// The five-element array is the shortest that reads, which leaves the last three members at their
// defaults.
TEST(ParseNoteFile, FillsDefaultsAndKeepsValues) {
  auto a = parse_note_file(R"(["a","t",5,6,[]])");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->id, "a");
  EXPECT_EQ(a->title, "t");
  EXPECT_EQ(a->created, 5);
  EXPECT_EQ(a->updated, 6);
  EXPECT_EQ(a->blocks_json, "[]");
  EXPECT_FALSE(a->space.has_value());
  EXPECT_TRUE(a->entities.empty());
  EXPECT_FALSE(a->custom_title);

  // Duplicate keys are refused among the note's own members but allowed inside blocks, where the
  // last one wins: a is 2, then 3, and the stored form is {"a":3,"b":1}. Entities keep repeats and
  // empty strings.
  auto b = parse_note_file(R"({"blocks":{"b":1,"a":2,"a":3},"id":"x","space":"sp-9","entities":["p","p",""],"custom_title":true,"created":-7})");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->title, "");
  EXPECT_EQ(b->created, -7);
  EXPECT_EQ(b->updated, 0);
  EXPECT_EQ(b->space, "sp-9");
  EXPECT_EQ(b->entities, (std::vector<std::string>{"p", "p", ""}));
  EXPECT_TRUE(b->custom_title);
  EXPECT_EQ(b->blocks_json, R"({"a":3,"b":1})");
}

TEST(NoteToJson, WritesAllMembersCompactInDeclaredOrder) {
  NoteFile note;
  note.id = "n1";
  note.title = "Q\"\\/\n\x01\x1f\xC3\xA9";
  note.created = -5;
  note.updated = 1700000000123;
  // blocks_json must already be in stored form, so the raw text is compacted first. That sorts the
  // keys at both levels and turns 1e3 into 1000.0, while 18446744073709551615 (2^64 - 1) keeps its
  // exact digits.
  note.blocks_json = *json::compact(R"({"z":[1,-2,0.5,1e3,18446744073709551615],"a":{"y":null,"b":"x"}})");
  note.entities = {"Ann", ""};
  EXPECT_EQ(note_to_json(note),
            "{\"id\":\"n1\",\"title\":\"Q\\\"\\\\/\\n\\u0001\\u001f\xC3\xA9\",\"created\":-5,\"updated\":1700000000123,"
            "\"blocks\":{\"a\":{\"b\":\"x\",\"y\":null},\"z\":[1,-2,0.5,1000.0,18446744073709551615]},"
            "\"space\":null,\"entities\":[\"Ann\",\"\"],\"custom_title\":false}");
  note.space = "sp-1";
  note.custom_title = true;
  note.entities.clear();
  note.blocks_json = "null";
  // The comparison starts at "blocks" because the members before it are unchanged since the first
  // check.
  EXPECT_EQ(note_to_json(note).substr(note_to_json(note).find("\"blocks\"")),
            "\"blocks\":null,\"space\":\"sp-1\",\"entities\":[],\"custom_title\":true}");
}

// NoteFile has no operator==, so the two notes are compared through their written text.
TEST(NoteToJson, ReadsBackUnchanged) {
  NoteFile note;
  note.id = "r";
  note.title = "T\t";
  note.created = 1;
  note.updated = 2;
  note.blocks_json = *json::compact(R"([{"text":"hello","children":[]}])");
  note.space = "s";
  note.entities = {"a", "b"};
  note.custom_title = true;
  auto back = parse_note_file(note_to_json(note));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(note_to_json(*back), note_to_json(note));
}

TEST(SummaryToJson, LeavesOutBlocks) {
  // Values are matched to members by position; swapping id and title in the struct would still
  // compile and change what is tested.
  NoteSummary s{"a", "t", 1, 2, std::nullopt, {"e"}, true};
  EXPECT_EQ(summary_to_json(s),
            R"({"id":"a","title":"t","created":1,"updated":2,"space":null,"entities":["e"],"custom_title":true})");
}

TEST(CheckFileId, RefusesIdsThatAreNotPlainFileNames) {
  for (std::string_view ok : {"a", "note-1", "..a", "a..", ".hidden", "x.json", " spaced ", "__scratch__", "é"})
    EXPECT_TRUE(check_file_id(ok)) << ok;
  // The last id needs its explicit length 3: taken from a plain literal, the view would end at the
  // NUL and hold just "a", which is a valid id.
  for (std::string_view bad : {std::string_view(""), std::string_view("."), std::string_view(".."),
                               std::string_view("a/b"), std::string_view("/etc"), std::string_view("a\\b"),
                               std::string_view("\\\\server"), std::string_view("../x"),
                               std::string_view("C:"), std::string_view("c:evil"),
                               std::string_view("a\0b", 3)}) {
    auto r = check_file_id(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_THAT(r.error(), HasSubstr("invalid note id"));
  }
}

TEST(HasJsonExtension, ComparesTheLastExtensionExactly) {
  // In "..json" the last dot is the second character, so the extension is json; in ".json" the
  // sole dot comes first, so there is none.
  for (const char* yes : {"a.json", "a.b.json", "..json", "legacy-1.json"}) EXPECT_TRUE(has_json_extension(yes)) << yes;
  for (const char* no : {"a.JSON", "a.json.bak", ".json", "json", "a.json.damaged-1", ".a.json.tmp-Xy12ab", "a."})
    EXPECT_FALSE(has_json_extension(no)) << no;
}

}  // namespace
}  // namespace bn::notebook
