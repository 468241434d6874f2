// The log-in stand-in's routes.
#include "lib/web/testing/accounts_fake.h"

#include <thread>

#include <nlohmann/json.hpp>

#include "lib/base/escape.h"
#include "lib/base/format.h"

namespace web::testing {
namespace {

// No Content-Length is set here: the test server adds one when the headers lack it.
ScriptedResponse Json(int status, const nlohmann::json& body) {
  return {.status = status, .headers = {{"Content-Type", "application/json"}}, .body = body.dump()};
}

// The password is left out, and avatarId shows only through the small image's address, which the
// PATCH route rebuilds together with it. The other two sizes are always empty strings.
nlohmann::json Profile(const FakeAccount& a) {
  return {{"id", a.id},
          {"username", a.username},
          {"username_changed", false},
          {"discriminator", a.discriminator},
          {"name", a.name},
          {"email", a.email},
          {"avatar", {{"small", a.avatarSmallUrl}, {"medium", ""}, {"full", ""}}},
          {"verified_at", a.verifiedAt},
          {"created_at", a.createdAt},
          {"application_access", a.applicationAccess}};
}

// FieldError("email", "unique") gives "fields": {"email": [{"code": "unique", "detail":
// "unique"}]}. The explicit array() keeps the value a list though it holds one problem.
nlohmann::json FieldError(const std::string& field, const std::string& code) {
  nlohmann::json problem = nlohmann::json::object({{"code", code}, {"detail", code}});
  nlohmann::json fields = nlohmann::json::object();
  fields[field] = nlohmann::json::array({problem});
  return nlohmann::json::object({{"code", "invalid"}, {"detail", "invalid input"}, {"fields", fields}});
}

}  // namespace

base::Result<std::unique_ptr<AccountsFake>> AccountsFake::Start(Options options) {
  std::unique_ptr<AccountsFake> fake(new AccountsFake());
  // Copied before the next line moves the options away; in the other order the account would be
  // taken from moved-from strings.
  fake->accounts_.push_back(options.account);
  fake->options_ = std::move(options);
  auto server = TestServer::Start();
  if (!server) return base::Fail(server.error());
  fake->server_ = std::move(*server);
  // The handler keeps a plain pointer to the fake. That holds because the object stays at one heap
  // address while its unique_ptr moves, and the destructor stops the server before the object
  // goes.
  fake->server_->SetHandler([f = fake.get()](const RecordedRequest& r) { return f->Answer(r); });
  return fake;
}

// Stop joins the connection threads, so no Answer is running when the members are destroyed; an
// answer still being delayed is waited for. server_ is null when the test server could not start.
AccountsFake::~AccountsFake() {
  if (server_) server_->Stop();
}

FakeAccount AccountsFake::Account() const {
  std::lock_guard lock(mu_);
  // Sign-ups are appended and nothing is removed, so the first entry stays the starting account.
  return accounts_.front();
}

void AccountsFake::SetRefusalErrorCode(std::string code) {
  std::lock_guard lock(mu_);
  options_.refusalErrorCode = std::move(code);
}

// Only later grants are affected: refresh tokens already handed out go on working.
void AccountsFake::SetRefreshTokens(bool on) {
  std::lock_guard lock(mu_);
  options_.refreshTokens = on;
}

// A request already waiting keeps the delay it read on arrival.
void AccountsFake::SetDelay(base::Duration delay) {
  std::lock_guard lock(mu_);
  delay_ = delay;
}

std::vector<std::string> AccountsFake::GrantedAccessTokens() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const auto& i : issued_) out.push_back(i.access);
  return out;
}

// Under mu_.
ScriptedResponse AccountsFake::Grant(std::size_t account) {
  // issued_ only grows, so the numbers never repeat: the third grant yields "access-3" and
  // "refresh-3". With refresh tokens off the answer still has the key, with an empty value.
  const std::size_t n = issued_.size() + 1;
  Issued i{"access-" + std::to_string(n), options_.refreshTokens ? "refresh-" + std::to_string(n) : "", account};
  issued_.push_back(i);
  return Json(200, {{"access_token", i.access},
                    {"token_type", "bearer"},
                    {"expires_in", options_.expiresIn},
                    {"refresh_token", i.refresh},
                    {"scope", "openid"}});
}

// Under mu_.
ScriptedResponse AccountsFake::Refusal() const {
  if (options_.refusalErrorCode.empty()) return {.status = 401};
  return Json(401, {{"error_code", options_.refusalErrorCode}, {"error_description", "The credentials were refused"}});
}

// Under mu_.
std::optional<std::size_t> AccountsFake::Bearer(const RecordedRequest& request) const {
  // An absent header reads as an empty string, which fails the prefix test below. That test is
  // case-sensitive, so "bearer access-1" names no account.
  const std::string header = request.Header("Authorization");
  constexpr std::string_view kBearer = "Bearer ";
  if (header.rfind(kBearer, 0) != 0) return std::nullopt;
  const std::string token = header.substr(kBearer.size());
  // Tokens do not expire here: expires_in is only reported, and an older token stays good after a
  // refresh.
  for (const auto& i : issued_) {
    if (!token.empty() && i.access == token) return i.account;
  }
  return std::nullopt;
}

