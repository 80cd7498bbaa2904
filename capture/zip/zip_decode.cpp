// Decoding one entry: each method behind one streaming step, output counted against the declared
// size and checked by CRC-32 at the end.
#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "capture/zip/inflate64.h"
#include "capture/zip/zip_reader.h"

namespace bn::zip {
namespace {

// Small enough for the 32-bit lengths of zlib and bzip2, so the casts in the codecs lose nothing.
constexpr std::size_t kChunk = std::size_t{256} << 10;
// Applies to XZ through its decoder and to raw LZMA through the estimate made in LzmaCodec.
constexpr std::uint64_t kXzMemoryLimit = std::uint64_t{256} << 20;

// Thrown by the codecs only; decode_entry turns it into the returned text.
struct CodecError {
  std::string text;
};

// The entry's compressed bytes, read in pieces, never past its end.
class EntryInput {
 public:
  EntryInput(const Source& src, const Entry& e) : src_(src), offset_(e.data_offset), left_(e.compressed_size) {}

  // Returns 0 with `error` empty at the entry's end, and 0 with `error` set on failure. Otherwise
  // the count is min(n, left_), so a smaller count than asked for means that the entry ends there.
  // The position moves only after a successful read.
  std::size_t read(std::uint8_t* buf, std::size_t n, std::string& error) {
    n = static_cast<std::size_t>(std::min<std::uint64_t>(n, left_));
    if (n == 0) return 0;
    error = src_.read_at(offset_, buf, n);
    if (!error.empty()) return 0;
    offset_ += n;
    left_ -= n;
    return n;
  }

 private:
  const Source& src_;
  std::uint64_t offset_;
  std::uint64_t left_;
};

// Counts the output against the declared size and keeps the CRC-32 before passing it on.
class CheckedSink {
 public:
  CheckedSink(const Entry& e, const Sink& sink) : entry_(e), sink_(sink) {}

  std::string operator()(const std::uint8_t* data, std::size_t n) {
    // total_ never exceeds the declared size, so the subtraction can't wrap. With size 10 and 8
    // bytes counted, a piece of 3 is refused whole, before the caller's sink sees any of it.
    if (n > entry_.size - total_) return "unpacks to more than its declared size";
    total_ += n;
    while (n > 0) {  // crc32 takes an unsigned int length
      auto piece = static_cast<uInt>(std::min<std::size_t>(n, 1u << 30));
      crc_ = crc32(crc_, data, piece);
      std::string error = sink_(data, piece);
      if (!error.empty()) return error;
      data += piece;
      n -= piece;
    }
    return {};
  }

  // To be called after the last piece. An excess was already stopped above, so a size mismatch
  // here means too little output.
  std::string finish() const {
    if (total_ != entry_.size)
      return "unpacks to " + std::to_string(total_) + " bytes, not the declared " + std::to_string(entry_.size);
    if (crc_ != entry_.crc32) return "fails its CRC-32 check";
    return {};
  }

