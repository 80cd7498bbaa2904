/*
 * Assembles the application's settings from literals and build_values(), and parses the version
 * text that goes into them. The fields are filled in an order that matters: the window title and
 * the package name copy product_name, and the package version is parsed from version_text. A
 * version that does not parse throws, and no context is returned.
 */
#include "config/app_config.h"

#include <charconv>
#include <stdexcept>

#include "config/build_values.h"

namespace bn::config {

Version parse_version(std::string_view text) {
  Version v;
  int* parts[] = {&v.major, &v.minor, &v.patch};
  const char* p = text.data();
  const char* end = text.data() + text.size();
  for (int i = 0; i < 3; ++i) {
    // from_chars needs no terminating zero and stops at the first character that is not part of
    // the number. A number too large for int sets ec and is refused below.
    auto [next, ec] = std::from_chars(p, end, *parts[i]);
    if (ec != std::errc() || next == p) throw std::invalid_argument("bad version: " + std::string(text));
    p = next;
    if (i < 2) {
      // The end is tested before *p is read: "1.2" runs out here after its second number.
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
  ctx.icon_asset = "/brand-mark.svg";
  // Only the address is stored, so the table must outlive the context.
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