// Runs on the connection's own thread. The delay is read under a short lock and slept through
// without it, so the setters and other requests are not held up. The routing then runs under one
// lock from start to end, which Grant, Refusal and Bearer rely on.
ScriptedResponse AccountsFake::Answer(const RecordedRequest& r) {
  base::Duration delay;
  {
    std::lock_guard lock(mu_);
    delay = delay_;
  }
  if (delay.count() > 0) std::this_thread::sleep_for(delay);

  std::lock_guard lock(mu_);
  if (r.method == "POST" && r.path == "/oauth2/token") {
    base::url::Values form = base::url::ParseQuery(r.body);
    const std::string grant = base::url::Get(form, "grant_type");
    if (grant == "password") {
      for (std::size_t a = 0; a < accounts_.size(); ++a) {
        if (accounts_[a].email == base::url::Get(form, "username") &&
            accounts_[a].password == base::url::Get(form, "password")) {
          return Grant(a);
        }
      }
      return Refusal();
    }
    if (grant == "refresh_token") {
      const std::string refresh = base::url::Get(form, "refresh_token");
      for (const auto& i : issued_) {
        // Grant appends to issued_ and may move its elements, so `i` is dead after the call;
        // returning at once keeps the loop from touching it. The refresh token is not used up and
        // can be presented again.
        if (!refresh.empty() && i.refresh == refresh) return Grant(i.account);
      }
      return Refusal();
    }
    return Json(400, {{"error_code", "unsupported_grant_type"}});
  }
  if (r.method == "POST" && r.path == "/api/v2/users") {
    // With exceptions off, malformed JSON gives a discarded value, which is not an object and so
    // ends in the 400 below.
    nlohmann::json form = nlohmann::json::parse(r.body, nullptr, false);
    if (!form.is_object()) return Json(400, {{"code", "parse_error"}});
    const std::string email = form.value("email", "");
    for (const auto& a : accounts_) {
      if (a.email == email) return Json(400, FieldError("email", "unique"));
    }
    if (form.value("password1", "") != form.value("password2", "")) return Json(400, FieldError("password2", "mismatch"));
    // Fields not set below keep FakeAccount's defaults, not the values of the account given in the
    // options.
    FakeAccount made;
    made.email = email;
    made.password = form.value("password1", "");
    // Counted before the new account is added: the first sign-up finds one account and gets an id
    // ending in 000000000002. Twelve digits fill the last group of a UUID.
    made.id = base::Sprintf("0b7f2c1e-4d5a-4c3b-9e8f-%012d", static_cast<std::int64_t>(accounts_.size() + 1));
    made.username = email.substr(0, email.find('@'));
    made.name = "";
    accounts_.push_back(made);
    // Grants refer to accounts by index, which stays right when accounts_ grows and moves its
    // elements.
    return Grant(accounts_.size() - 1);
  }
  if (r.method == "GET" && r.path == "/api/profile") {
    auto a = Bearer(r);
    if (!a) return Refusal();
    return Json(200, Profile(accounts_[*a]));
  }
  if (r.method == "PATCH" && r.path == "/api/v2/users/@me") {
    auto a = Bearer(r);
    if (!a) return Refusal();
    nlohmann::json change = nlohmann::json::parse(r.body, nullptr, false);
    if (!change.is_object()) return Json(400, {{"code", "parse_error"}});
    // Each field is applied on its own, and one that is absent or of another type is passed over,
    // so {"username": "eve"} leaves the avatar as it was.
    if (auto it = change.find("username"); it != change.end() && it->is_string()) {
      accounts_[*a].username = it->get<std::string>();
    }
    // The id is not checked against the avatar list; with one other than 1 or 2, that list marks
    // none as current.
    if (auto it = change.find("avatar_id"); it != change.end() && it->is_number_integer()) {
      accounts_[*a].avatarId = it->get<std::int64_t>();
      accounts_[*a].avatarSmallUrl = base::Sprintf("https://avatars.example.test/%d/small.png", accounts_[*a].avatarId);
    }
    return Json(200, Profile(accounts_[*a]));
  }
  if (r.method == "GET" && r.path == "/api/v2/avatars") {
    auto a = Bearer(r);
    if (!a) return Refusal();
    nlohmann::json list = nlohmann::json::array();
    for (std::int64_t id : {1, 2}) {
      list.push_back({{"id", id},
                      {"image_url", base::Sprintf("https://avatars.example.test/%d/full.png", id)},
                      {"is_current", id == accounts_[*a].avatarId}});
    }
    return Json(200, list);
  }
  // Also reached by a known path with another method.
  return {.status = 404, .body = "404 page not found"};
}

}  // namespace web::testing
