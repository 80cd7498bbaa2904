/*
 * Exercises the ZIP reader against archives from a fixture folder and the raw inflater against
 * zlib's own output. Most archive tests load a fixture into memory, wrap it in a MemorySource, let
 * read_archive fill an Archive, and then pass its entries to decode_entry or extract_all. Errors
 * are compared as text, with "" as success, so changing the wording of a message breaks tests
 * here. Extraction tests work in a temporary folder and compare its listing, which also exposes
 * leftover or misplaced files. The last two tests bypass the ZIP layer and drive inflate_raw
 * through a read callback and a sink.
 */
#include "capture/zip/zip_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <set>

#include <gtest/gtest.h>

#include "base/testing/temp_folder.h"
#include "capture/zip/inflate64.h"

namespace bn::zip {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty vector and no error, because both stream iterators
// then compare equal at once. fixture turns that case into a test failure.
std::vector<std::uint8_t> read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// EXPECT is used since gtest's ASSERT macros need a void function. After a failed load the caller
// therefore goes on with an empty vector.
std::vector<std::uint8_t> fixture(const std::string& name) {
  auto bytes = read_bytes(fs::path(ZIP_FIXTURES) / name);
  EXPECT_FALSE(bytes.empty()) << name;
  return bytes;
}

// One temporary folder per test.
struct TempDir : bn::files_testing::TempFolder {
  TempDir() : TempFolder("zip-test") {}
};
using bn::files_testing::listing;

// Keyed by entry name, so two archives compare equal whatever the order of their entries. On a
// failure `error` is set and the map keeps what was decoded up to then, including the partial
// bytes of the failing entry, so callers check `error` before trusting the result.
std::map<std::string, std::vector<std::uint8_t>> decode_all(const std::vector<std::uint8_t>& bytes, std::string& error) {
  MemorySource src(bytes);
  Archive a;
  std::map<std::string, std::vector<std::uint8_t>> out;
  error = read_archive(src, Limits{}, a);
  if (!error.empty()) return out;
  for (const Entry& e : a.entries) {
    auto& data = out[e.name];
    // The sink may receive an entry in several pieces, so each piece is appended.
    error = decode_entry(src, e, [&](const std::uint8_t* d, std::size_t n) {
      data.insert(data.end(), d, d + n);
      return std::string();
    });
    if (!error.empty()) return out;
  }
  return out;
}

// Looking up a name the archive lacks inserts an empty vector and returns "", without a failure of
// its own. Callers notice it by comparing the content or size.
std::string one_entry_payload(const std::string& archive, const std::string& entry) {
  std::string error;
  auto all = decode_all(fixture(archive), error);
  EXPECT_EQ(error, "") << archive;
  auto& v = all[entry];
  return {v.begin(), v.end()};
}

TEST(ZipReader, EveryMethodGivesTheSameFiles) {
  std::string error;
  auto reference = decode_all(fixture("stored.zip"), error);
  ASSERT_EQ(error, "");
  // Pins down the reference first. Without these checks, an empty or short result from stored.zip
  // could match equally wrong results in the loop below.
  ASSERT_EQ(reference.size(), 2u);
  ASSERT_EQ(reference["ggml-small.en.bin"].size(), 66017u);
  for (const char* name : {"deflate.zip", "deflate64.zip", "bzip2.zip", "lzma.zip", "xz.zip", "zstd.zip",
                           "zip64.zip", "descriptor.zip"}) {
    SCOPED_TRACE(name);
    auto got = decode_all(fixture(name), error);
    EXPECT_EQ(error, "");
    EXPECT_EQ(got, reference);
  }
}

TEST(ZipReader, MethodsAreReadFromTheDirectory) {
  const std::vector<std::pair<std::string, std::uint16_t>> cases = {
      {"stored.zip", kStored}, {"deflate.zip", kDeflate}, {"deflate64.zip", kDeflate64}, {"bzip2.zip", kBzip2},
      {"lzma.zip", kLzma},     {"xz.zip", kXz},           {"zstd.zip", kZstd}};
  for (auto& [name, method] : cases) {
    // The vector needs a name that outlives `src`: MemorySource keeps only a span, so passing the
    // temporary from fixture() directly would leave it dangling.
    auto bytes = fixture(name);
    MemorySource src(bytes);
    Archive a;
    ASSERT_EQ(read_archive(src, Limits{}, a), "") << name;
    ASSERT_EQ(a.entries.size(), 2u) << name;
    for (auto& e : a.entries) EXPECT_EQ(e.method, method) << name << " " << e.name;
  }
}

TEST(ZipReader, Deflate64NeedsItsOwnInflater) {
  // The 7-Zip archive reaches more than 32 KiB back; the hand-made one has a 50,000-byte match
  // 50,000 back. zlib refuses the first and misreads the second; ours reads both.
  for (auto [archive, entry] : {std::pair{"deflate64.zip", "ggml-small.en.bin"}, std::pair{"deflate64-long.zip", "far.bin"}}) {
    SCOPED_TRACE(archive);
    auto bytes = fixture(archive);
    MemorySource src(bytes);
    Archive a;
    ASSERT_EQ(read_archive(src, Limits{}, a), "");
    const Entry* e = nullptr;
    for (auto& x : a.entries)
      if (x.name == entry) e = &x;
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->method, kDeflate64);

    z_stream z{};
    // Negative window bits select raw Deflate without a zlib header, with a 32 KiB window, which
    // is the form ZIP entries use.
    ASSERT_EQ(inflateInit2(&z, -15), Z_OK);
    // The 1024 spare bytes leave room for output longer than declared, so a stream that zlib
    // misreads can show up as a wrong total_out.
    std::vector<std::uint8_t> out(e->size + 1024);
    // zlib declares next_in as non-const by default but does not write through it, so the cast
    // leaves the fixture bytes unchanged.
    z.next_in = const_cast<Bytef*>(bytes.data() + e->data_offset);
    z.avail_in = static_cast<uInt>(e->compressed_size);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    int ret = inflate(&z, Z_FINISH);
    // Reaching the end of the stream is not proof of a right result, since misread data can still
    // end normally. Size and CRC-32 must match as well before zlib counts as having decoded the
    // entry.
    bool zlib_right = ret == Z_STREAM_END && z.total_out == e->size &&
                      crc32(0, out.data(), static_cast<uInt>(z.total_out)) == e->crc32;
    inflateEnd(&z);
    EXPECT_FALSE(zlib_right);

    std::uint64_t n = 0;
    // Counting bytes is enough here, because decode_entry itself compares the CRC-32 and returns
    // an error text on a mismatch.
    EXPECT_EQ(decode_entry(src, *e, [&](const std::uint8_t*, std::size_t k) { n += k; return std::string(); }), "");
    EXPECT_EQ(n, e->size);
  }
  EXPECT_EQ(one_entry_payload("deflate64-long.zip", "far.bin").size(), 100000u);
}

