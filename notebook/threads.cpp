// Chat threads: one JSON value per note id in threads/<noteId>.json, stored as given.
#include "base/files.h"
#include "notebook/data_dir.h"
#include "notebook/note_file.h"
#include "notebook/notebook_commands.h"

namespace bn::notebook {

// Keeps one JSON value per note id. Loading answers an empty list for a refused id, a folder or
// file it cannot read, or text that is not one JSON value, while saving reports its failures.
Reply load_thread(const std::string& note_id) {
  if (!check_file_id(note_id)) return std::string("[]");
  auto dir = real_folder(threads_dir());
  if (!dir) return std::string("[]");
  auto text = read_file(id_path(*dir, note_id));
  if (!text) return std::string("[]");
  auto value = json::compact(*text);
  if (!value) return std::string("[]");
  return std::move(*value);
}

Reply save_thread(const std::string& note_id, const json::Value& messages) {
  // Checked before the path is built, so an id like "../outside" never becomes one.
  if (auto ok = check_file_id(note_id); !ok) return fail(ok.error());
  auto dir = real_folder(threads_dir());
  if (!dir) return fail(dir.error());
  if (auto ok = write_file_atomic(id_path(*dir, note_id), json::dump(messages)); !ok)
    return fail(ok.error());
  return std::string("null");
}

}  // namespace bn::notebook
