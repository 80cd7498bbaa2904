#pragma once
// Audio input streams: the system's own sound (loopback of the default output device) and the
// default microphone. One backend per platform implements it (PulseAudio here); the capture code
// sees only this interface, so tests can drive it with a scripted host.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "base/result.h"

namespace bn::audio {

enum class SampleFormat : std::uint8_t { I8, I16, I24, I32, I64, U8, U16, U32, U64, F32, F64 };

// "I8", "I16", ..., "F64".
std::string_view sample_format_name(SampleFormat format);

// A device's default configuration.
struct StreamConfig {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  SampleFormat sample_format = SampleFormat::F32;
};

// Data callbacks receive interleaved samples of the stream's format, on the backend's own thread.
using F32Callback = std::function<void(std::span<const float>)>;
using I16Callback = std::function<void(std::span<const std::int16_t>)>;
using U16Callback = std::function<void(std::span<const std::uint16_t>)>;
using DataCallback = std::variant<F32Callback, I16Callback, U16Callback>;
// Called on the backend's thread when a playing stream fails.
using ErrorCallback = std::function<void(const std::string&)>;

class Stream {
 public:
  // Destroying a stream stops it; no callback runs once the destructor has returned.
  virtual ~Stream() = default;
  virtual Status play() = 0;
};

class Device {
 public:
  virtual ~Device() = default;
  virtual Result<StreamConfig> default_config() = 0;
  // An input stream in the configuration's format, not yet playing. The callback's sample type
  // must match the configuration's format.
  virtual Result<std::unique_ptr<Stream>> build_input_stream(const StreamConfig& config, DataCallback data,
                                                             ErrorCallback error) = 0;
};

class Host {
 public:
  virtual ~Host() = default;
  // The default output device, captured as loopback (what it plays); null when there is none.
  virtual std::unique_ptr<Device> default_output_device() = 0;
  // The default input device; null when there is none (on Linux also when it is only a monitor
  // of an output, which would record the system sound a second time).
  virtual std::unique_ptr<Device> default_input_device() = 0;
};

// The platform's audio host, connected; null when no audio server answers.
std::unique_ptr<Host> open_default_host();

}  // namespace bn::audio
