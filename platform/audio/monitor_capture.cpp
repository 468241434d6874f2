// A record stream on a sink's monitor over libpulse's threaded main loop.
#include "platform/audio/monitor_capture.h"

#include <pulse/pulseaudio.h>

#include <atomic>
#include <thread>

namespace platform::audio {

namespace {

// Records what a sink plays by opening a record stream on its monitor source and handing the
// samples to a callback. Open connects, starts the loop's thread and waits; from then on server
// answers and events arrive as callbacks on that thread. Retarget asks the server which sink to
// follow, the answers pass through OnWantedSink, OnServerInfo or OnDefaultSink, and Place makes
// the stream or moves it. The context, the stream and the strings are shared under the main loop's
// lock, while the lost flag is atomic so that it can be read without the lock.
class PulseMonitorCapture final : public MonitorCapture {
 public:
  PulseMonitorCapture(CaptureOptions options, SamplesFn onSamples)
      : options_(std::move(options)), onSamples_(std::move(onSamples)) {}

  // Copes with a capture whose Open stopped at any step, since each pointer is null until its
  // object exists.
  ~PulseMonitorCapture() override {
    if (!loop_) return;
    pa_threaded_mainloop_lock(loop_);
    if (stream_) {
      // Callbacks are cleared before the disconnect, which would otherwise report a terminated
      // stream to OnStreamState and make it ask for a new one.
      pa_stream_set_read_callback(stream_, nullptr, nullptr);
      pa_stream_set_state_callback(stream_, nullptr, nullptr);
      pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
      stream_ = nullptr;
    }
    if (context_) {
      pa_context_set_subscribe_callback(context_, nullptr, nullptr);
      pa_context_set_state_callback(context_, nullptr, nullptr);
      pa_context_disconnect(context_);
      pa_context_unref(context_);
      context_ = nullptr;
    }
    pa_threaded_mainloop_unlock(loop_);
    // The loop is stopped with its lock released: stopping joins the loop's thread, which may need
    // the lock to finish a callback.
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
  }

