#pragma once
// Pieces of JSON text shared by the JSON sources; not for use elsewhere.
#include <string>
#include <string_view>

namespace bn::json::detail {

// Shortest round-trip digits of a finite double, laid out as the reader's messages and the writer
// show them: "30.0", "0.001", "1e300", "1.5e-7" (never a bare integer).
void append_double(std::string& out, double v);

// A JSON string literal of `s`, escaped as dump() does; invalid UTF-8 becomes U+FFFD.
void append_quoted(std::string& out, std::string_view s);

}  // namespace bn::json::detail
