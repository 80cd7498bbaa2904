// search_notes: notes whose title or text holds the query, with a snippet around the first match.
#include <unicode/utf8.h>

#include <vector>

#include "base/unicode.h"
#include "notebook/data_dir.h"
#include "notebook/note_scan.h"
#include "notebook/parallel.h"
#include "notebook/notebook_commands.h"
#include "notebook/search.h"

namespace bn::notebook {

std::string snippet_of(std::string_view text, size_t match, size_t match_length) {
  constexpr size_t kBefore = 40;
  constexpr size_t kAfter = 60;
  const size_t want_begin = match > kBefore ? match - kBefore : 0;
  const size_t want_end = match + match_length + kAfter;
  // One walk up to the last character wanted: the text past it is never counted.
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const auto len = static_cast<int32_t>(text.size());
  int32_t i = 0;
  size_t n = 0;
  for (; n < want_begin && i < len; ++n) {
    UChar32 c;
    U8_NEXT(s, i, len, c);
  }
  // Lower-casing may change a text's length, so the match position (counted in the lower-cased
  // text) can lie past this text's end: both ends are clamped to it.
  const auto b = static_cast<size_t>(i);
  for (; n < want_end && i < len; ++n) {
    UChar32 c;
    U8_NEXT(s, i, len, c);
  }
  const auto e = static_cast<size_t>(i);
  const bool more = i < len;
  std::string snippet = trim_unicode(text.substr(b, e - b));
  if (match > kBefore) snippet.insert(0, "\xE2\x80\xA6");
  if (more) snippet += "\xE2\x80\xA6";
  return snippet;
}

Reply search_notes(const std::string& query) {
  const auto q = lower_unicode(trim_unicode(query));
  if (q.empty()) return std::string("[]");
  const size_t k = utf8_length(q);
  const auto notes = scan_notes(notes_dir(), /*with_lower=*/true);
  // Each hit's member is made on its own, so the snippets of a word every note holds are spread
  // over threads; the members are joined in folder order.
  std::vector<std::string> members(notes.size());
  parallel_for(notes.size(), [&](size_t i) {
    const auto& note = *notes[i];
    const size_t s = note.find_lowered(q);
    if (s == std::string_view::npos) return;
    std::string& m = members[i];
    m = "{\"id\":";
    m += json::quote(note.summary.id);
    m += ",\"title\":";
    m += json::quote(note.summary.title);
    m += ",\"snippet\":";
    m += json::quote(snippet_of(note.search_text(), s, k));
    m += '}';
  });
  size_t size = 2;
  for (const auto& m : members) size += m.size() + 1;
  std::string out;
  out.reserve(size);
  out += '[';
  for (const auto& m : members) {
    if (m.empty()) continue;
    if (out.size() > 1) out += ',';
    out += m;
  }
  out += ']';
  return out;
}

}  // namespace bn::notebook
