#pragma once
// Reading one call as the page posts it over the bridge: {"cmd": name, "args": {...}}, plus the
// shell's frame key. The envelope is one level around the arguments, so it is read with one level
// more than the reader's limit: the arguments themselves may be nested as deep as any document.
#include <string>
#include <string_view>

#include "base/core_handle.h"
#include "base/result.h"

namespace bn {

struct BridgeCall {
  std::string cmd;
  CallArgs args;      // always an object: absent or null arguments read as {}
  std::string frame;  // the key the shell gave the main frame, "" when none came with the call
};

// The call, or a text for the page: "the call could not be read: ..." for a message that is not a
// JSON object (or is nested too deep), "the call names no command" when `cmd` is missing, not a
// string or empty, "the call's arguments are not an object" for `args` of another type.
Result<BridgeCall> decode_call(std::string_view message_json);

}  // namespace bn
