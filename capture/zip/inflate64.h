#pragma once
// Our own inflater for Deflate64 ("enhanced deflate"), which zlib does not read: a 64 KiB window,
// length code 285 carrying 16 extra bits (lengths 3 to 65538), and distance codes 30 and 31
// (distances up to 65536). It also reads plain Deflate, which lets tests hold it against zlib.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "capture/zip/zip_reader.h"

namespace bn::zip {

enum class InflateMode { Deflate, Deflate64 };

// Fills up to `n` bytes of compressed input; 0 means the input has ended. Returns the count, or
// sets `error` and returns 0 when reading failed.
using ReadFn = std::function<std::size_t(std::uint8_t* buf, std::size_t n, std::string& error)>;

// Inflates one raw stream (no zlib or gzip wrapper) up to its final block, sending the output to
// `sink` in pieces of up to 1 MiB. "" or the error text (corrupt data, input that ends early, or
// the sink's or reader's own text).
[[nodiscard]] std::string inflate_raw(const ReadFn& read, const Sink& sink, InflateMode mode);

}  // namespace bn::zip
