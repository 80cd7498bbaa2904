/*
 * Builds a WAV file in one string: the size check and header come first, then the samples are
 * written behind it as little-endian 16-bit values.
 */
#include "base/wav.h"

#include <cstring>

namespace bn {

namespace {

void put_u16(std::string& s, std::uint16_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>(v >> 8));
}

void put_u32(std::string& s, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

}  // namespace

Result<std::string> wav_header_16k(std::uint64_t samples) {
  // Must precede the narrowing to 32 bits below, which would otherwise wrap.
  if (samples > kWavMaxSamples) {
    return fail("WAV too large: " + std::to_string(samples) + " samples do not fit the 4 GiB size fields");
  }
  const auto data = static_cast<std::uint32_t>(samples * 2);
  std::string h;
  h.reserve(kWavHeaderSize);
  h += "RIFF";
  // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36, plus the data.
  put_u32(h, 36 + data);
  h += "WAVEfmt ";
  put_u32(h, 16);
  put_u16(h, 1);
  put_u16(h, 1);
  put_u32(h, kWavRate);
  put_u32(h, kWavRate * 2);
  put_u16(h, 2);
  put_u16(h, 16);
  h += "data";
  put_u32(h, data);
  return h;
}

void put_wav_samples(std::span<const float> samples, char* out) {
  for (float v : samples) {
    // Unsigned, so both bytes come out plainly: -32767 is 0x8001, stored as 01 80.
    const auto u = static_cast<std::uint16_t>(wav_sample(v));
    *out++ = static_cast<char>(u & 0xFF);
    *out++ = static_cast<char>(u >> 8);
  }
}

Result<std::string> encode_wav_16k(std::span<const float> samples) {
  auto header = wav_header_16k(samples.size());
  if (!header) return header;
  std::string wav = std::move(*header);
  // put_wav_samples writes through a raw pointer, so the room must exist first.
  wav.resize(kWavHeaderSize + samples.size() * 2);
  put_wav_samples(samples, wav.data() + kWavHeaderSize);
  return wav;
}

}  // namespace bn
