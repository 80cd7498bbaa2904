#pragma once
// Standard base64 (RFC 4648 alphabet, "=" padding).
#include <string>
#include <string_view>

#include "base/result.h"

namespace bn {

std::string base64_encode(std::string_view bytes);
// Strict: only the standard alphabet, length a multiple of 4, padding only at the end.
Result<std::string> base64_decode(std::string_view text);

}  // namespace bn
