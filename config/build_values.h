#pragma once
// Values fixed when the program is built. One small translation unit defines them, so that a test
// build can link the same program with another version, manifest address, key or CA file.
namespace bn::config {

struct BuildValues {
  const char* version;          // "MAJOR.MINOR.PATCH"
  const char* update_endpoint;  // the release manifest address
  const char* updater_pubkey;   // base64 of a minisign public-key file
  const char* update_ca_file;   // "" : the system's certificate store
};

const BuildValues& build_values();

}  // namespace bn::config
