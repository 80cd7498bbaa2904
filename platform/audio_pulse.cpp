// The audio interface over the PulseAudio client library (PipeWire serves the same API). One
// threaded main loop per host; stream callbacks run on its thread with the loop's lock held, so
// destroying a stream under that lock guarantees that no callback runs afterwards.
#include <chrono>
#include <cstring>
#include <optional>
#include <type_traits>
#include <vector>

#include <pulse/pulseaudio.h>

#include "platform/audio_capture.h"

namespace bn::audio {

std::string_view sample_format_name(SampleFormat format) {
  switch (format) {
    case SampleFormat::I8: return "I8";
    case SampleFormat::I16: return "I16";
    case SampleFormat::I24: return "I24";
    case SampleFormat::I32: return "I32";
    case SampleFormat::I64: return "I64";
    case SampleFormat::U8: return "U8";
    case SampleFormat::U16: return "U16";
    case SampleFormat::U32: return "U32";
    case SampleFormat::U64: return "U64";
    case SampleFormat::F32: return "F32";
    case SampleFormat::F64: return "F64";
  }
  return "unknown";
}

namespace {

constexpr pa_usec_t kConnectTimeoutUsec = 3 * PA_USEC_PER_SEC;
// Amount of sound asked for per block: at 48000 Hz with two float channels, 20 ms are 960 frames
// of 8 bytes, or 7680 bytes.
constexpr pa_usec_t kFragmentUsec = 20 * PA_USEC_PER_MSEC;

// Byte order is dropped here, since streams are later opened in the machine's own order and the
// server converts. 24-bit samples carried in 32-bit words count as I32, while packed 3-byte
// samples are I24.
SampleFormat format_of(pa_sample_format_t f) {
  switch (f) {
    case PA_SAMPLE_S16LE:
    case PA_SAMPLE_S16BE: return SampleFormat::I16;
    case PA_SAMPLE_FLOAT32LE:
    case PA_SAMPLE_FLOAT32BE: return SampleFormat::F32;
    case PA_SAMPLE_S32LE:
    case PA_SAMPLE_S32BE:
    case PA_SAMPLE_S24_32LE:
    case PA_SAMPLE_S24_32BE: return SampleFormat::I32;
    case PA_SAMPLE_S24LE:
    case PA_SAMPLE_S24BE: return SampleFormat::I24;
    default: return SampleFormat::U8;  // U8, A-law, mu-law: 8-bit formats
  }
}

// Holds the loop's lock for a scope. Code outside the loop's thread needs it around calls on the
// context or a stream; the callbacks below already run with it held and take no Lock.
class Lock {
 public:
  explicit Lock(pa_threaded_mainloop* ml) : ml_(ml) { pa_threaded_mainloop_lock(ml_); }
  ~Lock() { pa_threaded_mainloop_unlock(ml_); }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

 private:
  pa_threaded_mainloop* ml_;
};

// The connection: main loop and context, shared by the host, its devices and their streams.
class Core {
 public:
  pa_threaded_mainloop* ml = nullptr;
  pa_context* ctx = nullptr;

