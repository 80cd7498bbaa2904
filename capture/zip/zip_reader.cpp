// The container: end of central directory (and its ZIP64 form), central directory entries, local
// headers, and the checks made before anything is unpacked.
#include "capture/zip/zip_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include <sys/stat.h>
#include <unistd.h>

namespace bn::zip {
namespace {

// Read as little-endian numbers, so the low byte comes first in the file: this one is the bytes 50
// 4b 03 04.
constexpr std::uint32_t kLocalSig = 0x04034b50;
constexpr std::uint32_t kCentralSig = 0x02014b50;
constexpr std::uint32_t kEndSig = 0x06054b50;
constexpr std::uint32_t kEnd64Sig = 0x06064b50;
constexpr std::uint32_t kLocator64Sig = 0x07064b50;
// The record sizes cover the fixed part only; names, extra fields and comments follow and are
// measured by the lengths inside.
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kLocator64Size = 20;
constexpr std::size_t kEnd64Size = 56;
constexpr std::size_t kCentralSize = 46;
constexpr std::size_t kLocalSize = 30;
constexpr std::size_t kMaxName = 4096;

// Little-endian fields of a byte span, bounds-checked by the caller.
std::uint16_t u16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
// Each byte is widened before the shift, as a top byte of 0x80 or more shifted by 24 would not fit
// a signed int.
std::uint32_t u32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}
std::uint64_t u64(const std::uint8_t* p) { return std::uint64_t{u32(p)} | (std::uint64_t{u32(p + 4)} << 32); }

std::string entry_error(std::string_view name, std::string_view what) {
  return "ZIP entry \"" + display_name(name) + "\": " + std::string(what);
}

// Returns a complaint, not a name: "" for the methods decode_checked can handle. This refuses an
// unsupported entry before anything is unpacked.
std::string method_name(std::uint16_t method) {
  switch (method) {
    case kStored: case kDeflate: case kDeflate64: case kBzip2: case kLzma: case kZstd: case kXz: return {};
    case 99: return "unsupported compression method 99 (AES encryption)";
    default: return "unsupported compression method " + std::to_string(method);
  }
}

// One directory record as stored, with the 32-bit values not yet resolved. `name` and `extra`
// point into the directory buffer and are valid only while it lives.
struct CentralFields {
  std::uint16_t made_by, flags, method;
  std::uint32_t crc, csize32, size32, external;
  std::uint16_t disk16;
  std::uint32_t offset32;
  std::span<const std::uint8_t> name, extra;
};

// Fills the fields that the 32-bit record marks as 0xFFFFFFFF from the ZIP64 extra field.
std::string apply_zip64(const CentralFields& c, Entry& e) {
  e.size = c.size32;
  e.compressed_size = c.csize32;
  e.header_offset = c.offset32;
  bool need_size = c.size32 == 0xffffffffu, need_csize = c.csize32 == 0xffffffffu;
  bool need_offset = c.offset32 == 0xffffffffu, need_disk = c.disk16 == 0xffffu;
  if (!need_size && !need_csize && !need_offset && !need_disk) return {};
  const std::uint8_t* p = c.extra.data();
  std::size_t left = c.extra.size();
  // The extra field is a chain of blocks, each a 2-byte id, a 2-byte length and its data. A block
  // that claims more than is left ends the search.
  while (left >= 4) {
    std::uint16_t id = u16(p), len = u16(p + 2);
    if (len > left - 4) break;
    if (id == 0x0001) {
      const std::uint8_t* f = p + 4;
      std::size_t flen = len;
      // The block holds values only for the marked fields, in a fixed order without labels, so the
      // calls below must keep that order. If just the offset is marked, the first 8 bytes are the
      // offset.
      auto take = [&](std::uint64_t& out) {
        if (flen < 8) return false;
        out = u64(f);
        f += 8;
        flen -= 8;
        return true;
      };
      if (need_size && !take(e.size)) return "ZIP64 field is missing its uncompressed size";
      if (need_csize && !take(e.compressed_size)) return "ZIP64 field is missing its compressed size";
      if (need_offset && !take(e.header_offset)) return "ZIP64 field is missing its header offset";
      if (need_disk) {
        if (flen < 4) return "ZIP64 field is missing its disk number";
        if (u32(f) != 0) return "split archives are not supported";
      }
      return {};
    }
    p += 4 + len;
    left -= 4 + len;
  }
  return "entry needs a ZIP64 field and has none";
}

// Sets is_dir and, for Unix hosts, mode. Needs the final sizes, so it must run after apply_zip64.
std::string check_type(const CentralFields& c, Entry& e) {
  unsigned host = c.made_by >> 8;
  bool trailing_slash = !e.name.empty() && e.name.back() == '/';
  e.is_dir = trailing_slash;
  if (host == 3 || host == 19) {  // Unix, OS X: st_mode in the high half
    std::uint32_t mode = c.external >> 16;
    std::uint32_t type = mode & S_IFMT;
    if (type == S_IFLNK) return "is a link";
    // A type of 0 is let through, as an archiver may store permissions alone; the trailing slash
    // then decides.
    if (type != 0 && type != S_IFREG && type != S_IFDIR) return "is not a regular file or folder";
    if (type == S_IFDIR && !trailing_slash) return "is a folder whose name does not end in '/'";
    if (type == S_IFREG && trailing_slash) return "is a file whose name ends in '/'";
    e.mode = mode & 07777;
  } else {
    if (c.external & 0x400) return "is a link";  // FILE_ATTRIBUTE_REPARSE_POINT
    if ((c.external & 0x10) && !trailing_slash) return "is a folder whose name does not end in '/'";
  }
  // A folder entry is never decoded by extract_all, so contents would be lost without notice.
  if (e.is_dir && (e.size != 0 || e.compressed_size != 0)) return "is a folder with contents";
  return {};
}

}  // namespace

