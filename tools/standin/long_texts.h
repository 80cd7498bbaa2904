#pragma once
// The stand-in's long-texts mode: every text of a reply that a person would read (names, titles,
// labels, snippets, answers, error texts) becomes a 300-character text, in turn one long word, a
// long sentence, a right-to-left sentence and a run of emoji, so a layout test sees how every slot
// holds text it did not expect. Identifiers, tokens, addresses, dates and enums stay as they are.
#include <cstddef>
#include <string>

#include <nlohmann/json.hpp>

namespace standin {

inline constexpr std::size_t kLongTextChars = 300;

// The `index`-th long text (the four kinds repeat), exactly kLongTextChars code points.
std::string long_text(std::size_t index);

// Rewrites the JSON body of a reply in place.
void make_long(nlohmann::json& body);

}  // namespace standin
