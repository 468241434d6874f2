// The endpoint list over libpulse: one context on a threaded main loop, which keeps the list
// current (a re-listing after each sink, source, card or server event) so that a query reads a
// copy and never waits for the server once the first listing is in. Without a server the loop
// waits on a base::ServerWatch: its back-off timer and its socket's folder.
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <sstream>

#include "lib/base/log.h"
#include "lib/base/server_watch.h"
#include "platform/audio/audio.h"

namespace platform::audio {

namespace {

struct Props {
  std::string sysfsPath, bus, vendorId, productId;
};

Props ReadProps(const pa_proplist* p) {
  auto get = [p](const char* key) {
    const char* v = p ? pa_proplist_gets(p, key) : nullptr;
    return std::string(v ? v : "");
  };
  return {get("sysfs.path"), get(PA_PROP_DEVICE_BUS), get(PA_PROP_DEVICE_VENDOR_ID), get(PA_PROP_DEVICE_PRODUCT_ID)};
}

// Four hexadecimal digits at most, nothing else; 0 for anything else.
std::uint16_t ParseHex16(const std::string& text) {
  if (text.empty() || text.size() > 4) return 0;
  char* end = nullptr;
  const unsigned long v = std::strtoul(text.c_str(), &end, 16);
  if (*end != '\0' || text[0] == '-' || text[0] == '+') return 0;
  return static_cast<std::uint16_t>(v);
}

struct RawEndpoint {
  std::string name, description, monitorSource;
  std::uint32_t card = PA_INVALID_INDEX;
  Props props;
};

// One re-listing under way: four answers to gather.
struct Gather {
  int pending = 0;
  bool failed = false;
  std::string defaultSink, defaultSource;
  std::vector<RawEndpoint> sinks, sources;
  std::map<std::uint32_t, Props> cards;
};

// Where the server's socket is: the unix paths of `server` (else $PULSE_SERVER), which lists
// servers as "unix:/path", "/path" or "{machine}unix:/path" among tcp ones; without either, the
// user's own server in $PULSE_RUNTIME_PATH, else $XDG_RUNTIME_DIR/pulse.
std::vector<std::string> SocketsOf(std::string server) {
  if (server.empty()) {
    if (const char* env = std::getenv("PULSE_SERVER")) server = env;
  }
  std::vector<std::string> out;
  if (server.empty()) {
    if (const char* runtime = std::getenv("PULSE_RUNTIME_PATH")) {
      out.push_back(std::string(runtime) + "/native");
    } else if (const char* xdg = std::getenv("XDG_RUNTIME_DIR")) {
      out.push_back(std::string(xdg) + "/pulse/native");
    }
    return out;
  }
  std::istringstream words(server);
  for (std::string w; words >> w;) {
    if (w.front() == '{') w = w.substr(std::min(w.find('}'), w.size() - 1) + 1);
    if (w.rfind("unix:", 0) == 0) w = w.substr(5);
    if (!w.empty() && w.front() == '/') out.push_back(w);
  }
  return out;
}

class PulseConnection final : public Connection {
 public:
  explicit PulseConnection(Options options)
      : options_(std::move(options)),
        watch_({.sockets = SocketsOf(options_.server), .first = options_.retry, .longest = options_.longestRetry}) {
    if (!options_.devices) options_.devices = NewUdevTree();
    loop_ = pa_threaded_mainloop_new();
    {
      std::lock_guard lock(mu_);
      deadline_ = std::chrono::steady_clock::now() + options_.timeout;
    }
    pa_threaded_mainloop_lock(loop_);
    if (watch_.Fd() >= 0) watchIo_ = api()->io_new(api(), watch_.Fd(), PA_IO_EVENT_INPUT, &PulseConnection::OnWatch, this);
    Connect();
    pa_threaded_mainloop_unlock(loop_);
    if (pa_threaded_mainloop_start(loop_) < 0) {
      std::lock_guard lock(mu_);
      phase_ = Phase::kAbsent;
    }
  }

  ~PulseConnection() override {
    pa_threaded_mainloop_stop(loop_);
    // The loop's thread has ended: what it owned is ours to free.
    if (timer_) api()->time_free(timer_);
    if (watchIo_) api()->io_free(watchIo_);
    for (pa_context* c : {ctx_, dead_}) {
      if (!c) continue;
      pa_context_set_state_callback(c, nullptr, nullptr);
      pa_context_set_subscribe_callback(c, nullptr, nullptr);
      pa_context_disconnect(c);
      pa_context_unref(c);
    }
    pa_threaded_mainloop_free(loop_);
  }

