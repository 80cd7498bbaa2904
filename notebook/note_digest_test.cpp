// The one-pass reader behind listing and search must agree with parse_note_file and
// collect_block_text on every file it vouches for, and vouch for the files this program writes.
#include "notebook/note_digest.h"

#include <gtest/gtest.h>

#include <random>

#include "notebook/corpus.h"
#include "notebook/note_file.h"
#include "notebook/note_scan.h"

namespace bn::notebook {
namespace {

// Wraps `inner` in `levels` pairs of brackets: nested(2, "1") is [[1]]. Used to come close to the
// depth limit.
std::string nested(int levels, std::string_view inner = "") {
  return std::string(static_cast<size_t>(levels), '[') + std::string(inner) + std::string(static_cast<size_t>(levels), ']');
}

// A note with fixed leading members. `blocks` is inserted as raw JSON, valid or not; `rest` must
// bring its own leading comma, as in `,"space":5`.
std::string note(std::string_view blocks, std::string_view rest = "") {
  return R"({"id":"n","title":"T","created":1,"updated":2,"blocks":)" + std::string(blocks) + std::string(rest) + "}";
}

struct Strict {
  bool ok = false;
  NoteSummary summary;
  std::string text;
};

// The reference reading: the full parser followed by the separate text collection. `ok` stays
// false, and the other members empty, when the parser refuses the text.
Strict strict(std::string_view text) {
  Strict out;
  auto parsed = parse_note_file(text);
  if (!parsed) return out;
  out.ok = true;
  out.summary = summary_of(*parsed);
  collect_block_text(parsed->blocks_json, out.text);
  return out;
}

// Compares member by member, so a new member of NoteSummary has to be added here, or a difference
// in it would go unnoticed.
bool same_summary(const NoteSummary& a, const NoteSummary& b) {
  return a.id == b.id && a.title == b.title && a.created == b.created && a.updated == b.updated && a.space == b.space &&
         a.entities == b.entities && a.custom_title == b.custom_title;
}

// The digest, when there is one, equals the strict reading; the scan's note always does.
void expect_agrees(std::string_view text, const std::string& what) {
  SCOPED_TRACE(what);
  const auto want = strict(text);
  if (auto digest = digest_note_file(text)) {
    // The agreement is one-sided: the digest may decline a file the strict reader accepts, but not
    // accept one it refuses.
    ASSERT_TRUE(want.ok) << "vouched for a file the strict reader refuses";
    EXPECT_TRUE(same_summary(digest->summary, want.summary));
    EXPECT_EQ(digest->block_text, want.text);
  }
  // The scan knows a note by its file's name, whatever id the file holds.
  auto scanned = scanned_note_of(text, "file-name");
  // The scan has no such freedom: it must give a note exactly when the strict reader does,
  // including for files the digest leaves alone.
  ASSERT_EQ(scanned != nullptr, want.ok);
  if (scanned) {
    NoteSummary named = want.summary;
    named.id = "file-name";
    EXPECT_TRUE(same_summary(scanned->summary, named));
    EXPECT_EQ(scanned->block_text(), want.text);
  }
}

struct Case {
  const char* what;
  std::string text;
  // False does not demand that the digest declines; then only the agreement is checked.
  bool vouched;  // the one-pass reader must handle it itself (files as this program writes them)
};

std::vector<Case> tricky_files() {
  return {
      {"written form", note(R"([{"children":[],"content":[{"styles":{},"text":"Hello","type":"text"}],"id":"b1","props":{"level":2},"type":"heading"}])",
                            R"(,"space":"sp-1","entities":["Ann","Bo"],"custom_title":true)"), true},
      {"text after children goes first", note(R"({"children":[{"text":"child"}],"content":"x","text":"own"})"), true},
      {"text inside text", note(R"({"text":{"text":"inner"}})"), true},
      {"text not a string", note(R"([{"text":5},{"text":null},{"text":["a",{"text":"b"}]}])"), true},
      {"empty text", note(R"([{"text":""}])"), true},
      {"escapes", note(R"([{"text":"a\"b\\c\/d\b\f\n\r\t\u00e9\u20ac\u0000"}])"), true},
      {"surrogate pair", note(R"([{"text":"\ud83d\ude00"}])"), true},
      {"raw non-ASCII", note("[{\"text\":\"caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80\"}]"), true},
      {"escaped title and id", R"({"id":"a\u0041","title":"\t\"x\"","blocks":[]})", true},
      {"numbers", note(R"([{"a":0,"b":-0,"c":1.5,"d":-2.5e-3,"e":1E+10,"f":9223372036854775807,"g":-9223372036854775808}])"), true},
      {"white space everywhere", " {\n\"id\" : \"n\" ,\r\n\t\"blocks\" : [ { \"text\" : \"a\" } , [ ] ] } \n", true},
      {"non-ASCII keys in order", note("[{\"text\":\"a\",\"\xC3\xA9\":{\"text\":\"b\"}}]"), true},
      {"unknown members of any shape", note("[]", R"(,"extra":{"z":1,"a":[1,2,{"b":"c","b":"d"}]})"), true},
      {"negative and extreme times", R"({"id":"n","created":-9223372036854775808,"updated":9223372036854775807,"blocks":null})", true},
      {"array blocks 125 deep", note(nested(125, R"({"text":"deep"})")), true},
      {"only required members", R"({"blocks":[],"id":"n"})", true},
      // Left to the strict reader, which must still read them the same way.
      {"unsorted keys", note(R"([{"type":"p","text":"second","content":[{"text":"first"}]}])"), false},
      {"duplicate keys in blocks, last wins", note(R"([{"text":"old","text":"new"},{"c":{"text":"x"},"c":{"text":"y"}}])"), false},
      {"duplicate text, last not a string", note(R"([{"text":"gone","text":1}])"), false},
      {"escaped key", note(R"([{"t\u0065xt":"via escape"}])"), false},
      {"array form", R"(["a","t",5,6,[{"text":"x"}],null,["e"],true])", false},
      {"large integer", note(R"([{"n":123456789012345678901234567890}])"), false},
      {"tiny float", note(R"([{"n":1e-400}])"), false},
      {"zero with huge exponent", note(R"([{"n":0e999999999999}])"), false},
      {"blocks 126 levels deep", note(nested(126)), false},
      {"blocks 127 levels deep", note(nested(127)), false},
      {"duplicate member", R"({"id":"a","blocks":null,"title":"t","title":"u"})", false},
      {"missing blocks", R"({"id":"a"})", false},
      {"missing id", R"({"blocks":[]})", false},
      {"empty object", "{}", false},
      {"time -0", R"({"id":"a","blocks":[],"created":-0})", false},
      {"time beyond i64", R"({"id":"a","blocks":[],"updated":9223372036854775808})", false},
      {"time below i64", R"({"id":"a","blocks":[],"updated":-9223372036854775809})", false},
      {"fractional time", R"({"id":"a","blocks":[],"created":1.0})", false},
      {"lone low surrogate", note(R"([{"text":"\udc00"}])"), false},
      {"lone high surrogate", note(R"([{"text":"\ud800x"}])"), false},
      {"high surrogate then non-surrogate", note(R"([{"text":"\ud800\u0041"}])"), false},
      {"overlong UTF-8", note("[{\"text\":\"\xC0\x80\"}]"), false},
      {"UTF-8 surrogate", note("[{\"text\":\"\xED\xA0\x80\"}]"), false},
      {"beyond U+10FFFF", note("[{\"text\":\"\xF4\x90\x80\x80\"}]"), false},
      {"truncated UTF-8", note("[{\"text\":\"\xE2\x80\"}]"), false},
      {"invalid UTF-8 outside strings", note("[]\xFF"), false},
      {"control character in string", note("[{\"text\":\"a\tb\"}]"), false},
      {"byte-order mark", "\xEF\xBB\xBF" + note("[]"), false},
      {"trailing comma", note(R"([1,])"), false},
      {"trailing text", note("[]") + " x", false},
      {"leading zero", note("[01]"), false},
      {"bad literal", note("[tru]"), false},
      {"unterminated string", R"({"id":"a","blocks":["x)", false},
      {"empty file", "", false},
      {"infinite number", note("[1e400]"), false},
      {"entities not strings", note("[]", R"(,"entities":["x",1])"), false},
      {"space a number", note("[]", R"(,"space":5)"), false},
      {"custom_title as text", note("[]", R"(,"custom_title":"true")"), false},
  };
}

