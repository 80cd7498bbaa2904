#include "notebook/corpus.h"

#include "base/unicode.h"
#include "notebook/data_dir.h"
#include "notebook/note_scan.h"

namespace bn::notebook {

void collect_block_text(const json::Value& value, std::string& out) {
  if (value.is_array()) {
    for (const auto& item : value) collect_block_text(item, out);
  } else if (value.is_object()) {
    if (auto it = value.find("text"); it != value.end() && it->is_string()) {
      out += it->get_ref<const std::string&>();
      out += ' ';
    }
    // Generic objects keep their keys in ascending byte order, so this walks members by name.
    for (const auto& item : value) collect_block_text(item, out);
  }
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
