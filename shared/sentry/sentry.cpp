// Envelope building and the sending task.
#include "shared/sentry/sentry.h"

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <random>

#include "lib/base/format.h"
#include "lib/base/ids.h"
#include "lib/base/json.h"
#include "lib/base/log.h"
#include "lib/web/http_client/http_client.h"

namespace sentry {

base::Result<Dsn> Dsn::Parse(std::string_view text) {
  auto bad = [&](std::string_view why) { return base::Fail(base::Sprintf("invalid DSN %q: %s", text, why)); };
  Dsn d;
  size_t scheme = text.find("://");
  if (scheme == std::string_view::npos) return bad("no scheme");
  d.scheme = std::string(text.substr(0, scheme));
  if (d.scheme != "https" && d.scheme != "http") return bad("the scheme must be http or https");
  std::string_view rest = text.substr(scheme + 3);
  size_t at = rest.find('@');
  if (at == std::string_view::npos || at == 0) return bad("no public key");
  d.publicKey = std::string(rest.substr(0, at));
  rest = rest.substr(at + 1);
  size_t slash = rest.rfind('/');
  if (slash == std::string_view::npos || slash == 0) return bad("no project id");
  d.host = std::string(rest.substr(0, slash));
  d.projectId = std::string(rest.substr(slash + 1));
  if (d.projectId.empty() || d.projectId.find_first_not_of("0123456789") != std::string::npos) {
    return bad("the project id must be a number");
  }
  if (d.host.find('/') != std::string::npos) return bad("paths before the project id are not supported");
  return d;
}

std::string Dsn::EnvelopeUrl() const { return base::Sprintf("%s://%s/api/%s/envelope/", scheme, host, projectId); }

// State shared by the capturing tasks and the sending task. Two kinds of waiter sleep on
// `changed`: the sender, until there is work or a stop, and Flush, until all is idle. That is why
// notify_all is used throughout; notify_one could wake the wrong one.
struct Client::Impl {
  std::optional<Dsn> dsn;
  std::mutex mu;  // guards queue, sending
  std::condition_variable changed;
  std::deque<std::string> queue;  // envelopes
  // True from the moment an envelope leaves the queue until its request has ended. Without it
  // Flush would see an empty queue and return while the last envelope is still on its way.
  bool sending = false;
  std::mutex randomMu;
  std::mt19937_64 engine{std::random_device{}()};
  base::Task sender;
};

Client::Client(ClientOptions options) : options_(std::move(options)), impl_(std::make_unique<Impl>()) {}

base::Result<std::unique_ptr<Client>> Client::New(ClientOptions options) {
  std::unique_ptr<Client> client(new Client(std::move(options)));
  Impl& impl = *client->impl_;
  if (!client->options_.dsn.empty()) {
    auto dsn = Dsn::Parse(client->options_.dsn);
    if (!dsn) return base::Fail(dsn.error());
    impl.dsn = *dsn;
    if (!client->options_.http) {
      web::HttpClientOptions http;
      http.timeout = 30 * base::kSecond;
      auto made = web::HttpClient::New(http);
      if (!made) return base::Fail(made.error());
      client->options_.http = *made;
    }
  }
  Client* self = client.get();
  // The task keeps a raw pointer to the client; this holds because the unique_ptr can move without
  // moving the client, and the destructor joins the task before the members go. The DSN and the
  // transport are set before the task starts and not changed afterwards, so it reads them without
  // the lock.
  impl.sender = base::StartTask("sentry-sender", [self](std::stop_token stop) {
    Impl& im = *self->impl_;
    for (;;) {
      std::string envelope;
      {
        std::unique_lock lock(im.mu);
        im.changed.wait(lock, [&] { return stop.stop_requested() || !im.queue.empty(); });
        // The stop is tested before the queue is touched, so a stop leaves waiting envelopes
        // unsent.
        if (stop.stop_requested()) return;
        envelope = std::move(im.queue.front());
        im.queue.pop_front();
        im.sending = true;
      }
      // The request runs with the lock released, so captures can go on queueing during a slow
      // send. The DSN needs no check: CaptureEvent queues nothing without one.
      web::HttpRequest req;
      req.method = "POST";
      req.url = im.dsn->EnvelopeUrl();
      req.headers = {{"Content-Type", "application/x-sentry-envelope"},
                     {"X-Sentry-Auth", base::Sprintf("Sentry sentry_version=7, sentry_client=kelvara-tova/1.0, sentry_key=%s",
                                                     im.dsn->publicKey)}};
      req.body = std::move(envelope);
      auto resp = self->options_.http->Do(req);
      // Never above DEBUG: an error line would come back here as a report.
      if (!resp) {
        base::LogDebug("error report not sent: %v", resp.error());
      } else if (resp->status >= 300) {
        base::LogDebug("error report refused with status %d", resp->status);
      }
      {
        std::lock_guard lock(im.mu);
        im.sending = false;
      }
      im.changed.notify_all();
    }
  });
  return client;
}

Client::~Client() {
  if (!impl_) return;
  // The order matters: stop, pass through the lock, notify. The lock keeps the stop from falling
  // between the sender's test and its sleep, where the notification would be lost and Join would
  // wait forever. A request already under way is finished first.
  impl_->sender.RequestStop();
  {
    std::lock_guard lock(impl_->mu);  // the sender checks the stop under this lock
  }
  impl_->changed.notify_all();
  impl_->sender.Join();
}

std::string Client::CaptureEvent(Event event, const Scope& scope) {
  double draw;
  // A caller's random function runs without a lock, so it must bear calls from several tasks at
  // once; the built-in engine is not thread-safe and gets its own mutex.
  if (options_.random) {
    draw = options_.random();
  } else {
    std::lock_guard lock(impl_->randomMu);
    draw = std::uniform_real_distribution<double>(0.0, 1.0)(impl_->engine);
  }
  // The comparison is strict, so with draws in [0, 1) a rate of 1.0 keeps all events and 0 keeps
  // none. At 0.01 a draw of 0.005 passes and 0.5 does not.
  if (!(draw < options_.sampleRate)) return {};

  std::string id = base::NewUUIDString();
  // The 36-character UUID loses its four hyphens, which leaves the 32 digits.
  std::erase(id, '-');
  for (const auto& [k, v] : scope.Tags()) event.tags[k] = v;
  if (!scope.Level().empty()) event.level = scope.Level();
  if (options_.beforeSend && !options_.beforeSend(event)) return {};

  // The double braces matter to nlohmann::json: {{"id", x}} is an object with one member, while
  // {"id", x} would become an array of two strings.
  nlohmann::json body = {
      {"event_id", id},
      {"timestamp", base::Time::NowUTC().Format(base::kRFC3339Nano)},
      {"platform", "native"},
      {"level", event.level},
      {"message", {{"formatted", event.message}}},
      {"release", options_.release},
      {"environment", options_.environment},
      {"server_name", options_.serverName},
      {"user", {{"id", event.userId}}},
      {"tags", event.tags},
      {"contexts", nlohmann::json::object()},
      {"extra", nlohmann::json::object()},
      {"modules", nlohmann::json::object()},
      {"sdk", {{"name", "kelvara.tova"}, {"version", "1.0"}}},
  };
  if (options_.attachStacktrace && !event.threads.empty()) {
    nlohmann::json threads = nlohmann::json::array();
    for (const Thread& t : event.threads) {
      nlohmann::json frames = nlohmann::json::array();
      // The protocol lists frames oldest first.
      for (auto it = t.frames.rbegin(); it != t.frames.rend(); ++it) frames.push_back({{"function", *it}});
      threads.push_back({{"current", t.current}, {"crashed", t.crashed}, {"stacktrace", {{"frames", frames}}}});
    }
    body["threads"] = {{"values", threads}};
  }
  if (!impl_->dsn) return id;  // reporting configured off: accepted and dropped

  auto eventText = base::JsonMarshal(body);
  if (!eventText) return {};
  nlohmann::json header = {{"event_id", id}, {"sent_at", base::Time::NowUTC().Format(base::kRFC3339)}};
  // The length counts the bytes of the event text alone, without the newline that follows it in
  // the envelope.
  nlohmann::json item = {{"type", "event"}, {"length", eventText->size()}};
  std::string envelope = *base::JsonMarshal(header) + "\n" + *base::JsonMarshal(item) + "\n" + *eventText + "\n";
  {
    std::lock_guard lock(impl_->mu);
    // When the queue is full the new event is dropped and the older ones stay. The envelope being
    // sent has left the queue and does not count.
    if (impl_->queue.size() >= options_.queueSize) return {};
    impl_->queue.push_back(std::move(envelope));
  }
  impl_->changed.notify_all();
  return id;
}

// Waits for a moment when nothing is queued or being sent, so events that other tasks add
// meanwhile can prolong it. Without a DSN nothing is ever queued and it returns true at once.
bool Client::Flush(base::Duration timeout) {
  std::unique_lock lock(impl_->mu);
  return impl_->changed.wait_for(lock, timeout, [&] { return impl_->queue.empty() && !impl_->sending; });
}

}  // namespace sentry
