#include <brotli/encode.h>
#include <gtest/gtest.h>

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
  for (const auto& c : cases) EXPECT_EQ(opener_allows(c.url), c.allowed) << c.url;
}

TEST(AccessTable, GrantsOnlyMainWindowAndLocalContent) {
  EXPECT_EQ(granted_operations().size(), 98u);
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
  const std::string page_br = brotli(page), script_br = brotli(script), broken = page_br.substr(0, page_br.size() / 2);
  auto bytes = [](const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); };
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
  const AssetTable none{};
  const AppContext ctx = build_app_context(none);
  EXPECT_EQ(ctx.product_name, "Quorvane Brimnote");
  EXPECT_EQ(ctx.version_text, "0.2.3");
  EXPECT_EQ(ctx.identifier, "com.pellandrow.app");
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
