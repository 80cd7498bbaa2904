#pragma once
// Spaces: named groups of notes, kept in spaces.json.
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace bn::notebook {

struct Space {
  std::string id;    // "sp-<ms>"
  std::string name;  // trimmed, may be empty
  bool operator==(const Space&) const = default;
};

// The spaces of spaces.json; empty when the file is missing or does not read.
std::vector<Space> load_spaces();
// Writes spaces.json; a file that exists but does not read is set aside first. Answers the
// failure's text when the list could not be stored.
Status save_spaces(const std::vector<Space>& spaces);
// Removes every space whose id equals `id`, keeping the order of the others.
void retain_other_spaces(std::vector<Space>& spaces, std::string_view id);

}  // namespace bn::notebook