 private:
  const Entry& entry_;
  const Sink& sink_;
  std::uint64_t total_ = 0;
  uLong crc_ = crc32(0, nullptr, 0);
};

// Views into memory that run_codec owns; a codec moves the pointers and lowers the lengths but
// frees nothing.
struct Buffers {
  const std::uint8_t* in;
  std::size_t in_len;
  std::uint8_t* out;
  std::size_t out_len;
  bool input_end;  // no input follows what is in `in`
};

// One streaming decompressor. step() consumes from in and fills out, advancing both; it returns
// true once the stream has ended and all its output was given.
class Codec {
 public:
  virtual ~Codec() = default;
  // May return false with nothing consumed or produced; run_codec decides what that means.
  // Failures are thrown as CodecError.
  virtual bool step(Buffers& b) = 0;
};

class ZlibCodec final : public Codec {
 public:
  ZlibCodec() {
    // A negative window size tells zlib that the data is raw Deflate, with no header or checksum
    // around it, as ZIP stores it.
    if (inflateInit2(&z_, -MAX_WBITS) != Z_OK) throw CodecError{"out of memory"};
  }
  ~ZlibCodec() override { inflateEnd(&z_); }
  bool step(Buffers& b) override {
    z_.next_in = const_cast<Bytef*>(b.in);
    z_.avail_in = static_cast<uInt>(b.in_len);
    z_.next_out = b.out;
    z_.avail_out = static_cast<uInt>(b.out_len);
    int ret = inflate(&z_, Z_NO_FLUSH);
    b.in = z_.next_in;
    b.in_len = z_.avail_in;
    b.out = z_.next_out;
    b.out_len = z_.avail_out;
    if (ret == Z_STREAM_END) return true;
    // Z_BUF_ERROR only says that no progress was possible with these buffers, so it isn't an error
    // here.
    if (ret == Z_OK || ret == Z_BUF_ERROR) return false;
    if (ret == Z_MEM_ERROR) throw CodecError{"out of memory"};
    throw CodecError{std::string("corrupt Deflate data (") + (z_.msg ? z_.msg : "unknown error") + ")"};
  }

 private:
  z_stream z_{};
};

class Bzip2Codec final : public Codec {
 public:
  Bzip2Codec() {
    if (BZ2_bzDecompressInit(&s_, 0, 0) != BZ_OK) throw CodecError{"out of memory"};
  }
  ~Bzip2Codec() override { BZ2_bzDecompressEnd(&s_); }
  bool step(Buffers& b) override {
    s_.next_in = const_cast<char*>(reinterpret_cast<const char*>(b.in));
    s_.avail_in = static_cast<unsigned>(b.in_len);
    s_.next_out = reinterpret_cast<char*>(b.out);
    s_.avail_out = static_cast<unsigned>(b.out_len);
    int ret = BZ2_bzDecompress(&s_);
    b.in = reinterpret_cast<const std::uint8_t*>(s_.next_in);
    b.in_len = s_.avail_in;
    b.out = reinterpret_cast<std::uint8_t*>(s_.next_out);
    b.out_len = s_.avail_out;
    if (ret == BZ_STREAM_END) return true;
    // Input that stops early also gives BZ_OK, so a cut stream shows up in run_codec as a lack of
    // progress.
    if (ret == BZ_OK) return false;
    if (ret == BZ_MEM_ERROR) throw CodecError{"out of memory"};
    throw CodecError{"corrupt bzip2 data"};
  }

