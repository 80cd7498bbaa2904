/*
 * Checks the access table, the opener's scope, asset lookup, the built context and the version
 * parser. The grants are compared with the interface's real sources, which are scanned at run time
 * under BRIMNOTE_UI_SOURCE_DIR, so a new shell call without a grant fails here. The asset test
 * compresses its own data and does not use the embedded table. The context test pins values that
 * come from the build, so it passes only in a build with that version and kind of manifest
 * address.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "config/access.h"
#include "config/app_config.h"
#include "config/assets.h"

namespace bn::config {
namespace {

TEST(OpenerScope, WholeAddressCaseSensitive) {
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://example.com/a", true},  {"http://x", true},          {"mailto:a@b.c", true},
      {"tel:+61200000000", true},       {"HTTPS://example.com", false}, {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},   {"https:/missing-slash", false}, {"", false},
      {" https://lead-blank", false},   {"ftp://x", false},
  };
  // The address is added to the message because the loop gives every case the same source line.
  for (const auto& c : cases) EXPECT_EQ(opener_allows(c.url), c.allowed) << c.url;
}

// The shell operations the interface's own code calls, as its sources name them ("plugin:x|y"
// literals outside its tests and its fake bridge).
std::set<std::string> interface_operations() {
  std::set<std::string> found;
  // The "re" delimiter is needed because the pattern itself contains a parenthesis followed by a
  // quote, which would end a plain raw string. The quotes in the pattern limit matches to
  // double-quoted literals, and the group leaves them out of the captured name.
  const std::regex literal(R"re("(plugin:[a-z-]+\|[a-z_]+)")re");
  for (const auto& entry : std::filesystem::recursive_directory_iterator(BRIMNOTE_UI_SOURCE_DIR)) {
    const auto name = entry.path().filename().string();
    if (!entry.is_regular_file() || !(name.ends_with(".ts") || name.ends_with(".tsx"))) continue;
    // Only the file's direct parent folder is compared with "testing"; files in folders below it
    // are still scanned.
    if (name.find(".test.") != std::string::npos || entry.path().parent_path().filename() == "testing") continue;
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    const std::string source = text.str();
    // The iterator points into `source`, so the text has to be a named string that lives through
    // the loop. The set drops repeated names.
    for (std::sregex_iterator it(source.begin(), source.end(), literal), end; it != end; ++it) found.insert((*it)[1]);
  }
  return found;
}

TEST(AccessTable, EveryOperationTheInterfaceCallsIsGranted) {
  const auto used = interface_operations();
  // The event subscription, the opener and the updater at least.
  EXPECT_GE(used.size(), 4u);
  // This runs one way only: a granted operation that the interface never calls is not reported.
  for (const auto& op : used) EXPECT_TRUE(access_allows("main", true, op)) << op;
  // The table names each operation once, each as "plugin:<plugin>|<operation>".
  const auto granted = granted_operations();
  const std::set<std::string_view> distinct(granted.begin(), granted.end());
  EXPECT_EQ(distinct.size(), granted.size());
  // regex_match needs the whole string to fit, so an empty entry left by a table shorter than its
  // declared length fails here.
  for (auto op : granted) EXPECT_TRUE(std::regex_match(std::string(op), std::regex(R"(plugin:[a-z-]+\|[a-z_]+)"))) << op;
}

// The last two rows reuse an operation that the first row shows to be granted, so their refusal
// can come only from the content or the window.
TEST(AccessTable, GrantsOnlyMainWindowAndLocalContent) {
  struct Case {
    const char* window;
    bool local;
    const char* op;
    bool allowed;
  } cases[] = {
      {"main", true, "plugin:opener|open_url", true},
      {"main", true, "plugin:updater|check", true},
      {"main", true, "plugin:event|listen", true},
      {"main", true, "plugin:window|set_title", false},
      {"main", true, "plugin:window|close", false},
      {"main", true, "plugin:window|start_dragging", false},
      {"main", true, "plugin:global-shortcut|register", false},
      {"main", false, "plugin:opener|open_url", false},
      {"other", true, "plugin:opener|open_url", false},
  };
  for (const auto& c : cases) EXPECT_EQ(access_allows(c.window, c.local, c.op), c.allowed) << c.window << " " << c.op;
}

// Makes one complete stream, the form an AssetEntry holds. `size` goes in as the buffer's capacity
// and comes back as the length written, hence the resize.
std::string brotli(const std::string& data) {
  size_t size = BrotliEncoderMaxCompressedSize(data.size()) + 64;
  std::string out(size, '\0');
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                                    reinterpret_cast<const uint8_t*>(data.data()), &size,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

TEST(Assets, LookupIsExactAndDecompresses) {
  const std::string page = "<!doctype html><div id=\"root\"></div>", script(100000, 'x');
  // The script is longer than the decoder's 65536-byte buffer, so unpacking it takes more than one
  // pass. `broken` is the first half of a valid stream, which runs out of input before its end.
  const std::string page_br = brotli(page), script_br = brotli(script), broken = page_br.substr(0, page_br.size() / 2);
  auto bytes = [](const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); };
  // Listed in key order, as the lookup requires. The entries point into the compressed strings
  // above, which must stay alive and unchanged.
  const AssetEntry entries[] = {
      {"/assets/broken.js", bytes(broken), broken.size()},
      {"/assets/index.js", bytes(script_br), script_br.size()},
      {"/index.html", bytes(page_br), page_br.size()},
  };
  const AssetTable table{entries};
  EXPECT_EQ(asset_get(table, asset_key_for_path("/")), page);
  EXPECT_EQ(asset_get(table, "/index.html"), page);
  EXPECT_EQ(asset_get(table, "/assets/index.js"), script);
  EXPECT_EQ(asset_get(table, "/INDEX.html"), std::nullopt);
  EXPECT_EQ(asset_get(table, "/assets/broken.js"), std::nullopt);
  EXPECT_EQ(asset_get(table, "/missing"), std::nullopt);
  EXPECT_EQ(asset_mime("/a/b.woff2"), "font/woff2");
  EXPECT_EQ(asset_mime("/x.wasm"), "application/wasm");
}

TEST(AppContext, CompiledInValues) {
  // An empty table is enough, because building the context stores its address and reads no entry.
  const AssetTable none{};
  const AppContext ctx = build_app_context(none);
  EXPECT_EQ(ctx.product_name, "Quorvane Brimnote");
  EXPECT_EQ(ctx.version_text, "0.2.3");
  EXPECT_EQ(ctx.identifier, "com.pellandrow.app");
  // ASSERT, not EXPECT: the next line indexes the first window.
  ASSERT_EQ(ctx.windows.size(), 1u);
  const auto& w = ctx.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "Quorvane Brimnote");
  EXPECT_EQ(w.content, "index.html");
  EXPECT_EQ(std::make_pair(w.width, w.height), std::make_pair(1320, 800));
  EXPECT_EQ(std::make_pair(w.min_width, w.min_height), std::make_pair(1000, 600));
  EXPECT_FALSE(w.devtools);
  ASSERT_EQ(ctx.updater.endpoints.size(), 1u);
  EXPECT_TRUE(ctx.updater.endpoints[0].starts_with("https://"));
  EXPECT_TRUE(ctx.updater.endpoints[0].ends_with("/downloads/latest.json"));
  EXPECT_EQ(ctx.updater.pubkey.size(), 152u);
  EXPECT_EQ(ctx.icon_asset, "/brand-mark.svg");
  EXPECT_EQ(ctx.package.version.minor, 2);
}

TEST(AppContext, VersionParsing) {
  EXPECT_EQ(parse_version("10.20.30").patch, 30);
  for (const char* bad : {"", "1.2", "1.2.x", "1.2.3.4", "a.b.c", "1..3"})
    EXPECT_THROW(parse_version(bad), std::invalid_argument) << bad;
}

}  // namespace
}  // namespace bn::config
