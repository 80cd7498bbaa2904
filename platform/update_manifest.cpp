/*
 * Turns the JSON text that announces a release into a checked Manifest, decides whether that
 * release is newer than the running one, and matches a signature's comment against an expected
 * version and platform. Both the announced and the running version go through the same strict
 * three-number parser, so the comparison works on numbers, not text. The functions share no state,
 * and bad input comes back as a failed result whose message names the problem.
 */
#include "platform/update_manifest.h"

#include "base/json.h"

namespace bn::update {

// Consumes the view from the front, one number and its dot per round. "1.10.0" gives {1, 10, 0},
// while "1.2", "1..2" and "01.2.3" give nullopt.
std::optional<ReleaseVersion> parse_release_version(std::string_view text) {
  unsigned parts[3] = {};
  for (int i = 0; i < 3; ++i) {
    std::size_t n = 0;
    unsigned value = 0;
    while (n < text.size() && text[n] >= '0' && text[n] <= '9') {
      // A tenth digit is refused before it is added, so the value stays at or below 999999999 and
      // cannot overflow a 32-bit unsigned.
      if (n == 9) return std::nullopt;
      value = value * 10 + static_cast<unsigned>(text[n] - '0');
      ++n;
    }
    // A lone "0" passes; "00" and "01" do not, which leaves one spelling per version.
    if (n == 0 || (n > 1 && text[0] == '0')) return std::nullopt;
    parts[i] = value;
    text.remove_prefix(n);
    if (i < 2) {
      if (text.empty() || text[0] != '.') return std::nullopt;
      text.remove_prefix(1);
    }
  }
  // Leftover text such as the "-beta" in "1.2.3-beta" rejects the whole version.
  if (!text.empty()) return std::nullopt;
  return ReleaseVersion{parts[0], parts[1], parts[2]};
}

Result<Manifest> parse_manifest(std::string_view text) {
  if (text.size() > kManifestMaxBytes) return fail("the update manifest is larger than " + std::to_string(kManifestMaxBytes) + " bytes");
  auto root = json::parse_text(text);
  if (!root) return fail("the update manifest is not valid JSON: " + root.error());
  if (!root->is_object()) return fail("the update manifest is not a JSON object");
  Manifest m;
  // Points into root, so it may be used only while root is alive and unchanged.
  const json::Node* platforms = nullptr;
  bool has_version = false;
  for (const auto& [key, value] : root->members) {
    if (key == "version") {
      if (!value.is_string()) return fail("the update manifest's version is not a string");
      m.version = value.str;
      has_version = true;
    } else if (key == "notes" || key == "pub_date") {
      if (!value.is_string() && !value.is_null()) return fail("the update manifest's " + key + " is not a string");
      (key == "notes" ? m.notes : m.pub_date) = value.str;
    } else if (key == "platforms") {
      platforms = &value;
    }
  }
  if (!has_version) return fail("the update manifest names no version");
  auto parsed = parse_release_version(m.version);
  if (!parsed) return fail("the update manifest's version \"" + m.version + "\" is not MAJOR.MINOR.PATCH");
  m.parsed = *parsed;
  if (!platforms || !platforms->is_object()) return fail("the update manifest has no platforms object");
  for (const auto& [name, entry] : platforms->members) {
    if (!entry.is_object()) return fail("the update manifest's platform " + name + " is not an object");
    PlatformPackage package;
    bool has_url = false, has_signature = false;
    // A url or signature that is not a string is skipped here and then reported below as lacking.
    for (const auto& [key, value] : entry.members) {
      if (key == "url" && value.is_string()) {
        package.url = value.str;
        has_url = true;
      } else if (key == "signature" && value.is_string()) {
        package.signature = value.str;
        has_signature = true;
      }
    }
    if (!has_url || !has_signature) return fail("the update manifest's platform " + name + " lacks a url or a signature");
    if (!package.url.starts_with("https://")) return fail("the update manifest's package address for " + name + " is not https");
    m.platforms.insert_or_assign(name, std::move(package));
  }
  return m;
}

// Success has two forms: the manifest's version text when it is newer, or an empty optional when
// it is not. An error means the running version could not be parsed.
Result<std::optional<std::string>> newer_version(const Manifest& manifest, std::string_view running) {
  auto current = parse_release_version(running);
  if (!current) return fail("the running version \"" + std::string(running) + "\" is not MAJOR.MINOR.PATCH");
  if (manifest.parsed > *current) return std::optional<std::string>(manifest.version);
  return std::optional<std::string>();
}

Status check_trusted_comment(std::string_view trusted_comment, std::string_view version, std::string_view platform) {
  std::optional<std::string_view> named_version, named_platform;
  std::string_view rest = trusted_comment;
  while (!rest.empty()) {
    std::size_t start = rest.find_first_not_of(" \t");
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    std::size_t end = rest.find_first_of(" \t");
    std::string_view field = rest.substr(0, end);
    // The last field has no blank after it, so end is npos; remove_prefix must not be given more
    // than the view holds.
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    auto take = [&](std::string_view prefix, std::optional<std::string_view>& slot) -> bool {
      if (!field.starts_with(prefix)) return true;
      if (slot) return false;  // a field named twice could say two things
      slot = field.substr(prefix.size());
      return true;
    };
    if (!take("version:", named_version) || !take("platform:", named_platform))
      return fail("the signature's trusted comment names its version or platform twice");
  }
  if (!named_version || *named_version != version)
    return fail("the signature is for version " + std::string(named_version.value_or("(none)")) + ", not " +
                std::string(version));
  if (!named_platform || *named_platform != platform)
    return fail("the signature is for platform " + std::string(named_platform.value_or("(none)")) + ", not " +
                std::string(platform));
  return {};
}

}  // namespace bn::update