  std::vector<Endpoint> Endpoints() override {
    std::unique_lock lock(mu_);
    // From a notice (the loop's own thread) the list is current and waiting would stall the loop.
    if (!pa_threaded_mainloop_in_thread(loop_)) {
      cv_.wait_until(lock, deadline_, [this] { return phase_ != Phase::kConnecting; });
    }
    if (phase_ != Phase::kReady) return {};
    return endpoints_;
  }

  int Subscribe(std::function<void()> onChange) override {
    std::lock_guard lock(subMu_);
    const int id = nextId_++;
    subscribers_[id] = std::move(onChange);
    return id;
  }

  void Unsubscribe(int id) override {
    std::lock_guard lock(subMu_);
    subscribers_.erase(id);
  }

 private:
  enum class Phase { kConnecting, kReady, kAbsent };

  pa_mainloop_api* api() { return pa_threaded_mainloop_get_api(loop_); }

  // ---- the loop's thread (or the constructor before it starts), loop lock held ----

  void Connect() {
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "kelvara audio endpoints");
    ctx_ = pa_context_new_with_proplist(api(), nullptr, props);
    pa_proplist_free(props);
    if (!ctx_) return Lost("no context");
    pa_context_set_state_callback(ctx_, &PulseConnection::OnState, this);
    const char* server = options_.server.empty() ? nullptr : options_.server.c_str();
    // The state callback may already have run (and lost the context) inside the call.
    pa_context* attempt = ctx_;
    if (pa_context_connect(attempt, server, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      if (ctx_ == attempt) Lost(pa_strerror(pa_context_errno(attempt)));
      return;
    }
    if (ctx_ != attempt) return;
    // A server that accepts the connection and then says nothing counts as absent.
    SetTimer(options_.timeout, [](PulseConnection* self) {
      if (self->ctx_ && pa_context_get_state(self->ctx_) != PA_CONTEXT_READY) self->Lost("no answer in time");
    });
  }

  static void OnState(pa_context* c, void* data) {
    auto* self = static_cast<PulseConnection*>(data);
    if (c != self->ctx_) return;
    switch (pa_context_get_state(c)) {
      case PA_CONTEXT_READY:
        self->ClearTimer();
        self->watch_.Connected();
        pa_context_set_subscribe_callback(c, &PulseConnection::OnEvent, self);
        if (pa_operation* op = pa_context_subscribe(
                c,
                static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE |
                                                    PA_SUBSCRIPTION_MASK_CARD | PA_SUBSCRIPTION_MASK_SERVER),
                nullptr, nullptr)) {
          pa_operation_unref(op);
        }
        self->Refresh();
        break;
      case PA_CONTEXT_FAILED:
      case PA_CONTEXT_TERMINATED:
        self->Lost(pa_strerror(pa_context_errno(c)));
        break;
      default:
        break;
    }
  }

  // Any change of these may change the list; a volume change re-lists too and is found equal.
  static void OnEvent(pa_context* c, pa_subscription_event_type_t, std::uint32_t, void* data) {
    auto* self = static_cast<PulseConnection*>(data);
    if (c == self->ctx_) self->Refresh();
  }

  // The context is gone (or never came): the list empties, a retry follows. The context is freed
  // later, never inside its own callback.
  void Lost(const std::string& why) {
    if (ctx_) {
      pa_context_set_state_callback(ctx_, nullptr, nullptr);
      pa_context_set_subscribe_callback(ctx_, nullptr, nullptr);
      pa_context_disconnect(ctx_);
      if (dead_) pa_context_unref(dead_);
      dead_ = ctx_;
      ctx_ = nullptr;
    }
    gathering_ = false;
    dirty_ = false;
    bool wasReady = false;
    {
      std::lock_guard lock(mu_);
      wasReady = phase_ == Phase::kReady;
      if (phase_ == Phase::kConnecting && !toldAbsent_) wasReady = true;  // the first failure is told too
      toldAbsent_ = true;
    }
    if (wasReady) base::LogInfo("audio: no sound server (%s); no audio endpoints are listed", why);
    Publish({}, Phase::kAbsent);
    // The next try after the back-off, or as soon as the server's socket appears.
    ClearTimer();
    watch_.Failed();
  }

