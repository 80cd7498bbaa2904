/*
 * Table-driven checks of the manifest parser, the version comparison and the trusted-comment
 * check. They are pure functions, so the cases pass plain text in and need no network, files or
 * keys. One helper builds a valid manifest around a given version, and the comparison and field
 * tests feed it through parse_manifest first. Refusals are matched by a fragment of their error
 * text, so rewording those messages in the parser breaks these tests.
 */
#include "platform/update_manifest.h"

#include <gtest/gtest.h>

namespace bn::update {
namespace {

TEST(UpdateManifest, ReleaseVersions) {
  struct Case {
    const char* text;
    std::optional<ReleaseVersion> parsed;
  };
  // The upper bound is pinned from both sides: 999999999 is accepted and 1000000000, one more, is
  // refused. The other refusals cover a wrong count of parts, an empty part, leading zeros, signs,
  // suffixes, prefixes and leading space.
  const Case cases[] = {
      {"0.2.3", ReleaseVersion{0, 2, 3}}, {"10.20.30", ReleaseVersion{10, 20, 30}},
      {"999999999.0.0", ReleaseVersion{999999999, 0, 0}},
      {"", std::nullopt}, {"1.2", std::nullopt}, {"1.2.3.4", std::nullopt}, {"01.2.3", std::nullopt},
      {"1.2.-3", std::nullopt}, {"+1.2.3", std::nullopt}, {"1.2.3-beta", std::nullopt}, {"v1.2.3", std::nullopt},
      {" 1.2.3", std::nullopt}, {"1000000000.0.0", std::nullopt}, {"1..3", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_release_version(c.text), c.parsed) << c.text;
}

// The version is pasted in unescaped, so it must not hold quotes or backslashes. Everything else
// is valid, which leaves the version as the only thing that can change the outcome.
std::string manifest_with_version(const std::string& version) {
  return R"({"version":")" + version +
         R"(","notes":"Fixes","pub_date":"2026-01-31T12:00:00Z","platforms":{"linux-x86_64":{"url":"https://h/p","signature":"s"}}})";
}

TEST(UpdateManifest, NewerOnlyWhenStrictlyNewer) {
  struct Case {
    const char* offered;
    const char* running;
    std::optional<std::string> newer;
  };
  const Case cases[] = {
      {"0.2.4", "0.2.3", "0.2.4"}, {"0.3.0", "0.2.9", "0.3.0"}, {"1.0.0", "0.99.99", "1.0.0"},
      {"0.10.0", "0.9.0", "0.10.0"},  // numbers, not text
      {"0.2.3", "0.2.3", std::nullopt}, {"0.2.2", "0.2.3", std::nullopt}, {"0.1.9", "0.2.0", std::nullopt},
  };
  // A version that is not newer is still a success holding nullopt, so the outer result is
  // asserted before the inner optional is compared.
  for (const auto& c : cases) {
    auto m = parse_manifest(manifest_with_version(c.offered));
    ASSERT_TRUE(m) << m.error();
    auto newer = newer_version(*m, c.running);
    ASSERT_TRUE(newer) << newer.error();
    EXPECT_EQ(*newer, c.newer) << c.offered << " vs " << c.running;
  }
  // A running version that does not parse must be an error and not "no update", or such a build
  // would look up to date.
  EXPECT_FALSE(newer_version(*parse_manifest(manifest_with_version("1.0.0")), "dev"));
}

TEST(UpdateManifest, ReadsItsFields) {
  auto m = parse_manifest(manifest_with_version("0.2.4"));
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->version, "0.2.4");
  EXPECT_EQ(m->notes, "Fixes");
  EXPECT_EQ(m->pub_date, "2026-01-31T12:00:00Z");
  ASSERT_EQ(m->platforms.count("linux-x86_64"), 1u);
  EXPECT_EQ(m->platforms.at("linux-x86_64").url, "https://h/p");
  // The smallest accepted manifest: optional members left out, an unknown member ignored and an
  // empty platforms object allowed.
  auto bare = parse_manifest(R"({"version":"1.0.0","platforms":{},"future":[1,2]})");
  ASSERT_TRUE(bare) << bare.error();
  EXPECT_TRUE(bare->platforms.empty());
}

