// The note commands over real files in a temporary data folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "notebook/note_file.h"
#include "notebook/notebook_commands.h"
#include "notebook/test_support.h"
#include "notebook/trash.h"

namespace bn::notebook {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Each test lays out files by hand in a temporary data folder, calls the note commands as the
// dispatcher would, and judges them by their reply and by what is then on disk. The fixture
// supplies the folder and its paths. The helpers read results in two ways: through the listing, as
// a user would see them, and straight from a note's file through the parser. The commands keep
// their results in files, so the order of calls within a test matters: a rename, for instance,
// decides what title a later save stores. Times are bracketed by clock readings or set on the
// files, except in the last test, which passes its own clock value to the pruning.
class NotesTest : public testing::DataFolderTest {
 protected:
  // A failed reply is reported and then parsed as JSON null, so the helper still returns a value.
  // ASSERT_TRUE would not compile here, because it returns from a void function.
  json::Value listed() {
    auto r = list_notes();
    EXPECT_TRUE(r) << r.error();
    return json::Value::parse(r.value_or("null"));
  }
  // Goes past the listing and reads the file itself, so the id it returns is the one the file
  // holds, not one taken from the file's name.
  NoteFile note_on_disk(const std::string& id) {
    auto note = parse_note_file(get(id_path(notes(), id)));
    EXPECT_TRUE(note) << note.error();
    return note.value_or(NoteFile{});
  }
  // The ids come in listing order. Tests whose notes have equal times must sort them before
  // comparing.
  std::vector<std::string> listed_ids() {
    std::vector<std::string> ids;
    for (const auto& n : listed()) ids.push_back(n["id"]);
    return ids;
  }
};

TEST_F(NotesTest, EmptyFolderListsNothing) { EXPECT_EQ(list_notes().value(), "[]"); }

TEST_F(NotesTest, FirstNotesAreTheNewestOfTheWholeListsOrder) {
  // The names run a, b, c while the times run 1, 3, 2, so neither name order nor creation order
  // can pass for newest first.
  put(notes() / "a.json", R"({"id":"a","title":"A","blocks":[],"updated":1})");
  put(notes() / "b.json", R"({"id":"b","title":"B","blocks":[],"updated":3})");
  put(notes() / "c.json", R"({"id":"c","title":"C","blocks":[],"updated":2})");
  const std::string whole = list_notes().value();
  // listed_ids() asks for the whole list, so a shortened reply needs its own reader.
  auto ids = [](const std::string& text) {
    std::vector<std::string> out;
    for (const auto& n : json::Value::parse(text)) out.push_back(n["id"]);
    return out;
  };
  EXPECT_THAT(ids(whole), ElementsAre("b", "c", "a"));
  // Zero is a limit, unlike an absent argument: min(0, 3) is 0, the loop adds nothing and the
  // brackets stay empty.
  EXPECT_EQ(list_notes(0).value(), "[]");
  EXPECT_THAT(ids(list_notes(2).value()), ElementsAre("b", "c"));
  // More than there are: the whole list, byte for byte.
  EXPECT_EQ(list_notes(3).value(), whole);
  // min(50, 3) is 3, so a limit past the end never indexes beyond the notes.
  EXPECT_EQ(list_notes(50).value(), whole);
}

TEST_F(NotesTest, ListingAfterReadingAheadShowsLaterChanges) {
  put(notes() / "a.json", R"({"id":"a","title":"First","blocks":[],"updated":1})");
  put(notes() / "b.json", R"({"id":"b","title":"Second","blocks":[],"updated":2})");
  read_notes_ahead();
  // Files changed, added or removed after the read ahead are listed as they are now.
  ASSERT_TRUE(rename_note("a", "Renamed"));
  // Removed and added directly on disk, not through a command, so the listing has to notice the
  // change from the folder itself.
  std::filesystem::remove(notes() / "b.json");
  put(notes() / "c.json", R"({"id":"c","title":"Third","blocks":[],"updated":3})");
  auto list = listed();
  ASSERT_EQ(list.size(), 2u);
  // c has time 3 and a still has time 1, since a rename leaves `updated` alone. The removed b must
  // not come back from the earlier read.
  EXPECT_EQ(std::string(list[0]["title"]), "Third");
  EXPECT_EQ(std::string(list[1]["title"]), "Renamed");
}

TEST_F(NotesTest, ListsNotesNewestFirstAndStable) {
  // The file name and the inner id differ, and `updated` is absent. It counts as 0, which ties
  // this note with n4.
  put(notes() / "a.json", R"({"id":"b","blocks":[]})");
  put(notes() / "n1.json", R"({"id":"n1","blocks":[],"updated":5})");
  put(notes() / "n2.json", R"({"id":"n2","blocks":[],"updated":-1})");
  put(notes() / "n3.json", R"({"id":"n3","blocks":[],"updated":5})");
  put(notes() / "n4.json", R"({"id":"n4","blocks":[],"updated":0})");
  const auto ids = listed_ids();
  ASSERT_EQ(ids.size(), 5u);
  // Equal times keep the folder's order, whatever it is.
  std::vector<std::string> folder_order;
  // The two notes with time 5 must appear in the order the directory yields them, because the sort
  // is stable. That order depends on the file system, so it is read here and not written down.
  for (const auto& e : std::filesystem::directory_iterator(notes())) {
    auto id = parse_note_file(get(e.path()))->id;
    if (id == "n1" || id == "n3") folder_order.push_back(id);
  }
  EXPECT_EQ((std::vector<std::string>{ids[0], ids[1]}), folder_order);
  // A negative time is kept as it is: -1 sorts below the two zeros instead of tying with them.
  EXPECT_EQ(ids[4], "n2");
  EXPECT_TRUE((ids[2] == "a" && ids[3] == "n4") || (ids[2] == "n4" && ids[3] == "a"));
  // The summary's members, in order; the id is the file's name, not the id the file holds.
  auto r = list_notes().value();
  EXPECT_THAT(r, HasSubstr(R"({"id":"a","title":"","created":0,"updated":0,"space":null,"entities":[],"custom_title":false})"));
}

// Note files made by hand (copied in a file manager, restored from a backup) whose inner id is not
// their file name: the file name is the id for the listing, the search and every command.
TEST_F(NotesTest, HandMadeFilesAreKnownByTheirFileNames) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;  // file name, inner id
    std::vector<std::string> listed;                          // sorted
  };
  // In the last case the names without ".json" are "C:drive" and ".", which the id check refuses.
  // Listing them would show notes that no command could open.
  const std::vector<Case> cases = {
      {"inner id differs", {{"copy.json", "orig"}}, {"copy"}},
      {"a copy beside its original", {{"orig.json", "orig"}, {"orig (copy).json", "orig"}}, {"orig", "orig (copy)"}},
      {"duplicate inner ids", {{"a.json", "same"}, {"b.json", "same"}, {"c.json", "same"}}, {"a", "b", "c"}},
      {"inner id with a slash", {{"x.json", "../outside"}}, {"x"}},
      {"inner id with a backslash", {{"y.json", "..\\outside"}}, {"y"}},
      {"inner id naming another note's file", {{"p.json", "q"}, {"q.json", "p"}}, {"p", "q"}},
      {"inner id of a drive", {{"z.json", "C:z"}}, {"z"}},
      {"a name no command could address", {{"C:drive.json", "d"}, {"..json", "e"}, {"ok.json", "ok"}}, {"ok"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(data());
    for (const auto& [name, inner] : c.files)
      put(notes() / name, R"({"id":)" + json::quote(inner) + R"(,"title":"Hand made","blocks":[{"text":"quokka"}]})");

    // None of these notes has an `updated` time, so they all tie and their listed order is the
    // folder's. Sorting makes the comparison independent of it.
    auto ids = listed_ids();
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, c.listed);
    std::vector<std::string> hits;
    // The word stands in the blocks of every file, so a file the listing leaves out would show up
    // here if the search used another rule for names.
    for (const auto& hit : json::Value::parse(search_notes("quokka").value())) hits.push_back(hit["id"]);
    std::sort(hits.begin(), hits.end());
    EXPECT_EQ(hits, c.listed);

    for (const auto& id : c.listed) {
      SCOPED_TRACE(id);
      const auto file = notes() / (id + ".json");
      // The reply is a JSON string that holds the blocks as JSON text, hence the second quoting.
      EXPECT_EQ(load_note(id).value(), json::quote(R"([{"text":"quokka"}])"));
      ASSERT_TRUE(rename_note(id, "Renamed " + id));
      EXPECT_EQ(note_on_disk(id).title, "Renamed " + id);
      EXPECT_EQ(note_on_disk(id).id, id);  // the file now says what its name says
      ASSERT_TRUE(set_note_space(id, std::string("sp-1")));
      ASSERT_TRUE(save_note_entities(id, {"Ann"}));
      // The rename above set custom_title, so the title passed here is not stored.
      ASSERT_TRUE(save_note(id, "ignored", R"([{"text":"saved"}])"));
      EXPECT_EQ(note_on_disk(id).space, "sp-1");
      ASSERT_TRUE(delete_note(id));
      EXPECT_FALSE(std::filesystem::exists(file));
      ASSERT_TRUE(restore_note(id));
      EXPECT_EQ(note_on_disk(id).blocks_json, R"([{"text":"saved"}])");
    }
    // Every note listed once, and no file made beside them.
    ids = listed_ids();
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, c.listed);
    // Counts the files on disk, including those not listed: the last case has three files and one
    // listed note.
    EXPECT_EQ(names_in(notes()).size(), c.files.size());
    // From the notes folder, the inner id "../outside" would lead here if a command built its path
    // from it.
    EXPECT_FALSE(std::filesystem::exists(data() / "outside.json"));
    EXPECT_FALSE(std::filesystem::exists(root_ / "outside.json"));
  }
}

