// The log-in stand-in: a loopback HTTPS stand-in for the maker's accounts service, with one
// account that signs in, for tests of the hub's accounts client and user service and for the
// running suite (which trusts its certificate through the base environment's test trust).
//
//   auto accounts = web::testing::AccountsFake::Start();
//   ... point the accounts client at (*accounts)->Url(), pinned to (*accounts)->CertificatePem() ...
//   ... log in with (*accounts)->Account().email and .password ...
//
// It speaks the service's routes as the hub's client calls them:
//   POST  /oauth2/token        grant_type "password" (username, password) or "refresh_token";
//                              200 {"access_token","token_type","expires_in","refresh_token",
//                              "scope"}, or 401 {"error_code": <refusal code>, ...}, a bare 401
//                              when the refusal code is empty;
//   POST  /api/v2/users        the sign-up form (JSON); 200 with a grant, or 400 with the
//                              service's field errors ("email" "unique", "password2" "mismatch");
//   GET   /api/profile         the bearer's profile; 401 for a token it did not grant;
//   PATCH /api/v2/users/@me    {"username", "avatar_id"}, either absent; the changed profile;
//   GET   /api/v2/avatars      two avatars, the account's current one marked.
// Anything else is 404. Tokens are "access-<n>" and "refresh-<n>", counted from 1 per fake.
//
// Safe from any thread; Stop (also run by the destructor) ends the server once answers that
// are being delayed have gone out.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/time.h"
#include "lib/web/testing/testing.h"

namespace web::testing {

struct FakeAccount {
  std::string email = "ann@example.test";
  std::string password = "correct horse battery";
  std::string id = "0b7f2c1e-4d5a-4c3b-9e8f-1a2b3c4d5e6f";  // the account's UUID
  std::string username = "ann";
  std::int64_t discriminator = 42;
  std::string name = "Ann Example";
  std::string avatarSmallUrl = "https://avatars.example.test/1/small.png";
  std::string createdAt = "2023-03-04T05:06:07+02:00";
  std::string verifiedAt = "2023-03-05T00:00:00Z";
  std::vector<std::string> applicationAccess = {"tova"};
  std::int64_t avatarId = 1;
};

class AccountsFake {
 public:
  struct Options {
    FakeAccount account{};
    // The "error_code" of a refused grant; empty: 401 with no body at all.
    std::string refusalErrorCode = "invalid_grant";
    // Grants carry a refresh token.
    bool refreshTokens = true;
    std::int64_t expiresIn = 3600;
  };

  static base::Result<std::unique_ptr<AccountsFake>> Start(Options options);
  static base::Result<std::unique_ptr<AccountsFake>> Start() { return Start(Options{}); }
  ~AccountsFake();
  AccountsFake(const AccountsFake&) = delete;
  AccountsFake& operator=(const AccountsFake&) = delete;

  // "https://127.0.0.1:<port>", the service's base address.
  std::string Url() const { return server_->Url(""); }
  const std::string& CertificatePem() const { return server_->CertificatePem(); }
  // The account that signs in, as it stands now (a profile change is kept).
  FakeAccount Account() const;

  // Changes for the cases of a test, taking effect with the next request.
  void SetRefusalErrorCode(std::string code);
  void SetRefreshTokens(bool on);
  // Every answer waits this long first: a slow or hanging service.
  void SetDelay(base::Duration delay);

  std::vector<RecordedRequest> Requests() const { return server_->Requests(); }
  // The access tokens granted so far, in order.
  std::vector<std::string> GrantedAccessTokens() const;

  void Stop() { server_->Stop(); }

 private:
  AccountsFake() = default;
  ScriptedResponse Answer(const RecordedRequest& request);
  ScriptedResponse Grant(std::size_t account);
  ScriptedResponse Refusal() const;
  // The account whose access token the request bears, or none.
  std::optional<std::size_t> Bearer(const RecordedRequest& request) const;

  mutable std::mutex mu_;  // guards everything below
  Options options_;
  std::vector<FakeAccount> accounts_;  // [0] is the one the fake starts with
  struct Issued {
    std::string access, refresh;
    std::size_t account = 0;
  };
  std::vector<Issued> issued_;
  base::Duration delay_{0};

  // Last, so that it stops (and its threads stop calling in) before the state above goes.
  std::unique_ptr<TestServer> server_;
};

}  // namespace web::testing