  // Returns a connected core, or null on failure. An early return destroys the half-built core,
  // and ~Core copes with whichever parts exist.
  static std::shared_ptr<Core> connect() {
    auto core = std::make_shared<Core>();
    core->ml = pa_threaded_mainloop_new();
    if (core->ml == nullptr) return nullptr;
    core->ctx = pa_context_new(pa_threaded_mainloop_get_api(core->ml), "Quorvane Brimnote");
    if (core->ctx == nullptr) return nullptr;
    pa_context_set_state_callback(core->ctx, &Core::signal_cb, core->ml);
    // The loop's thread is not running yet, so this needs no lock. The flag keeps the library from
    // starting a server of its own when none is running.
    if (pa_context_connect(core->ctx, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return nullptr;
    if (pa_threaded_mainloop_start(core->ml) < 0) return nullptr;
    core->started_ = true;
    // Declared after core, so on an early return it is destroyed first, and ~Core can then take
    // the lock itself and stop the thread with the lock free.
    Lock lock(core->ml);
    bool timed_out = false;
    struct Timer {
      bool* flag;
      pa_threaded_mainloop* ml;
    } timer{&timed_out, core->ml};
    // Fires after 3 seconds on the loop's thread, sets the flag and wakes the waiter, which could
    // otherwise wait without limit for a server that never answers.
    pa_time_event* te = pa_context_rttime_new(
        core->ctx, pa_rtclock_now() + kConnectTimeoutUsec,
        [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* ud) {
          auto* t = static_cast<Timer*>(ud);
          *t->flag = true;
          pa_threaded_mainloop_signal(t->ml, 0);
        },
        &timer);
    bool ready = false;
    // Waiting gives up the lock only while asleep, so no state change slips in between test and
    // wait. A wake-up may have another cause, hence the fresh test each time round.
    for (;;) {
      const pa_context_state_t st = pa_context_get_state(core->ctx);
      if (st == PA_CONTEXT_READY) {
        ready = true;
        break;
      }
      if (!PA_CONTEXT_IS_GOOD(st) || timed_out) break;
      pa_threaded_mainloop_wait(core->ml);
    }
    // The event points at timer in this stack frame, so it has to go before the function returns.
    if (te != nullptr) pa_threaded_mainloop_get_api(core->ml)->time_free(te);
    if (!ready) return nullptr;
    return core;
  }

  // The context uses the loop, so it is released first, with its callback removed so that
  // disconnecting signals no one. The thread is stopped only after unlocking, because stopping
  // waits for the thread to end, and the thread needs the lock for that.
  ~Core() {
    if (ctx != nullptr) {
      if (started_) pa_threaded_mainloop_lock(ml);
      pa_context_set_state_callback(ctx, nullptr, nullptr);
      pa_context_disconnect(ctx);
      pa_context_unref(ctx);
      if (started_) pa_threaded_mainloop_unlock(ml);
    }
    if (ml != nullptr) {
      if (started_) pa_threaded_mainloop_stop(ml);
      pa_threaded_mainloop_free(ml);
    }
  }

  std::string error_text() const { return pa_strerror(pa_context_errno(ctx)); }

  // Waits (lock held) until the operation is done; false when it could not be started.
  bool wait(pa_operation* op) {
    if (op == nullptr) return false;
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) {
      // A lost connection ends the wait too, so true does not mean success; callers look at what
      // the callback stored.
      if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(ctx))) break;
      pa_threaded_mainloop_wait(ml);
    }
    pa_operation_unref(op);
    return true;
  }

  static void signal_cb(pa_context*, void* ud) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(ud), 0); }

 private:
  bool started_ = false;
};

struct DeviceInfo {
  bool found = false;
  std::string error;
  pa_sample_spec spec{};
  pa_channel_map map{};
  std::string source;  // the source to record: the device itself or the sink's monitor
  bool is_monitor = false;
};

struct InfoQuery {
  Core* core;
  DeviceInfo info;
};

void finish_query(InfoQuery* q, int eol) {
  if (eol < 0 && !q->info.found) q->info.error = q->core->error_text();
  pa_threaded_mainloop_signal(q->core->ml, 0);
}

// Looks up an output device and names its monitor as the source to record. The callback runs once
// with the entry (eol 0) and once more to close the list; only the closing run signals.
DeviceInfo sink_info(Core& core, const std::string& name) {
  InfoQuery q{&core, {}};
  Lock lock(core.ml);
  pa_operation* op = pa_context_get_sink_info_by_name(
      core.ctx, name.c_str(),
      [](pa_context*, const pa_sink_info* i, int eol, void* ud) {
        auto* q = static_cast<InfoQuery*>(ud);
        if (eol != 0 || i == nullptr) return finish_query(q, eol);
        q->info.found = true;
        q->info.spec = i->sample_spec;
        q->info.map = i->channel_map;
        q->info.source = i->monitor_source_name != nullptr ? i->monitor_source_name : "";
      },
      &q);
  if (!core.wait(op)) q.info.error = core.error_text();
  if (!q.info.found && q.info.error.empty()) q.info.error = core.error_text();
  return q.info;
}

// Works like sink_info, but the device is itself the source, and a valid monitor_of_sink index
// marks it as the monitor of an output.
DeviceInfo source_info(Core& core, const std::string& name) {
  InfoQuery q{&core, {}};
  Lock lock(core.ml);
  pa_operation* op = pa_context_get_source_info_by_name(
      core.ctx, name.c_str(),
      [](pa_context*, const pa_source_info* i, int eol, void* ud) {
        auto* q = static_cast<InfoQuery*>(ud);
        if (eol != 0 || i == nullptr) return finish_query(q, eol);
        q->info.found = true;
        q->info.spec = i->sample_spec;
        q->info.map = i->channel_map;
        q->info.source = i->name != nullptr ? i->name : "";
        q->info.is_monitor = i->monitor_of_sink != PA_INVALID_INDEX;
      },
      &q);
  if (!core.wait(op)) q.info.error = core.error_text();
  if (!q.info.found && q.info.error.empty()) q.info.error = core.error_text();
  return q.info;
}