TEST(ZipReader, ExtractsIntoTheFolderWithModes) {
  TempDir dir;
  fs::path target = dir.path() / "whisper";
  auto bytes = fixture("lzma.zip");  // made with Unix modes 0755 and 0644
  MemorySource src(bytes);
  Archive a;
  ASSERT_EQ(read_archive(src, Limits{}, a), "");
  ASSERT_EQ(extract_all(src, a, target), "");
  // Lists the parent of the target, so a file written beside the target or a temporary name left
  // inside it would make the sets differ.
  EXPECT_EQ(listing(dir.path()), (std::set<std::string>{"whisper/", "whisper/whisper-cli.exe", "whisper/ggml-small.en.bin"}));
  auto model = read_bytes(target / "ggml-small.en.bin");
  std::string model_text(model.begin(), model.end());
  EXPECT_EQ(model_text, one_entry_payload("stored.zip", "ggml-small.en.bin"));
  EXPECT_EQ(fs::status(target / "whisper-cli.exe").permissions() & fs::perms::all, fs::perms(0755));
  EXPECT_EQ(fs::status(target / "ggml-small.en.bin").permissions() & fs::perms::all, fs::perms(0644));
}

TEST(ZipReader, ExecutablesOptionAndMaskedModes) {
  // xz.zip comes from a DOS host (no modes): files get 0644, the named executable 0755.
  TempDir dir;
  auto bytes = fixture("xz.zip");
  MemorySource src(bytes);
  Archive a;
  ASSERT_EQ(read_archive(src, Limits{}, a), "");
  EXPECT_EQ(extract_all(src, a, dir.path() / "plain"), "");
  EXPECT_EQ(fs::status(dir.path() / "plain/whisper-cli.exe").permissions() & fs::perms::all, fs::perms(0644));
  ExtractOptions options;
  // Matched against the entry name as stored in the archive, not against a path on disk.
  options.executables = {"whisper-cli.exe"};
  EXPECT_EQ(extract_all(src, a, dir.path() / "exec", options), "");
  EXPECT_EQ(fs::status(dir.path() / "exec/whisper-cli.exe").permissions() & fs::perms::all, fs::perms(0755));

  // Set-uid, set-gid, sticky and group/other write bits never survive.
  for (auto& e : a.entries) e.mode = 07777;
  EXPECT_EQ(extract_all(src, a, dir.path() / "masked"), "");
  // perms::all covers just 0777, so the wider perms::mask is needed for a surviving set-uid,
  // set-gid or sticky bit to show. Worked through: 07777 reduced to 0755, plus owner read and
  // write, gives 0755.
  EXPECT_EQ(fs::status(dir.path() / "masked/ggml-small.en.bin").permissions() & (fs::perms::all | fs::perms::mask),
            fs::perms(0755));
}

