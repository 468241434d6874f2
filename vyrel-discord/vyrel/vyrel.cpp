// The address look-up, the reconnection and the one request form.
#include "vyrel-discord/vyrel/vyrel.h"

#include <nlohmann/json.hpp>

#include "lib/base/file.h"
#include "lib/base/format.h"
#include "lib/base/json.h"
#include "lib/web/http_client/http_client.h"

namespace vyrel {

using nlohmann::json;

namespace {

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
  if (j.is_object() && j.contains("address") && j["address"].is_string()) address = j["address"].get<std::string>();
  if (address.empty()) return base::Fail("coreProps.json contains no server address");
  if (!LocalAddress(address)) return base::Fail("coreProps.json names a server address off this machine");
  return address;
}

Game::Game(std::string name, GameOptions options) : GameName(std::move(name)), options_(std::move(options)) {
  web::HttpClientOptions http;
  http.timeout = options_.timeout;
  http.protocols = "http";
  auto client = web::HttpClient::New(http);
  if (client) http_ = *client;
}

Game::~Game() = default;

bool Game::Connected() const {
  std::lock_guard lock(mu_);
  return connected_;
}

std::string Game::ServerAddress() const {
  std::lock_guard lock(mu_);
  return address_;
}

void Game::reconnectToDrevon() {
  std::lock_guard one(connectMu_);
  if (Connected()) return;
  auto address = loadVyrelInfo(options_.corePropsPath);
  if (!address) {
    (void)base::WriteAll(options_.outFd, base::Sprintf("error getting server address: %s\n", address.error()));
    return;
  }
  {
    std::lock_guard lock(mu_);
    address_ = *address;
    connected_ = true;
  }
  if (Metadata) {
    sendRequest("/game_metadata",
                json{{"game", GameName}, {"game_display_name", Metadata->GameDisplayName}, {"icon_color_id", Metadata->Icon}});
  }
  for (const auto& [name, body] : RegisteredEvents) {
    if (!Connected()) break;
    sendRaw("/register_game_event", body);
  }
  for (const auto& [name, body] : BoundEvents) {
    if (!Connected()) break;
    sendRaw("/bind_game_event", body);
  }
}

void Game::SendEvent(const std::string& event, int value) {
  reconnectToDrevon();
  if (Connected()) sendRequest("/game_event", json{{"game", GameName}, {"event", event}, {"data", {{"value", value}}}});
}

void Game::SendEventWithFrame(const std::string& event, const json& data) {
  reconnectToDrevon();
  if (Connected()) sendRequest("/game_event", json{{"game", GameName}, {"event", event}, {"data", data}});
}

void Game::Heartbeat() {
  if (Connected()) sendRequest("/game_heartbeat", json{{"game", GameName}});
}

void Game::Stop() {
  if (Connected()) sendRequest("/stop_game", json{{"game", GameName}});
}

void Game::sendRequest(const std::string& route, const json& body) {
  std::string text;
  try {
    text = base::NlohmannDump(body);
  } catch (const std::exception& e) {
    (void)base::WriteAll(options_.errFd, base::Sprintf("error marshalling json: %s\n", e.what()));
    return;
  }
  sendRaw(route, text);
}

void Game::sendRaw(const std::string& route, const std::string& body) {
  if (!http_) {
    (void)base::WriteAll(options_.errFd, "error creating request: no HTTP client\n");
    return;
  }
  auto resp = http_->Post("http://" + ServerAddress() + route, body, {{"Content-Type", "application/json"}});
  if (!resp) {
    (void)base::WriteAll(options_.errFd, base::Sprintf("error doing request: %s\n", resp.error()));
    std::lock_guard lock(mu_);
    connected_ = false;
    return;
  }
  // Any answer keeps the game connected; only an "error" text is told.
  json answer = base::NlohmannParseOrDiscarded(resp->body);
  if (answer.is_object() && answer.contains("error") && answer["error"].is_string()) {
    std::string text = answer["error"].get<std::string>();
    if (!text.empty()) (void)base::WriteAll(options_.errFd, base::Sprintf("error with request: %s\n", text));
  }
}

}  // namespace vyrel
