// The address look-up, the reconnection, the events that wait and the one request form.
#include "vyrel-discord/vyrel/vyrel.h"

#include <nlohmann/json.hpp>

#include "lib/base/file.h"
#include "lib/base/format.h"
#include "lib/base/json.h"
#include "lib/base/log.h"
#include "lib/base/strings.h"
#include "lib/web/http_client/http_client.h"

namespace vyrel {

using nlohmann::json;

namespace {

// Posts one game's events to the hub and holds those it cannot deliver. Sending an event queues
// its body, then connects if needed and posts the queue from the front until it is empty or a post
// is not answered. The retry task runs the same flush after a delay, so both paths share one queue
// and one order. A post that fails in transport clears connected_, which makes the next flush read
// the address again. sendMu_ is held across the posts, while mu_ covers only short reads and
// changes of state.
bool LocalAddress(const std::string& address) {
  size_t colon = address.rfind(':');
  std::string host = colon == std::string::npos ? address : address.substr(0, colon);
  return host == "127.0.0.1" || host == "localhost";
}

}  // namespace

base::Result<std::string> loadVyrelInfo(const std::string& path) {
  auto text = base::ReadFile(path);
  if (!text) return base::Fail(text.error());
  json j = base::NlohmannParseOrDiscarded(*text);
  if (j.is_discarded()) return base::Fail(base::Sprintf("invalid JSON in %s", path));
  std::string address;
  // JSON that is not an object, or an address that is not a string, leaves this empty and gets the
  // same error as a missing one.
  if (j.is_object() && j.contains("address") && j["address"].is_string()) address = j["address"].get<std::string>();
  if (address.empty()) return base::Fail("coreProps.json contains no server address");
  // The part before the last colon must match exactly: "localhost:6400" passes,
  // "localhost.example:80" does not.
  if (!LocalAddress(address)) return base::Fail("coreProps.json names a server address off this machine");
  return address;
}

// The initialisers read options_, as the parameter has been moved from by then. This relies on the
// header declaring options_ before clock_, and clock_ before lines_. A clock passed in must
// outlive the game, which keeps a reference to it.
Game::Game(std::string name, GameOptions options)
    : GameName(std::move(name)),
      options_(std::move(options)),
      clock_(options_.clock ? *options_.clock : base::SystemClock()),
      lines_(1, std::chrono::minutes(1), [this] { return clock_.Now(); }) {
  web::HttpClientOptions http;
  http.timeout = options_.timeout;
  http.protocols = "http";
  auto client = web::HttpClient::New(http);
  if (client) http_ = *client;
}

Game::~Game() {
  // The retry task uses this object's members, so it has to end before they are destroyed; the
  // stop request wakes it from its wait or its sleep.
  retry_.RequestStop();
  retry_.Join();
}

bool Game::Connected() const {
  std::lock_guard lock(mu_);
  return connected_;
}

std::string Game::ServerAddress() const {
  std::lock_guard lock(mu_);
  return address_;
}

std::vector<std::string> Game::Waiting() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const auto& [event, body] : waiting_) out.push_back(event);
  return out;
}

void Game::say(int fd, const std::string& line) {
  std::string_view body = line;
  while (!body.empty() && body.back() == '\n') body.remove_suffix(1);
  uint64_t held = 0;
  // The limiter sees the line without its newlines. A line held back is only counted, and the
  // count is added to the next one let through.
  if (!lines_.Allow(body, held)) return;
  const std::string text = std::string(body) + base::LineLimiter::Held(held) + "\n";
  if (options_.writeLine) {
    options_.writeLine(fd, text);
  } else {
    (void)base::WriteAll(fd, text);
  }
}

void Game::reconnectToDrevon() {
  std::lock_guard send(sendMu_);
  reconnectLocked();
}

void Game::reconnectLocked() {
  if (Connected()) return;
  auto address = loadVyrelInfo(options_.corePropsPath);
  if (!address) {
    say(options_.outFd, base::Sprintf("error getting server address: %s\n", base::EscapeLogText(base::strings::Excerpt(address.error().Text()))));
    return;
  }
  {
    std::lock_guard lock(mu_);
    address_ = *address;
    // Set before the posts below, because they depend on it: when one does not reach the hub,
    // sendRaw clears it and the remaining registrations are skipped.
    connected_ = true;
  }
  if (Metadata) {
    (void)sendRequest("/game_metadata", json{{"game", GameName},
                                             {"game_display_name", Metadata->GameDisplayName},
                                             {"icon_color_id", Metadata->Icon}});
  }
  for (const auto& [name, body] : RegisteredEvents) {
    if (!Connected()) break;
    (void)sendRaw("/register_game_event", body);
  }
  for (const auto& [name, body] : BoundEvents) {
    if (!Connected()) break;
    (void)sendRaw("/bind_game_event", body);
  }
}

