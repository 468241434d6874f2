// The stand-in desktop client as the tests drive it.
#include "e2e/support/desktop_client.h"

#include "e2e/support/suite.h"
#include "lib/base/format.h"
#include "lib/web/testing/testing.h"

namespace e2e {

// Closes the connection itself, not just this holder's share of it, so any other holder of the
// same shared pointer finds it closed too.
ClientSock::~ClientSock() {
  if (conn_) conn_->Close();
}

// The empty function passed as `match` makes the overload below accept the first event of that
// name, whatever its data.
base::Result<nlohmann::json> ClientSock::WaitForEvent(std::string_view name, std::chrono::milliseconds limit) {
  return WaitForEvent(name, {}, limit);
}

base::Result<nlohmann::json> ClientSock::WaitForEvent(std::string_view name,
                                                      const std::function<bool(const nlohmann::json&)>& match,
                                                      std::chrono::milliseconds limit) {
  // The deadline is fixed once, so skipped frames do not extend it: with a limit of 10 s and an
  // unrelated event after 8 s, 2 s remain for the next read.
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    conn_->SetReadDeadline(end);
    auto frame = conn_->ReadMessage();
    if (!frame) return base::Fail(base::Errorf("waiting for %s on /sock: %w", name, frame.error()));
    nlohmann::json message = nlohmann::json::parse(frame->data, nullptr, false);
    // A frame that is not JSON is dropped here and never shows up in Seen().
    if (message.is_discarded()) continue;
    // Recorded before the name is compared, so Seen() also holds the events this wait skips. A
    // later wait reads only new frames and does not search `seen_`.
    seen_.push_back(message);
    if (message.value("event", "") != name) continue;
    // An event without "data" yields null, which is also what `match` then receives.
    nlohmann::json data = message.contains("data") ? message["data"] : nlohmann::json();
    if (!match || match(data)) return data;
  }
}

base::Status ClientSock::Send(std::string_view name, const nlohmann::json& data) {
  const nlohmann::json message = {{"event", name}, {"data", data}};
  conn_->SetWriteDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(10));
  return conn_->WriteMessage(web::MessageType::kText, message.dump());
}

base::Result<std::unique_ptr<DesktopClient>> DesktopClient::Connect(const Suite& suite, std::chrono::milliseconds limit) {
  std::unique_ptr<DesktopClient> c(new DesktopClient());
  nlohmann::json given;
  // `limit` applies to each of the three waits in turn, so with 60 s the whole call can take about
  // 180 s. Text that does not parse is no object, so the file is simply read again.
  const bool opened = WaitFor(
      [&] {
        given = nlohmann::json::parse(Read(suite.clientFile()), nullptr, false);
        return given.is_object();
      },
      limit);
  if (!opened) return base::Fail("the hub did not open the stand-in desktop client");
  c->token_ = given.value("token", "");
  c->coreApiKey_ = given.value("coreApiKey", "");
  c->args_ = given.value("args", std::vector<std::string>{});
  if (!WaitFor([&] { return !(c->address_ = suite.MainAddress()).empty(); }, limit)) {
    return base::Fail("the hub wrote no main API address");
  }

  // The first certificate the main API presents is the one trusted from then on.
  const std::string host = c->address_.substr(0, c->address_.rfind(':'));
  const auto port = static_cast<std::uint16_t>(std::stoi(c->address_.substr(c->address_.rfind(':') + 1)));
  base::Result<std::string> pem = base::Fail("not tried");
  // The wait's own result is not needed: `pem` keeps the outcome of the last try, and its error
  // goes into the message below.
  WaitFor([&] { return (pem = web::testing::PresentedCertificate(host, port)).has_value(); }, limit);
  if (!pem) return base::Fail(base::Errorf("the hub's main API at %s: %w", c->address_, pem.error()));
  c->certificate_ = *pem;
  auto http = web::HttpClient::New({.pinnedPem = c->certificate_, .timeout = 30 * base::kSecond});
  if (!http) return base::Fail(http.error());
  c->http_ = *http;
  return c;
}

base::Result<web::HttpResponse> DesktopClient::Do(const std::string& method, std::string_view path, std::string body) {
  web::HttpRequest req;
  req.method = method;
  req.url = "https://" + address_ + std::string(path);
  req.body = std::move(body);
  req.headers.push_back({"Authorization", "Bearer " + token_});
  // Only a request with a body is labelled as JSON; Get passes none.
  if (!req.body.empty()) req.headers.push_back({"Content-Type", "application/json"});
  return http_->Do(req);
}

base::Result<std::unique_ptr<ClientSock>> DesktopClient::OpenSock() {
  web::DialOptions dial;
  dial.trustedCertPem = certificate_;
  auto ws = web::DialWebSocket("wss://" + address_ + "/sock", dial);
  if (!ws) return base::Fail(ws.error());
  // `sock` shares the connection with `ws`, so each early return below destroys it and thereby
  // closes the connection. Events read during the sign-in stay in its Seen().
  auto sock = std::make_unique<ClientSock>(*ws);
  // The relay asks for the token, then welcomes the client.
  if (auto asked = sock->WaitForEvent("EVENT_SOCKET_AUTHENTICATION_REQUESTED", std::chrono::seconds(10)); !asked) {
    return base::Fail(asked.error());
  }
  nlohmann::json answer = {{"event", "EVENT_SOCKET_AUTHENTICATION_TOKEN"}, {"data", {{"token", token_}}}};
  if (auto st = (*ws)->WriteMessage(web::MessageType::kText, answer.dump()); !st) return base::Fail(st.error());
  if (auto welcome = sock->WaitForEvent("EVENT_NEW_CLIENT_CONNECTED", std::chrono::seconds(10)); !welcome) {
    return base::Fail(welcome.error());
  }
  return sock;
}

}  // namespace e2e
