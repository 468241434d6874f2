// The hub's one way of calling the maker's web API: a request description (ApiRequestInfo), the
// user agent and authorisation, one overall time-out, and every failure reported as one error
// record, APIError, which unwraps to one of the fixed error kinds below.
//
// Calls go out over HTTPS only, redirects included; a redirect to another host loses the
// Authorization header (libcurl drops it), so credentials never travel in the clear or to a
// host they were not meant for. A Client has no mutable state and serves any number of tasks;
// nothing is logged or retried here.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/json.h"
#include "lib/base/time.h"
#include "lib/web/http_client/http_client.h"

namespace tova::webservices::client {

// The error kinds, compared by identity through the error chain.
const base::Error& ErrBadRequest();           // "400 Bad Request"
const base::Error& ErrUnauthorized();         // "401 Unauthorized"
const base::Error& ErrForbidden();            // "403 Forbidden"
const base::Error& ErrNotFound();             // "404 Not Found"
const base::Error& ErrMethodNotAllowed();     // "405 Method Not Allowed"
const base::Error& ErrUnprocessableEntity();  // "422 Unprocessable Entity"
const base::Error& ErrInternalServerError();  // "500 Internal Server Error"
const base::Error& ErrTimeout();              // "Request timed out"
const base::Error& ErrGeneric();              // "An error occurred"
const base::Error& ErrParseJSON();            // "Unable to parse JSON response"
// The client's endpoint is empty (none is configured): nothing is sent.
const base::Error& ErrNoServiceAddress();     // "No address is set for this service"

// The one error record of a failed call, found with err.As<APIError>(). The error that carries
// it has the text "dotcom: <URL>, '<base error>: <ErrorString>'" and unwraps to BaseError.
struct APIError {
  std::string URL;
  int StatusCode = 0;        // 0 when no answer arrived
  std::string ResponseBody;  // the whole body as received
  std::string ErrorString;   // for display; may be empty
  base::Error BaseError{""};
  std::string Message() const;
};
// The APIError record of `err` or of an error it wraps, or nullptr.
inline const APIError* AsAPIError(const base::Error& err) { return err.As<APIError>(); }

// Identifies the calling program in the user agent.
struct TovaVersionInfo {
  std::string TovaVersion;
  std::string OSName;
  std::string OSVersion;
  std::string OSArch;
};

// An error body: decoded from JSON, then giving the display text.
class ErrorResponse {
 public:
  virtual ~ErrorResponse() = default;
  virtual base::Status Decode(std::string_view body) = 0;
  virtual std::string Message() const = 0;
};

// The error body of the OAuth routes; its message is error_code.
struct OAuthErrorResponse final : ErrorResponse {
  std::string ErrorCode;
  std::string ErrorDescription;
  base::Status Decode(std::string_view body) override;
  std::string Message() const override { return ErrorCode; }
  static base::JsonFields JsonDecl() {
    return {"client.OAuthErrorResponse", {base::JsonField<&OAuthErrorResponse::ErrorCode>("error_code"),
                                          base::JsonField<&OAuthErrorResponse::ErrorDescription>("error_description")}};
  }
};

struct fieldErrorData {
  std::string Code;
  std::string Detail;
  static base::JsonFields JsonDecl() {
    return {"client.fieldErrorData",
            {base::JsonField<&fieldErrorData::Code>("code"), base::JsonField<&fieldErrorData::Detail>("detail")}};
  }
};

// The error body of the user and promotion routes; its message is the first sign-up field
// with errors (email, password1, password2, accepted_privacy_policy, subscribe_to_newsletter)
// and its first code, "field:code", else the top-level code.
struct UserErrorResponse final : ErrorResponse {
  std::string Code;
  std::string Detail;
  std::map<std::string, std::vector<fieldErrorData>> Fields;
  base::Status Decode(std::string_view body) override;
  std::string Message() const override;
  static base::JsonFields JsonDecl() {
    return {"client.UserErrorResponse",
            {base::JsonField<&UserErrorResponse::Code>("code"), base::JsonField<&UserErrorResponse::Detail>("detail"),
             base::JsonField<&UserErrorResponse::Fields>("fields")}};
  }
};

// Applied to the finished request just before it is sent.
using Authorizer = std::function<void(web::HttpRequest&)>;
// Decodes a success body into the caller's record.
using ResponseDecoder = std::function<base::Status(std::string_view body)>;

// A decoder that reads exactly one JSON value into `record` (which must outlive the call).
template <class T>
ResponseDecoder DecodeInto(T& record) {
  return [&record](std::string_view body) -> base::Status {
    if (auto st = base::JsonValidate(body); !st) return st;
    return base::JsonUnmarshal(body, record);
  };
}

struct ApiRequestInfo {
  std::string Url{};
  std::string Method{};
  std::optional<std::string> Payload{};
  std::string ContentType{};  // empty: no Content-Type header
  Authorizer Auth{};
  ResponseDecoder ResponseStruct{};
  ErrorResponse* ErrorStruct = nullptr;
};

struct Config {
  std::shared_ptr<web::HttpClient> httpClient;  // made by NewClient
  int ClientTimeout = 0;                         // seconds; 30 when below 1
  TovaVersionInfo VersionInfo;
  // A PEM certificate that NewClient trusts in place of the system's roots (the base
  // environment's test trust); empty: the system's roots.
  std::string TrustedCertificate;
};

// One call in flight.
class DotcomApiCall {
 public:
  DotcomApiCall(ApiRequestInfo info, TovaVersionInfo version, std::shared_ptr<web::HttpClient> client)
      : apiRequestInfo(std::move(info)), tovaVersionInfo(std::move(version)), client(std::move(client)) {}
  // No error on success (ResponseStruct then holds the body); an error carrying APIError otherwise.
  base::Status Do();

