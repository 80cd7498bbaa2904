#pragma once
// Standard base64 (RFC 4648 alphabet, "=" padding).
#include <string>
#include <string_view>

#include "base/result.h"

namespace bn {

std::string base64_encode(std::string_view bytes);
// Appends the encoding of `bytes` to `out` (no intermediate copy for large inputs).
void base64_encode_append(std::string_view bytes, std::string& out);
// Strict: only the standard alphabet, length a multiple of 4, padding only at the end.
Result<std::string> base64_decode(std::string_view text);

}  // namespace bn
