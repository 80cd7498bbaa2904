#pragma once
// minisign public keys and signatures, checked with libsodium. Pure functions; any thread.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace bn::minisign {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;  // "ED": the signature covers BLAKE2b-512 of the file; "Ed" (legacy): the file itself
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};  // over signature || trusted comment
};

// The text of a public-key file: an "untrusted comment:" line, then the key line.
Result<PublicKey> parse_public_key(std::string_view file_text);
// A public-key file given as base64 of its text, as the program's configuration holds it.
Result<PublicKey> decode_public_key(std::string_view base64_of_file);
// The text of a .minisig file (four lines).
Result<Signature> parse_signature(std::string_view file_text);

// Checks that `sig` was made by `key` over `message` and that its trusted comment is genuine.
// For a prehashed signature `message` may instead be given as its BLAKE2b-512 digest through
// verify_prehashed, so that large files need not sit in memory.
Status verify(const PublicKey& key, const Signature& sig, std::string_view message);
Status verify_prehashed(const PublicKey& key, const Signature& sig, const std::array<std::uint8_t, 64>& blake2b);

}  // namespace bn::minisign