// The event's newest value replaces any older one that waits, and goes last. The retry task starts
// with the first event: a game that never sends one has no task (and the program's signal mask is
// set by then).
void Game::keep(const std::string& event, std::string body) {
  if (!retryStarted_) {
    retryStarted_ = true;
    retry_ = base::StartTask("vyrel-retry", [this](std::stop_token stop) { retry(stop); });
  }
  std::lock_guard lock(mu_);
  // With A=1 and B=1 waiting, a new A=0 leaves B=1, A=0.
  std::erase_if(waiting_, [&](const auto& w) { return w.first == event; });
  waiting_.emplace_back(event, std::move(body));
  waitingChanged_.notify_all();
}

void Game::flushLocked() {
  reconnectLocked();
  while (true) {
    std::string event, body;
    {
      std::lock_guard lock(mu_);
      // Checked again on each round, which also covers a reconnection that has just failed: the
      // events then stay queued.
      if (!connected_ || waiting_.empty()) return;
      event = waiting_.front().first;
      body = waiting_.front().second;
    }
    // Stopping here keeps the order: if A gets a 503, B behind it is not tried before A has gone.
    if (sendRaw("/game_event", body) != Outcome::kAnswered) return;  // it waits for the next try
    // Only this lock's holder changes the list, so its front is still this event.
    std::lock_guard lock(mu_);
    waiting_.erase(waiting_.begin());
  }
}

void Game::retry(std::stop_token stop) {
  while (true) {
    {
      std::unique_lock lock(mu_);
      // False only when a stop is requested with nothing waiting; if events wait, the sleep below
      // ends the task instead.
      if (!waitingChanged_.wait(lock, stop, [&] { return !waiting_.empty(); })) return;
    }
    // SendEvent posts at once by itself, so the task sleeps first; this also spaces out repeated
    // failures. No lock is held, so senders are not delayed.
    if (!clock_.SleepFor(options_.retryDelay, stop)) return;
    std::lock_guard send(sendMu_);
    flushLocked();
  }
}

void Game::SendEvent(const std::string& event, int value) {
  SendEventWithFrame(event, json{{"value", value}});
}

void Game::SendEventWithFrame(const std::string& event, const json& data) {
  std::string body;
  try {
    body = base::NlohmannDump(json{{"game", GameName}, {"event", event}, {"data", data}});
  } catch (const std::exception& e) {
    say(options_.errFd, base::Sprintf("error marshalling json: %s\n", e.what()));
    return;
  }
  // Taken before queueing and held through the flush, so events from two tasks are posted in the
  // order they were queued.
  std::lock_guard send(sendMu_);
  keep(event, std::move(body));
  flushLocked();
}

void Game::Heartbeat() {
  std::lock_guard send(sendMu_);
  // Checks the connection without trying to make one, so a heartbeat does not read the file.
  if (Connected()) (void)sendRequest("/game_heartbeat", json{{"game", GameName}});
}

void Game::Stop() {
  std::lock_guard send(sendMu_);
  if (Connected()) (void)sendRequest("/stop_game", json{{"game", GameName}});
}

Game::Outcome Game::sendRequest(const std::string& route, const json& body) {
  std::string text;
  try {
    text = base::NlohmannDump(body);
  } catch (const std::exception& e) {
    say(options_.errFd, base::Sprintf("error marshalling json: %s\n", e.what()));
    return Outcome::kAnswered;  // the same body would fail again
  }
  return sendRaw(route, text);
}

Game::Outcome Game::sendRaw(const std::string& route, const std::string& body) {
  // Without a client the event stays queued, and connected_ is left as it was.
  if (!http_) {
    say(options_.errFd, "error creating request: no HTTP client\n");
    return Outcome::kUnreached;
  }
  auto resp = http_->Post("http://" + ServerAddress() + route, body, {{"Content-Type", "application/json"}});
  if (!resp) {
    say(options_.errFd, base::Sprintf("error doing request: %s\n", base::EscapeLogText(base::strings::Excerpt(resp.error().Text()))));
    std::lock_guard lock(mu_);
    connected_ = false;
    return Outcome::kUnreached;
  }
  // Any answer keeps the game connected; only an "error" text is told.
  json answer = base::NlohmannParseOrDiscarded(resp->body);
  if (answer.is_object() && answer.contains("error") && answer["error"].is_string()) {
    std::string text = answer["error"].get<std::string>();
    if (!text.empty()) say(options_.errFd, base::Sprintf("error with request: %s\n", base::EscapeLogText(base::strings::Excerpt(text))));
  }
  // Refused for now, or failed on the hub's side (its core starting or restarting): not taken.
  if (resp->status == 429 || resp->status >= 500) return Outcome::kNotTaken;
  // A 400 ends here too, so flushLocked removes that event and goes on to the next.
  return Outcome::kAnswered;
}

}  // namespace vyrel