struct Defaults {
  std::string sink;
  std::string source;
};

// Empty when the server gave no answer. A default that is not set comes back as an empty name,
// which the host takes as no device.
std::optional<Defaults> server_defaults(Core& core) {
  struct Q {
    Core* core;
    std::optional<Defaults> d;
  } q{&core, std::nullopt};
  Lock lock(core.ml);
  pa_operation* op = pa_context_get_server_info(
      core.ctx,
      [](pa_context*, const pa_server_info* i, void* ud) {
        auto* q = static_cast<Q*>(ud);
        if (i != nullptr) {
          q->d = Defaults{i->default_sink_name != nullptr ? i->default_sink_name : "",
                          i->default_source_name != nullptr ? i->default_source_name : ""};
        }
        pa_threaded_mainloop_signal(q->core->ml, 0);
      },
      &q);
  core.wait(op);
  return q.d;
}

class PulseStream final : public Stream {
 public:
  PulseStream(std::shared_ptr<Core> core, DataCallback data, ErrorCallback error)
      : core_(std::move(core)), data_(std::move(data)), error_(std::move(error)) {}

  // Must not run on the loop's thread, where the lock may not be taken. The Lock ends with this
  // body, before core_ is released, so ~Core finds the lock free if this was the last owner.
  ~PulseStream() override {
    if (stream_ == nullptr) return;
    Lock lock(core_->ml);
    closing_ = true;
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_set_state_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
  }

  // Opens the stream corked, so no sound is delivered until play(). A failure while opening is
  // returned and not sent to the error callback, because ready_ is still false.
  Status open(const std::string& source, const pa_sample_spec& spec, const pa_channel_map* map) {
    Lock lock(core_->ml);
    stream_ = pa_stream_new(core_->ctx, "Brimnote capture", &spec, map);
    if (stream_ == nullptr) return fail(core_->error_text());
    pa_stream_set_state_callback(stream_, &PulseStream::state_cb, this);
    pa_stream_set_read_callback(stream_, &PulseStream::read_cb, this);
    pa_buffer_attr attr;
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(-1);
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(kFragmentUsec, &spec));
    // The last flag ties the stream to the named source, so the server does not move it to another
    // one.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY |
                                                      PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(stream_, source.c_str(), &attr, flags) < 0) return fail(core_->error_text());
    for (;;) {
      const pa_stream_state_t st = pa_stream_get_state(stream_);
      if (st == PA_STREAM_READY) break;
      if (!PA_STREAM_IS_GOOD(st)) return fail(core_->error_text());
      pa_threaded_mainloop_wait(core_->ml);
    }
    ready_ = true;
    return {};
  }

  Status play() override {
    struct Q {
      Core* core;
      int success = 0;
    } q{core_.get()};
    Lock lock(core_->ml);
    pa_operation* op = pa_stream_cork(
        stream_, 0,
        [](pa_stream*, int success, void* ud) {
          auto* q = static_cast<Q*>(ud);
          q->success = success;
          pa_threaded_mainloop_signal(q->core->ml, 0);
        },
        &q);
    if (!core_->wait(op) || !q.success) return fail(core_->error_text());
    return {};
  }

 private:
  // Wakes open(), which waits for the state, and passes a failure on only between a finished open
  // and the destructor.
  static void state_cb(pa_stream* s, void* ud) {
    auto* self = static_cast<PulseStream*>(ud);
    pa_threaded_mainloop_signal(self->core_->ml, 0);
    const pa_stream_state_t st = pa_stream_get_state(s);
    if (self->ready_ && !self->closing_ && !PA_STREAM_IS_GOOD(st) && self->error_) {
      try {
        self->error_(self->core_->error_text());
      } catch (...) {
      }
    }
  }

  static void read_cb(pa_stream* s, size_t, void* ud) {
    auto* self = static_cast<PulseStream*>(ud);
    for (;;) {
      const void* data = nullptr;
      size_t bytes = 0;
      // Zero bytes means the buffer is empty, and nothing may be dropped then. A null block with a
      // size is a gap in the recording: it is not delivered but must be dropped, or peek would
      // return it again.
      if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0) return;
      if (data != nullptr) self->deliver(data, bytes);
      pa_stream_drop(s);
    }
  }

  template <class T>
  static void deliver_as(const std::function<void(std::span<const T>)>& cb, const void* data, size_t bytes) {
    // Bytes short of a whole sample are left out: 10 bytes read as floats give 2 samples.
    const size_t count = bytes / sizeof(T);
    if (!cb || count == 0) return;
    if (reinterpret_cast<std::uintptr_t>(data) % alignof(T) == 0) {
      cb(std::span<const T>(static_cast<const T*>(data), count));
      return;
    }
    // Misaligned block: copy it out before reading it as samples.
    std::vector<T> copy(count);
    std::memcpy(copy.data(), data, count * sizeof(T));
    cb(std::span<const T>(copy.data(), count));
  }

  void deliver(const void* data, size_t bytes) {
    try {
      std::visit([&](const auto& cb) { deliver_as(cb, data, bytes); }, data_);
    } catch (...) {
      // Nothing may escape into the library's thread; the buffer is lost.
    }
  }

  std::shared_ptr<Core> core_;
  DataCallback data_;
  ErrorCallback error_;
  pa_stream* stream_ = nullptr;
  bool ready_ = false;
  bool closing_ = false;
};

