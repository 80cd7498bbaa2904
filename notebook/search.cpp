// search_notes: notes whose title or text holds the query, with a snippet around the first match.
#include <unicode/utf8.h>

#include "base/unicode.h"
#include "notebook/data_dir.h"
#include "notebook/note_scan.h"
#include "notebook/notebook_commands.h"
#include "notebook/search.h"

namespace bn::notebook {
namespace {

// Byte offset of character `index` in valid UTF-8 text, or the text's size when it has fewer.
size_t byte_offset_of(std::string_view text, size_t index) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto len = static_cast<int32_t>(text.size());
  int32_t i = 0;
  for (size_t n = 0; n < index && i < len; ++n) {
    UChar32 c;
    U8_NEXT(s, i, len, c);
  }
  return static_cast<size_t>(i);
}

}  // namespace

std::string snippet_of(std::string_view text, size_t match, size_t match_length) {
  constexpr size_t kBefore = 40;
  constexpr size_t kAfter = 60;
  const size_t n = utf8_length(text);
  // Lower-casing may change a text's length, so the match position (counted in the lower-cased
  // text) can lie past this text's end: both ends are clamped to it.
  const size_t end = std::min(match + match_length + kAfter, n);
  const size_t begin = std::min(match > kBefore ? match - kBefore : 0, end);
  const size_t b = byte_offset_of(text, begin);
  const size_t e = b + byte_offset_of(text.substr(b), end - begin);
  std::string snippet = trim_unicode(text.substr(b, e - b));
  if (match > kBefore) snippet = "\xE2\x80\xA6" + snippet;
  if (match + match_length + kAfter < n) snippet += "\xE2\x80\xA6";
  return snippet;
}

Reply search_notes(const std::string& query) {
  const auto q = lower_unicode(trim_unicode(query));
  if (q.empty()) return std::string("[]");
  const size_t k = utf8_length(q);
  std::string out = "[";
  bool first = true;
  for (const auto& note : scan_notes(notes_dir(), /*with_lower=*/true)) {
    const auto& lower = note->search_lower();
    const auto at = lower.find(q);
    if (at == std::string::npos) continue;
    const size_t s = utf8_length(std::string_view(lower).substr(0, at));
    if (!first) out += ',';
    first = false;
    out += "{\"id\":";
    out += json::quote(note->summary.id);
    out += ",\"title\":";
    out += json::quote(note->summary.title);
    out += ",\"snippet\":";
    out += json::quote(snippet_of(note->search_text(), s, k));
    out += '}';
  }
  out += ']';
  return out;
}

}  // namespace bn::notebook
