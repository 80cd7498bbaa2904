// libFuzzer target for the ZIP reader: the directory checks, every method's decoder, and our
// Deflate64 inflater fed the raw input directly.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "capture/zip/inflate64.h"
#include "capture/zip/zip_reader.h"

namespace {

constexpr std::uint64_t kMaxOutput = std::uint64_t{64} << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace bn::zip;
  MemorySource src({data, size});
  Limits limits;
  limits.max_total = kMaxOutput;
  limits.max_entries = 1000;
  Archive archive;
  if (read_archive(src, limits, archive).empty()) {
    for (const Entry& e : archive.entries) {
      std::uint64_t total = 0;
      std::string error = decode_entry(src, e, [&](const std::uint8_t*, std::size_t n) {
        total += n;
        return std::string();
      });
      // A successful decode has given exactly the declared bytes.
      if (error.empty() && total != e.size) __builtin_trap();
    }
  }

  std::size_t at = 0;
  ReadFn read = [&](std::uint8_t* buf, std::size_t n, std::string&) {
    n = std::min(n, size - at);
    if (n > 0) std::memcpy(buf, data + at, n);
    at += n;
    return n;
  };
  std::uint64_t total = 0;
  Sink sink = [&](const std::uint8_t*, std::size_t n) {
    total += n;
    return total > kMaxOutput ? std::string("too much output") : std::string();
  };
  (void)inflate_raw(read, sink, InflateMode::Deflate64);
  return 0;
}
