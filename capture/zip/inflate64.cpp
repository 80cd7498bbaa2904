/*
 * Decodes a raw Deflate or Deflate64 stream, pulling compressed bytes through a read callback and
 * pushing the result to a sink. inflate_raw builds an Inflater whose run() takes block after block
 * until the final one; stored blocks are copied, while both Huffman kinds prepare their tables and
 * meet in codes(). Input passes from a byte buffer into a 64-bit bit buffer, lowest bit first, and
 * output gathers in one buffer that is also the history matches copy from. Failures are thrown as
 * InflateError and leave as text. State carries over between blocks, so one Inflater serves one
 * stream.
 */
#include "capture/zip/inflate64.h"

#include <array>
#include <cstring>
#include <memory>
#include <vector>

namespace bn::zip {
namespace {

// Thrown inside the inflater only; inflate_raw turns it into the returned text.
struct InflateError {
  std::string text;
};

// Being noreturn lets decode() end in this call with no value to return.
[[noreturn]] void corrupt(const char* what) { throw InflateError{std::string("corrupt Deflate data (") + what + ")"}; }

constexpr int kMaxBits = 15;
constexpr int kFastBits = 10;
constexpr std::size_t kWindow = 65536;           // history kept for distances (Deflate64's largest)
// Reaching this position triggers make_room(): 1 MiB of new output after the 64 KiB of history
// kept in front of it.
constexpr std::size_t kFlushAt = kWindow + (std::size_t{1} << 20);
constexpr std::size_t kMaxMatch = 65538;
// A match starts below kFlushAt, so its end stays within kMaxMatch of it, and the 8-byte copies
// may write up to 7 bytes further.
constexpr std::size_t kBufferSize = kFlushAt + kMaxMatch + 16;  // slack for 8-byte match copies
constexpr std::size_t kInputSize = std::size_t{256} << 10;

constexpr std::array<std::uint16_t, 29> kLengthBase = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,
                                                       15, 17, 19, 23, 27, 31, 35, 43, 51,  59,
                                                       67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<std::uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<std::uint32_t, 32> kDistBase = {
    1,    2,    3,    4,    5,    7,     9,     13,    17,    25,    33,   49,   65,    97,    129,   193,
    257,  385,  513,  769,  1025, 1537,  2049,  3073,  4097,  6145,  8193, 12289, 16385, 24577, 32769, 49153};
constexpr std::array<std::uint8_t, 32> kDistExtra = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,  6,
                                                     7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};
constexpr std::array<std::uint8_t, 19> kCodeLengthOrder = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5,
                                                           11, 4, 12, 3, 13, 2, 14, 1, 15};

// A canonical Huffman code: a table for codes up to kFastBits long, and the canonical counts for
// the rare longer codes.
struct Huffman {
  std::array<std::uint16_t, 1 << kFastBits> fast{};  // (symbol << 4) | length; 0: longer code
  std::array<std::uint16_t, kMaxBits + 1> count{};
  std::array<std::uint16_t, 288> symbol{};           // by length, then by symbol value

  // Gives codes by length, then by symbol value. Lengths {2, 1, 3, 3} give symbol 1 the code 0,
  // symbol 0 the code 10, and symbols 2 and 3 the codes 110 and 111; `symbol` then begins 1, 0, 2,
  // 3. A table can be rebuilt: stale entries of `symbol` lie beyond what the counts reach.
  void build(const std::uint8_t* lengths, int n) {
    count.fill(0);
    for (int s = 0; s < n; ++s) ++count[lengths[s]];
    // Length 0 marks an unused symbol; counting those would shift the first code of length 1 away
    // from 0.
    count[0] = 0;
    int left = 1;
    for (int len = 1; len <= kMaxBits; ++len) {
      // `left` is the number of codes still free at this length; each free one splits in two at
      // the next. Three codes of length 1 give 2 - 3 = -1 and are refused.
      left = (left << 1) - count[len];
      if (left < 0) corrupt("over-subscribed code");
    }
    // Incomplete codes are accepted; a bit pattern no symbol owns is an error when met.
    std::array<std::uint16_t, kMaxBits + 2> offs{};
    for (int len = 1; len <= kMaxBits; ++len) offs[len + 1] = offs[len] + count[len];
    for (int s = 0; s < n; ++s)
      if (lengths[s]) symbol[offs[lengths[s]]++] = static_cast<std::uint16_t>(s);

    fast.fill(0);
    std::array<std::uint32_t, kMaxBits + 1> next{};
    std::uint32_t code = 0;
    for (int len = 1; len <= kMaxBits; ++len) {
      code = (code + count[len - 1]) << 1;
      next[len] = code;
    }
    for (int s = 0; s < n; ++s) {
      int len = lengths[s];
      if (len == 0) continue;
      std::uint32_t c = next[len]++;
      if (len > kFastBits) continue;
      std::uint32_t rev = 0;
      // Codes arrive highest bit first but the bit buffer is read from its low end, so the table
      // is indexed by the reversed code.
      for (int i = 0; i < len; ++i) rev |= ((c >> i) & 1u) << (len - 1 - i);
      // Every index whose low `len` bits match gets the entry, whatever bits follow. Code 110
      // reverses to 011 and fills 3, 11, 19 and so on, 128 slots in all.
      for (std::uint32_t i = rev; i < (1u << kFastBits); i += 1u << len)
        fast[i] = static_cast<std::uint16_t>((s << 4) | len);
    }
  }
};