  base::Status Open() {
    loop_ = pa_threaded_mainloop_new();
    if (!loop_) return base::Fail("cannot make a sound-server main loop");
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Kelvara lighting");
    context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop_), "Kelvara lighting", props);
    pa_proplist_free(props);
    if (!context_) return base::Fail("cannot make a sound-server context");
    // No lock is needed up to the start of the loop, because no other thread can run callbacks
    // yet.
    pa_context_set_subscribe_callback(context_, &PulseMonitorCapture::OnServerEvent, this);
    pa_context_set_state_callback(context_, &PulseMonitorCapture::OnContextState, this);
    const char* server = options_.server.empty() ? nullptr : options_.server.c_str();
    if (pa_context_connect(context_, server, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
      return base::Fail(std::string("no sound server: ") + pa_strerror(pa_context_errno(context_)));
    if (pa_threaded_mainloop_start(loop_) < 0) return base::Fail("cannot start the sound-server main loop");

    // One deadline covers both waits below, so a slow connection leaves less time for the stream
    // to start.
    const auto end = std::chrono::steady_clock::now() + options_.timeout;
    for (;;) {
      pa_threaded_mainloop_lock(loop_);
      const pa_context_state_t state = pa_context_get_state(context_);
      if (state == PA_CONTEXT_READY) {
        // Subscribing comes before the first lookup, so a default that changes while the lookup is
        // under way still brings an event.
        pa_operation_unref(pa_context_subscribe(
            context_, pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SINK), nullptr, nullptr));
        want_ = options_.sink;
        Retarget();
        pa_threaded_mainloop_unlock(loop_);
        break;
      }
      // Read before unlocking, as the loop's thread may change the context's error once the lock
      // is free.
      const int err = pa_context_errno(context_);
      pa_threaded_mainloop_unlock(loop_);
      if (!PA_CONTEXT_IS_GOOD(state)) return base::Fail(std::string("no sound server: ") + pa_strerror(err));
      if (std::chrono::steady_clock::now() > end) return base::Fail("the sound server does not answer");
      // Sleeps without the lock, so that the loop's thread can run the callbacks this wait depends
      // on.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Placed once the stream records; a sink that cannot be found ends the wait with its reason.
    for (;;) {
      pa_threaded_mainloop_lock(loop_);
      const bool recording = stream_ && pa_stream_get_state(stream_) == PA_STREAM_READY;
      const std::string failure = failure_;
      pa_threaded_mainloop_unlock(loop_);
      if (recording) return {};
      if (!failure.empty()) return base::Fail(failure);
      if (std::chrono::steady_clock::now() > end) return base::Fail("the sound server does not start the recording");
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  // Returns once the lookup has been asked for; the stream moves later, when the answer reaches
  // Place, and until then Sink still names the old sink.
  void Follow(const std::string& sink) override {
    pa_threaded_mainloop_lock(loop_);
    want_ = sink;
    Retarget();
    pa_threaded_mainloop_unlock(loop_);
  }

  bool Lost() const override { return lost_.load(); }

  std::string Sink() const override {
    pa_threaded_mainloop_lock(loop_);
    std::string s = current_;
    pa_threaded_mainloop_unlock(loop_);
    return s;
  }

 private:
  // The main loop's lock is held from here on (callbacks run under it).

  // Finds the sink to follow (the wanted one, else the default) and places the stream on it.
  void Retarget() {
    // Before the context is ready nothing is asked; Open calls this again once it is.
    if (!context_ || pa_context_get_state(context_) != PA_CONTEXT_READY) return;
    pa_operation* op = want_.empty()
                           ? pa_context_get_server_info(context_, &PulseMonitorCapture::OnServerInfo, this)
                           : pa_context_get_sink_info_by_name(context_, want_.c_str(), &PulseMonitorCapture::OnWantedSink, this);
    if (op) pa_operation_unref(op);
  }

  // A lookup by name calls this with the sink and then once more with a positive eol, which needs
  // no action; a negative eol means the lookup failed.
  static void OnWantedSink(pa_context* c, const pa_sink_info* info, int eol, void* self) {
    auto* me = static_cast<PulseMonitorCapture*>(self);
    if (info) {
      me->Place(info->name, info->monitor_source_name);
    } else if (eol < 0) {  // no such sink: the default one
      if (pa_operation* op = pa_context_get_server_info(c, &PulseMonitorCapture::OnServerInfo, self)) pa_operation_unref(op);
    }
  }

  static void OnServerInfo(pa_context* c, const pa_server_info* info, void* self) {
    auto* me = static_cast<PulseMonitorCapture*>(self);
    if (!info || !info->default_sink_name || !*info->default_sink_name) {
      me->failure_ = "the sound server has no output";
      return;
    }
    if (pa_operation* op =
            pa_context_get_sink_info_by_name(c, info->default_sink_name, &PulseMonitorCapture::OnDefaultSink, self))
      pa_operation_unref(op);
  }

  // Has no further fallback: a default sink that vanished between the two lookups is recorded as a
  // failure, which ends Open's wait.
  static void OnDefaultSink(pa_context*, const pa_sink_info* info, int eol, void* self) {
    auto* me = static_cast<PulseMonitorCapture*>(self);
    if (info) me->Place(info->name, info->monitor_source_name);
    else if (eol < 0) me->failure_ = "the sound server's default output is gone";
  }

  void Place(const std::string& sink, const char* monitor) {
    if (!monitor || !*monitor) return;
    // Repeated lookups that find the same sink end here, so an unrelated sink coming or going does
    // not disturb the recording.
    if (stream_ && sink == current_) return;
    current_ = sink;
    if (stream_) {
      // Moving keeps the same stream object, so its callbacks and sample format carry on across
      // the change of sink.
      if (pa_operation* op = pa_context_move_source_output_by_name(context_, pa_stream_get_index(stream_), monitor,
                                                                    nullptr, nullptr))
        pa_operation_unref(op);
      return;
    }
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, uint32_t(kCaptureRate), uint8_t(kCaptureChannels)};
    stream_ = pa_stream_new(context_, "lighting audio", &spec, nullptr);
    if (!stream_) {
      failure_ = std::string("cannot make a record stream: ") + pa_strerror(pa_context_errno(context_));
      return;
    }
    pa_stream_set_read_callback(stream_, &PulseMonitorCapture::OnRead, this);
    pa_stream_set_state_callback(stream_, &PulseMonitorCapture::OnStreamState, this);
    pa_buffer_attr attr;
    attr.maxlength = uint32_t(-1);
    attr.tlength = attr.prebuf = attr.minreq = uint32_t(-1);
    // Milliseconds become microseconds, then bytes: 100 ms is 100000 µs, or 4800 frames of 8
    // bytes, giving 38400.
    attr.fragsize = uint32_t(pa_usec_to_bytes(pa_usec_t(options_.fragment.count()) * 1000, &spec));
    if (pa_stream_connect_record(stream_, monitor, &attr, PA_STREAM_ADJUST_LATENCY) < 0) {
      failure_ = std::string("cannot record ") + monitor + ": " + pa_strerror(pa_context_errno(context_));
      pa_stream_unref(stream_);
      // Null again, so that a later Place tries a new stream instead of moving one that never
      // connected.
      stream_ = nullptr;
    }
  }

  static void OnStreamState(pa_stream* s, void* self) {
    auto* me = static_cast<PulseMonitorCapture*>(self);
    const pa_stream_state_t state = pa_stream_get_state(s);
    if (state != PA_STREAM_FAILED && state != PA_STREAM_TERMINATED) return;
    // The server ended the recording (its source went away): record anew where the sink is now.
    if (s == me->stream_) {
      pa_stream_set_read_callback(s, nullptr, nullptr);
      pa_stream_set_state_callback(s, nullptr, nullptr);
      pa_stream_unref(s);
      // With the stream null, the Place that follows Retarget creates a new one; Sink reads empty
      // until then.
      me->stream_ = nullptr;
      me->current_.clear();
      me->Retarget();
    }
  }

  static void OnContextState(pa_context* c, void* self) {
    const pa_context_state_t state = pa_context_get_state(c);
    // The flag is never cleared, as this object does not reconnect.
    if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) static_cast<PulseMonitorCapture*>(self)->lost_ = true;
  }

  static void OnRead(pa_stream* s, size_t, void* self) {
    auto* me = static_cast<PulseMonitorCapture*>(self);
    // Takes every fragment already queued, since one callback may stand for several.
    while (pa_stream_readable_size(s) > 0) {
      const void* data = nullptr;
      size_t bytes = 0;
      // Zero bytes means an empty buffer, where nothing may be dropped; a hole has a size but no
      // data and must be dropped to move on.
      if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0) return;
      // A hole (data null) is dropped unheard.
      if (data) me->onSamples_(std::span<const float>(static_cast<const float*>(data), bytes / sizeof(float)));
      // The samples stay valid only until this drop, so it follows the callback.
      pa_stream_drop(s);
    }
  }

