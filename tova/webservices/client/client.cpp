// The web-services API client: request building, sending and the mapping of answers to errors.
#include "tova/webservices/client/client.h"

#include <cctype>

#include "lib/base/encoding.h"
#include "lib/base/escape.h"
#include "lib/base/format.h"
#include "lib/base/log.h"
#include "lib/base/strings.h"

namespace tova::webservices::client {

#define KIND(fn, text)                             \
  const base::Error& fn() {                        \
    static const base::Error err = base::Error::New(text); \
    return err;                                    \
  }
KIND(ErrBadRequest, "400 Bad Request")
KIND(ErrUnauthorized, "401 Unauthorized")
KIND(ErrForbidden, "403 Forbidden")
KIND(ErrNotFound, "404 Not Found")
KIND(ErrMethodNotAllowed, "405 Method Not Allowed")
KIND(ErrUnprocessableEntity, "422 Unprocessable Entity")
KIND(ErrInternalServerError, "500 Internal Server Error")
KIND(ErrTimeout, "Request timed out")
KIND(ErrGeneric, "An error occurred")
KIND(ErrParseJSON, "Unable to parse JSON response")
#undef KIND
const base::Error& ErrNoServiceAddress() { return web::ErrNoServiceAddress(); }

namespace {

constexpr std::string_view kUserAgentName = "Kelvara Tova";
// What the network service in front of the web API answers when it blocks a caller.
constexpr std::string_view kBlockedBody = "error code: 1020";

// The kind of a status outside 200-299; nullptr for a success.
const base::Error* KindFor(long status) {
  if (status >= 200 && status <= 299) return nullptr;
  switch (status) {
    case 400: return &ErrBadRequest();
    case 401: return &ErrUnauthorized();
    case 403: return &ErrForbidden();
    case 404: return &ErrNotFound();
    case 405: return &ErrMethodNotAllowed();
    case 422: return &ErrUnprocessableEntity();
    case 500: return &ErrInternalServerError();
    default: return &ErrGeneric();
  }
}

bool ValidMethod(std::string_view m) {
  if (m.empty()) return false;
  for (char c : m)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '!' || c == '.')) return false;
  return true;
}

// The error of a failed call: text from the record, unwrapping to its base error, the record
// itself found with As<APIError>.
base::Error Failed(APIError rec) {
  std::string text = rec.Message();
  base::Error cause = rec.BaseError;
  return base::Error::WithCauses(text, {cause, base::Error::WithPayload(text, std::move(rec))});
}

}  // namespace

std::string APIError::Message() const {
  return base::Sprintf("dotcom: %s, '%s: %s'", URL, BaseError.Text(), ErrorString);
}

base::Status OAuthErrorResponse::Decode(std::string_view body) {
  if (auto st = base::JsonValidate(body); !st) return st;
  return base::JsonUnmarshal(body, *this);
}

base::Status UserErrorResponse::Decode(std::string_view body) {
  if (auto st = base::JsonValidate(body); !st) return st;
  return base::JsonUnmarshal(body, *this);
}

std::string UserErrorResponse::Message() const {
  for (std::string_view field :
       {"email", "password1", "password2", "accepted_privacy_policy", "subscribe_to_newsletter"}) {
    auto it = Fields.find(std::string(field));
    if (it != Fields.end() && !it->second.empty()) return base::Sprintf("%s:%s", field, it->second.front().Code);
  }
  return Code;
}

base::Result<web::HttpRequest> DotcomApiCall::createRequest() const {
  const auto& info = apiRequestInfo;
  if (!ValidMethod(info.Method) || info.Url.empty()) {
    std::string why = info.Url.empty() ? "empty URL" : base::Sprintf("invalid method %q", info.Method);
    return base::Fail(base::Errorf("createRequest NewRequest: %v %w", why, ErrGeneric()));
  }
  web::HttpRequest req;
  req.method = info.Method;
  req.url = info.Url;
  if (info.Payload) req.body = *info.Payload;
  if (!info.ContentType.empty()) {
    req.headers.emplace_back("Content-Type", info.ContentType);
  } else {
    req.headers.emplace_back("Content-Type:", "");  // none, not libcurl's form type for a POST
  }
  req.headers.emplace_back("User-Agent",
                           base::Sprintf("%s/%s (os=%s; version=%s; arch=%s)", kUserAgentName,
                                         tovaVersionInfo.TovaVersion, tovaVersionInfo.OSName,
                                         tovaVersionInfo.OSVersion, tovaVersionInfo.OSArch));
  if (info.Auth) info.Auth(req);
  return req;
}

base::Result<DotcomApiCall::Answer> DotcomApiCall::do_(const web::HttpRequest& request) const {
  if (!client) return base::Fail("do called on nil http client");
  auto resp = client->Do(request);
  if (!resp) {
    const auto* transfer = resp.error().As<web::HttpTransferError>();
    const base::Error& kind = transfer && transfer->timedOut ? ErrTimeout() : ErrGeneric();
    return base::Fail(base::Errorf("do client.Do: %v %w", resp.error().Text(), kind));
  }
  return Answer{resp->status, std::move(resp->body)};
}