TEST_F(NotesTest, ListingSkipsFilesThatAreNotNotes) {
  put(notes() / "good.json", R"({"id":"good","blocks":[]})");
  // The suffix is matched by exact case.
  put(notes() / "x.JSON", R"({"id":"upper","blocks":[]})");
  // Without the suffix nothing is left to serve as an id.
  put(notes() / ".json", R"({"id":"dot","blocks":[]})");
  put(notes() / "x.json.bak", R"({"id":"bak","blocks":[]})");
  // A byte order mark before the JSON makes the file unreadable as a note.
  put(notes() / "bom.json", "\xEF\xBB\xBF{\"id\":\"bom\",\"blocks\":[]}");
  put(notes() / "tail.json", R"({"id":"tail","blocks":[]}x)");
  put(notes() / "broken.json", R"({"id":"broken")");
  // The lone byte E9 is Latin-1, not valid UTF-8.
  put(notes() / "latin1.json", "{\"id\":\"l\xE9\",\"blocks\":[]}");
  put(notes() / "readme.txt", "hello");
  // A directory is skipped even with a note's name.
  std::filesystem::create_directories(notes() / "folder.json");
  EXPECT_THAT(listed_ids(), ElementsAre("good"));
}

TEST_F(NotesTest, LegacyNotebookIsImportedIntoAnEmptyFolder) {
  put(data() / "notebook.json", "[1,2]");
  // The import's rename replaces an older backup of the same name.
  put(data() / "notebook.json.bak", "old");
  // The id and both times come from one clock reading inside the listing, so the two readings
  // around it must enclose that value.
  const auto before = now_millis();
  const auto list = listed();
  const auto after = now_millis();
  ASSERT_EQ(list.size(), 1u);
  const std::string id = list[0]["id"];
  ASSERT_THAT(id, StartsWith("legacy-"));
  // The prefix "legacy-" is 7 characters long; the milliseconds follow it.
  const auto t = std::stoll(id.substr(7));
  EXPECT_GE(t, before);
  EXPECT_LE(t, after);
  EXPECT_EQ(list[0]["title"], "My notebook");
  EXPECT_EQ(list[0]["created"], t);
  EXPECT_EQ(list[0]["updated"], t);
  EXPECT_EQ(load_note(id).value(), R"("[1,2]")");
  EXPECT_FALSE(std::filesystem::exists(data() / "notebook.json"));
  EXPECT_EQ(get(data() / "notebook.json.bak"), "[1,2]");
  EXPECT_EQ(listed().size(), 1u);  // only once
}

