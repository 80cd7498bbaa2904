#pragma once
// The snippet of a search hit.
#include <string>
#include <string_view>

namespace bn::notebook {

// The characters of `text` from match − 40 (at least 0) up to match + match_length + 60 (at most
// the text's length), trimmed of Unicode white space, with "…" in front when match > 40 and behind
// when match + match_length + 60 is less than the text's length. Positions count Unicode scalar
// values; `match` may come from a lower-cased copy of different length and is clamped.
std::string snippet_of(std::string_view text, size_t match, size_t match_length);

}  // namespace bn::notebook
