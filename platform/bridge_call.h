#pragma once
// Reading one call as the page posts it over the bridge: {"cmd": name, "args": {...}}, plus the
// shell's frame key and the page's id for the call. The envelope is one level around the arguments,
// so it is read with one level more than the reader's limit: the arguments themselves may be nested
// as deep as any document.
#include <string>
#include <string_view>

#include "base/core_handle.h"
#include "base/result.h"

namespace bn {

struct BridgeCall {
  std::string cmd;
  CallArgs args;      // always an object: absent or null arguments read as {}
  std::string frame;  // the key the shell gave the main frame, "" when none came with the call
  std::string id;     // the page's id for the call, under which its answer goes back; "" when none
};

// Longest id a call may carry.
inline constexpr std::size_t kMaxCallIdLength = 64;

// The call, or a text for the page: "the call could not be read: ..." for a message that is not a
// JSON object (or is nested too deep), "the call names no command" when `cmd` is missing, not a
// string or empty, "the call's arguments are not an object" for `args` of another type, "the call's
// id is not valid" for an `id` that is not a string of 1 to kMaxCallIdLength ASCII letters, digits,
// '-' and '_'.
Result<BridgeCall> decode_call(std::string_view message_json);

// An answer as it travels to the page: `ok`, and the result's JSON text as it is, or the error
// text as a JSON string literal (so that any text, NUL included, comes back unchanged). The text is
// valid UTF-8 without NUL, as a GVariant string must be: invalid UTF-8 in a result, and NUL (never
// part of JSON text), become U+FFFD.
struct AnswerText {
  bool ok = false;
  std::string text;
};
AnswerText answer_text(Reply result);

}  // namespace bn