TEST_F(NotesTest, LegacyNotebookIsOnlySetAsideOtherwise) {
  struct Case {
    const char* what;
    const char* legacy;
    const char* existing;  // a file already in notes/, or nullptr
  };
  // The first notebook is valid, but readme.txt makes the folder non-empty. The second has an
  // empty folder but does not parse. Both skip the writing and still reach the final rename.
  for (const Case& c : {Case{"notes folder holds any entry", "[1]", "readme.txt"},
                        Case{"not JSON", "{nope", nullptr}}) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(notes());
    std::filesystem::create_directories(notes());
    if (c.existing) put(notes() / c.existing, "x");
    put(data() / "notebook.json", c.legacy);
    put(data() / "notebook.json.bak", "older");
    EXPECT_EQ(list_notes().value(), "[]");
    EXPECT_FALSE(std::filesystem::exists(data() / "notebook.json"));
    EXPECT_EQ(get(data() / "notebook.json.bak"), c.legacy);
    EXPECT_EQ(names_in(notes()).size(), c.existing ? 1u : 0u);
  }
}

TEST_F(NotesTest, LoadNote) {
  put(notes() / "a.json", R"({"id":"a","blocks":{"b":[1,2.5],"a":"x"}})");
  put(notes() / "bad.json", R"({"id":"bad"})");
  // Object keys come back sorted, a before b, whatever their order in the file.
  EXPECT_EQ(load_note("a").value(), R"("{\"a\":\"x\",\"b\":[1,2.5]}")");
  // A missing note answers an empty string and no error, whereas the damaged one below is an
  // error.
  EXPECT_EQ(load_note("missing").value(), R"("")");
  auto bad = load_note("bad");
  ASSERT_FALSE(bad);
  EXPECT_THAT(bad.error(), HasSubstr("missing field `blocks`"));
}

TEST_F(NotesTest, SaveNoteCreatesAndKeepsWhatItMust) {
  const auto before = now_millis();
  // Of the duplicate key the last value wins, and keys are sorted, which gives {"a":3,"b":1}.
  ASSERT_TRUE(save_note("n", "Title", R"({"b":1,"a":2,"a":3})"));
  auto n = note_on_disk("n");
  EXPECT_EQ(n.id, "n");
  EXPECT_EQ(n.title, "Title");
  EXPECT_GE(n.created, before);
  EXPECT_GE(n.updated, n.created);
  EXPECT_EQ(n.blocks_json, R"({"a":3,"b":1})");
  EXPECT_FALSE(n.space);
  EXPECT_TRUE(n.entities.empty());
  EXPECT_FALSE(n.custom_title);
  // Writing out what was parsed gives the same bytes, so nothing in the file was lost in reading.
  EXPECT_EQ(get(notes() / "n.json"), note_to_json(n));

  // Space, entities and a custom title survive a save; `created` too.
  put(notes() / "k.json",
      R"({"id":"k","title":"Mine","created":42,"updated":43,"blocks":[],"space":"sp-1","entities":["A"],"custom_title":true})");
  ASSERT_TRUE(save_note("k", "  Other ", "[]"));
  auto k = note_on_disk("k");
  EXPECT_EQ(k.title, "Mine");
  EXPECT_EQ(k.created, 42);
  EXPECT_GE(k.updated, before);
  EXPECT_EQ(k.space, "sp-1");
  EXPECT_EQ(k.entities, std::vector<std::string>{"A"});
  EXPECT_TRUE(k.custom_title);

  // Without a custom title the argument is stored as given; a created time of 0 or less is renewed.
  for (const char* created : {"0", "-9"}) {
    put(notes() / "z.json", std::string(R"({"id":"z","title":"Old","blocks":[],"created":)") + created + "}");
    // Spaces around the title stay, as only a rename trims. The blocks may be any JSON value, null
    // included.
    ASSERT_TRUE(save_note("z", "  New ", "null"));
    auto z = note_on_disk("z");
    EXPECT_EQ(z.title, "  New ");
    EXPECT_GE(z.created, before);
  }
}

TEST_F(NotesTest, SaveNoteRefusesBadBlocksAndWritesNothing) {
  put(notes() / "keep.json", R"({"id":"keep","blocks":[1]})");
  // The note's own object adds one level around the blocks, so 127 nested arrays are too many and
  // 126 still fit.
  const std::string deep = std::string(127, '[') + std::string(127, ']');
  const std::string deep_ok = std::string(126, '[') + std::string(126, ']');
  for (const std::string& blocks : {std::string(""), std::string("{"), std::string("[1,]"), std::string("[] []"),
                                    std::string("\xEF\xBB\xBF[]"), deep, std::string(128, '[')}) {
    SCOPED_TRACE(blocks.substr(0, 10));
    // One id has no file and the other has one, so a refusal must neither create a note nor alter
    // an existing one. The blocks are checked before the folder is touched.
    for (const char* id : {"new", "keep"}) {
      auto r = save_note(id, "t", blocks);
      ASSERT_FALSE(r);
      EXPECT_THAT(r.error(), StartsWith("bad blocks json: "));
      EXPECT_THAT(r.error(), HasSubstr(" at line "));
    }
  }
  EXPECT_THAT(names_in(notes()), ElementsAre("keep.json"));
  EXPECT_EQ(get(notes() / "keep.json"), R"({"id":"keep","blocks":[1]})");
  // One level less fits in a note and lists again.
  ASSERT_TRUE(save_note("deep", "t", deep_ok));
  EXPECT_EQ(listed().size(), 2u);
}

TEST_F(NotesTest, SaveNoteSetsADamagedFileAsideBeforeReplacingIt) {
  // The text stops inside the blocks, so it cannot be parsed, yet it still holds the user's title.
  const std::string damaged = R"({"id":"d","title":"precious","blocks":[)";
  put(notes() / "d.json", damaged);
  ASSERT_TRUE(save_note("d", "fresh", "[]"));
  EXPECT_EQ(note_on_disk("d").title, "fresh");
  const auto names = names_in(notes());
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0], "d.json");
  EXPECT_THAT(names[1], StartsWith("d.json.damaged-"));
  EXPECT_EQ(get(notes() / names[1]), damaged);
  EXPECT_EQ(listed().size(), 1u);  // the set-aside copy is not a note
}

