#pragma once
// Opens an address with the system's handler, within the opener's scope (mailto:, tel:, http://,
// https://). Never goes through a shell.
#include <string>

#include "base/result.h"

namespace bn::shell {

Status open_url(const std::string& url);

}  // namespace bn::shell