  static void OnWatch(pa_mainloop_api*, pa_io_event*, int, pa_io_event_flags_t, void* data) {
    auto* self = static_cast<PulseConnection*>(data);
    if (!self->watch_.Due() || self->ctx_) return;
    if (self->dead_) {
      pa_context_unref(self->dead_);
      self->dead_ = nullptr;
    }
    {
      std::lock_guard lock(self->mu_);
      self->phase_ = Phase::kConnecting;
      self->deadline_ = std::chrono::steady_clock::now() + self->options_.timeout;
    }
    self->Connect();
  }

  void Refresh() {
    if (!ctx_ || pa_context_get_state(ctx_) != PA_CONTEXT_READY) return;
    if (gathering_) {
      dirty_ = true;
      return;
    }
    gathering_ = true;
    dirty_ = false;
    gather_ = Gather{};
    gather_.pending = 4;
    Track(pa_context_get_server_info(ctx_, &PulseConnection::OnServer, this));
    Track(pa_context_get_sink_info_list(ctx_, &PulseConnection::OnSink, this));
    Track(pa_context_get_source_info_list(ctx_, &PulseConnection::OnSource, this));
    Track(pa_context_get_card_info_list(ctx_, &PulseConnection::OnCard, this));
  }

  void Track(pa_operation* op) {
    if (op) {
      pa_operation_unref(op);
      return;
    }
    gather_.failed = true;
    Answered();
  }

  static void OnServer(pa_context* c, const pa_server_info* info, void* data) {
    auto* self = static_cast<PulseConnection*>(data);
    if (c != self->ctx_ || !self->gathering_) return;
    if (info) {
      self->gather_.defaultSink = info->default_sink_name ? info->default_sink_name : "";
      self->gather_.defaultSource = info->default_source_name ? info->default_source_name : "";
    } else {
      self->gather_.failed = true;
    }
    self->Answered();
  }

  static void OnSink(pa_context* c, const pa_sink_info* info, int eol, void* data) {
    auto* self = static_cast<PulseConnection*>(data);
    if (c != self->ctx_ || !self->gathering_) return;
    if (eol != 0) {
      if (eol < 0) self->gather_.failed = true;
      return self->Answered();
    }
    RawEndpoint e;
    e.name = info->name ? info->name : "";
    e.description = info->description ? info->description : "";
    e.monitorSource = info->monitor_source_name ? info->monitor_source_name : "";
    e.card = info->card;
    e.props = ReadProps(info->proplist);
    self->gather_.sinks.push_back(std::move(e));
  }

  static void OnSource(pa_context* c, const pa_source_info* info, int eol, void* data) {
    auto* self = static_cast<PulseConnection*>(data);
    if (c != self->ctx_ || !self->gathering_) return;
    if (eol != 0) {
      if (eol < 0) self->gather_.failed = true;
      return self->Answered();
    }
    if (info->monitor_of_sink != PA_INVALID_INDEX) return;
    RawEndpoint e;
    e.name = info->name ? info->name : "";
    e.description = info->description ? info->description : "";
    e.card = info->card;
    e.props = ReadProps(info->proplist);
    self->gather_.sources.push_back(std::move(e));
  }

  static void OnCard(pa_context* c, const pa_card_info* info, int eol, void* data) {
    auto* self = static_cast<PulseConnection*>(data);
    if (c != self->ctx_ || !self->gathering_) return;
    if (eol != 0) {
      // A server without cards (a bare null sink) may refuse the listing; the endpoints still stand.
      return self->Answered();
    }
    self->gather_.cards[info->index] = ReadProps(info->proplist);
  }

  void Answered() {
    if (--gather_.pending > 0) return;
    gathering_ = false;
    if (!gather_.failed) Publish(Build(), Phase::kReady);
    if (dirty_) Refresh();
  }

  std::optional<UsbIds> UsbIdsOf(const RawEndpoint& e) const {
    const Props* card = nullptr;
    if (auto it = gather_.cards.find(e.card); it != gather_.cards.end()) card = &it->second;
    const std::string& path = !e.props.sysfsPath.empty() ? e.props.sysfsPath : card ? card->sysfsPath : e.props.sysfsPath;
    if (!path.empty()) {
      if (auto ids = FindUsbIds(*options_.devices, path)) return ids;
    }
    auto pick = [&](const std::string Props::*field) -> const std::string& {
      return !(e.props.*field).empty() || !card ? e.props.*field : card->*field;
    };
    const std::string& bus = pick(&Props::bus);
    if (!bus.empty() && bus != "usb") return std::nullopt;
    const std::uint16_t vendor = ParseHex16(pick(&Props::vendorId));
    const std::uint16_t product = ParseHex16(pick(&Props::productId));
    if (vendor == 0 || product == 0) return std::nullopt;
    return UsbIds{vendor, product, 0};
  }

