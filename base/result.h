#pragma once
// Failures are values: a result or one error text.
#include <expected>
#include <string>

namespace bn {

template <class T>
using Result = std::expected<T, std::string>;

using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string text) { return std::unexpected<std::string>(std::move(text)); }

// A command's answer: compact JSON text of the result, or the error text handed to the page unchanged.
using Reply = Result<std::string>;

}  // namespace bn
