/*
 * Checks the minisign parser and verifier against freshly made keys and signatures, both prehashed
 * and legacy. The first test signs one file in both ways, then damages the content, the comment or
 * the signature text and expects verify to fail at a particular step. The others feed malformed
 * text to the parsers and decode the key that the program's configuration carries.
 */
#include "platform/minisign.h"

#include <gtest/gtest.h>

#include "config/app_config.h"
#include "platform/testing/update_fixtures.h"

namespace bn::minisign {
namespace {

using update::testing::MinisignKey;
using update::testing::slurp;
using update::testing::spit;
using update::testing::TempFolder;

// Replaces the text of one line (0-based) of a .minisig file.
std::string with_line(const std::string& sig, int index, const std::string& line) {
  // Each line gets its "\n" back, so the edited text still parses; at() throws when the index is
  // past the last line.
  std::vector<std::string> lines;
  std::stringstream in(sig);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  lines.at(index) = line;
  std::string out;
  for (auto& l : lines) out += l + "\n";
  return out;
}

std::string line_of(const std::string& sig, int index) {
  std::stringstream in(sig);
  std::string l;
  for (int i = 0; i <= index; ++i) std::getline(in, l);
  return l;
}

TEST(Minisign, SignaturesMadeByTheMinisignCommand) {
  TempFolder dir("minisign-test");
  MinisignKey key, other;
  const auto file = dir.path() / "package";
  const std::string content = "the package's bytes\n" + std::string(100000, 'x');
  spit(file, content);
  const std::string prehashed = key.sign(file, "version:1.2.3 platform:linux-x86_64");
  // The last argument selects the legacy form, which the prehashed checks at the end of this test
  // confirm.
  const std::string legacy = key.sign(file, "version:1.2.3 platform:linux-x86_64", true);
  auto pub = parse_public_key(slurp(key.pub()));
  ASSERT_TRUE(pub) << pub.error();
  auto other_pub = parse_public_key(slurp(other.pub()));
  ASSERT_TRUE(other_pub);
  auto decoded = decode_public_key(key.pubkey_base64());
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->key, pub->key);

  struct Case {
    const char* name;
    std::string sig;
    const PublicKey* key;
    std::string message;
    const char* error;  // nullptr: verifies
  };
  // Each error is a fragment of the message from the step that must fail. With a changed trusted
  // comment, for example, the key id and the file signature still match, so only the global check
  // can refuse it.
  const Case cases[] = {
      {"good prehashed", prehashed, &*pub, content, nullptr},
      {"good legacy", legacy, &*pub, content, nullptr},
      {"other key", prehashed, &*other_pub, content, "another key"},
      {"other key, legacy", legacy, &*other_pub, content, "another key"},
      {"tampered file", prehashed, &*pub, content + "!", "does not match the file"},
      {"tampered file, legacy", legacy, &*pub, "X" + content.substr(1), "does not match the file"},
      {"tampered trusted comment", with_line(prehashed, 2, "trusted comment: version:9.9.9 platform:linux-x86_64"), &*pub,
       content, "trusted comment does not verify"},
      // The global signature covers the file's signature too: it cannot be moved to another one.
      {"global signature of another signature", with_line(prehashed, 3, line_of(legacy, 3)), &*pub, content,
       "trusted comment does not verify"},
      {"legacy signature relabelled as prehashed", with_line(legacy, 1, [&] {
         // Changing byte 1 turns "Ed" into "ED". The text still parses, but verify now checks the
         // signature against the digest of content, while it was made over content itself.
         auto raw = *base64_decode(line_of(legacy, 1));
         raw[1] = 'D';
         return base64_encode(raw);
       }()), &*pub, content, "does not match the file"},
  };
  for (const auto& c : cases) {
    auto sig = parse_signature(c.sig);
    // Damaged rows must parse too, since their faults are ones that only verify can detect.
    ASSERT_TRUE(sig) << c.name << ": " << sig.error();
    auto ok = verify(*c.key, *sig, c.message);
    if (!c.error) {
      EXPECT_TRUE(ok) << c.name << ": " << ok.error();
    } else {
      ASSERT_FALSE(ok) << c.name;
      EXPECT_NE(ok.error().find(c.error), std::string::npos) << c.name << ": " << ok.error();
    }
  }
  EXPECT_EQ(parse_signature(prehashed)->trusted_comment, "version:1.2.3 platform:linux-x86_64");
  EXPECT_TRUE(parse_signature(prehashed)->prehashed);
  EXPECT_FALSE(parse_signature(legacy)->prehashed);
}

TEST(Minisign, MalformedKeysAndSignaturesAreRefused) {
  // In order: no text, a key without its comment line, a line that is not base64, a key shorter
  // than 42 bytes, and text after the key line.
  for (const char* bad : {"", "RWSpyLYBZPsPRPqTomwLfE/3eEsFPyojLqxpRXEoqOEtsmJWAN145lpU\n",
                          "untrusted comment: k\nnot base64!\n", "untrusted comment: k\nRWSpyLYB\n",
                          "untrusted comment: k\nRWSpyLYBZPsPRPqTomwLfE/3eEsFPyojLqxpRXEoqOEtsmJWAN145lpU\nextra\n"})
    EXPECT_FALSE(parse_public_key(bad)) << bad;
  EXPECT_FALSE(decode_public_key("%%%"));
  // The last two have all four lines: one fails because "AAAA" decodes to 3 bytes instead of 74,
  // the other already at its first line's prefix.
  for (const char* bad : {"", "untrusted comment: s\n", "untrusted comment: s\nAAAA\ntrusted comment: t\nAAAA\n",
                          "comment: s\nAAAA\ntrusted comment: t\nAAAA\n"})
    EXPECT_FALSE(parse_signature(bad)) << bad;
}

TEST(Minisign, CompiledInKeyIsUsable) {
  // An empty asset table is enough here, as the test reads nothing but the updater's key. It
  // proves that the key decodes, not that it matches some signature.
  const config::AssetTable none{};
  const auto ctx = config::build_app_context(none);
  auto key = decode_public_key(ctx.updater.pubkey);
  EXPECT_TRUE(key) << key.error();
}

}  // namespace
}  // namespace bn::minisign
