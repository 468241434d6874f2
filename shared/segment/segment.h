// A client of the analytics service's tracking protocol: identify, alias and track messages,
// queued and POSTed in batches to "<endpoint>/v1/batch" with the write key as the basic-auth user
// (and an empty password).
//
// Every message carries a message id (a random UUID), its time stamp and the client's context
// (app, operating system, locale, time zone) with the message's own extra context entries on
// top. Messages are sent by the client's own task: as soon as a batch is full, else after the
// flush interval; Close sends what is still pending and then ends the task. Delivery failures are
// retried a few times and then logged through the error log function; callers only learn about
// a refused message (a closed client).
//
// The write key is a secret: it never appears in a log line or an error text of the client.
//
//   segment::Config config{.endpoint = "https://ingest.example", .writeKey = key};
//   auto client = segment::Client::New(std::move(config));
//   (*client)->Enqueue(segment::Track("anon-id", "", "App Started", {{"app", "tova"}}));
//   (*client)->Close();
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "lib/base/error.h"
#include "lib/base/task.h"
#include "lib/base/time.h"

namespace web {
class HttpClient;
}

namespace segment {

// The message context. Empty texts are left out of the wire form.
struct Context {
  std::string appName;
  std::string appVersion;
  std::string osName;
  std::string osVersion;
  std::string locale;
  std::string timezone;
  // Further top-level entries (written after the ones above, replacing any of the same name).
  nlohmann::json extra = nlohmann::json::object();
  nlohmann::json ToJson() const;
};

enum class MessageType { kIdentify, kAlias, kTrack };

struct Message {
  MessageType type = MessageType::kTrack;
  std::string userId;
  std::string anonymousId;
  std::string previousId;  // alias only
  std::string event;       // track only
  // Track: the properties; identify: the traits. An object.
  nlohmann::json properties = nlohmann::json::object();
  // Entries added to the client's context for this message only.
  nlohmann::json extraContext = nlohmann::json::object();
  // Filled by Enqueue when empty / zero.
  std::string messageId;
  base::Time timestamp;
};

Message Identify(std::string userId, std::string anonymousId, nlohmann::json traits);
Message Alias(std::string userId, std::string previousId);
Message Track(std::string anonymousId, std::string userId, std::string event, nlohmann::json properties,
              nlohmann::json extraContext = nlohmann::json::object());

// One message's wire form, with the context it is sent with.
nlohmann::json MessageJson(const Message& message, const Context& context);

struct Config {
  std::string endpoint;  // the service's base URL
  std::string writeKey;
  // Messages per POST; 0 means 250.
  int batchSize = 0;
  // How long a message waits for its batch to fill; 0 means 5 s.
  base::Duration flushInterval{0};
  Context context{};
  // The client's normal and error log lines; dropped when empty.
  std::function<void(const std::string&)> logf{};
  std::function<void(const std::string&)> errorf{};
  // The only certificate trusted when set; the system's roots otherwise.
  std::optional<std::string> pinnedPem{};
  base::Duration requestTimeout = 10 * base::kSecond;
  // Tries per batch (transport failures, 429 and 5xx answers are tried again).
  int maxAttempts = 3;
  base::Duration retryDelay = 200 * base::kMillisecond;
};

class Client {
 public:
  // Fails with "segment: endpoint is empty" or "segment: write key is empty", or when the HTTP
  // client cannot be made. Starts the client's task.
  static base::Result<std::shared_ptr<Client>> New(Config config);
  ~Client();  // Close()
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Queues a message; fails with "segment: the client is closed" after Close.
  base::Status Enqueue(Message message);
  // Sends everything pending and ends the task; later calls do nothing. Always succeeds.
  base::Status Close();

  const Context& DefaultContext() const { return config_.context; }

 private:
  explicit Client(Config config);
  void Run();
  void Send(std::deque<Message> batch);
  void Log(const std::string& line) const;
  void LogError(const std::string& line) const;

  Config config_;
  std::string batchUrl_;
  std::string authorization_;  // secret: the basic-auth header value
  std::shared_ptr<web::HttpClient> http_;

  std::mutex mu_;  // guards pending_, closed_
  std::condition_variable wake_;
  std::deque<Message> pending_;
  bool closed_ = false;
  std::once_flag closeOnce_;
  base::Task task_;
};

}  // namespace segment
