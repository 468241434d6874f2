// The core's client of the account-sync service: JSON requests on behalf of the signed-in user
// with the user's bearer token (asked of the hub for every request), a network probe before
// each one, and one resend after a token refresh when the service answers 401.
//
// Every request builds its own HTTP client (10 s for the whole exchange); nothing is kept
// between requests. One process-wide CloudInterface value serves every caller. The token is a
// secret: it is never logged nor put into an error text. It travels only over https: an address
// of another scheme fails with "account address must use https" and nothing is sent.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/models/user/user.h"
#include "lib/base/error.h"
#include "lib/base/json.h"

namespace core::cloud {

using core::models::user::User;

// A request body: none, or a record's JSON encoding (an encoding failure sends no body).
using Body = std::optional<base::Result<std::string>>;
template <class T>
Body JsonBody(const T& record) {
  return base::JsonMarshal(record);
}
// Decodes a JSON answer into the caller's record.
using Target = std::function<base::Status(std::string_view json)>;
template <class T>
Target Into(T& record) {
  return [&record](std::string_view json) { return base::JsonUnmarshal(json, record); };
}

struct Answer {
  long status = 0;
  std::string statusText;  // "404 Not Found"
  std::string body;
};

class CloudInterface {
 public:
  virtual ~CloudInterface() = default;
  // 200 and 201 decode into `target` (an empty body is the end-of-input error); any other
  // status is "HTTP status not ok - <status text> <body>". A 401 refreshes the user's token once
  // and sends again; a failed refresh is logged and returned.
  virtual base::Status SubmitUserRequestWithRetry(const User& user, std::string_view method, std::string_view url,
                                                  const Body& body, const Target& target) = 0;
  // One probe and one send; any answer is no error.
  virtual base::Result<Answer> submitUserRequest(const User& user, std::string_view method, std::string_view url,
                                                 const Body& body) = 0;
};

// What the client reaches; every member has a process-wide default.
struct Collaborators {
  // The hub client that gives the token; the process-wide one when null.
  std::shared_ptr<core::models::user::HubApi> hub{};
  // The user service that refreshes the token; core::models::user::Service() when null.
  std::shared_ptr<core::models::user::ServiceInterface> users{};
  // The user-info service's base address, whose host the probe dials; the shared web-service
  // environment's when empty.
  std::function<std::string()> userInfoUrl{};
  // The one certificate trusted; the shared environment's test trust (else the system roots)
  // when unset.
  std::optional<std::string> pinnedPem{};
};

class Cloud final : public CloudInterface {
 public:
  explicit Cloud(Collaborators collaborators = {}) : c_(std::move(collaborators)) {}
  base::Status SubmitUserRequestWithRetry(const User& user, std::string_view method, std::string_view url,
                                          const Body& body, const Target& target) override;
  base::Result<Answer> submitUserRequest(const User& user, std::string_view method, std::string_view url,
                                         const Body& body) override;

 private:
  Collaborators c_;
};

// The probe: a TCP connection to the host of `baseUrl` (port 80 when it names none), closed at
// once.
base::Status checkInternet(std::string_view baseUrl);

// The process-wide client; a Cloud from process start.
std::shared_ptr<CloudInterface> Client();
void SetClient(std::shared_ptr<CloudInterface> client);

}  // namespace core::cloud
