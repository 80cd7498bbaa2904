// The note commands: notes/<id>.json files, the trash and the legacy notebook import.
#include <algorithm>
#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/files.h"
#include "base/unicode.h"
#include "notebook/data_dir.h"
#include "notebook/note_file.h"
#include "notebook/note_scan.h"
#include "notebook/notebook_commands.h"
#include "notebook/notes_store.h"
#include "notebook/trash.h"

namespace bn::notebook {
namespace {

// Anything of that name, a link included (the link itself counts, not what it points to).
bool path_exists(const std::filesystem::path& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0;
}

// A note file that exists but is not a readable note.
bool is_damaged_file(const std::filesystem::path& path, bool& present) {
  struct stat st{};
  present = ::lstat(path.c_str(), &st) == 0;
  if (!present || !S_ISREG(st.st_mode)) return false;
  auto text = read_file(path);
  return !text || !parse_note_file(*text, NoteBlocks::CheckOnly);
}

bool folder_is_empty_or_unlistable(const std::filesystem::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return true;
  const bool empty = bn::folder_is_empty_or_unlistable(fd);
  ::close(fd);
  return empty;
}

// A legacy "notebook.json" becomes one note in an empty notes folder, and is then set aside as
// "notebook.json.bak". When the note cannot be written (a full disk), the notebook stays where it
// is and the next listing imports it: setting it aside would hide it from the user for good.
void import_legacy_notebook() {
  const auto base = app_data_dir();
  const auto legacy = base / "notebook.json";
  if (!path_exists(legacy)) return;
  // Two copies starting at once import it once: the second finds it gone. Without the lock, the
  // next listing tries again.
  auto lock = lock_notebook();
  if (!lock || !path_exists(legacy)) return;
  const auto dir = notes_dir();
  // Never through a link standing where the notes folder should be.
  if (real_folder(dir) && folder_is_empty_or_unlistable(dir)) {
    if (auto text = read_file(legacy)) {
      if (auto blocks = json::compact(*text)) {
        const auto t = now_millis();
        NoteFile note;
        note.id = "legacy-" + std::to_string(t);
        note.title = "My notebook";
        note.created = t;
        note.updated = t;
        note.blocks_json = std::move(*blocks);
        const auto note_text = note_to_json(note);
        // A notebook nested too deep for a note file can never be imported; it is set aside.
        if (parse_note_file(note_text, NoteBlocks::CheckOnly)) {
          if (auto written = write_file_atomic(id_path(dir, note.id), note_text); !written) {
            std::fprintf(stderr, "[notebook] legacy import, tried again at the next listing: %s\n",
                         written.error().c_str());
            return;
          }
        }
      }
    }
  }
  std::error_code ec;
  std::filesystem::rename(legacy, base / "notebook.json.bak", ec);
}

// Reads a note that a command is about to change: the file error text or the reader's text.
Result<NoteFile> read_note(const std::filesystem::path& path) {
  auto text = read_file(path);
  if (!text) return fail(text.error());
  return parse_note_file(*text);
}

template <class Change>
Reply change_note(const std::string& id, Change change) {
  if (auto ok = check_file_id(id); !ok) return fail(ok.error());
  auto dir = real_folder(notes_dir());
  if (!dir) return fail(dir.error());
  // Read, change and write as one step for every copy of the program on this folder: a save that
  // another copy acknowledged in between would otherwise be written over with what was read here.
  auto lock = lock_notebook();
  if (!lock) return fail(lock.error());
  const auto path = id_path(*dir, id);
  auto note = read_note(path);
  if (!note) return fail(note.error());
  note->id = id;  // the file's name is the note's id, whatever the file held
  change(*note);
  if (auto written = write_note(path, *note); !written) return fail(written.error());
  return std::string("null");
}

}  // namespace

Result<FileLock> lock_notebook() { return FileLock::take(app_data_dir() / "notes.lock"); }

Status write_note(const std::filesystem::path& path, const NoteFile& note) {
  const auto text = note_to_json(note);
  // Never leave a file behind that the listing could not read again.
  if (auto back = parse_note_file(text, NoteBlocks::CheckOnly); !back) return fail("note cannot be stored: " + back.error());
  return write_file_atomic(path, text);
}

void read_notes_ahead() { (void)scan_notes(notes_dir()); }

Reply list_notes(std::optional<std::size_t> first) {
  import_legacy_notebook();
  auto notes = scan_notes(notes_dir());
  std::stable_sort(notes.begin(), notes.end(),
                   [](const auto& a, const auto& b) { return a->summary.updated > b->summary.updated; });
  const size_t count = first ? std::min(*first, notes.size()) : notes.size();
  std::string out = "[";
  for (size_t i = 0; i < count; ++i) {
    if (i) out += ',';
    out += summary_to_json(notes[i]->summary);
  }
  out += ']';
  return out;
}

Reply load_note(const std::string& id) {
  if (auto ok = check_file_id(id); !ok) return fail(ok.error());
  auto dir = real_folder(notes_dir());
  if (!dir) return json::quote("");
  auto text = read_file(id_path(*dir, id));
  // A file that cannot be read as UTF-8 text counts as unreadable, not as damaged.
  if (!text || !is_valid_utf8(*text)) return json::quote("");
  auto note = parse_note_file(*text);
  if (!note) return fail(note.error());
  return json::quote(note->blocks_json);
}

Reply save_note(const std::string& id, const std::string& title, const std::string& blocks) {
  if (auto ok = check_file_id(id); !ok) return fail(ok.error());
  json::Nesting nesting;
  auto compacted = json::compact(blocks, &nesting);
  if (!compacted) return fail("bad blocks json: " + compacted.error().text());
  // Inside the note file the document sits one level deeper than on its own.
  if (nesting.levels >= json::kMaxDepth) {
    // The reader's own wording, and its position for a note file one level too deep when an array
    // or object sits at the deepest level.
    const json::Pos at = nesting.at_limit.line ? json::Pos{nesting.at_limit.line, nesting.at_limit.column + 1} : json::Pos{};
    const json::Error err{"recursion limit exceeded", at};
    return fail("bad blocks json: " + err.text());
  }

  auto dir = real_folder(notes_dir());
  if (!dir) return fail(dir.error());
  // What is carried over from the previous version (title, space, links) must be what is on disk
  // when the note is written, also when another copy of the program changes it meanwhile.
  auto lock = lock_notebook();
  if (!lock) return fail(lock.error());
  const auto path = id_path(*dir, id);
  std::optional<NoteFile> previous;
  if (auto text = read_file(path)) {
    // Only its title, times, space and entities carry over.
    if (auto note = parse_note_file(*text, NoteBlocks::CheckOnly)) previous = std::move(*note);
  }
  if (!previous) {
    // What the user had in a file that no longer reads is kept aside, not overwritten.
    bool present = false;
    if (is_damaged_file(path, present)) {
      if (auto aside = set_aside(path); !aside) return fail(aside.error());
    }
  }

  NoteFile note;
  note.created = previous && previous->created > 0 ? previous->created : now_millis();
  if (previous) {
    note.space = previous->space;
    note.entities = previous->entities;
    note.custom_title = previous->custom_title;
    note.title = previous->custom_title ? previous->title : title;
  } else {
    note.title = title;
  }
  note.updated = now_millis();
  note.id = id;
  note.blocks_json = std::move(*compacted);
  if (auto written = write_note(path, note); !written) return fail(written.error());
  return std::string("null");
}

Reply rename_note(const std::string& id, const std::string& title) {
  const auto t = trim_unicode(title);
  return change_note(id, [&](NoteFile& note) {
    if (!t.empty()) {
      note.title = t;
      note.custom_title = true;
    } else {
      note.custom_title = false;
    }
  });
}

Reply set_note_space(const std::string& id, const std::optional<std::string>& space) {
  return change_note(id, [&](NoteFile& note) { note.space = space; });
}

Reply save_note_entities(const std::string& id, const std::vector<std::string>& entities) {
  return change_note(id, [&](NoteFile& note) { note.entities = entities; });
}

Reply delete_note(const std::string& id) {
  if (auto ok = check_file_id(id); !ok) return fail(ok.error());
  auto notes = real_folder(notes_dir());
  if (!notes) return fail(notes.error());
  auto trash = real_folder(trash_dir());
  if (!trash) return fail(trash.error());
  const auto from = id_path(*notes, id);
  const auto to = id_path(*trash, id);
  // The move and the pruning run under the lock every copy shares, so no copy's pruning takes a
  // note another copy is moving into the trash for an old one.
  auto lock = lock_notebook();
  if (!lock) return fail(lock.error());
  std::string moved;
  if (path_exists(from)) {
    // The age in the trash counts from the deletion, not from the note's last save. Dated before
    // the move: a note that reached the trash with its old date would go at the next pruning.
    const auto t = now_millis();
    const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(t / 1000), static_cast<long>(t % 1000) * 1'000'000}};
    if (::utimensat(AT_FDCWD, from.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) return fail(errno_text(errno));
    if (::rename(from.c_str(), to.c_str()) != 0) return fail(errno_text(errno));
    moved = to.filename().string();
  }
  // The note this call moved is never pruned by it. A file the pruning fails to remove stays in the
  // trash for the next pruning: nothing the user asked for is left undone.
  prune_trash(*trash, now_millis(), moved);
  return std::string("null");
}

Reply restore_note(const std::string& id) {
  if (auto ok = check_file_id(id); !ok) return fail(ok.error());
  auto notes = real_folder(notes_dir());
  if (!notes) return fail(notes.error());
  auto trash = real_folder(trash_dir());
  if (!trash) return fail(trash.error());
  const auto from = id_path(*trash, id);
  const auto to = id_path(*notes, id);
  auto lock = lock_notebook();
  if (!lock) return fail(lock.error());
  if (::rename(from.c_str(), to.c_str()) != 0) return fail(errno_text(errno));
  return std::string("null");
}

}  // namespace bn::notebook