TEST(ZipReader, SubFolderEntriesCreateFolders) {
  TempDir dir;
  auto bytes = fixture("subfolder.zip");
  MemorySource src(bytes);
  Archive a;
  ASSERT_EQ(read_archive(src, Limits{}, a), "");
  ASSERT_EQ(extract_all(src, a, dir.path()), "");
  EXPECT_EQ(listing(dir.path()),
            (std::set<std::string>{"whisper/", "whisper/whisper-cli.exe", "whisper/ggml-small.en.bin"}));
}

TEST(ZipReader, HostileArchivesAreRefusedBeforeAnythingIsWritten) {
  // The exact texts also fix which check wins: "C:\x" has both a drive letter and a backslash and
  // is reported for the backslash. The NUL in the last name but one appears as '?' because error
  // texts show the display form of a name.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"evil-dotdot.zip", "ZIP entry \"../x\": has a '..' path component"},
      {"evil-absolute.zip", "ZIP entry \"/abs\": has an absolute path"},
      {"evil-drive.zip", "ZIP entry \"C:\\x\": has a backslash in its name"},
      {"evil-backslash.zip", "ZIP entry \"a\\..\\..\\x\": has a backslash in its name"},
      {"evil-link.zip", "ZIP entry \"link\": is a link"},
      {"evil-encrypted.zip", "ZIP entry \"secret.bin\": is encrypted, which is not supported"},
      {"evil-method.zip", "ZIP entry \"ppmd.bin\": unsupported compression method 98"},
      {"evil-nul.zip", "ZIP entry \"a?b\": has a NUL byte in its name"},
      {"evil-overlap.zip", "ZIP entry \"b.bin\": overlaps another entry"},
  };
  for (auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    auto bytes = fixture(name);
    MemorySource src(bytes);
    Archive a;
    EXPECT_EQ(read_archive(src, Limits{}, a), text);
    // A refused archive leaves no entries behind, so a caller that overlooked the error would have
    // nothing to extract.
    EXPECT_TRUE(a.entries.empty());
  }
  // Assumes the machine running the test has no /abs of its own.
  EXPECT_FALSE(fs::exists("/abs"));
}

TEST(ZipReader, ExtractChecksNamesEvenWithoutTheDirectoryCheck) {
  // An Archive built by hand (or altered after reading) still cannot write outside the target.
  TempDir dir;
  fs::path target = dir.path() / "target";
  auto bytes = fixture("stored.zip");
  MemorySource src(bytes);
  Archive a;
  ASSERT_EQ(read_archive(src, Limits{}, a), "");
  for (const char* bad : {"../x", "/abs", "C:\\x", "a\\..\\..\\x", "a/../../x"}) {
    Archive forged = a;
    // Keeps one entry, whose offsets, size and CRC-32 still describe real data. The forged name is
    // then the only reason for extraction to fail.
    forged.entries.resize(1);
    forged.entries[0].name = bad;
    EXPECT_NE(extract_all(src, forged, target), "") << bad;
  }
  // The target folder itself does exist after the refusals: extract_all creates it even when the
  // entry is then turned down.
  EXPECT_EQ(listing(dir.path()), (std::set<std::string>{"target/"}));
}