  // The event type packs a facility and a kind. A sink's change event, such as a new volume, is
  // passed over; a sink's removal or any server event looks the target up again.
  static void OnServerEvent(pa_context*, pa_subscription_event_type_t t, uint32_t, void* self) {
    auto* me = static_cast<PulseMonitorCapture*>(self);
    const auto facility = t & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    const auto kind = t & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    // A new default, or a sink coming or going, may change the sink to follow.
    if (facility == PA_SUBSCRIPTION_EVENT_SERVER || kind != PA_SUBSCRIPTION_EVENT_CHANGE) me->Retarget();
  }

  CaptureOptions options_;
  SamplesFn onSamples_;
  pa_threaded_mainloop* loop_ = nullptr;
  // Under the main loop's lock.
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
  // An empty want_ means the default sink; current_ is the sink last placed; failure_ is read by
  // Open alone, to end its wait early.
  std::string want_, current_, failure_;
  std::atomic<bool> lost_{false};  // set on the loop's thread, read by anyone
};

}  // namespace

base::Result<std::unique_ptr<MonitorCapture>> OpenMonitorCapture(CaptureOptions options, SamplesFn onSamples) {
  auto capture = std::make_unique<PulseMonitorCapture>(std::move(options), std::move(onSamples));
  // On failure the half-opened capture is destroyed on return, which releases whatever Open had
  // made.
  if (auto st = capture->Open(); !st) return base::Fail(st.error());
  return std::unique_ptr<MonitorCapture>(std::move(capture));
}

}  // namespace platform::audio