  std::vector<Endpoint> Build() const {
    std::vector<Endpoint> out;
    auto add = [&](const RawEndpoint& raw, Direction direction, const std::string& defaultName) {
      Endpoint e;
      e.id = raw.name;
      e.friendlyName = raw.description;
      e.direction = direction;
      e.isDefault = e.isDefaultCommunication = !raw.name.empty() && raw.name == defaultName;
      e.monitorSource = raw.monitorSource;
      if (auto ids = UsbIdsOf(raw)) {
        e.hardwareId = HardwareId(*ids);
        e.derivedVidPid = static_cast<std::uint32_t>(ids->vendorId) << 16 | ids->productId;
      }
      out.push_back(std::move(e));
    };
    for (const auto& s : gather_.sinks) add(s, Direction::kRender, gather_.defaultSink);
    for (const auto& s : gather_.sources) add(s, Direction::kCapture, gather_.defaultSource);
    return out;
  }

  // Replaces the list, wakes waiting queries and tells the subscribers when it changed. The
  // subscribers' lock is taken first, so that one subscribing meanwhile hears of the next change,
  // never of one that was in place before it subscribed.
  void Publish(std::vector<Endpoint> next, Phase phase) {
    std::lock_guard subscribers(subMu_);
    bool changed = false;
    {
      std::lock_guard lock(mu_);
      changed = !SameEndpoints(endpoints_, next);
      endpoints_ = std::move(next);
      phase_ = phase;
    }
    cv_.notify_all();
    if (!changed) return;
    for (auto& [id, fn] : subscribers_) {
      if (fn) fn();
    }
  }

  using TimerFn = void (*)(PulseConnection*);
  void SetTimer(std::chrono::milliseconds after, TimerFn fn) {
    ClearTimer();
    timerFn_ = fn;
    timeval tv{};
    pa_gettimeofday(&tv);
    pa_timeval_add(&tv, static_cast<pa_usec_t>(after.count()) * PA_USEC_PER_MSEC);
    timer_ = api()->time_new(api(), &tv, &PulseConnection::OnTimer, this);
  }
  void ClearTimer() {
    if (timer_) api()->time_free(timer_);
    timer_ = nullptr;
  }
  static void OnTimer(pa_mainloop_api* a, pa_time_event* e, const timeval*, void* data) {
    auto* self = static_cast<PulseConnection*>(data);
    if (e != self->timer_) return;
    a->time_free(e);
    self->timer_ = nullptr;
    if (self->timerFn_) self->timerFn_(self);
  }

  Options options_;
  pa_threaded_mainloop* loop_ = nullptr;
  // Owned by the loop's thread (under the loop lock):
  base::ServerWatch watch_;
  pa_io_event* watchIo_ = nullptr;
  pa_context* ctx_ = nullptr;
  pa_context* dead_ = nullptr;  // a lost context, freed at the next attempt
  pa_time_event* timer_ = nullptr;
  TimerFn timerFn_ = nullptr;
  bool gathering_ = false;
  bool dirty_ = false;  // an event came while gathering: gather again
  Gather gather_;

  // Lock order: subMu_ before mu_ (a notice may query).
  std::mutex subMu_;  // held while notices run, so that Unsubscribe waits for a running one
  std::map<int, std::function<void()>> subscribers_;
  int nextId_ = 1;

  std::mutex mu_;
  std::condition_variable cv_;
  Phase phase_ = Phase::kConnecting;               // mu_
  std::chrono::steady_clock::time_point deadline_;  // mu_: when a query stops waiting for the first answer
  std::vector<Endpoint> endpoints_;                 // mu_
  bool toldAbsent_ = false;                         // mu_
};

}  // namespace

bool SameEndpoints(const std::vector<Endpoint>& a, const std::vector<Endpoint>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const Endpoint& x = a[i];
    const Endpoint& y = b[i];
    if (x.id != y.id || x.direction != y.direction || x.isDefault != y.isDefault ||
        x.isDefaultCommunication != y.isDefaultCommunication || x.hardwareId != y.hardwareId ||
        x.derivedVidPid != y.derivedVidPid) {
      return false;
    }
  }
  return true;
}

std::unique_ptr<Connection> NewPulseConnection(Options options) {
  return std::make_unique<PulseConnection>(std::move(options));
}

Connection& System() {
  // Never destroyed: notices may be under way on its thread while the process exits.
  static Connection* connection = NewPulseConnection({}).release();
  return *connection;
}

}  // namespace platform::audio