TEST(NoteDigest, AgreesWithTheStrictReaderOnTrickyFiles) {
  for (const auto& c : tricky_files()) {
    // Runs for every case, so a file the digest declines still tests the scan against the strict
    // reader.
    expect_agrees(c.text, c.what);
    if (c.vouched) {
      EXPECT_TRUE(digest_note_file(c.text).has_value()) << c.what;
    }
  }
}

TEST(NoteDigest, VouchesForWhatTheWriterWrites) {
  NoteFile n;
  n.id = "id \"quoted\" \xC3\xA9";
  // Tab, line feed and \x01 may not stand raw in a JSON string, so this passes only if the writer
  // escapes them.
  n.title = "Title\twith\ncontrols\x01";
  n.created = -5;
  n.updated = 1'700'000'000'000;
  // The keys are out of order on purpose of the check below: the digest refuses unsorted keys in
  // blocks, so it can vouch for the note only if json::compact puts them in order.
  n.blocks_json = *json::compact(R"([{"type":"p","text":"b","content":[{"text":"a","styles":{"bold":true}}],"w":1.25,"n":null},{"text":"\u0007"}])");
  n.space = "sp-9";
  n.entities = {"", "x"};
  const auto text = note_to_json(n);
  // Stops here when the digest declines, since expect_agrees alone would accept that.
  ASSERT_TRUE(digest_note_file(text).has_value());
  expect_agrees(text, "written note");
}

