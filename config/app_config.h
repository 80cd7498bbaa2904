#pragma once
// The compiled-in application configuration: identity, the one window, the updater's settings and
// what the page may call of the shell. Built once at start-up and only read afterwards.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/assets.h"

namespace bn::config {

struct Version {
  int major = 0, minor = 0, patch = 0;
};

struct WindowConfig {
  std::string label;       // "main"
  std::string title;       // the product name
  std::string content;     // "index.html"
  int width = 0, height = 0;          // content area, logical pixels
  int min_width = 0, min_height = 0;
  bool resizable = true, decorations = true, visible = true, focused = true;
  bool zoom_hotkeys = false;          // page zoom by keyboard shortcuts
  bool devtools = false;
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;  // the release manifest address
  std::string pubkey;                  // base64 of a minisign public-key file
  std::string ca_file;                 // CA file trusted instead of the system's store; "" in releases
};

struct PackageInfo {
  std::string name;
  Version version;
  std::string authors;
  std::string crate_name;
};

struct AppContext {
  std::string product_name;
  std::string version_text;
  std::string identifier;
  std::vector<WindowConfig> windows;
  UpdaterConfig updater;
  std::string dev_url;                 // development server, read by tooling only
  std::string frontend_dist;           // "../dist"
  PackageInfo package;
  std::string icon_asset;              // the brand mark (SVG) among the assets, the window's icon
  const AssetTable* assets = nullptr;
  // Sent with every page asset: the page runs only its own scripts and reaches only its own
  // origin and the speech model's host, whatever text it shows.
  std::string content_security_policy;
};

// Builds the context from compiled-in values. Throws only when a compiled-in value does not parse.
AppContext build_app_context(const AssetTable& assets);

// Parses "MAJOR.MINOR.PATCH"; throws std::invalid_argument otherwise.
Version parse_version(std::string_view text);

}  // namespace bn::config
