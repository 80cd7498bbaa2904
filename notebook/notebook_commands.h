#pragma once
// The notebook's commands as the dispatcher calls them (main thread). Each answers compact JSON
// text or an error text.
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace bn::notebook {

// With `first`, only the newest `first` summaries of the same order: the page draws its first
// screen from them before the whole list, which is larger to send and to read, arrives.
Reply list_notes(std::optional<std::size_t> first = std::nullopt);
// Reads the notes folder into the per-file cache, so the first list_notes and search_notes find
// their files read (the window's start-up runs it while the web view starts).
void read_notes_ahead();
Reply load_note(const std::string& id);
Reply save_note(const std::string& id, const std::string& title, const std::string& blocks);
Reply rename_note(const std::string& id, const std::string& title);
Reply delete_note(const std::string& id);
Reply restore_note(const std::string& id);
Reply set_note_space(const std::string& id, const std::optional<std::string>& space);
Reply save_note_entities(const std::string& id, const std::vector<std::string>& entities);
Reply search_notes(const std::string& query);
Reply list_spaces();
Reply create_space(const std::string& name);
Reply delete_space(const std::string& id);
Reply load_thread(const std::string& note_id);
Reply save_thread(const std::string& note_id, const json::Value& messages);

}  // namespace bn::notebook