class Inflater {
 public:
  Inflater(const ReadFn& read, const Sink& sink, InflateMode mode)
      : read_(read), sink_(sink), deflate64_(mode == InflateMode::Deflate64), in_(std::make_unique_for_overwrite<std::uint8_t[]>(kInputSize)),
        out_(std::make_unique_for_overwrite<std::uint8_t[]>(kBufferSize)) {}

  // Input ran out and zero bytes stood in for it: any failure then means the data was cut.
  bool ran_out() const { return padding_ * 8 > bitcnt_; }

  void run() {
    bool last = false;
    while (!last) {
      last = bits(1) != 0;
      switch (bits(2)) {
        case 0: stored_block(); break;
        case 1: fixed_block(); break;
        case 2: dynamic_block(); break;
        default: corrupt("invalid block type");
      }
    }
    // Zero bytes stand in for input past the end; consuming any of them means the data was cut.
    if (padding_ * 8 > bitcnt_) throw InflateError{"data is truncated"};
    // Comes after the truncation check, so the pending tail of a cut stream is not sent; earlier
    // pieces may already have gone out.
    flush();
  }

 private:
  // Replaces the input buffer, so it may be called only when all of it has been consumed. A count
  // of 0 without an error is left for the caller to treat as the end.
  void fetch() {
    std::string error;
    in_len_ = read_(in_.get(), kInputSize, error);
    if (!error.empty()) throw InflateError{std::move(error)};
    in_pos_ = 0;
  }

  // At least 56 bits in the buffer afterwards; past the end of input, zero bytes (counted).
  void refill() {
    // Fast path: one 8-byte load instead of a loop. It counts on a little-endian host, where the
    // first input byte lands in the lowest bits.
    if (in_len_ - in_pos_ >= 8) {
      std::uint64_t v;
      std::memcpy(&v, in_.get() + in_pos_, 8);
      bitbuf_ |= v << bitcnt_;
      // Counts only the whole bytes that fit. With 10 bits held, (63 - 10) >> 3 is 6 bytes, and 10
      // | 56 is 58 = 10 + 48. Bits above bitcnt_ belong to the next unread byte; a later refill
      // ORs the same values over them, which changes nothing.
      in_pos_ += (63 - bitcnt_) >> 3;
      bitcnt_ |= 56;
      return;
    }
    while (bitcnt_ <= 56) {
      if (in_pos_ == in_len_) {
        if (!eof_) fetch();
        if (in_len_ == 0) {
          eof_ = true;
          // The buffer holds at most 64 bits, so after 16 zero bytes some were surely consumed.
          // The bound also stops a decoder that would run on zeros forever.
          if (++padding_ > 16) throw InflateError{"data is truncated"};
          bitcnt_ += 8;
          continue;
        }
      }
      bitbuf_ |= std::uint64_t{in_[in_pos_++]} << bitcnt_;
      bitcnt_ += 8;
    }
  }

  // Takes the next n bits as a number, lowest bit first. n may be 0, which returns 0 and is what
  // codes without extra bits ask for; callers go up to 16.
  std::uint32_t bits(unsigned n) {
    if (bitcnt_ < n) refill();
    std::uint32_t v = static_cast<std::uint32_t>(bitbuf_ & ((std::uint64_t{1} << n) - 1));
    bitbuf_ >>= n;
    bitcnt_ -= n;
    return v;
  }

