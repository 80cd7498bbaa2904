#include "config/app_config.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>

#include "config/build_values.h"

namespace bn::config {

// The icon: a rounded indigo tile with a light bar, drawn here so the program carries no binary
// blob for it. The shapes are laid out on a 32 x 32 grid of pixel centres; larger sizes sample the
// same shapes at finer points.
std::vector<std::uint8_t> draw_icon(int n) {
  std::vector<std::uint8_t> px(static_cast<std::size_t>(n) * n * 4, 0);
  auto in = [](double v, int lo, int hi) { return v >= lo - 0.5 && v < hi + 0.5; };
  for (int row = 0; row < n; ++row) {
    for (int col = 0; col < n; ++col) {
      const double x = (col + 0.5) * 32.0 / n - 0.5, y = (row + 0.5) * 32.0 / n - 0.5;
      const double dx = std::max({4 - x, x - 27, 0.0}), dy = std::max({4 - y, y - 27, 0.0});
      if (dx * dx + dy * dy > 16) continue;  // rounded corners
      auto* p = &px[(static_cast<std::size_t>(row) * n + col) * 4];
      const bool bar = (in(x, 9, 12) && in(y, 8, 23)) || (in(y, 8, 11) && in(x, 9, 22)) ||
                       (in(y, 14, 17) && in(x, 9, 20)) || (in(y, 20, 23) && in(x, 9, 22));
      p[0] = bar ? 0xF5 : 0x4F;
      p[1] = bar ? 0xF3 : 0x46;
      p[2] = bar ? 0xFF : 0xE5;
      p[3] = 0xFF;
    }
  }
  return px;
}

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
  ctx.version_text = build_values().version;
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
  ctx.updater.endpoints = {build_values().update_endpoint};
  ctx.updater.pubkey = build_values().updater_pubkey;
  ctx.updater.ca_file = build_values().update_ca_file;
  ctx.dev_url = "http://localhost:1420";
  if (!ctx.dev_url.starts_with("http://")) throw std::invalid_argument("bad development address");
  ctx.frontend_dist = "../dist";
  ctx.package = PackageInfo{ctx.product_name, parse_version(ctx.version_text), "you", "app"};
  ctx.icon_rgba = draw_icon(ctx.icon_size);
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
