#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace bn {

// Text built in many small pieces (decoded strings, compact documents): written straight into a
// string's storage, which grows by doubling (without filling what it adds) and is cut to length by
// finish() or the destructor. Small appends stay inline, where those of std::string are calls into
// the library.
class TextBuffer {
 public:
  explicit TextBuffer(std::string& s) : s_(s), n_(s.size()) {}
  TextBuffer(const TextBuffer&) = delete;
  TextBuffer& operator=(const TextBuffer&) = delete;
  ~TextBuffer() { finish(); }

  void put(char c) {
    room(1);
    s_[n_++] = c;
  }
  void put(std::string_view text) {
    room(text.size());
    char* to = s_.data() + n_;
    if (text.size() <= 16) {
      for (char c : text) *to++ = c;  // most pieces are a few bytes: no call
    } else {
      std::memcpy(to, text.data(), text.size());
    }
    n_ += text.size();
  }
  // One Unicode scalar value as UTF-8.
  void put_code_point(std::uint32_t cp) {
    room(4);
    char* p = s_.data() + n_;
    if (cp < 0x80) {
      p[0] = static_cast<char>(cp);
      n_ += 1;
    } else if (cp < 0x800) {
      p[0] = static_cast<char>(0xC0 | (cp >> 6));
      p[1] = static_cast<char>(0x80 | (cp & 0x3F));
      n_ += 2;
    } else if (cp < 0x10000) {
      p[0] = static_cast<char>(0xE0 | (cp >> 12));
      p[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      p[2] = static_cast<char>(0x80 | (cp & 0x3F));
      n_ += 3;
    } else {
      p[0] = static_cast<char>(0xF0 | (cp >> 18));
      p[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      p[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      p[3] = static_cast<char>(0x80 | (cp & 0x3F));
      n_ += 4;
    }
  }
  std::size_t size() const { return n_; }
  std::string_view view() const { return std::string_view(s_.data(), n_); }
  void clear() { n_ = 0; }
  void cut(std::size_t n) { n_ = n; }  // n <= size()
  void finish() { s_.resize(n_); }
  // Hands the text over, leaving the buffer empty.
  std::string take() {
    finish();
    std::string text = std::move(s_);
    s_.clear();
    n_ = 0;
    return text;
  }

 private:
  std::string& s_;
  std::size_t n_;  // the text's length; the string's storage beyond it is not text yet

  void room(std::size_t k) {
    if (s_.size() - n_ < k) [[unlikely]] grow(k);
  }
  [[gnu::noinline]] void grow(std::size_t k) {
    std::size_t want = std::max(s_.size() * 2, n_ + k + 64);
    if (want > s_.capacity() && n_ + k <= s_.capacity()) want = s_.capacity();  // what was reserved is enough
    s_.resize_and_overwrite(want, [](char*, std::size_t size) { return size; });  // written before it is read
  }
};

}  // namespace bn