// Random damage to good files: whatever the one-pass reader still vouches for, the strict reader
// reads the same way.
TEST(NoteDigest, AgreesOnDamagedFiles) {
  // The fixed seed gives the same damage on every run, so a failure can be repeated.
  std::mt19937 random(20240611);
  // Only files the strict reader accepts are damaged; a few edits to these often leave something
  // still readable, where the two readers could differ.
  std::vector<std::string> seeds;
  for (const auto& c : tricky_files())
    if (strict(c.text).ok) seeds.push_back(c.text);
  const std::string pieces[] = {"\"", "\\", "\\u", "{", "}", "[", "]", ",", ":", "-", "0", "1e", ".", " ", "\n",
                                "\xC3", "\xA9", "\xED\xA0\x80", "\x01", "text", "\"text\":", "null", "true"};
  for (int round = 0; round < 20000; ++round) {
    std::string text = seeds[random() % seeds.size()];
    const int edits = 1 + static_cast<int>(random() % 3);
    // Erasing can empty the text, and the modulo below would then divide by zero.
    for (int e = 0; e < edits && !text.empty(); ++e) {
      const size_t at = random() % text.size();
      switch (random() % 3) {
        // Takes out one to three bytes, fewer at the end of the text, and so may cut a UTF-8
        // sequence or an escape in half.
        case 0: text.erase(at, 1 + random() % 3); break;
        case 1: text.insert(at, pieces[random() % std::size(pieces)]); break;
        default: text[at] = pieces[random() % std::size(pieces)][0]; break;
      }
    }
    expect_agrees(text, "damaged: " + text);
    // A failed ASSERT inside expect_agrees leaves only that function, so the loop has to stop
    // itself; otherwise one fault could be reported thousands of times.
    if (testing::Test::HasFailure()) break;
  }
}

}  // namespace
}  // namespace bn::notebook