TEST_F(NotesTest, SaveNoteIntoAFolderReportsTheFileError) {
  std::filesystem::create_directories(notes() / "dir.json");
  // A directory is not a regular file, so it does not count as damaged and is not set aside. The
  // save goes on to the write, whose error comes back.
  auto r = save_note("dir", "t", "[]");
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().empty());
  EXPECT_TRUE(std::filesystem::is_directory(notes() / "dir.json"));
}

TEST_F(NotesTest, RenameNote) {
  put(notes() / "r.json", R"({"id":"r","title":"Auto","created":1,"updated":2,"blocks":[]})");
  // No-break space, em space and newline are trimmed along with plain spaces.
  ASSERT_TRUE(rename_note("r", " \u00A0 Named\u2003\n"));
  auto r = note_on_disk("r");
  EXPECT_EQ(r.title, "Named");
  EXPECT_TRUE(r.custom_title);
  EXPECT_EQ(r.updated, 2);
  ASSERT_TRUE(save_note("r", "Auto again", "[]"));
  EXPECT_EQ(note_on_disk("r").title, "Named");

  // A title that trims to nothing only clears custom_title. The old name stays until the next save
  // brings its own title.
  ASSERT_TRUE(rename_note("r", " \t\u3000 "));
  r = note_on_disk("r");
  EXPECT_EQ(r.title, "Named");
  EXPECT_FALSE(r.custom_title);
  ASSERT_TRUE(save_note("r", "Auto again", "[]"));
  EXPECT_EQ(note_on_disk("r").title, "Auto again");
}

