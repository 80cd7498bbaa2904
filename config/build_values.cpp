#include "config/build_values.h"

namespace bn::config {

const BuildValues& build_values() {
  static const BuildValues values{BRIMNOTE_BUILD_VERSION, BRIMNOTE_UPDATE_ENDPOINT, BRIMNOTE_UPDATER_PUBKEY,
                                  BRIMNOTE_UPDATE_CA_FILE};
  return values;
}

}  // namespace bn::config