TEST(ZipReader, ExtractDoesNotFollowLinksInTheTarget) {
  TempDir dir;
  fs::path target = dir.path() / "target";
  fs::create_directories(target);
  fs::create_directories(dir.path() / "outside");
  // Entries in subfolder.zip start with "whisper/", so following this link would put their files
  // into "outside".
  fs::create_directory_symlink(dir.path() / "outside", target / "whisper");
  auto bytes = fixture("subfolder.zip");
  MemorySource src(bytes);
  Archive a;
  ASSERT_EQ(read_archive(src, Limits{}, a), "");
  std::string error = extract_all(src, a, target);
  EXPECT_NE(error.find("cannot open folder \"whisper\""), std::string::npos) << error;
  EXPECT_TRUE(fs::is_empty(dir.path() / "outside"));
}

TEST(ZipReader, BadEntryDataLeavesNoFileUnderItsName) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"evil-crc.zip", "ZIP entry \"bad-crc.bin\": fails its CRC-32 check"},
      {"evil-truncated.zip", "ZIP entry \"cut.bin\": data is truncated"},
      {"evil-larger.zip", "ZIP entry \"big.bin\": unpacks to more than its declared size"},
  };
  for (auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    // Created anew for each case, so the listing below shows the files of that case alone.
    TempDir dir;
    auto bytes = fixture(name);
    MemorySource src(bytes);
    Archive a;
    // The directory is consistent in these archives, so reading it succeeds. The faults lie in the
    // entry data and come to light only while it is decoded.
    ASSERT_EQ(read_archive(src, Limits{}, a), "");
    // Extraction is not rolled back on failure: files finished before the bad entry stay, so a
    // caller that gets an error may be left with a partly filled target.
    EXPECT_EQ(extract_all(src, a, dir.path() / "t"), text);
    // The good first entry is in place; the bad one left neither its file nor its temporary.
    EXPECT_EQ(listing(dir.path()), (std::set<std::string>{"t/", "t/ok.txt"}));
  }
}

TEST(ZipReader, LzmaDictionaryIsBoundedLikeXz) {
  // An LZMA entry's own header chooses the dictionary, which is the decoder's memory: a few bytes
  // must not make it reserve gigabytes. Refused before any decoding, as XZ refuses.
  for (std::uint32_t dict : {0xFFFFFFFFu, (256u << 20) + 1}) {
    SCOPED_TRACE(dict);
    // The dictionary size is written low byte first. For (256 << 20) + 1, which is 0x10000001, the
    // last four bytes are 01 00 00 10.
    std::vector<std::uint8_t> bytes = {5, 0, 5, 0, 0x5D, static_cast<std::uint8_t>(dict), static_cast<std::uint8_t>(dict >> 8),
                                       static_cast<std::uint8_t>(dict >> 16), static_cast<std::uint8_t>(dict >> 24)};
    bytes.resize(bytes.size() + 64, 0);
    // Built by hand without read_archive. data_offset stays 0, so the source holds just the
    // compressed data, with no local header in front of it.
    Entry e;
    e.name = "huge.bin";
    e.method = kLzma;
    e.compressed_size = bytes.size();
    e.size = 0xFFFFFFF0u;
    MemorySource src(bytes);
    EXPECT_EQ(decode_entry(src, e, [](const std::uint8_t*, std::size_t) { return std::string(); }),
              "ZIP entry \"huge.bin\": LZMA data needs too much memory");
  }
}

TEST(ZipReader, TotalSizeLimit) {
  auto bytes = fixture("deflate.zip");
  MemorySource src(bytes);
  Archive a;
  Limits limits;
  // 66957 is the sum of both declared sizes: 66017 for the model and 940 for the other file. The
  // limit is inclusive, so one byte less is refused and the exact sum passes.
  limits.max_total = 66957 - 1;
  EXPECT_EQ(read_archive(src, limits, a), "ZIP archive unpacks to more than 66956 bytes");
  limits.max_total = 66957;
  EXPECT_EQ(read_archive(src, limits, a), "");
}