base::Status DotcomApiCall::Do() {
  APIError rec;
  rec.URL = apiRequestInfo.Url;
  // A URL made from an empty endpoint names no host: nothing is asked of a service nobody set.
  if (!apiRequestInfo.Url.empty()) {
    if (auto st = web::CheckServiceAddress(apiRequestInfo.Url); !st) {
      base::LogDebug("dotcom: nothing is sent for %s: %v", web::RedactUrl(apiRequestInfo.Url), st.error());
      rec.BaseError = st.error();
      return base::Fail(Failed(std::move(rec)));
    }
  }
  auto req = createRequest();
  if (!req) {
    rec.BaseError = req.error();
    return base::Fail(Failed(std::move(rec)));
  }
  auto answer = do_(*req);
  if (!answer) {
    rec.BaseError = answer.error();
    return base::Fail(Failed(std::move(rec)));
  }
  rec.ResponseBody = answer->body;
  rec.StatusCode = static_cast<int>(answer->status);
  const base::Error* kind = KindFor(answer->status);
  if (!kind) {
    base::Status decoded = apiRequestInfo.ResponseStruct ? apiRequestInfo.ResponseStruct(answer->body)
                                                         : base::Status(base::JsonValidate(answer->body));
    if (decoded) return {};
    base::Error parse = base::Errorf("parseSuccessResponse Unmarshal, %w", ErrParseJSON());
    rec.BaseError = base::Errorf("apiCall.Do: %w", parse);
    return base::Fail(Failed(std::move(rec)));
  }
  if (kind->SameIdentity(ErrForbidden()) && answer->body == kBlockedBody) {
    rec.BaseError = ErrForbidden();
    rec.ErrorString = "Cloudflare blocked the request";
    return base::Fail(Failed(std::move(rec)));
  }
  // parseErrorResponse: an error body that does not decode drops the status kind from the
  // chain (only StatusCode still shows it).
  rec.BaseError = *kind;
  if (!answer->body.empty()) {
    base::Status decoded = apiRequestInfo.ErrorStruct ? apiRequestInfo.ErrorStruct->Decode(answer->body)
                                                      : base::Status(base::JsonValidate(answer->body));
    if (!decoded) {
      rec.BaseError = base::Errorf("parseErrorResponse Unmarshal, %w", ErrParseJSON());
      return base::Fail(Failed(std::move(rec)));
    }
    if (apiRequestInfo.ErrorStruct) rec.ErrorString = apiRequestInfo.ErrorStruct->Message();
  }
  return base::Fail(Failed(std::move(rec)));
}

std::string Client::GenerateURL(std::string_view path) const {
  std::string_view end = endpoint_;
  while (!end.empty() && end.back() == '/') end.remove_suffix(1);
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  return base::Sprintf("%s/%s", end, path);
}

std::string Client::GeneratePayload(const FormValues& values) const { return base::url::Encode(values); }

Authorizer Client::BasicAuth(std::string user, std::string password) const {
  return [user = std::move(user), password = std::move(password)](web::HttpRequest& req) {
    req.headers.emplace_back("Authorization", "Basic " + base::Base64::Std().Encode(user + ":" + password));
  };
}

Authorizer Client::BearerTokenAuth(std::string token) const {
  return [token = std::move(token)](web::HttpRequest& req) { req.headers.emplace_back("Authorization", "Bearer " + token); };
}

DotcomApiCall Client::CreateDotcomApiCall(ApiRequestInfo info) const {
  return DotcomApiCall(std::move(info), config_.VersionInfo, config_.httpClient);
}

base::Status Client::DoApiCall(ApiRequestInfo info) const { return CreateDotcomApiCall(std::move(info)).Do(); }

base::Time Client::ParseTime(std::optional<std::string_view> text) const {
  if (!text) return {};
  auto t = base::ParseRFC3339(*text);
  return t ? *t : base::Time{};
}

web::HttpClientOptions ClientOptions(int clientTimeoutSeconds) {
  if (clientTimeoutSeconds < 1) clientTimeoutSeconds = 30;
  web::HttpClientOptions o;
  o.timeout = clientTimeoutSeconds * base::kSecond;
  o.protocols = "https";
  o.redirectProtocols = "https";
  o.followRedirects = true;
  return o;
}

base::Result<std::shared_ptr<Client>> NewClient(std::string endpoint, Config config) {
  if (config.ClientTimeout < 1) config.ClientTimeout = 30;
  web::HttpClientOptions options = ClientOptions(config.ClientTimeout);
  if (!config.TrustedCertificate.empty()) options.pinnedPem = config.TrustedCertificate;
  auto http = web::HttpClient::New(std::move(options));
  if (!http) return base::Fail(http.error());
  config.httpClient = *http;
  return std::shared_ptr<Client>(new Client(std::move(endpoint), std::move(config)));
}

std::shared_ptr<Client> NewClient(std::string endpoint, Config config, std::shared_ptr<web::HttpClient> httpClient) {
  if (config.ClientTimeout < 1) config.ClientTimeout = 30;
  config.httpClient = std::move(httpClient);
  return std::shared_ptr<Client>(new Client(std::move(endpoint), std::move(config)));
}

}  // namespace tova::webservices::client