 private:
  base::Result<web::HttpRequest> createRequest() const;
  struct Answer {
    long status = 0;
    std::string body;
  };
  base::Result<Answer> do_(const web::HttpRequest& request) const;

  ApiRequestInfo apiRequestInfo;
  TovaVersionInfo tovaVersionInfo;
  std::shared_ptr<web::HttpClient> client;
};

using FormValues = std::map<std::string, std::vector<std::string>>;

class DotcomClient {
 public:
  virtual ~DotcomClient() = default;
  // The endpoint without its trailing "/", one "/", the path without its leading "/".
  virtual std::string GenerateURL(std::string_view path) const = 0;
  // Form encoding: keys sorted, pairs joined by "&", a blank as "+".
  virtual std::string GeneratePayload(const FormValues& values) const = 0;
  virtual Authorizer BasicAuth(std::string user, std::string password) const = 0;
  virtual Authorizer BearerTokenAuth(std::string token) const = 0;
  virtual DotcomApiCall CreateDotcomApiCall(ApiRequestInfo info) const = 0;
  virtual base::Status DoApiCall(ApiRequestInfo info) const = 0;
  // RFC 3339 with zone; absent or unparsable text gives the zero time.
  virtual base::Time ParseTime(std::optional<std::string_view> text) const = 0;
};

class Client final : public DotcomClient {
 public:
  std::string GenerateURL(std::string_view path) const override;
  std::string GeneratePayload(const FormValues& values) const override;
  Authorizer BasicAuth(std::string user, std::string password) const override;
  Authorizer BearerTokenAuth(std::string token) const override;
  DotcomApiCall CreateDotcomApiCall(ApiRequestInfo info) const override;
  base::Status DoApiCall(ApiRequestInfo info) const override;
  base::Time ParseTime(std::optional<std::string_view> text) const override;

  const Config& config() const { return config_; }

 private:
  friend base::Result<std::shared_ptr<Client>> NewClient(std::string endpoint, Config config);
  friend std::shared_ptr<Client> NewClient(std::string endpoint, Config config,
                                           std::shared_ptr<web::HttpClient> httpClient);
  Client(std::string endpoint, Config config) : endpoint_(std::move(endpoint)), config_(std::move(config)) {}
  std::string endpoint_;
  Config config_;
};

// A client with an HTTP client of its own on the system's root certificates (or only on
// TrustedCertificate), HTTPS only, with an overall time-out of ClientTimeout seconds (30 when
// below 1).
base::Result<std::shared_ptr<Client>> NewClient(std::string endpoint, Config config);
// The same over a ready HTTP client (tests pin a fake server's certificate this way).
std::shared_ptr<Client> NewClient(std::string endpoint, Config config, std::shared_ptr<web::HttpClient> httpClient);

// The HTTP client options NewClient uses, for callers that make their own (with a pin).
web::HttpClientOptions ClientOptions(int clientTimeoutSeconds);

}  // namespace tova::webservices::client