TEST_F(NotesTest, RewritesChangeOneMemberOnly) {
  const std::string original =
      R"({"id":"m","title":"T","created":10,"updated":20,"blocks":[{"x":1}],"space":null,"entities":[],"custom_title":false,"extra":1})";
  put(notes() / "m.json", original);
  ASSERT_TRUE(set_note_space("m", std::string("anything")));
  EXPECT_EQ(note_on_disk("m").space, "anything");
  // Entities are stored as given: order, duplicates and the empty string are kept.
  ASSERT_TRUE(save_note_entities("m", {"b", "a", "b", ""}));
  ASSERT_TRUE(set_note_space("m", std::nullopt));
  // The unknown member "extra" is gone, because a change reads the file into a NoteFile and writes
  // out only its fields.
  EXPECT_EQ(get(notes() / "m.json"),
            R"({"id":"m","title":"T","created":10,"updated":20,"blocks":[{"x":1}],"space":null,"entities":["b","a","b",""],"custom_title":false})");
}

TEST_F(NotesTest, RewritesReportMissingAndDamagedNotesAndTouchNothing) {
  // `created` holds a string where a number is needed, so the file is valid JSON but not a note.
  put(notes() / "bad.json", R"({"id":"bad","blocks":[],"created":"x"})");
  using Call = std::function<Reply(const std::string&)>;
  const std::vector<std::pair<const char*, Call>> calls = {
      {"rename_note", [](const std::string& id) { return rename_note(id, "x"); }},
      {"set_note_space", [](const std::string& id) { return set_note_space(id, std::string("s")); }},
      {"save_note_entities", [](const std::string& id) { return save_note_entities(id, {"e"}); }},
  };
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    auto missing = call("nope");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory");
    auto bad = call("bad");
    ASSERT_FALSE(bad);
    EXPECT_THAT(bad.error(), HasSubstr("invalid type"));
  }
  EXPECT_THAT(names_in(notes()), ElementsAre("bad.json"));
  EXPECT_EQ(get(notes() / "bad.json"), R"({"id":"bad","blocks":[],"created":"x"})");
}

