#pragma once
// Our own ZIP reader: the central directory (with ZIP64 and data descriptors), the methods Stored,
// Deflate, Deflate64, bzip2, LZMA, Zstandard and XZ, a CRC-32 and size check of every entry, and
// extraction that cannot leave its target folder.
//
// Failures are returned as error texts, "" meaning success: this folder is also built by clang for
// the fuzz target, whose standard library has no std::expected.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace bn::zip {

// Random-access bytes of an archive.
class Source {
 public:
  virtual ~Source() = default;
  virtual std::uint64_t size() const = 0;
  // Reads exactly `n` bytes at `offset`: "" or an error text.
  virtual std::string read_at(std::uint64_t offset, void* buf, std::size_t n) const = 0;
};

// An open file, read with pread; the descriptor stays the caller's.
class FileSource final : public Source {
 public:
  FileSource(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  std::uint64_t size() const override { return size_; }
  std::string read_at(std::uint64_t offset, void* buf, std::size_t n) const override;

 private:
  int fd_;
  std::uint64_t size_;
};

class MemorySource final : public Source {
 public:
  explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::uint64_t size() const override { return bytes_.size(); }
  std::string read_at(std::uint64_t offset, void* buf, std::size_t n) const override;

 private:
  std::span<const std::uint8_t> bytes_;
};

enum Method : std::uint16_t {
  kStored = 0,
  kDeflate = 8,
  kDeflate64 = 9,
  kBzip2 = 12,
  kLzma = 14,
  kZstd = 93,
  kXz = 95,
};

struct Entry {
  std::string name;                  // '/'-separated, checked by check_entry_name
  bool is_dir = false;
  std::uint16_t method = 0;
  std::uint16_t flags = 0;
  std::uint32_t crc32 = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t size = 0;            // declared uncompressed size
  std::uint64_t header_offset = 0;   // local header
  std::uint64_t data_offset = 0;     // first byte of the compressed data
  std::uint32_t mode = 0;            // permission bits from a Unix host; 0 when the archive has none
};

struct Limits {
  std::uint64_t max_total = std::uint64_t{4} << 30;  // sum of the declared sizes
  std::uint32_t max_entries = 10000;
};

struct Archive {
  std::vector<Entry> entries;  // central directory order
};

// Reads the directory and checks everything that can be checked before unpacking: names, entry
// types (links and devices are refused), encryption, methods, declared sizes against `limits`, and
// that no two entries share bytes of the file.
[[nodiscard]] std::string read_archive(const Source& src, const Limits& limits, Archive& out);

// Why an entry name is refused ("" when it is fine): empty, NUL, backslash, absolute, drive
// letter, empty, "." or ".." components, longer than 4096 bytes.
std::string check_entry_name(std::string_view name);

// Receives decoded bytes: "" to go on, or an error text that stops decoding.
using Sink = std::function<std::string(const std::uint8_t* data, std::size_t n)>;

// Decodes one entry into `sink`, refusing more bytes than declared and checking size and CRC-32.
[[nodiscard]] std::string decode_entry(const Source& src, const Entry& entry, const Sink& sink);

struct ExtractOptions {
  bool sync = true;                             // fsync each file before it is renamed into place
  std::vector<std::string> executables;         // entry names that get mode 0755 whatever the archive says
};

// Extracts every entry of `archive` below `target` (created when missing). Each file is decoded to
// a temporary name beside its final one, checked, and renamed into place only when complete. Folders
// are walked without following links, so nothing is written outside `target`. Modes keep only the
// permission bits 0755 (plus owner read and write).
[[nodiscard]] std::string extract_all(const Source& src, const Archive& archive,
                                      const std::filesystem::path& target, const ExtractOptions& options = {});

// The name as shown in error texts: control bytes become '?'.
std::string display_name(std::string_view name);

}  // namespace bn::zip
