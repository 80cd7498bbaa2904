#pragma once
// Reading the whole notes folder, as listing, search and the corpus do.
//
// Results are cached per file and reused only while the file's device, inode, size, modification
// and change times are unchanged, and only once the file's modification time lies clearly before
// the moment it was read (a file rewritten within the clock's granularity is read again). Every
// answer is therefore the one a fresh scan would give. Safe to call from any thread.
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "notebook/note_file.h"

namespace bn::notebook {

// What the readers need of one readable note file.
class ScannedNote {
 public:
  ScannedNote(NoteSummary summary, std::string_view block_text);

  NoteSummary summary;

  // collect_block_text of `blocks`.
  std::string_view block_text() const { return std::string_view(search_text_).substr(block_at_); }
  // "{title} — {block text}".
  std::string_view search_text() const { return search_text_; }
  // Where the full Unicode lower-casing of search_text first holds `lower_query` (lower-cased
  // itself, not empty), in Unicode scalar values of the lower-cased text; npos when it does not.
  std::size_t find_lowered(std::string_view lower_query) const;
  // Readies find_lowered, which otherwise does this on first use.
  void prepare_search() const;

 private:
  std::string search_text_;
  std::size_t block_at_;
  mutable std::once_flag lower_once_;
  // Most notes lower-case by their ASCII letters alone; those are searched as they are and keep
  // no lower-cased copy.
  mutable bool lowers_like_ascii_ = false;
  mutable std::string lower_;
};

// The readable notes of `dir`, in the order the folder lists them: regular files (not links) whose
// names are those of notes (note_id_of_file), each read as parse_note_file reads it and known by
// its file name's id, whatever `id` the file holds; anything else is skipped in silence. An empty list when the folder cannot be listed or is a symbolic link. Files not in
// the cache are read on several threads; with `with_lower` each note's search is prepared too.
std::vector<std::shared_ptr<const ScannedNote>> scan_notes(const std::filesystem::path& dir, bool with_lower = false);

// The note of one file's text as the scan reads it, with the id `id`, or null when it is not a
// readable note.
std::shared_ptr<const ScannedNote> scanned_note_of(std::string_view text, std::string_view id);

// Turns the per-file cache on or off (on by default); off also drops what it holds.
void set_scan_cache_enabled(bool enabled);

}  // namespace bn::notebook