TEST_F(NotesTest, RefusedIdsTouchNoFile) {
  // These files lie where the refused ids would lead if they were joined to a folder, so a command
  // that followed one would find something to change.
  put(data() / "outside.json", R"({"id":"outside","blocks":[]})");
  put(trash() / "outside.json", R"({"id":"t","blocks":[]})");
  put(notes() / "inside.json", R"({"id":"inside","blocks":[]})");
  // Paths and contents are both compared, directories too. Even a lock file left by a refused
  // command would show, so the id check has to come before the lock is taken.
  const auto snapshot = [&] {
    std::vector<std::string> all;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root_))
      all.push_back(e.path().string() + "=" + (e.is_regular_file() ? get(e.path()) : "dir"));
    std::sort(all.begin(), all.end());
    return all;
  };
  const auto before = snapshot();
  // The explicit length 7 keeps the zero byte inside the string; without it the id would end at
  // "in".
  for (const std::string& id : std::vector<std::string>{"../outside", "..\\outside", "/tmp/x", "C:x", "", ".", "..", std::string("in\0side", 7)}) {
    SCOPED_TRACE(id);
    for (auto r : {load_note(id), save_note(id, "t", "[]"), rename_note(id, "t"), delete_note(id), restore_note(id),
                   set_note_space(id, std::nullopt), save_note_entities(id, {})}) {
      ASSERT_FALSE(r);
      EXPECT_THAT(r.error(), HasSubstr("invalid note id"));
    }
  }
  EXPECT_EQ(snapshot(), before);
}