  // Needs at least kMaxBits bits in the buffer.
  int decode(const Huffman& h) {
    // An entry of 0 can't be a real one, since the length in its low 4 bits is at least 1.
    std::uint16_t e = h.fast[bitbuf_ & ((1u << kFastBits) - 1)];
    if (e != 0) {
      unsigned len = e & 15u;
      bitbuf_ >>= len;
      bitcnt_ -= len;
      return e >> 4;
    }
    // Walks the lengths, with `first` the first code of the current length and `index` its place
    // in `symbol`. In the example at build(), bits 1, 1, 0 give code 6 at length 3, where first is
    // 6 and index is 2, hence symbol[2] = 2.
    int code = 0, first = 0, index = 0;
    std::uint64_t b = bitbuf_;
    for (int len = 1; len <= kMaxBits; ++len) {
      code |= static_cast<int>(b & 1u);
      b >>= 1;
      int count = h.count[len];
      if (code - first < count) {
        bitbuf_ >>= len;
        bitcnt_ -= len;
        return h.symbol[index + (code - first)];
      }
      index += count;
      first = (first + count) << 1;
      code <<= 1;
    }
    corrupt("invalid code");
  }

  void flush() {
    if (pos_ > flushed_) {
      std::string error = sink_(out_.get() + flushed_, pos_ - flushed_);
      if (!error.empty()) throw InflateError{std::move(error)};
    }
    flushed_ = pos_;
  }

  // Keeps room for one more match: sends what is pending and slides the last 64 KiB down.
  void make_room() {
    // Must come before the move, which overwrites bytes that may still be pending. Callers get
    // here with pos_ at kFlushAt or more, so a full window exists to keep.
    flush();
    std::memmove(out_.get(), out_.get() + pos_ - kWindow, kWindow);
    pos_ = flushed_ = kWindow;
  }

  void stored_block() {
    // Refills add whole bytes, so bitcnt_ modulo 8 is what remains of the current byte; dropping
    // it aligns the stream to the byte where the length starts.
    bits(bitcnt_ & 7u);
    std::uint32_t len = bits(16);
    std::uint32_t nlen = bits(16);
    if ((len ^ 0xffffu) != nlen) corrupt("stored block length check");
    // Bytes still in the bit buffer first, then straight from the input.
    while (len > 0 && bitcnt_ >= 8) {
      if (pos_ >= kFlushAt) make_room();
      out_[pos_++] = static_cast<std::uint8_t>(bits(8));
      --len;
      ++total_;
    }
    // Zero bytes in the bit buffer mean the reader has already reported its end, so the rest of
    // the block can't come.
    if (padding_ > 0 && len > 0) throw InflateError{"data is truncated"};
    // The bit buffer may still hold look-ahead bits of the byte copied next; drop them.
    if (len > 0) bitbuf_ = 0;
    while (len > 0) {
      if (in_pos_ == in_len_) {
        fetch();
        if (in_len_ == 0) throw InflateError{"data is truncated"};
      }
      if (pos_ >= kFlushAt) make_room();
      // The + 1 lets pos_ pass kFlushAt by one at most, well inside the slack, and the next round
      // then makes room.
      std::size_t n = std::min<std::size_t>({len, in_len_ - in_pos_, kFlushAt - pos_ + 1});
      std::memcpy(out_.get() + pos_, in_.get() + in_pos_, n);
      in_pos_ += n;
      pos_ += n;
      total_ += n;
      len -= static_cast<std::uint32_t>(n);
    }
  }

  void fixed_block() {
    // The lengths are constant, so the tables are built at the first fixed block and kept. Symbols
    // 286 and 287 take part to complete the code, but codes() rejects them.
    if (!fixed_built_) {
      std::array<std::uint8_t, 288> lit{};
      for (int i = 0; i < 144; ++i) lit[i] = 8;
      for (int i = 144; i < 256; ++i) lit[i] = 9;
      for (int i = 256; i < 280; ++i) lit[i] = 7;
      for (int i = 280; i < 288; ++i) lit[i] = 8;
      std::array<std::uint8_t, 32> dist{};
      dist.fill(5);
      fixed_lit_.build(lit.data(), 288);
      fixed_dist_.build(dist.data(), 32);
      fixed_built_ = true;
    }
    codes(fixed_lit_, fixed_dist_);
  }

