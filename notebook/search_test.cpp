// Block text, search snippets and the notes corpus.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/unicode.h"
#include "notebook/corpus.h"
#include "notebook/note_file.h"
#include "notebook/notebook_commands.h"
#include "notebook/search.h"
#include "notebook/test_support.h"

namespace bn::notebook {
namespace {

using ::testing::HasSubstr;

// Compacts the literal first, then collects from the compact form. The result of compact is
// dereferenced unchecked, so a table row must hold valid JSON.
std::string block_text_of(const char* blocks) {
  std::string out;
  collect_block_text(*json::compact(blocks), out);
  return out;
}

TEST(CollectBlockText, WalksArraysInOrderAndMembersByName) {
  // Each string member named "text" adds its value plus one blank, so an empty text still yields "
  // ". An object gives its own text first and then its other members in name order: "children"
  // comes before "content" although written after it, and "B" sorts before "a". Of two "text"
  // members the last counts, and a bare string or a number adds nothing.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {R"([{"text":"a"},{"text":"b"}])", "a b "},
      {R"({"content":[{"text":"second"}],"children":[{"text":"first"}],"text":"own"})", "own first second "},
      {R"({"text":"x","text":"last"})", "last "},
      {R"({"text":5,"t":{"text":""}})", " "},
      {R"("text")", ""},
      {R"([["deep",[{"props":{"text":"in props"}}]]])", "in props "},
      {R"({"B":{"text":"upper"},"a":{"text":"lower"},"\u00e9":{"text":"accent"}})", "upper lower accent "},
      {"null", ""},
  };
  for (const auto& [blocks, expected] : cases) EXPECT_EQ(block_text_of(blocks), expected) << blocks;
  // The collector appends to the string it is given and must not clear it, since callers may
  // gather several pieces in one string.
  std::string appended = "kept:";
  collect_block_text(R"({"text":"more"})", appended);
  EXPECT_EQ(appended, "kept:more ");
}

TEST(SnippetOf, CutsAWindowOfCharactersAroundTheMatch) {
  const std::string alpha = "abcdefghijklmnopqrstuvwxyz";
  // The repeated alphabet makes neighbouring characters differ, so a window shifted by one place
  // cannot pass by accident.
  std::string long_text;
  for (int i = 0; i < 8; ++i) long_text += alpha;  // 208 characters
  struct Case {
    size_t match, length;
    std::string expected;
  };
  // The window runs from match - 40 to match + length + 60. For {100, 5} that is 60 to 165, hence
  // 105 characters with both ends cut. At match 40 the window still starts at 0 and has no front
  // ellipsis; at 41 it starts at 1 and gets one. For {143, 5} the end is 208, the text's full
  // length, so nothing follows; {142, 5} ends at 207 and leaves one character out.
  const std::vector<Case> cases = {
      {0, 3, long_text.substr(0, 63) + "\xE2\x80\xA6"},
      {40, 1, long_text.substr(0, 101) + "\xE2\x80\xA6"},
      {41, 1, "\xE2\x80\xA6" + long_text.substr(1, 101) + "\xE2\x80\xA6"},
      {100, 5, "\xE2\x80\xA6" + long_text.substr(60, 105) + "\xE2\x80\xA6"},
      {143, 5, "\xE2\x80\xA6" + long_text.substr(103)},   // window ends exactly at the end
      {142, 5, "\xE2\x80\xA6" + long_text.substr(102, 105) + "\xE2\x80\xA6"},  // one character beyond
  };
  for (const auto& c : cases) EXPECT_EQ(snippet_of(long_text, c.match, c.length), c.expected) << c.match;
}

TEST(SnippetOf, CountsCharactersNotBytesAndTrims) {
  // 45 two-byte characters, then the match.
  std::string text;
  for (int i = 0; i < 45; ++i) text += "\xC3\xA9";
  // The match sits at character 47 (45 accents and two blanks) but at byte 92, so counting bytes
  // would cut in the wrong place.
  text += "  hit  ";
  std::string expected = "\xE2\x80\xA6";
  // The window starts at 47 - 40 = 7, which leaves 45 - 7 = 38 accents. Its end, 110, lies past
  // the 52 characters of the text, so no ellipsis follows; trimming drops the outer blanks and
  // keeps the two before "hit".
  for (int i = 0; i < 38; ++i) expected += "\xC3\xA9";
  expected += "  hit";
  EXPECT_EQ(snippet_of(text, 47, 3), expected);
}

TEST(SnippetOf, ClampsPositionsBeyondTheText) {
  // The window would start at 460, so the walk stops at the end of the text and the cut is empty.
  // The front ellipsis depends on match > 40 alone and is still added, while none follows because
  // no text is left.
  EXPECT_EQ(snippet_of("short", 500, 4), "\xE2\x80\xA6");
  EXPECT_EQ(snippet_of("short", 30, 50), "short");
  EXPECT_EQ(snippet_of("", 0, 1), "");
  EXPECT_EQ(snippet_of("", 41, 1), "\xE2\x80\xA6");
}

class SearchTest : public testing::DataFolderTest {
 protected:
  // The id doubles as the file name, so writing the same id again replaces the note. Tests below
  // rely on this to keep a single hit while they vary the text.
  void note(const std::string& id, const std::string& title, const std::string& blocks) {
    NoteFile n;
    n.id = id;
    n.title = title;
    n.blocks_json = *json::compact(blocks);
    put(notes() / (id + ".json"), note_to_json(n));
  }
  // Nests the text two levels down, as a paragraph block does, and quotes it so that any quotes or
  // backslashes in it stay valid JSON.
  static std::string text_block(const std::string& text) {
    return "[{\"type\":\"paragraph\",\"content\":[{\"type\":\"text\",\"text\":" + json::quote(text) + "}]}]";
  }
  // A failed search is recorded as a test failure and then parsed as JSON null, so the caller gets
  // a value instead of reading a reply that is not there.
  json::Value search(const std::string& q) {
    auto r = search_notes(q);
    EXPECT_TRUE(r) << r.error();
    return json::Value::parse(r.value_or("null"));
  }
  // The snippet of the only hit.
  std::string snippet(const std::string& q) {
    auto hits = search(q);
    EXPECT_EQ(hits.size(), 1u) << q;
    // The size check above does not stop the function, and ASSERT macros cannot be used in one
    // that returns a value, so the size is tested again before indexing.
    return hits.size() == 1 ? hits[0]["snippet"].get<std::string>() : "";
  }
  // Ids in the order the folder lists its files.
  std::vector<std::string> folder_order() {
    // Directory iteration has no specified order. Expected results are therefore built from the
    // same listing instead of assuming that ids come out sorted.
    std::vector<std::string> ids;
    for (const auto& e : std::filesystem::directory_iterator(notes())) {
      auto n = parse_note_file(get(e.path()));
      if (n && has_json_extension(e.path().filename().string())) ids.push_back(n->id);
    }
    return ids;
  }
};

TEST_F(SearchTest, BlankQueryAnswersNothingWithoutTouchingTheFolder) {
  // The ideographic space U+3000 counts as white space too. A blank query returns before the scan,
  // which the check for a missing notes folder below confirms; it has to come before the query
  // "x", which does reach the scan.
  EXPECT_EQ(search_notes(" \t\u3000\n").value(), "[]");
  EXPECT_EQ(search_notes("").value(), "[]");
  EXPECT_FALSE(std::filesystem::exists(data() / "notes"));
  EXPECT_EQ(search_notes("x").value(), "[]");  // an empty notebook
}

TEST_F(SearchTest, HitsCarryIdTitleAndSnippetInFolderOrder) {
  note("a", "Budget Review", text_block("Quarterly NUMBERS are up."));
  note("b", "", text_block("numbers again"));
  note("c", "Other", text_block("nothing here"));
  // Two files that must not be hits although they hold the word: this one has valid content but
  // the wrong extension, the next has the right extension but lacks its closing brace.
  put(notes() / "d.json.bak", "{\"id\":\"d\",\"blocks\":" + text_block("numbers") + "}");
  put(notes() / "broken.json", "{\"id\":\"x\",\"blocks\":" + text_block("numbers"));
  const auto hits = search("  NumberS ");
  ASSERT_EQ(hits.size(), 2u);
  std::vector<std::string> expected;
  for (const auto& id : folder_order())
    if (id == "a" || id == "b") expected.push_back(id);
  EXPECT_EQ(hits[0]["id"], expected[0]);
  EXPECT_EQ(hits[1]["id"], expected[1]);
  for (const auto& hit : hits) {
    if (hit["id"] == "a") {
      // Dumping the parsed value puts the members in name order. The raw reply has the title
      // before the snippet, which the HasSubstr check below pins down.
      EXPECT_EQ(hit.dump(), R"({"id":"a","snippet":"Budget Review — Quarterly NUMBERS are up.","title":"Budget Review"})");
    } else {
      // An empty title: the search text starts with the blank and the em dash.
      EXPECT_EQ(hit["snippet"], "— numbers again");
      EXPECT_EQ(hit["title"], "");
    }
  }
  EXPECT_THAT(search_notes("budget").value(), HasSubstr(R"([{"id":"a","title":"Budget Review","snippet":")"));
  EXPECT_EQ(search("\xE2\x80\x94").size(), 3u);  // the separator is in every note
  EXPECT_EQ(search("review").size(), 1u);        // titles are searched too
  EXPECT_EQ(search("paragraph").size(), 0u);     // only "text" members count
}

TEST_F(SearchTest, WindowBoundariesAtFortyAndFortyOne) {
  // "X — " is four characters, so the filler puts the match at character 40 or 41.
  note("n", "X", text_block(std::string(36, 'a') + "needle"));
  // Match at 40: the window starts at 0 and the title stays whole.
  EXPECT_EQ(snippet("needle"), "X — " + std::string(36, 'a') + "needle");
  note("n", "X", text_block(std::string(37, 'a') + "needle"));
  // Match at 41: the window starts at 1 and drops the "X"; the blank now in front is trimmed, so
  // the ellipsis touches the dash.
  EXPECT_EQ(snippet("needle"), "\xE2\x80\xA6— " + std::string(37, 'a') + "needle");
  // The end: 59 characters after the match plus the final blank reach the end; one more does not.
  note("n", "X", text_block("needle" + std::string(59, 'b')));
  // The match is at 4 and six characters long, so the window ends at 4 + 6 + 60 = 70, which is
  // also the length of the text: 4 + 6 + 59 + 1.
  EXPECT_EQ(snippet("needle"), "X — needle" + std::string(59, 'b'));
  note("n", "X", text_block("needle" + std::string(60, 'b')));
  // Now the text has 71 characters. The one left out is just the final blank, yet it is enough for
  // an ellipsis.
  EXPECT_EQ(snippet("needle"), "X — needle" + std::string(60, 'b') + "\xE2\x80\xA6");
}

TEST_F(SearchTest, FullUnicodeCaseFolding) {
  note("g", "ΟΔΟΣ", text_block("Καλημέρα"));
  EXPECT_EQ(snippet("\u03BF\u03B4\u03BF\u03C2"), "ΟΔΟΣ — Καλημέρα");  // final sigma
  // The capital sigma ends a word in both query and title, so full lower-casing gives the final
  // form in both and they match.
  EXPECT_EQ(snippet("ΟΔΟΣ"), "ΟΔΟΣ — Καλημέρα");
  EXPECT_EQ(snippet("ΚΑΛΗΜΈΡΑ"), "ΟΔΟΣ — Καλημέρα");
  std::filesystem::remove(notes() / "g.json");

  // Capital I with dot above lower-cases to two characters: positions drift but the search holds.
  note("t", "İstanbul", text_block("İzmir trip"));
  EXPECT_EQ(snippet("İSTANBUL"), "İstanbul — İzmir trip");
  std::string many;
  // Each of these letters becomes two characters when lower-cased, so the needle is found at 160 +
  // 3 + 9 = 172, while the original text has 110 characters. The window would start at 132 and is
  // clamped to the end, which leaves the ellipsis alone.
  for (int i = 0; i < 80; ++i) many += "İ";
  note("t", many, text_block("then the needle at the end"));
  const auto s = snippet("NEEDLE");
  EXPECT_EQ(s.substr(0, 3), "\xE2\x80\xA6");
  EXPECT_TRUE(is_valid_utf8(s));
  note("t", many, text_block(many + " needle " + many));
  EXPECT_TRUE(is_valid_utf8(snippet("needle")));
  EXPECT_EQ(search("i\u0307").size(), 1u);  // the folded form itself
}

// Most notes lower-case by their ASCII letters alone and are searched without a lower-cased copy;
// their hits and snippets are the full lower-casing's all the same, also next to notes that need it.
TEST_F(SearchTest, SameHitsWhetherANoteLowerCasesByAsciiOrNot) {
  const std::vector<std::pair<std::string, std::string>> made = {
      {"Weekly SYNC", "Budget and Roadmap, then the ROADMAP again"},
      {"Café plans", "naïve “quotes” — emoji 🎉 and straße"},
      {"CAFÉ PLANS", "Upper-case accents: ÉCOLE, Straße"},
      {"Kelvin", "300 \u212A is warm"},  // the Kelvin sign lower-cases to an ASCII k
      {"", "roadmap in an untitled note"},
  };
  // The number in the id is the index into the table; the loop below reads it back to find the
  // title and text.
  for (size_t i = 0; i < made.size(); ++i) note("m" + std::to_string(i), made[i].first, text_block(made[i].second));
  const std::vector<std::string> queries = {"roadmap", "ROADMAP", "café", "CAFÉ", "école", "straße", "sync — budget",
                                            "plans — naïve", "🎉", "300 k", "k is", "e", "— roadmap", "absent"};
  for (const auto& q : queries) {
    SCOPED_TRACE(q);
    const auto lower_q = lower_unicode(q);
    // Works out the answer the plain way, by lower-casing the whole search text and finding the
    // query in it, so that any shortcut taken by the real search is held to the same result.
    std::vector<std::string> expected;
    for (const auto& id : folder_order()) {
      const auto& [title, text] = made[std::stoul(id.substr(1))];
      const std::string search_text = title + " — " + text + " ";
      const std::string lower = lower_unicode(search_text);
      const auto at = lower.find(lower_q);
      if (at == std::string::npos) continue;
      // find gives a byte offset, but snippet_of counts characters, so the part before the match
      // is measured in characters.
      const auto s = utf8_length(std::string_view(lower).substr(0, at));
      expected.push_back(id + "|" + title + "|" + snippet_of(search_text, s, utf8_length(lower_q)));
    }
    std::vector<std::string> got;
    for (const auto& hit : search(q))
      got.push_back(hit["id"].get<std::string>() + "|" + hit["title"].get<std::string>() + "|" + hit["snippet"].get<std::string>());
    EXPECT_EQ(got, expected);
  }
  // The first note holds the word twice and still counts as one hit.
  EXPECT_EQ(search("roadmap").size(), 2u);
  EXPECT_EQ(search("CAFÉ").size(), 2u);
  EXPECT_EQ(search("k is").size(), 1u);
}

TEST_F(SearchTest, CorpusFormat) {
  EXPECT_EQ(notes_corpus(), "");
  // The first text contributes its own trailing blank plus the one the collector adds, which is
  // why two blanks stand before "child" in the expected entry. The outer blanks are trimmed.
  note("a", "Plan", R"([{"text":"  first line "},{"children":[{"text":"child"}],"content":[{"text":"body"}]}])");
  note("b", "", text_block("untitled text"));
  note("c", "   ", text_block("blank title"));
  // Notes d and e yield no entry: one has no text at all, the other has nothing left after
  // trimming.
  note("d", "Nothing", R"([{"type":"image","props":{"url":"x"}}])");
  note("e", "Blank", text_block(" \u3000 "));
  // A valid note whose extension is in capitals; the expected corpus has no entry for it.
  put(notes() / "f.JSON", "{\"id\":\"f\",\"blocks\":" + text_block("upper") + "}");
  std::string expected;
  for (const auto& id : folder_order()) {
    if (id == "a") expected += "=== NOTE: Plan ===\nfirst line  child body\n\n";
    if (id == "b") expected += "=== NOTE: Untitled ===\nuntitled text\n\n";
    // A title of three blanks is kept as it is, giving five blanks in a row with the heading's own
    // two. The word "Untitled" replaces an empty title, not a blank one.
    if (id == "c") expected += "=== NOTE:     ===\nblank title\n\n";
  }
  EXPECT_EQ(notes_corpus(), expected);
}

}  // namespace
}  // namespace bn::notebook