TEST(UpdateManifest, MalformedManifestsAreRefused) {
  struct Case {
    std::string text;
    const char* error;
  };
  // The last case pads with exactly kManifestMaxBytes characters, so the JSON around them pushes
  // the text over the limit. It is well formed otherwise, so only its size can cause the refusal.
  const Case cases[] = {
      {"", "not valid JSON"},
      {"{\"version\":\"1.0.0\"", "not valid JSON"},
      {"[]", "not a JSON object"},
      {R"({"platforms":{}})", "names no version"},
      {R"({"version":1,"platforms":{}})", "version is not a string"},
      {R"({"version":"1.0","platforms":{}})", "is not MAJOR.MINOR.PATCH"},
      {R"({"version":"1.0.0"})", "no platforms object"},
      {R"({"version":"1.0.0","platforms":[]})", "no platforms object"},
      {R"({"version":"1.0.0","platforms":{"linux-x86_64":"x"}})", "is not an object"},
      {R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"https://h/p"}}})", "lacks a url or a signature"},
      {R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"http://h/p","signature":"s"}}})", "is not https"},
      {R"({"version":"1.0.0","notes":5,"platforms":{}})", "notes is not a string"},
      {R"({"version":"1.0.0","platforms":{}} x)", "not valid JSON"},
      {R"({"version":"1.0.0","platforms":{},"pad":")" + std::string(kManifestMaxBytes, 'x') + "\"}", "larger than"},
  };
  for (const auto& c : cases) {
    auto m = parse_manifest(c.text);
    // Only the first 80 characters are printed, which keeps the oversized case from flooding the
    // log.
    ASSERT_FALSE(m) << c.text.substr(0, 80);
    EXPECT_NE(m.error().find(c.error), std::string::npos) << c.text.substr(0, 80) << " -> " << m.error();
  }
}

TEST(UpdateManifest, TrustedCommentNamesVersionAndPlatform) {
  struct Case {
    const char* comment;
    const char* error;  // nullptr: accepted
  };
  // Fields may come in either order and be split by tabs or spaces, but names and values must
  // match whole: 0.2.40 does not pass for 0.2.4, and xversion is not version. A repeated field is
  // refused even when its first value is right.
  const Case cases[] = {
      {"version:0.2.4 platform:linux-x86_64", nullptr},
      {"timestamp:1700000000\tversion:0.2.4 platform:linux-x86_64 file:pkg", nullptr},
      {"platform:linux-x86_64 version:0.2.4", nullptr},
      {"version:0.2.3 platform:linux-x86_64", "for version 0.2.3, not 0.2.4"},
      {"version:0.2.40 platform:linux-x86_64", "for version 0.2.40"},
      {"version:0.2.4 platform:windows-x86_64", "for platform windows-x86_64"},
      {"version:0.2.4", "for platform (none)"},
      {"timestamp:1700000000 file:pkg", "for version (none)"},
      {"", "for version (none)"},
      {"version:0.2.4 version:0.2.5 platform:linux-x86_64", "twice"},
      {"xversion:0.2.4 platform:linux-x86_64", "for version (none)"},
  };
  for (const auto& c : cases) {
    auto ok = check_trusted_comment(c.comment, "0.2.4", "linux-x86_64");
    if (!c.error) {
      EXPECT_TRUE(ok) << c.comment << ": " << ok.error();
    } else {
      ASSERT_FALSE(ok) << c.comment;
      EXPECT_NE(ok.error().find(c.error), std::string::npos) << c.comment << " -> " << ok.error();
    }
  }
}

}  // namespace
}  // namespace bn::update