  // Reads a small code first, then uses it to read the lengths of the two real codes. At most 286
  // + 32 = 318 lengths are accepted, which fits the array of 320.
  void dynamic_block() {
    int nlit = static_cast<int>(bits(5)) + 257;
    int ndist = static_cast<int>(bits(5)) + 1;
    int ncode = static_cast<int>(bits(4)) + 4;
    if (nlit > 286 || ndist > (deflate64_ ? 32 : 30)) corrupt("too many length or distance codes");
    std::array<std::uint8_t, 19> cl{};
    for (int i = 0; i < ncode; ++i) cl[kCodeLengthOrder[i]] = static_cast<std::uint8_t>(bits(3));
    Huffman clh;
    clh.build(cl.data(), 19);
    std::array<std::uint8_t, 320> lengths{};
    int i = 0;
    // Both length lists are read as one run, so a repeat may start among the literal lengths and
    // end among the distance lengths.
    while (i < nlit + ndist) {
      if (bitcnt_ < 32) refill();
      int sym = decode(clh);
      if (sym < 16) {
        lengths[i++] = static_cast<std::uint8_t>(sym);
        continue;
      }
      std::uint8_t value = 0;
      int repeat;
      if (sym == 16) {
        if (i == 0) corrupt("repeat with no first length");
        value = lengths[i - 1];
        repeat = 3 + static_cast<int>(bits(2));
      } else if (sym == 17) {
        repeat = 3 + static_cast<int>(bits(3));
      } else {
        repeat = 11 + static_cast<int>(bits(7));
      }
      if (i + repeat > nlit + ndist) corrupt("too many lengths");
      while (repeat--) lengths[i++] = value;
    }
    // Without symbol 256 the loop in codes() could end only by an error.
    if (lengths[256] == 0) corrupt("no end-of-block code");
    lit_.build(lengths.data(), nlit);
    dist_.build(lengths.data() + nlit, ndist);
    codes(lit_, dist_);
  }

  void codes(const Huffman& lit, const Huffman& dist) {
    const int max_dist_symbol = deflate64_ ? 31 : 29;
    for (;;) {
      if (pos_ >= kFlushAt) make_room();
      // 32 bits cover a code of 15 plus its 16 extra bits, and later a distance code of 15 plus
      // 14.
      if (bitcnt_ < 32) refill();
      int sym = decode(lit);
      if (sym < 256) {
        out_[pos_++] = static_cast<std::uint8_t>(sym);
        ++total_;
        continue;
      }
      if (sym == 256) return;
      sym -= 257;
      if (sym >= 29) corrupt("invalid length code");
      std::size_t len;
      // Symbol 285 is the one length code that differs by mode: 3 plus 16 bits here, a plain 258
      // otherwise. The others use the table: 270 is index 13, so 23 plus 2 bits, or 23 to 26.
      if (sym == 28 && deflate64_) {
        len = 3 + bits(16);
      } else {
        len = kLengthBase[sym] + bits(kLengthExtra[sym]);
      }
      if (bitcnt_ < 32) refill();
      int dsym = decode(dist);
      if (dsym > max_dist_symbol) corrupt("invalid distance code");
      std::size_t d = kDistBase[dsym] + bits(kDistExtra[dsym]);
      // Compares with all output so far, not with pos_, which make_room() moves back. Distances
      // reach 49153 + 16383 = 65536 at most, so an accepted one lies within the kept window.
      if (d > total_) corrupt("distance too far back");
      copy_match(d, len);
    }
  }

  void copy_match(std::size_t d, std::size_t len) {
    std::uint8_t* dst = out_.get() + pos_;
    const std::uint8_t* src = dst - d;
    // At distance 8 or more, the 8 bytes read are already written and don't overlap the 8 being
    // written. The last copy may overshoot; later output overwrites the excess.
    if (d >= 8) {
      for (std::size_t i = 0; i < len; i += 8) std::memcpy(dst + i, src + i, 8);
    } else if (d == 1) {
      std::memset(dst, *src, len);
    } else {
      // Short distances reread bytes this same copy has just written: "abc" with distance 3 and
      // length 7 gives "abcabca". Larger steps would read bytes not yet produced.
      for (std::size_t i = 0; i < len; ++i) dst[i] = src[i];
    }
    pos_ += len;
    total_ += len;
  }

  // References, not copies: both callbacks must outlive the inflater.
  const ReadFn& read_;
  const Sink& sink_;
  bool deflate64_;
  std::unique_ptr<std::uint8_t[]> in_;  // not zeroed: only bytes read or produced are looked at
  std::size_t in_pos_ = 0, in_len_ = 0;
  bool eof_ = false;
  std::size_t padding_ = 0;
  std::uint64_t bitbuf_ = 0;
  unsigned bitcnt_ = 0;
  std::unique_ptr<std::uint8_t[]> out_;
  std::size_t pos_ = 0, flushed_ = 0;
  // Output bytes since the start of the stream, unlike pos_, which is a place in the buffer.
  std::uint64_t total_ = 0;
  Huffman lit_, dist_, fixed_lit_, fixed_dist_;
  bool fixed_built_ = false;
};

}  // namespace

std::string inflate_raw(const ReadFn& read, const Sink& sink, InflateMode mode) {
  // Declared outside the try so that the handler can still ask ran_out(). Zeros past the end often
  // decode to some other error first, and truncation is the truer report.
  Inflater inflater(read, sink, mode);
  try {
    inflater.run();
    return {};
  } catch (const InflateError& e) {
    return inflater.ran_out() ? "data is truncated" : e.text;
  }
}

}  // namespace bn::zip