TEST(ZipReader, NotAnArchive) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "not a ZIP archive (too short)"},
      {std::string(100, 'x'), "not a ZIP archive (no end of central directory)"},
  };
  for (auto& [bytes, text] : cases) {
    std::vector<std::uint8_t> v(bytes.begin(), bytes.end());
    MemorySource src(v);
    Archive a;
    EXPECT_EQ(read_archive(src, Limits{}, a), text);
  }
  // Cut anywhere, a real archive fails with a text and never crashes.
  auto full = fixture("descriptor.zip");
  // The end of central directory record closes the file, so even dropping only the last byte
  // damages it, and each of these cuts must give an error.
  for (std::size_t cut : {std::size_t{0}, std::size_t{10}, full.size() / 2, full.size() - 1}) {
    std::vector<std::uint8_t> v(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(cut));
    MemorySource src(v);
    Archive a;
    EXPECT_NE(read_archive(src, Limits{}, a), "") << cut;
  }
}

TEST(ZipReader, FileSourceReadsTheSameAsMemory) {
  fs::path path = fs::path(ZIP_FIXTURES) / "bzip2.zip";
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // FileSource does not close the descriptor, so it has to stay open until extract_all has
  // finished reading.
  FileSource src(fd, fs::file_size(path));
  Archive a;
  EXPECT_EQ(read_archive(src, Limits{}, a), "");
  TempDir dir;
  EXPECT_EQ(extract_all(src, a, dir.path()), "");
  ::close(fd);
  EXPECT_EQ(fs::file_size(dir.path() / "ggml-small.en.bin"), 66017u);
  char byte;
  // The descriptor is already closed here, yet the range error is still expected: read_at must
  // compare the offset with the stored size before it touches the file.
  EXPECT_EQ(src.read_at(fs::file_size(path), &byte, 1), "read past the end of the archive");
}

TEST(ZipEntryName, Table) {
  // Only a component that is exactly ".." is refused, so "..x/y.." passes. One trailing slash
  // marks a folder and is allowed, while a second makes an empty component. The NUL case passes
  // its length explicitly, since building the string from the literal alone would stop after "a".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"model.bin", ""},
      {"a/b/c.txt", ""},
      {"folder/", ""},
      {"..x/y..", ""},
      {"", "has an empty name"},
      {"../x", "has a '..' path component"},
      {"a/../../x", "has a '..' path component"},
      {"a/..", "has a '..' path component"},
      {"./x", "has a '.' path component"},
      {"/abs", "has an absolute path"},
      {"C:\\x", "has a backslash in its name"},
      {"C:x", "has a drive letter"},
      {"a\\..\\..\\x", "has a backslash in its name"},
      {std::string("a\0b", 3), "has a NUL byte in its name"},
      {"a//b", "has an empty path component"},
      {"a/b//", "has an empty path component"},
      {std::string(4097, 'a'), "has a name longer than 4096 bytes"},
  };
  for (auto& [name, why] : cases) EXPECT_EQ(check_entry_name(name), why) << display_name(name);
}