std::string FileSource::read_at(std::uint64_t offset, void* buf, std::size_t n) const {
  // Written as a subtraction because offset + n could wrap around. The read either fills all n
  // bytes or returns an error, which callers count on.
  if (offset > size_ || n > size_ - offset) return "read past the end of the archive";
  auto* p = static_cast<std::uint8_t*>(buf);
  while (n > 0) {
    // pread takes its own offset and leaves the descriptor's position alone, so reads don't depend
    // on each other.
    ssize_t got = ::pread(fd_, p, n, static_cast<off_t>(offset));
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::strerror(errno);
    }
    if (got == 0) return "the archive file ended early";
    p += got;
    n -= static_cast<std::size_t>(got);
    offset += static_cast<std::uint64_t>(got);
  }
  return {};
}

std::string MemorySource::read_at(std::uint64_t offset, void* buf, std::size_t n) const {
  if (offset > bytes_.size() || n > bytes_.size() - offset) return "read past the end of the archive";
  // Skipped for 0 bytes, since memcpy must not get a null pointer even then.
  if (n > 0) std::memcpy(buf, bytes_.data() + offset, n);
  return {};
}

// Makes a name fit for a one-line message: a newline becomes '?', and anything past 256 bytes
// becomes "...". For messages only, as two names can look the same afterwards.
std::string display_name(std::string_view name) {
  std::string out(name.substr(0, 256));
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  if (name.size() > 256) out += "...";
  return out;
}

