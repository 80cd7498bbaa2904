#pragma once
// Standard HTTP reason phrases, so status texts read the same whatever the server sent.
#include <string>

namespace bn {

// "Not Found" for 404; "" for a code without a standard phrase.
const char* http_reason(long status);
// "404 Not Found", or "599" alone when the code has no standard phrase.
std::string http_status_text(long status);

}  // namespace bn
