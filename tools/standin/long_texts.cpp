/*
 * Replaces the texts of a JSON body with long ones of equal length in code points, cycling through
 * four kinds. One counter runs through the whole walk, so neighbouring texts differ in kind.
 */
#include "long_texts.h"

#include <string_view>

#include "hostile.h"

namespace standin {
namespace {

// Repeats `seed` until the text holds `count` code points, cutting only between code points.
std::string repeat_to(std::string_view seed, std::size_t count) {
  std::string out;
  std::size_t points = 0;
  while (points < count) {
    for (std::size_t i = 0; i < seed.size() && points < count;) {
      std::size_t len = 1;
      const auto lead = static_cast<unsigned char>(seed[i]);
      // The lead byte gives the length of a UTF-8 sequence: 0xF0 starts four bytes that count as
      // one point. Seeds must be valid UTF-8 and not empty, or the outer loop would never end.
      if (lead >= 0xF0) len = 4;
      else if (lead >= 0xE0) len = 3;
      else if (lead >= 0xC0) len = 2;
      out.append(seed.substr(i, len));
      i += len;
      ++points;
    }
  }
  return out;
}

void walk(nlohmann::json& value, std::string_view key, std::size_t& count) {
  if (value.is_string()) {
    // Kept members use up no index, so they do not shift the cycle.
    if (!kept_member(key)) value = long_text(count++);
  } else if (value.is_array()) {
    for (auto& item : value) walk(item, key, count);
  } else if (value.is_object()) {
    for (auto& [member, item] : value.items()) walk(item, member, count);
  }
}

}  // namespace

std::string long_text(std::size_t index) {
  static constexpr std::string_view kinds[] = {
      "Supercalifragilisticexpialidociousquarterlyplanningwithharbourlogistics",
      "The quarterly planning meeting with the harbour logistics team ran long again today. ",
      "اجتماع التخطيط الفصلي مع فريق الميناء استمر طويلا اليوم. ",
      "📝🎙️🤝📈🚢⏱️ ",
  };
  return repeat_to(kinds[index % 4], kLongTextChars);
}

void make_long(nlohmann::json& body) {
  std::size_t count = 0;
  walk(body, "", count);
}

}  // namespace standin
