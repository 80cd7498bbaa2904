/*
 * Checks the encoder and decoder against fixed pairs, all 256 byte values, malformed texts and a
 * slow second encoder. The second encoder shares no code with the one under test, so the last test
 * can compare the two at every length from 0 to 64, and also covers appending and decoding.
 */
#include "base/base64.h"

#include <gtest/gtest.h>

TEST(Base64, Rfc4648Vectors) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},          {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, coded] : cases) {
    EXPECT_EQ(bn::base64_encode(plain), coded);
    auto back = bn::base64_decode(coded);
    ASSERT_TRUE(back) << coded;
    EXPECT_EQ(*back, plain);
  }
}

TEST(Base64, EveryByteValueRoundTrips) {
  std::string all;
  // Values from 128 up are negative where char is signed, so this catches a table or shift that
  // forgets the unsigned conversion.
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  const std::string coded = bn::base64_encode(all);
  // '=' is in the set because 256 bytes leave one over after 85 groups of three, so the text ends
  // in "==".
  EXPECT_EQ(coded.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
            std::string::npos);
  EXPECT_EQ(bn::base64_decode(coded).value(), all);
}

TEST(Base64, DecodeRefusesMalformedText) {
  // In order: a wrong length, a character after padding, padding in the second place, a character
  // outside the alphabet, padding in the first place, and padding before the last group.
  for (const char* bad : {"Zg=", "Zg=a", "Z===", "Zm9v!A==", "=Zm9", "Zg==Zg=="}) {
    EXPECT_FALSE(bn::base64_decode(bad)) << bad;
  }
}

namespace {

// Bit by bit, six bits at a time: slow and plainly right.
std::string reference_base64(const std::string& bytes) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  const std::size_t bits = bytes.size() * 8;
  for (std::size_t at = 0; at < bits; at += 6) {
    int v = 0;
    for (std::size_t b = at; b < at + 6; ++b) {
      // Bits are taken from the highest down, and those past the end count as 0: for "f" the
      // second group is 10 followed by four zeros, 32, which is 'g'.
      const int bit = b < bits ? (static_cast<unsigned char>(bytes[b / 8]) >> (7 - b % 8)) & 1 : 0;
      v = v << 1 | bit;
    }
    out.push_back(alphabet[v]);
  }
  while (out.size() % 4 != 0) out.push_back('=');
  return out;
}

}  // namespace

// Every length from 0 to 64: exactly the encoded size, every character from the encoding (no
// uninitialised tail), also when appended to text already there, whose capacity grows unevenly.
TEST(Base64, EveryLengthUpTo64HasExactlyItsEncodedSize) {
  for (std::size_t n = 0; n <= 64; ++n) {
    std::string bytes;
    // The cast keeps the low eight bits, so i = 7 gives 270 and then 14; as 37 is odd, no byte
    // repeats within 64.
    for (std::size_t i = 0; i < n; ++i) bytes.push_back(static_cast<char>(i * 37 + 11));
    const std::string expected = reference_base64(bytes);
    // Checks the reference itself first, so that a mismatch below points at the encoder.
    ASSERT_EQ(expected.size(), (n + 2) / 3 * 4);
    EXPECT_EQ(bn::base64_encode(bytes), expected) << n << " bytes";
    for (const std::string prefix : {"", "x", "data:audio/wav;base64,"}) {
      std::string out = prefix;
      bn::base64_encode_append(bytes, out);
      EXPECT_EQ(out, prefix + expected) << n << " bytes after \"" << prefix << "\"";
    }
    EXPECT_EQ(bn::base64_decode(expected).value_or("<refused>"), bytes) << n << " bytes";
  }
}