TEST_F(NotesTest, DeleteAndRestore) {
  const std::string text = R"({"id":"d","title":"T","created":1,"updated":2,"blocks":[]})";
  put(notes() / "d.json", text);
  // Older than the 30 days the trash keeps, so with its old date the note would go at the next
  // pruning.
  set_mtime_ms(notes() / "d.json", now_millis() - 40LL * 86'400'000);  // last saved 40 days ago
  ASSERT_EQ(delete_note("d").value(), "null");
  EXPECT_FALSE(std::filesystem::exists(notes() / "d.json"));
  ASSERT_TRUE(std::filesystem::exists(trash() / "d.json"));
  EXPECT_GE(mtime_ms(trash() / "d.json"), now_millis() - 60'000);  // its trash age starts now
  EXPECT_EQ(listed().size(), 0u);

  ASSERT_EQ(restore_note("d").value(), "null");
  // Deleting and restoring move the file without rewriting it, so the text returns byte for byte.
  EXPECT_EQ(get(notes() / "d.json"), text);
  EXPECT_EQ(listed().size(), 1u);

  auto again = restore_note("d");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "No such file or directory");

  // Restoring replaces a note of the same name; deleting replaces a trash file of the same name.
  put(trash() / "d.json", R"({"id":"d","title":"from trash","blocks":[]})");
  ASSERT_TRUE(restore_note("d"));
  EXPECT_EQ(note_on_disk("d").title, "from trash");
  // This text is not a note, but the move replaces it without reading it.
  put(trash() / "d.json", "older trash");
  ASSERT_TRUE(delete_note("d"));
  EXPECT_THAT(get(trash() / "d.json"), HasSubstr("from trash"));
}

TEST_F(NotesTest, DeleteOfAMissingNotePrunesTheTrash) {
  const auto now = now_millis();
  const std::int64_t day = 86'400'000;
  put(trash() / "old.json", "x");
  put(trash() / "young.json", "x");
  put(trash() / "future.txt", "x");
  std::filesystem::create_directories(trash() / "old-folder.json");
  set_mtime_ms(trash() / "old.json", now - 31 * day);
  set_mtime_ms(trash() / "young.json", now - 29 * day);
  set_mtime_ms(trash() / "future.txt", now + 365 * day);
  set_mtime_ms(trash() / "old-folder.json", now - 400 * day);
  // With no file to move, the command still succeeds and goes on to prune.
  ASSERT_EQ(delete_note("never-existed").value(), "null");
  // Only old.json goes, at 31 days. The folder stays in spite of its 400 days, and a date in the
  // future does not count as old.
  EXPECT_THAT(names_in(trash()), ElementsAre("future.txt", "old-folder.json", "young.json"));
}

TEST_F(NotesTest, TrashAgesAtTheThirtyDayBoundary) {
  // The pruning takes the time as an argument, so a fixed value lets the boundary be tested to the
  // millisecond.
  const std::int64_t now = 1'750'000'000'000;
  struct Case {
    const char* name;
    std::int64_t written;
    bool kept;
  };
  // A file goes when its age exceeds kTrashKeepMillis; an age equal to it is still kept. The names
  // carry no ".json", so age and the protected name alone decide.
  const std::vector<Case> cases = {
      {"exactly-30-days", now - kTrashKeepMillis, true},
      {"one-ms-more", now - kTrashKeepMillis - 1, false},
      {"one-ms-less", now - kTrashKeepMillis + 1, true},
      {"now", now, true},
      {"future", now + 1, true},
      {"ancient", 0, false},
      {"before-epoch", -1'000, false},
      {"kept-by-name", now - 10 * kTrashKeepMillis, true},
  };
  for (const auto& c : cases) {
    put(trash() / c.name, "x");
    set_mtime_ms(trash() / c.name, c.written);
  }
  // The last argument protects one file by name, here one ten times past the limit. delete_note
  // passes the note it has just moved.
  prune_trash(trash(), now, "kept-by-name");
  for (const auto& c : cases) EXPECT_EQ(std::filesystem::exists(trash() / c.name), c.kept) << c.name;
}

}  // namespace
}  // namespace bn::notebook