// Returns the reason for refusal or "". Names that pass are relative and stay below the target
// folder when their parts are opened one by one.
std::string check_entry_name(std::string_view name) {
  if (name.empty()) return "has an empty name";
  if (name.size() > kMaxName) return "has a name longer than 4096 bytes";
  if (name.find('\0') != std::string_view::npos) return "has a NUL byte in its name";
  if (name.find('\\') != std::string_view::npos) return "has a backslash in its name";
  if (name.front() == '/') return "has an absolute path";
  if (name.size() >= 2 && name[1] == ':' &&
      ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
    return "has a drive letter";
  std::string_view rest = name;
  // One trailing slash marks a folder and isn't an empty component. Since the name is not empty
  // and doesn't start with '/', at least one character remains.
  if (rest.back() == '/') rest.remove_suffix(1);
  while (true) {
    std::size_t slash = rest.find('/');
    // Without a slash the position is npos and substr takes the whole rest, so the last component
    // is checked before the loop ends.
    std::string_view part = rest.substr(0, slash);
    if (part.empty()) return "has an empty path component";
    if (part == "..") return "has a '..' path component";
    if (part == ".") return "has a '.' path component";
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return {};
}

// Goes from the end record to the directory and then to each local header, checking every offset
// before it is used. Entries gather in a local list and reach `out` only when all checks pass; on
// an error `out` stays empty.
std::string read_archive(const Source& src, const Limits& limits, Archive& out) {
  out.entries.clear();
  std::vector<Entry> entries;
  const std::uint64_t size = src.size();
  if (size < kEndSize) return "not a ZIP archive (too short)";

  // The end record sits in the last 22 + 65535 bytes; its comment must reach exactly to the end.
  std::size_t tail_len = static_cast<std::size_t>(std::min<std::uint64_t>(size, kEndSize + 0xffff));
  std::vector<std::uint8_t> tail(tail_len);
  if (auto err = src.read_at(size - tail_len, tail.data(), tail_len); !err.empty()) return err;
  std::size_t end_at = std::string::npos;
  // Searches backwards from the last place a full record fits: in a tail of 100 bytes, i starts at
  // 78. Requiring the comment to end exactly at the end rejects most chance matches inside a
  // comment.
  for (std::size_t i = tail_len - kEndSize + 1; i-- > 0;) {
    if (u32(&tail[i]) == kEndSig && i + kEndSize + u16(&tail[i + 20]) == tail_len) {
      end_at = i;
      break;
    }
  }
  if (end_at == std::string::npos) return "not a ZIP archive (no end of central directory)";
  const std::uint8_t* end = &tail[end_at];
  const std::uint64_t end_offset = size - tail_len + end_at;
  std::uint64_t disk = u16(end + 4), cd_disk = u16(end + 6), disk_entries = u16(end + 8), count = u16(end + 10);
  std::uint64_t cd_size = u32(end + 12), cd_offset = u32(end + 16);
  std::uint64_t cd_limit = end_offset;  // the directory ends before this

  // The ZIP64 locator, if there is one, sits directly before the end record.
  if (end_offset >= kLocator64Size) {
    std::uint8_t loc[kLocator64Size];
    if (auto err = src.read_at(end_offset - kLocator64Size, loc, sizeof loc); !err.empty()) return err;
    if (u32(loc) == kLocator64Sig) {
      if (u32(loc + 4) != 0 || u32(loc + 16) > 1) return "split archives are not supported";
      std::uint64_t end64_offset = u64(loc + 8);
      // The first test keeps the subtraction in the second from wrapping; together they place the
      // whole 56-byte record before the locator.
      if (end64_offset > end_offset - kLocator64Size || end_offset - kLocator64Size - end64_offset < kEnd64Size)
        return "corrupt ZIP archive (bad ZIP64 end record offset)";
      std::uint8_t e64[kEnd64Size];
      if (auto err = src.read_at(end64_offset, e64, sizeof e64); !err.empty()) return err;
      if (u32(e64) != kEnd64Sig) return "corrupt ZIP archive (no ZIP64 end record)";
      // The ZIP64 record replaces all values of the old one, whose narrower fields may hold only
      // markers.
      disk = u32(e64 + 16);
      cd_disk = u32(e64 + 20);
      disk_entries = u64(e64 + 24);
      count = u64(e64 + 32);
      cd_size = u64(e64 + 40);
      cd_offset = u64(e64 + 48);
      cd_limit = end64_offset;
    }
  }
  if (disk != 0 || cd_disk != 0 || disk_entries != count) return "split archives are not supported";
  if (count > limits.max_entries) return "ZIP archive has more than " + std::to_string(limits.max_entries) + " entries";
  // After this the directory lies wholly inside the file, so the buffer below can't be larger than
  // the archive itself.
  if (cd_offset > cd_limit || cd_size > cd_limit - cd_offset)
    return "corrupt ZIP archive (central directory out of range)";
  // Each record takes at least 46 bytes, so 460 bytes hold at most 10. This ties the memory
  // reserved for entries to real data, not to a claimed count.
  if (count > cd_size / kCentralSize) return "corrupt ZIP archive (central directory too small)";

  std::vector<std::uint8_t> cd(static_cast<std::size_t>(cd_size));
  if (auto err = src.read_at(cd_offset, cd.data(), cd.size()); !err.empty()) return err;

  std::uint64_t total = 0;
  std::set<std::string> names;
  std::size_t at = 0;
  entries.reserve(static_cast<std::size_t>(count));
  for (std::uint64_t n = 0; n < count; ++n) {
    // `at` never passes cd.size(), because the length check below runs before it moves on.
    if (cd.size() - at < kCentralSize || u32(&cd[at]) != kCentralSig)
      return "corrupt ZIP archive (bad central directory entry)";
    const std::uint8_t* p = &cd[at];
    CentralFields c{};
    c.made_by = u16(p + 4);
    c.flags = u16(p + 8);
    c.method = u16(p + 10);
    c.crc = u32(p + 16);
    c.csize32 = u32(p + 20);
    c.size32 = u32(p + 24);
    std::size_t name_len = u16(p + 28), extra_len = u16(p + 30), comment_len = u16(p + 32);
    c.disk16 = u16(p + 34);
    c.external = u32(p + 38);
    c.offset32 = u32(p + 42);
    if (cd.size() - at - kCentralSize < name_len + extra_len + comment_len)
      return "corrupt ZIP archive (central directory entry too long)";
    c.name = {p + kCentralSize, name_len};
    c.extra = {p + kCentralSize + name_len, extra_len};
    at += kCentralSize + name_len + extra_len + comment_len;

    Entry e;
    e.name.assign(c.name.begin(), c.name.end());
    e.method = c.method;
    e.flags = c.flags;
    e.crc32 = c.crc;
    // Comes first because the later steps look at the name's last character, which needs a name
    // that isn't empty.
    if (auto why = check_entry_name(e.name); !why.empty()) return entry_error(e.name, why);
    if (auto why = apply_zip64(c, e); !why.empty()) return entry_error(e.name, why);
    // 0xffff is only the ZIP64 marker; apply_zip64 has already looked at the real disk number in
    // that case.
    if (c.disk16 != 0 && c.disk16 != 0xffffu) return "split archives are not supported";
    // Bits 0 and 6, the marks of encryption and strong encryption.
    if (c.flags & 0x41) return entry_error(e.name, "is encrypted, which is not supported");
    if (c.flags & 0x20) return entry_error(e.name, "uses patched data, which is not supported");
    if (auto why = method_name(c.method); !why.empty()) return entry_error(e.name, why);
    if (auto why = check_type(c, e); !why.empty()) return entry_error(e.name, why);

    // Without its slash, the folder "a/" collides with the file "a", which could not both exist on
    // disk.
    std::string key = e.name;
    if (key.back() == '/') key.pop_back();
    if (!names.insert(key).second) return entry_error(e.name, "appears twice in the archive");
    // `total` stays at or below the limit, so the difference can't wrap, whereas adding e.size
    // first could.
    if (e.size > limits.max_total - total)
      return "ZIP archive unpacks to more than " + std::to_string(limits.max_total) + " bytes";
    total += e.size;

    // The local header: same name, and the data must lie before the central directory.
    std::uint8_t local[kLocalSize];
    // The header must fit before the directory. Past this point header_offset is at most the file
    // size, so the small additions below can't overflow.
    if (e.header_offset > cd_offset || cd_offset - e.header_offset < kLocalSize)
      return entry_error(e.name, "has its header outside the archive's data");
    if (auto err = src.read_at(e.header_offset, local, sizeof local); !err.empty()) return err;
    if (u32(local) != kLocalSig) return entry_error(e.name, "has no local header");
    if (u16(local + 6) & 0x41) return entry_error(e.name, "is encrypted, which is not supported");
    std::size_t local_name = u16(local + 26), local_extra = u16(local + 28);
    // Uses the lengths from the local header, because its extra field may differ in size from the
    // one in the directory.
    std::uint64_t data = e.header_offset + kLocalSize + local_name + local_extra;
    if (data > cd_offset || e.compressed_size > cd_offset - data)
      return entry_error(e.name, "has data outside the archive's data");
    if (local_name != name_len) return entry_error(e.name, "has a different name in its local header");
    std::string lname(local_name, '\0');
    // In range, since the name ends no later than `data`, which was checked against cd_offset.
    if (auto err = src.read_at(e.header_offset + kLocalSize, lname.data(), local_name); !err.empty()) return err;
    if (lname != e.name) return entry_error(e.name, "has a different name in its local header");
    e.data_offset = data;
    entries.push_back(std::move(e));
  }

  // No byte of the file may belong to two entries (overlapping entries make tiny archives unpack
  // to huge sizes).
  std::vector<const Entry*> by_offset;
  // These pointers lead into `entries`, which must not grow or move until the check is done.
  for (const Entry& e : entries) by_offset.push_back(&e);
  std::sort(by_offset.begin(), by_offset.end(),
            [](const Entry* a, const Entry* b) { return a->header_offset < b->header_offset; });
  // In sorted order, comparing neighbours is enough: if each entry ends before the next begins, no
  // two can overlap. An entry whose data ends at byte 500 may be followed by a header at 500 but
  // not at 499.
  for (std::size_t i = 1; i < by_offset.size(); ++i) {
    const Entry& prev = *by_offset[i - 1];
    if (prev.data_offset + prev.compressed_size > by_offset[i]->header_offset)
      return entry_error(by_offset[i]->name, "overlaps another entry");
  }
  out.entries = std::move(entries);
  return {};
}

}  // namespace bn::zip
