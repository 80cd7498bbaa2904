#include "notebook/corpus.h"

#include <algorithm>
#include <vector>

#include "base/json_reader.h"
#include "base/unicode.h"
#include "notebook/data_dir.h"
#include "notebook/note_scan.h"

namespace bn::notebook {

namespace {

// Members come in key order, so walking the text in order walks them by name; only an object's own
// "text" must move before what its earlier members (such as "children") gave.
class BlockText : public json::IgnoreEvents {
 public:
  explicit BlockText(std::string& out) : out_(out) {}

  void begin_object(json::Pos) { open_.push_back({true, false, out_.size()}); }
  void begin_array(json::Pos) { open_.push_back({false, false, 0}); }
  void end_object(json::Pos) { open_.pop_back(); }
  void end_array(json::Pos) { open_.pop_back(); }
  void key(std::string_view name, bool, json::Pos) { open_.back().at_text = name == "text"; }
  void string_value(std::string_view text, bool, json::Pos, json::Pos) {
    if (open_.empty() || !open_.back().at_text) return;
    const std::size_t start = open_.back().start;
    const std::size_t at = out_.size();
    out_ += text;
    out_ += ' ';
    if (at != start) std::rotate(out_.begin() + static_cast<std::ptrdiff_t>(start), out_.begin() + static_cast<std::ptrdiff_t>(at), out_.end());
  }

 private:
  struct Open {
    bool object;
    bool at_text;       // the value being read is this object's "text" member
    std::size_t start;  // where this object's text begins in out_
  };
  std::string& out_;
  std::vector<Open> open_;
};

}  // namespace

void collect_block_text(std::string_view blocks, std::string& out) {
  BlockText walk(out);
  (void)json::read(blocks, walk);
}

std::string notes_corpus() {
  std::string out;
  for (const auto& note : scan_notes(notes_dir())) {
    const auto text = trim_unicode(note->block_text());
    if (text.empty()) continue;
    out += "=== NOTE: ";
    out += note->summary.title.empty() ? std::string("Untitled") : note->summary.title;
    out += " ===\n";
    out += text;
    out += "\n\n";
  }
  return out;
}

}  // namespace bn::notebook
