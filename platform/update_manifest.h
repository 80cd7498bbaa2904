#pragma once
// The release manifest and the versions the updater compares. Pure functions; any thread.
//
// The manifest is a small JSON object:
//   {"version": "0.2.4", "notes": "...", "pub_date": "2026-01-31T12:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://.../quorvane-brimnote", "signature": "<.minisig text>"}}}
// "notes" and "pub_date" may be left out; other members are ignored. A package's signature must
// carry the trusted comment "version:<version> platform:<platform>" (more fields may follow).
#include <compare>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace bn::update {

inline constexpr std::size_t kManifestMaxBytes = 64 * 1024;
inline constexpr std::string_view kPlatform = "linux-x86_64";

struct ReleaseVersion {
  unsigned major = 0, minor = 0, patch = 0;
  auto operator<=>(const ReleaseVersion&) const = default;
};

// "MAJOR.MINOR.PATCH": decimal numbers without signs or leading zeros, each below 10^9.
std::optional<ReleaseVersion> parse_release_version(std::string_view text);

struct PlatformPackage {
  std::string url;        // https only
  std::string signature;  // the text of the package's .minisig file
};

struct Manifest {
  std::string version;
  ReleaseVersion parsed;
  std::string notes;
  std::string pub_date;
  std::map<std::string, PlatformPackage, std::less<>> platforms;
};

// Parses manifest text; errors name what is wrong. Text beyond kManifestMaxBytes is refused.
Result<Manifest> parse_manifest(std::string_view text);

// The version a manifest offers when it is strictly newer than `running`; nullopt when it is not.
// Fails when `running` itself does not parse.
Result<std::optional<std::string>> newer_version(const Manifest& manifest, std::string_view running);

// Checks a verified signature's trusted comment: it must name exactly `version` and `platform`.
Status check_trusted_comment(std::string_view trusted_comment, std::string_view version, std::string_view platform);

}  // namespace bn::update