 private:
  bz_stream s_{};
};

// LZMA (method 14, with its own 4-byte header and 5 property bytes in front) and XZ (method 95).
class LzmaCodec final : public Codec {
 public:
  // XZ stream.
  LzmaCodec() { check(lzma_stream_decoder(&s_, kXzMemoryLimit, 0)); }
  // Raw LZMA1 with the properties of the ZIP header; the end marker may or may not follow.
  LzmaCodec(const std::uint8_t props[5], std::uint64_t size) {
    unsigned d = props[0];
    // The byte packs (pb * 5 + lp) * 9 + lc, so 225 and above can't occur. 93 unpacks to lc 3,
    // then 10 is left, giving lp 0 and pb 2.
    if (d >= 9 * 5 * 5) throw CodecError{"corrupt LZMA data (bad properties)"};
    opt_.lc = d % 9;
    d /= 9;
    opt_.lp = d % 5;
    opt_.pb = d / 5;
    std::uint32_t dict = std::uint32_t{props[1]} | (std::uint32_t{props[2]} << 8) | (std::uint32_t{props[3]} << 16) |
                         (std::uint32_t{props[4]} << 24);
    // A window larger than the whole output is never used; do not let the header reserve it.
    std::uint64_t useful = std::max<std::uint64_t>(size, LZMA_DICT_SIZE_MIN);
    // `useful` is at least the minimum, as clamp needs its bounds in order. A 64 MiB dictionary
    // declared for a 10000-byte entry shrinks to 10000 bytes.
    opt_.dict_size = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(dict, LZMA_DICT_SIZE_MIN, useful));
    opt_.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    opt_.ext_size_low = static_cast<std::uint32_t>(size);
    opt_.ext_size_high = static_cast<std::uint32_t>(size >> 32);
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &opt_}, {LZMA_VLI_UNKNOWN, nullptr}};
    // The dictionary is the decoder's memory and the header chooses it: the same bound as XZ.
    const std::uint64_t need = lzma_raw_decoder_memusage(filters);
    if (need == UINT64_MAX) throw CodecError{"unsupported LZMA options"};
    if (need > kXzMemoryLimit) throw CodecError{"LZMA data needs too much memory"};
    check(lzma_raw_decoder(&s_, filters));
  }
  ~LzmaCodec() override { lzma_end(&s_); }
  bool step(Buffers& b) override {
    s_.next_in = b.in;
    s_.avail_in = b.in_len;
    s_.next_out = b.out;
    s_.avail_out = b.out_len;
    // input_end stays set once run_codec has set it, so the action never goes back from
    // LZMA_FINISH to LZMA_RUN, which liblzma doesn't allow.
    lzma_ret ret = lzma_code(&s_, b.input_end ? LZMA_FINISH : LZMA_RUN);
    b.in = s_.next_in;
    b.in_len = s_.avail_in;
    b.out = s_.next_out;
    b.out_len = s_.avail_out;
    if (ret == LZMA_STREAM_END) return true;
    // LZMA_BUF_ERROR reports a lack of progress, which run_codec turns into the proper message.
    if (ret == LZMA_OK || ret == LZMA_BUF_ERROR) return false;
    check(ret);
    return false;
  }

 private:
  static void check(lzma_ret ret) {
    switch (ret) {
      case LZMA_OK: case LZMA_STREAM_END: return;
      case LZMA_MEM_ERROR: throw CodecError{"out of memory"};
      case LZMA_MEMLIMIT_ERROR: throw CodecError{"LZMA data needs too much memory"};
      case LZMA_OPTIONS_ERROR: throw CodecError{"unsupported LZMA options"};
      default: throw CodecError{"corrupt LZMA data"};
    }
  }
  lzma_stream s_ = LZMA_STREAM_INIT;
  lzma_options_lzma opt_{};
};

class ZstdCodec final : public Codec {
 public:
  ZstdCodec() : d_(ZSTD_createDStream()) {
    if (!d_) throw CodecError{"out of memory"};
  }
  ~ZstdCodec() override { ZSTD_freeDStream(d_); }
  bool step(Buffers& b) override {
    ZSTD_inBuffer in{b.in, b.in_len, 0};
    ZSTD_outBuffer out{b.out, b.out_len, 0};
    // Returns 0 once a frame is fully decoded and flushed, and otherwise an error code or a hint
    // for the next input size. The hint isn't needed, as run_codec reads fixed chunks.
    std::size_t ret = ZSTD_decompressStream(d_, &out, &in);
    b.in += in.pos;
    b.in_len -= in.pos;
    b.out += out.pos;
    b.out_len -= out.pos;
    if (ZSTD_isError(ret)) throw CodecError{std::string("corrupt Zstandard data (") + ZSTD_getErrorName(ret) + ")"};
    return ret == 0;
  }

 private:
  ZSTD_DStream* d_;
};