// Our inflater in plain Deflate mode against zlib's deflate, over data and settings that produce
// stored, fixed and dynamic blocks, fed one byte at a time and in large pieces.
TEST(Inflate, MatchesZlibOnPlainDeflate) {
  // The fixed seed makes the data, and so any failure, repeatable.
  std::mt19937 rng(7);
  std::vector<std::uint8_t> data;
  for (int i = 0; i < 300000; ++i) {
    // The data changes character every 5000 bytes: random bytes, then the letters a to g in a
    // cycle, then random values 0 to 3. The pattern repeats every 15000 bytes, so it occurs 20
    // times and mixes incompressible with highly compressible stretches.
    int kind = (i / 5000) % 3;
    data.push_back(kind == 0 ? static_cast<std::uint8_t>(rng()) : kind == 1 ? 'a' + (i % 7) : static_cast<std::uint8_t>(rng() % 4));
  }
  // Hides zlib's inflate inside this test. It appends to `out` without clearing it, so each call
  // needs an empty vector.
  auto inflate = [](const std::vector<std::uint8_t>& packed, std::size_t piece, std::vector<std::uint8_t>& out) {
    std::size_t at = 0;
    ReadFn read = [&](std::uint8_t* buf, std::size_t n, std::string&) {
      // A piece of 1 forces a refill after each byte, so codes and extra bits get split across
      // reads. Once `packed` is used up the result is 0, which tells the decoder that the input
      // has ended.
      n = std::min({n, piece, packed.size() - at});
      std::memcpy(buf, packed.data() + at, n);
      at += n;
      return n;
    };
    Sink sink = [&](const std::uint8_t* d, std::size_t n) {
      out.insert(out.end(), d, d + n);
      return std::string();
    };
    return inflate_raw(read, sink, InflateMode::Deflate);
  };
  for (int level : {0, 1, 6, 9}) {
    // Z_FIXED rules out dynamic codes and Z_HUFFMAN_ONLY rules out matches, while level 0 stores
    // the data uncompressed.
    for (int strategy : {Z_DEFAULT_STRATEGY, Z_FIXED, Z_HUFFMAN_ONLY}) {
      SCOPED_TRACE(testing::Message() << "level " << level << " strategy " << strategy);
      z_stream z{};
      ASSERT_EQ(deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy), Z_OK);
      // deflateBound depends on the settings of `z`, so it must follow deflateInit2. A buffer of
      // that size lets the single deflate call with Z_FINISH complete the stream.
      std::vector<std::uint8_t> packed(deflateBound(&z, static_cast<uLong>(data.size())));
      z.next_in = data.data();
      z.avail_in = static_cast<uInt>(data.size());
      z.next_out = packed.data();
      z.avail_out = static_cast<uInt>(packed.size());
      ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
      // Trims the buffer to the bytes produced. Otherwise the halving further down would cut the
      // oversized buffer, possibly leaving the stream whole, and the truncation check would fail.
      packed.resize(z.total_out);
      deflateEnd(&z);
      for (std::size_t piece : {std::size_t{1}, std::size_t{1} << 20}) {
        std::vector<std::uint8_t> out;
        EXPECT_EQ(inflate(packed, piece, out), "") << piece;
        EXPECT_TRUE(out == data) << piece;
      }
      // The same stream cut short is reported, not padded.
      std::vector<std::uint8_t> out;
      // Destroys the packed stream, so it has to come after both full decodes.
      packed.resize(packed.size() / 2);
      EXPECT_EQ(inflate(packed, std::size_t{1} << 20, out), "data is truncated");
    }
  }
}

TEST(Inflate, CorruptStreams) {
  // Bits are read from the lowest up: one final-block bit, then two type bits. 0x07 gives type 3,
  // which does not exist. 0x01 starts a stored block whose length 5 needs the complement 0xFFFA
  // after it, but 0 follows. 0x03 starts a fixed block, and its end code is seven zero bits, so 3
  // + 7 = 10 bits fit into two bytes.
  const std::vector<std::pair<std::vector<std::uint8_t>, std::string>> cases = {
      {{0x07}, "corrupt Deflate data (invalid block type)"},
      {{0x01, 0x05, 0x00, 0x00, 0x00}, "corrupt Deflate data (stored block length check)"},
      {{0x03, 0x00}, ""},  // a fixed block holding only its end code
      {{}, "data is truncated"},
  };
  for (auto& [bytes, text] : cases) {
    std::size_t at = 0;
    ReadFn read = [&](std::uint8_t* buf, std::size_t n, std::string&) {
      n = std::min(n, bytes.size() - at);
      if (n > 0) std::memcpy(buf, bytes.data() + at, n);  // an empty vector's data() may be null
      at += n;
      return n;
    };
    Sink sink = [](const std::uint8_t*, std::size_t) { return std::string(); };
    // Runs in Deflate64 mode, unlike the test above. Block headers are the same in both formats,
    // and the error texts say "Deflate" here too.
    EXPECT_EQ(inflate_raw(read, sink, InflateMode::Deflate64), text);
  }
}

}  // namespace
}  // namespace bn::zip
