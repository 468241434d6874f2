// The tracking-protocol client: message wire forms, the queue and its sending task.
#include "shared/segment/segment.h"

#include <chrono>
#include <thread>
#include <utility>

#include "lib/base/encoding.h"
#include "lib/base/format.h"
#include "lib/base/ids.h"
#include "lib/base/json.h"
#include "lib/web/http_client/http_client.h"

namespace segment {
namespace {

constexpr int kDefaultBatchSize = 250;
constexpr base::Duration kDefaultFlushInterval = 5 * base::kSecond;
constexpr std::string_view kLibraryName = "kv-segment";
constexpr std::string_view kLibraryVersion = "1.0.0";

void PutText(nlohmann::json& into, const char* key, const std::string& value) {
  if (!value.empty()) into[key] = value;
}

std::string WireTime(const base::Time& t) { return base::FormatRFC3339Nano(t.UTC()); }

}  // namespace

nlohmann::json Context::ToJson() const {
  nlohmann::json out = nlohmann::json::object();
  nlohmann::json app = nlohmann::json::object();
  PutText(app, "name", appName);
  PutText(app, "version", appVersion);
  if (!app.empty()) out["app"] = std::move(app);
  out["library"] = {{"name", kLibraryName}, {"version", kLibraryVersion}};
  nlohmann::json os = nlohmann::json::object();
  PutText(os, "name", osName);
  PutText(os, "version", osVersion);
  if (!os.empty()) out["os"] = std::move(os);
  PutText(out, "locale", locale);
  PutText(out, "timezone", timezone);
  // Entries replace whole values and are not merged into them: an extra "app" holding only a name
  // also drops the version written above. "library" can be replaced the same way.
  if (extra.is_object()) {
    for (auto it = extra.begin(); it != extra.end(); ++it) out[it.key()] = it.value();
  }
  return out;
}

Message Identify(std::string userId, std::string anonymousId, nlohmann::json traits) {
  Message m;
  m.type = MessageType::kIdentify;
  m.userId = std::move(userId);
  m.anonymousId = std::move(anonymousId);
  m.properties = std::move(traits);
  return m;
}

Message Alias(std::string userId, std::string previousId) {
  Message m;
  m.type = MessageType::kAlias;
  m.userId = std::move(userId);
  m.previousId = std::move(previousId);
  return m;
}

Message Track(std::string anonymousId, std::string userId, std::string event, nlohmann::json properties,
              nlohmann::json extraContext) {
  Message m;
  m.type = MessageType::kTrack;
  m.anonymousId = std::move(anonymousId);
  m.userId = std::move(userId);
  m.event = std::move(event);
  m.properties = std::move(properties);
  m.extraContext = std::move(extraContext);
  return m;
}

nlohmann::json MessageJson(const Message& message, const Context& context) {
  nlohmann::json out = nlohmann::json::object();
  // Works on a copy, since the client's context serves all its messages. For a name used in
  // several places, the message's own entry beats the client's extra entry, which beats the
  // built-in one.
  Context merged = context;
  if (message.extraContext.is_object()) {
    for (auto it = message.extraContext.begin(); it != message.extraContext.end(); ++it) {
      merged.extra[it.key()] = it.value();
    }
  }
  switch (message.type) {
    case MessageType::kIdentify:
      out["type"] = "identify";
      PutText(out, "userId", message.userId);
      PutText(out, "anonymousId", message.anonymousId);
      // Passing {} for the traits gives JSON null; it goes out as an empty object.
      out["traits"] = message.properties.is_null() ? nlohmann::json::object() : message.properties;
      break;
    case MessageType::kAlias:
      out["type"] = "alias";
      // Both ids are written even when empty, unlike the ids of the other two kinds.
      out["userId"] = message.userId;
      out["previousId"] = message.previousId;
      break;
    case MessageType::kTrack:
      out["type"] = "track";
      PutText(out, "userId", message.userId);
      PutText(out, "anonymousId", message.anonymousId);
      out["event"] = message.event;
      out["properties"] = message.properties.is_null() ? nlohmann::json::object() : message.properties;
      break;
  }
  out["messageId"] = message.messageId;
  out["timestamp"] = WireTime(message.timestamp);
  out["context"] = merged.ToJson();
  return out;
}

base::Result<std::shared_ptr<Client>> Client::New(Config config) {
  if (config.endpoint.empty()) return base::Fail("segment: endpoint is empty");
  if (config.writeKey.empty()) return base::Fail("segment: write key is empty");
  web::HttpClientOptions options;
  options.pinnedPem = config.pinnedPem;
  options.timeout = config.requestTimeout;
  options.protocols = "http,https";
  options.userAgent = std::string(kLibraryName) + "/" + std::string(kLibraryVersion);
  auto http = web::HttpClient::New(std::move(options));
  if (!http) return base::Fail(base::Errorf("segment: %w", http.error()));
  std::shared_ptr<Client> client(new Client(std::move(config)));
  client->http_ = std::move(*http);
  // The task starts last because Run leads to Send, which uses http_. It holds a plain pointer: a
  // shared one would keep the client alive, and the destructor, which ends the task, would not
  // run.
  client->task_ = base::StartTask("segment client", [raw = client.get()] { raw->Run(); });
  return client;
}

Client::Client(Config config) : config_(std::move(config)) {
  if (config_.batchSize <= 0) config_.batchSize = kDefaultBatchSize;
  if (config_.flushInterval <= base::Duration::zero()) config_.flushInterval = kDefaultFlushInterval;
  if (config_.maxAttempts <= 0) config_.maxAttempts = 1;
  // An endpoint ending in "/" or "//" gives the same URL as one without.
  std::string endpoint = config_.endpoint;
  while (!endpoint.empty() && endpoint.back() == '/') endpoint.pop_back();
  batchUrl_ = endpoint + "/v1/batch";
  authorization_ = "Basic " + base::Base64::Std().Encode(config_.writeKey + ":");
}

Client::~Client() { (void)Close(); }

base::Status Client::Enqueue(Message message) {
  // Set here and not in Send, so the time stamp is that of the call, however long the message
  // waits in the queue. Values the caller has filled in are kept.
  if (message.messageId.empty()) message.messageId = base::NewUUIDString();
  if (message.timestamp.IsZero()) message.timestamp = base::Time::Now();
  {
    std::lock_guard lock(mu_);
    if (closed_) return base::Fail("segment: the client is closed");
    pending_.push_back(std::move(message));
  }
  wake_.notify_all();
  return {};
}

// A second caller waits in call_once until the first has joined the task, so on return the queue
// is drained for both.
base::Status Client::Close() {
  std::call_once(closeOnce_, [this] {
    {
      std::lock_guard lock(mu_);
      // Set under the lock, so Run cannot check its condition and fall asleep between the change
      // and the wake-up. The join comes after the lock is released because Run needs it to empty
      // the queue.
      closed_ = true;
    }
    wake_.notify_all();
    task_.Join();
  });
  return {};
}

// Holds the lock except while sending. It returns only with an empty queue on a closed client; as
// Enqueue refuses messages by then, the queue can only shrink after a close. With 600 messages
// pending and a batch size of 250, two full batches go out without waiting and the last 100 wait
// for more messages, the interval or a close.
void Client::Run() {
  const size_t batchSize = static_cast<size_t>(config_.batchSize);
  std::unique_lock lock(mu_);
  for (;;) {
    if (pending_.empty()) {
      if (closed_) return;
      wake_.wait(lock, [&] { return closed_ || !pending_.empty(); });
      continue;
    }
    // A batch is sent when it is full, at close, or once its first message has waited the
    // flush interval.
    if (pending_.size() < batchSize && !closed_) {
      const auto deadline = std::chrono::steady_clock::now() + config_.flushInterval;
      wake_.wait_until(lock, deadline, [&] { return closed_ || pending_.size() >= batchSize; });
    }
    std::deque<Message> batch;
    while (!pending_.empty() && batch.size() < batchSize) {
      batch.push_back(std::move(pending_.front()));
      pending_.pop_front();
    }
    lock.unlock();  // never hold the queue's lock across the request
    Send(std::move(batch));
    lock.lock();
  }
}

// The body is encoded once, so a retry repeats the same message ids, time stamps and sentAt. Runs
// on the client's task, which makes batches go out one at a time and in order.
void Client::Send(std::deque<Message> batch) {
  nlohmann::json messages = nlohmann::json::array();
  for (const auto& m : batch) messages.push_back(MessageJson(m, config_.context));
  nlohmann::json body = {{"batch", std::move(messages)}, {"sentAt", WireTime(base::Time::Now())}};
  auto text = base::JsonMarshal(body);
  if (!text) {
    LogError(base::Sprintf("segment: encoding a batch of %d messages failed: %v", batch.size(), text.error()));
    return;
  }
  web::HttpRequest request;
  request.method = "POST";
  request.url = batchUrl_;
  request.body = *text;
  request.headers = {{"Content-Type", "application/json"}, {"Authorization", authorization_}};
  for (int attempt = 1;; ++attempt) {
    auto resp = http_->Do(request);
    bool retry = false;
    std::string failure;
    if (!resp) {
      retry = true;
      failure = resp.error().Text();
    } else if (resp->status >= 200 && resp->status < 300) {
      Log(base::Sprintf("segment: sent a batch of %d messages to %s", batch.size(), web::RedactUrl(batchUrl_)));
      return;
    } else {
      // Other answers, such as 400, are final: a retry would only send the same body again.
      retry = resp->status == 429 || resp->status >= 500;
      failure = base::Sprintf("status %d", resp->status);
    }
    if (!retry || attempt >= config_.maxAttempts) {
      LogError(base::Sprintf("segment: sending a batch of %d messages to %s failed: %s", batch.size(),
                             web::RedactUrl(batchUrl_), failure));
      return;
    }
    // The pause grows with the attempt: with the defaults, 200 ms after the first and 400 ms after
    // the second; the third failure is logged with no pause. Close waits through these pauses too,
    // as it joins this task.
    std::this_thread::sleep_for(config_.retryDelay * attempt);
  }
}

// Called from the client's task, so the function given in the config must be able to run on that
// thread.
void Client::Log(const std::string& line) const {
  if (config_.logf) config_.logf(line);
}

void Client::LogError(const std::string& line) const {
  if (config_.errorf) config_.errorf(line);
}

}  // namespace segment
