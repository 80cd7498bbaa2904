#include "config/app_config.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>

namespace bn::config {
namespace {

// A 32 x 32 icon: a rounded indigo tile with a light bar, drawn here so the program carries no
// binary blob for it.
std::vector<std::uint8_t> draw_icon() {
  constexpr int n = 32;
  std::vector<std::uint8_t> px(n * n * 4, 0);
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      const int dx = std::max({4 - x, x - 27, 0}), dy = std::max({4 - y, y - 27, 0});
      if (dx * dx + dy * dy > 16) continue;  // rounded corners
      auto* p = &px[(y * n + x) * 4];
      const bool bar = (x >= 9 && x <= 12 && y >= 8 && y <= 23) || (y >= 8 && y <= 11 && x >= 9 && x <= 22) ||
                       (y >= 14 && y <= 17 && x >= 9 && x <= 20) || (y >= 20 && y <= 23 && x >= 9 && x <= 22);
      p[0] = bar ? 0xF5 : 0x4F;
      p[1] = bar ? 0xF3 : 0x46;
      p[2] = bar ? 0xFF : 0xE5;
      p[3] = 0xFF;
    }
  }
  return px;
}

}  // namespace

Version parse_version(std::string_view text) {
  Version v;
  int* parts[] = {&v.major, &v.minor, &v.patch};
  const char* p = text.data();
  const char* end = text.data() + text.size();
  for (int i = 0; i < 3; ++i) {
    auto [next, ec] = std::from_chars(p, end, *parts[i]);
    if (ec != std::errc() || next == p) throw std::invalid_argument("bad version: " + std::string(text));
    p = next;
    if (i < 2) {
      if (p == end || *p != '.') throw std::invalid_argument("bad version: " + std::string(text));
      ++p;
    }
  }
  if (p != end) throw std::invalid_argument("bad version: " + std::string(text));
  return v;
}

AppContext build_app_context(const AssetTable& assets) {
  AppContext ctx;
  ctx.product_name = "Quorvane Brimnote";
  ctx.version_text = BRIMNOTE_VERSION;
  ctx.identifier = "com.pellandrow.app";
  WindowConfig main;
  main.label = "main";
  main.title = ctx.product_name;
  main.content = "index.html";
  main.width = 1320;
  main.height = 800;
  main.min_width = 1000;
  main.min_height = 600;
  ctx.windows.push_back(main);
  ctx.updater.endpoints = {BRIMNOTE_UPDATE_ENDPOINT};
  ctx.updater.pubkey = BRIMNOTE_UPDATER_PUBKEY;
  ctx.dev_url = "http://localhost:1420";
  if (!ctx.dev_url.starts_with("http://")) throw std::invalid_argument("bad development address");
  ctx.frontend_dist = "../dist";
  ctx.package = PackageInfo{ctx.product_name, parse_version(ctx.version_text), "you", "app"};
  ctx.icon_rgba = draw_icon();
  ctx.assets = &assets;
  // Inline styles stay allowed: the component kit writes <style> elements and style attributes.
  // WebAssembly compiles for the on-device fallback transcription, whose English model comes
  // from the model hub and its download hosts.
  ctx.content_security_policy =
      "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self' 'unsafe-inline'; "
      "img-src 'self' data: blob:; font-src 'self' data:; "
      "connect-src 'self' https://huggingface.co https://*.huggingface.co https://*.hf.co; "
      "worker-src 'self' blob:; frame-src 'none'; object-src 'none'; base-uri 'none'; form-action 'none'";
  return ctx;
}

}  // namespace bn::config
