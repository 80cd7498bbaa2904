// The search's shortcut for text that lower-cases by its ASCII letters alone: when it is taken, it
// finds what the full lower-casing finds.
#include "base/unicode.h"

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace bn {
namespace {

std::string ascii_folded(std::string text) {
  for (auto& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

TEST(LowersLikeAscii, AgreesWithTheFullLowerCasingForEveryCharacter) {
  int differing = 0;
  for (std::uint32_t cp = 0x80; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    std::string text = "Ab ";
    append_utf8(text, cp);
    text += " Z";
    const bool folds = lower_unicode(text) == ascii_folded(text);
    ASSERT_EQ(lowers_like_ascii(text), folds) << "U+" << std::hex << cp;
    if (!folds) ++differing;
  }
  // Capitals of many scripts, and characters such as the Kelvin sign that lower-case to ASCII.
  EXPECT_GT(differing, 1000);
}

TEST(LowersLikeAscii, Strings) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"", true},
      {"Plain ASCII, Upper And lower: 123 {}", true},
      {"caf\xC3\xA9 \xE2\x80\x94 \xE2\x80\x9Cquoted\xE2\x80\x9D \xF0\x9F\x8E\x89 stra\xC3\x9F" "e", true},
      {"Caf\xC3\x89", false},               // É
      {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", false},  // ΟΔΟΣ: its final sigma depends on the context
      {"\xE2\x84\xAA" "elvin", false},      // the Kelvin sign becomes an ASCII k
      {"bad \xFF byte", false},
      {"cut \xC3", false},
      {std::string(37, 'a') + "\xC3\x89", false},  // past a run of eight-byte words
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(lowers_like_ascii(text), expected) << text;
}

TEST(FindAsciiFolded, FindsWhatAFindInTheFoldedTextFinds) {
  // Few distinct characters, so that almost-matches are frequent; lengths cross the eight-byte steps.
  const std::vector<std::string> alphabet = {"a", "A", "b", "B", ".", "\xC3\xA9"};
  std::mt19937 random(11);
  for (int round = 0; round < 400; ++round) {
    std::string text;
    const int length = static_cast<int>(random() % 41);
    for (int i = 0; i < length; ++i) text += alphabet[random() % alphabet.size()];
    const std::string folded = ascii_folded(text);
    std::vector<std::string> queries = {"a", "b", ".", "\xC3\xA9", "aab", "abab", "ba.", "c", std::string(50, 'a')};
    for (int k = 0; k < 6 && !folded.empty(); ++k) {
      const size_t at = random() % folded.size();
      queries.push_back(folded.substr(at, 1 + random() % 6));
    }
    for (const auto& q : queries) ASSERT_EQ(find_ascii_folded(text, q), folded.find(q)) << text << " / " << q;
  }
}

TEST(FindAsciiFolded, EdgesOfTheText) {
  EXPECT_EQ(find_ascii_folded("", "a"), std::string_view::npos);
  EXPECT_EQ(find_ascii_folded("abc", ""), 0u);
  EXPECT_EQ(find_ascii_folded("ab", "abc"), std::string_view::npos);
  EXPECT_EQ(find_ascii_folded("0123456789ABCDEFGHIJ", "hij"), 17u);  // the last three bytes
  EXPECT_EQ(find_ascii_folded("0123456789ABCDEFGHIJ", "j0"), std::string_view::npos);
  EXPECT_EQ(find_ascii_folded("xxxxxxxx@Yy", "@yy"), 8u);                // a first byte that is no letter
  EXPECT_EQ(find_ascii_folded("x[", "{"), std::string_view::npos);      // '[' is not a capital of '{'
  EXPECT_EQ(find_ascii_folded("x@", "`"), std::string_view::npos);      // nor '@' of '`'
}

}  // namespace
}  // namespace bn
