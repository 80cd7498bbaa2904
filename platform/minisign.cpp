/*
 * Turns minisign key and signature files into fixed-size arrays and checks them with libsodium's
 * Ed25519 functions. Parsing looks at form alone; nothing is proven until verify or
 * verify_prehashed succeeds. Both go through the same order: the key id, then the signature over
 * the file or its digest, then the global signature over the trusted comment. The trusted_comment
 * of a parsed signature is therefore mere input until one of them has returned success.
 */
#include "platform/minisign.h"

#include <sodium.h>

#include <cstring>
#include <vector>

#include "base/base64.h"

namespace bn::minisign {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// Splits text into lines ended by "\n" (a "\r" before it is dropped); the last line may lack its end.
std::vector<std::string_view> split_lines(std::string_view text) {
  // The views point into the caller's text and last only as long as it does. A final "\n" adds no
  // extra line: "a\nb\n" gives 2 lines, while "a\n\n" gives "a" and an empty one.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

bool ready() {
  // sodium_init returns 0 the first time, 1 when it was already done and -1 on failure; the static
  // keeps the first answer for the rest of the process.
  static const bool ok = sodium_init() >= 0;
  return ok;
}

Status check_key_id(const PublicKey& key, const Signature& sig) {
  // The id is a label that neither signature covers. Comparing it first tells a wrong key apart
  // from a changed file.
  if (std::memcmp(key.key_id.data(), sig.key_id.data(), key.key_id.size()) != 0)
    return fail("the signature was made with another key");
  return {};
}

Status check_global(const PublicKey& key, const Signature& sig) {
  // The 64 signature bytes come first, then the comment without its prefix and line end; another
  // order or one extra byte would make the check fail.
  std::string signed_part(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
  signed_part += sig.trusted_comment;
  if (crypto_sign_verify_detached(sig.global_signature.data(), reinterpret_cast<const unsigned char*>(signed_part.data()),
                                  signed_part.size(), key.key.data()) != 0)
    return fail("the signature's trusted comment does not verify");
  return {};
}

}  // namespace

Result<PublicKey> parse_public_key(std::string_view file_text) {
  auto lines = split_lines(file_text);
  if (lines.size() < 2 || !lines[0].starts_with(kUntrusted)) return fail("the public key is not a minisign public-key file");
  for (std::size_t i = 2; i < lines.size(); ++i)
    if (!lines[i].empty()) return fail("the public key is not a minisign public-key file");
  auto raw = base64_decode(lines[1]);
  // The 42 bytes are 2 of algorithm, 8 of key id and 32 of key, hence the offsets 2 and 10 below.
  // The exact size check keeps those copies inside raw.
  if (!raw || raw->size() != 42 || raw->compare(0, 2, "Ed") != 0) return fail("the public key is not an Ed25519 minisign key");
  PublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

Result<PublicKey> decode_public_key(std::string_view base64_of_file) {
  auto text = base64_decode(base64_of_file);
  if (!text) return fail("the public key is not valid base64");
  return parse_public_key(*text);
}

Result<Signature> parse_signature(std::string_view file_text) {
  auto lines = split_lines(file_text);
  if (lines.size() < 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
    return fail("the signature is not a minisign signature");
  for (std::size_t i = 4; i < lines.size(); ++i)
    if (!lines[i].empty()) return fail("the signature is not a minisign signature");
  auto raw = base64_decode(lines[1]);
  // Here the layout is 2 + 8 + 64 = 74 bytes, with the signature in place of the key.
  if (!raw || raw->size() != 74) return fail("the signature is not a minisign signature");
  Signature sig;
  if (raw->compare(0, 2, "ED") == 0) {
    sig.prehashed = true;
  } else if (raw->compare(0, 2, "Ed") != 0) {
    return fail("the signature uses an unknown algorithm");
  }
  std::memcpy(sig.key_id.data(), raw->data() + 2, 8);
  std::memcpy(sig.signature.data(), raw->data() + 10, 64);
  sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  auto global = base64_decode(lines[3]);
  if (!global || global->size() != 64) return fail("the signature's trusted comment is not signed");
  std::memcpy(sig.global_signature.data(), global->data(), 64);
  return sig;
}

Status verify(const PublicKey& key, const Signature& sig, std::string_view message) {
  if (!ready()) return fail("cannot start the signature library");
  // An unkeyed 64-byte generichash is BLAKE2b-512, so a message held in memory and a digest
  // computed by the caller end in the same check.
  if (sig.prehashed) {
    std::array<std::uint8_t, 64> digest{};
    crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(message.data()),
                       message.size(), nullptr, 0);
    return verify_prehashed(key, sig, digest);
  }
  if (auto ok = check_key_id(key, sig); !ok) return ok;
  if (crypto_sign_verify_detached(sig.signature.data(), reinterpret_cast<const unsigned char*>(message.data()),
                                  message.size(), key.key.data()) != 0)
    return fail("the signature does not match the file");
  return check_global(key, sig);
}

Status verify_prehashed(const PublicKey& key, const Signature& sig, const std::array<std::uint8_t, 64>& blake2b) {
  if (!ready()) return fail("cannot start the signature library");
  if (!sig.prehashed) return fail("a legacy signature covers the whole file, not its digest");
  if (auto ok = check_key_id(key, sig); !ok) return ok;
  if (crypto_sign_verify_detached(sig.signature.data(), blake2b.data(), blake2b.size(), key.key.data()) != 0)
    return fail("the signature does not match the file");
  return check_global(key, sig);
}

}  // namespace bn::minisign
