#include "config/build_values.h"

#ifdef BRIMNOTE_UPDATE_PORT_VARIABLE
#include <cstdlib>
#include <string>
#endif

namespace bn::config {

#ifdef BRIMNOTE_UPDATE_PORT_VARIABLE
namespace {

// Test builds only: their manifest server listens on a port the system chose when the test ran,
// named by an environment variable in place of "{port}".
const char* update_endpoint() {
  static const std::string endpoint = [] {
    std::string text = BRIMNOTE_UPDATE_ENDPOINT;
    const char* port = std::getenv(BRIMNOTE_UPDATE_PORT_VARIABLE);
    if (const auto at = text.find("{port}"); at != std::string::npos && port && *port) text.replace(at, 6, port);
    return text;
  }();
  return endpoint.c_str();
}

}  // namespace
#else
constexpr const char* update_endpoint() { return BRIMNOTE_UPDATE_ENDPOINT; }
#endif

const BuildValues& build_values() {
  static const BuildValues values{BRIMNOTE_BUILD_VERSION, update_endpoint(), BRIMNOTE_UPDATER_PUBKEY,
                                  BRIMNOTE_UPDATE_CA_FILE};
  return values;
}

}  // namespace bn::config