// One audio device, known by name. info_ keeps the last successful lookup; build_input_stream does
// the lookup itself when there is none yet.
class PulseDevice final : public Device {
 public:
  PulseDevice(std::shared_ptr<Core> core, std::string name, bool output)
      : core_(std::move(core)), name_(std::move(name)), output_(output) {}

  Result<StreamConfig> default_config() override {
    DeviceInfo info = output_ ? sink_info(*core_, name_) : source_info(*core_, name_);
    if (!info.found) return fail(info.error);
    info_ = info;
    return StreamConfig{info.spec.channels, info.spec.rate, format_of(info.spec.format)};
  }

  Result<std::unique_ptr<Stream>> build_input_stream(const StreamConfig& config, DataCallback data,
                                                     ErrorCallback error) override {
    if (!info_) {
      auto c = default_config();
      if (!c) return fail(c.error());
    }
    pa_sample_spec spec{};
    spec.rate = config.sample_rate;
    spec.channels = static_cast<std::uint8_t>(config.channels);
    // Format and callback type must agree, and only F32 and I16 are opened, in native byte order;
    // a U16 callback or another format is refused.
    if (config.sample_format == SampleFormat::F32 && std::holds_alternative<F32Callback>(data)) {
      spec.format = PA_SAMPLE_FLOAT32NE;
    } else if (config.sample_format == SampleFormat::I16 && std::holds_alternative<I16Callback>(data)) {
      spec.format = PA_SAMPLE_S16NE;
    } else {
      return fail(std::string("no matching stream format for ") + std::string(sample_format_name(config.sample_format)));
    }
    // The wide channel count is tested too, because the cast above keeps only 8 bits: 258 would
    // become 2 and look valid.
    if (config.channels > PA_CHANNELS_MAX || !pa_sample_spec_valid(&spec)) {
      return fail(pa_strerror(PA_ERR_INVALID));
    }
    // A map for another channel count does not fit the spec; given null, the library picks its
    // default map for the count.
    const pa_channel_map* map = info_->map.channels == spec.channels ? &info_->map : nullptr;
    auto stream = std::make_unique<PulseStream>(core_, std::move(data), std::move(error));
    if (auto st = stream->open(info_->source, spec, map); !st) return fail(st.error());
    return std::unique_ptr<Stream>(std::move(stream));
  }

 private:
  std::shared_ptr<Core> core_;
  std::string name_;
  bool output_;
  std::optional<DeviceInfo> info_;
};

class PulseHost final : public Host {
 public:
  explicit PulseHost(std::shared_ptr<Core> core) : core_(std::move(core)) {}

  std::unique_ptr<Device> default_output_device() override {
    auto d = server_defaults(*core_);
    if (!d || d->sink.empty()) return nullptr;
    return std::make_unique<PulseDevice>(core_, d->sink, true);
  }

  std::unique_ptr<Device> default_input_device() override {
    auto d = server_defaults(*core_);
    if (!d || d->source.empty()) return nullptr;
    // If this lookup fails, the device is still returned, and a failing lookup in its
    // default_config then reports the error.
    DeviceInfo info = source_info(*core_, d->source);
    // A monitor is the system sound again, not a microphone.
    if (info.found && info.is_monitor) return nullptr;
    return std::make_unique<PulseDevice>(core_, d->source, false);
  }

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace

std::unique_ptr<Host> open_default_host() {
  // The host gets a share of the core; devices and streams take their own, so they may outlive the
  // host.
  auto core = Core::connect();
  if (!core) return nullptr;
  return std::make_unique<PulseHost>(std::move(core));
}

}  // namespace bn::audio