// Feeds a codec until its stream ends, an error occurs or nothing moves any more. Input left after
// the end of the stream is ignored; whether the output was complete is for CheckedSink::finish()
// to tell.
std::string run_codec(Codec& codec, EntryInput& input, CheckedSink& sink) {
  auto in = std::make_unique_for_overwrite<std::uint8_t[]>(kChunk);
  auto out = std::make_unique_for_overwrite<std::uint8_t[]>(kChunk);
  Buffers b{in.get(), 0, nullptr, 0, false};
  for (;;) {
    // New input is read only when the old is used up, since reading restarts at the front of the
    // buffer. At the end of input the codec is still stepped, because it may hold output that
    // didn't fit before.
    if (b.in_len == 0 && !b.input_end) {
      std::string error;
      b.in = in.get();
      b.in_len = input.read(in.get(), kChunk, error);
      if (!error.empty()) return error;
      b.input_end = b.in_len == 0;
    }
    const std::uint8_t* in_before = b.in;
    b.out = out.get();
    b.out_len = kChunk;
    bool ended = codec.step(b);
    std::size_t produced = kChunk - b.out_len;
    if (produced > 0)
      if (std::string error = sink(out.get(), produced); !error.empty()) return error;
    if (ended) return {};
    // Consuming input without output is normal, and so is the reverse. When neither happened,
    // another identical step would loop forever, so the cause is reported.
    if (produced == 0 && b.in == in_before) {
      if (b.input_end) return "data is truncated";
      if (b.in_len > 0) return "decoder made no progress";
    }
  }
}

std::string decode_stored(EntryInput& input, const Entry& e, CheckedSink& sink) {
  // Stored bytes are copied unchanged, so both sizes must agree. Checking first refuses the entry
  // before any output is written.
  if (e.compressed_size != e.size) return "has a stored size that differs from its declared size";
  auto buf = std::make_unique_for_overwrite<std::uint8_t[]>(kChunk);
  for (;;) {
    std::string error;
    std::size_t n = input.read(buf.get(), kChunk, error);
    if (!error.empty()) return error;
    if (n == 0) return {};
    if (error = sink(buf.get(), n); !error.empty()) return error;
  }
}

std::string decode_checked(const Source& src, const Entry& e, CheckedSink& sink) {
  EntryInput input(src, e);
  switch (e.method) {
    case kStored: return decode_stored(input, e, sink);
    case kDeflate64: {
      ReadFn read = [&](std::uint8_t* buf, std::size_t n, std::string& error) { return input.read(buf, n, error); };
      // Wraps the sink by reference. Putting the CheckedSink itself into a Sink would count in a
      // copy, and finish() would see a total of 0.
      Sink out = [&](const std::uint8_t* d, std::size_t n) { return sink(d, n); };
      return inflate_raw(read, out, InflateMode::Deflate64);
    }
    case kDeflate: {
      ZlibCodec c;
      return run_codec(c, input, sink);
    }
    case kBzip2: {
      Bzip2Codec c;
      return run_codec(c, input, sink);
    }
    case kLzma: {
      std::uint8_t head[9];
      std::string error;
      if (input.read(head, sizeof head, error) != sizeof head) return error.empty() ? "data is truncated" : error;
      // Bytes 2 and 3 hold the property length in little-endian order, which must be 5; the
      // properties themselves start at byte 4.
      if (head[2] != 5 || head[3] != 0) return "corrupt LZMA data (bad header)";
      LzmaCodec c(head + 4, e.size);
      return run_codec(c, input, sink);
    }
    case kXz: {
      LzmaCodec c;
      return run_codec(c, input, sink);
    }
    case kZstd: {
      ZstdCodec c;
      return run_codec(c, input, sink);
    }
    default: return "unsupported compression method " + std::to_string(e.method);
  }
}

}  // namespace

// Output reaches `sink` while decoding runs, before the size and CRC-32 checks at the end. A
// caller must therefore hold back the result until this returns "", as extract_file does with its
// temporary file.
std::string decode_entry(const Source& src, const Entry& entry, const Sink& sink) {
  CheckedSink checked(entry, sink);
  std::string error;
  try {
    error = decode_checked(src, entry, checked);
  } catch (const CodecError& e) {
    error = e.text;
  }
  if (error.empty()) error = checked.finish();
  if (error.empty()) return {};
  return "ZIP entry \"" + display_name(entry.name) + "\": " + error;
}

}  // namespace bn::zip
