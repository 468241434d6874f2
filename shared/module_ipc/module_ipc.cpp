// The inter-process request functions and their process-wide client cache.
#include "shared/module_ipc/module_ipc.h"

#include "shared/module_ipc/client_cache.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <shared_mutex>

#include "lib/base/format.h"
#include "lib/base/log.h"
#include "lib/base/strings.h"
#include "lib/base/sync.h"
#include "shared/certificate/certificate.h"

namespace module_ipc {
namespace {

ClientCache& Cache() {
  static ClientCache* cache = new ClientCache();  // lives until the process ends
  return *cache;
}

// The check a request goes through before it is sent: an absolute http(s) address with a host.
base::Status CheckUrl(const std::string& url) {
  std::string_view rest;
  if (base::strings::HasPrefix(url, "https://")) {
    rest = std::string_view(url).substr(8);
  } else if (base::strings::HasPrefix(url, "http://")) {
    rest = std::string_view(url).substr(7);
  } else {
    return base::Fail(base::Sprintf("parse %q: unsupported protocol scheme", url));
  }
  if (rest.empty() || rest.front() == '/' || rest.find_first_of(" \t\r\n") != std::string_view::npos) {
    return base::Fail(base::Sprintf("parse %q: invalid URL", url));
  }
  return {};
}

web::HeaderList HeadersFor(const SecurityOptions& options) {
  web::HeaderList headers{{"Content-Type", "application/json"}};
  if (!options.BearerToken.empty()) headers.emplace_back("Authorization", "Bearer " + options.BearerToken);
  return headers;
}

// The error of an answer other than 200: its text names the status and the address; the peer's
// own reason (the {"error": "<text>"} body the suite's servers answer with), when there is one, is
// its cause, so that a caller can tell one refusal from another without parsing texts.
base::Error StatusError(long status, const std::string& url, std::string_view body) {
  base::Error err = [&] {
    switch (status) {
      case 404: return base::Errorf("404: Request path %s not found", url);
      case 500: return base::Errorf("500: Internal server error at URL %s", url);
      default: return base::Errorf("Unexpected response code %d from URL %s", status, url);
    }
  }();
  const nlohmann::json answer = base::NlohmannParseOrDiscarded(body);
  if (!answer.is_object()) return err;
  auto reason = answer.find("error");
  if (reason == answer.end() || !reason->is_string()) return err;
  return base::Error::WithCause(err.Text(), base::Error(reason->get<std::string>()));
}

IpcResponse Failed(base::Error err) { return IpcResponse{nullptr, 500, std::move(err)}; }

// A 200's answer with its body decoded: an empty body is null, anything but one JSON value is
// a decode error.
IpcResponse Decoded(const std::string& body) {
  IpcResponse out{nullptr, 200, std::nullopt};
  if (body.empty()) return out;
  // The whole body must be one JSON value: text after it is a decode error too.
  if (auto valid = base::JsonValidate(body); !valid) {
    out.Err = valid.error();
    return out;
  }
  auto value = base::JsonParse(body);
  if (!value) {
    out.Err = value.error();
  } else {
    out.Value = std::move(*value);
  }
  return out;
}

// Steps shared by every request with an answer: client, request, headers, sending, status.
IpcResponse SendWith(web::HttpClient& client, const std::string& method, const std::string& url,
                     const SecurityOptions& options, std::optional<std::string> body, bool logging,
                     std::optional<base::Duration> timeout);

IpcResponse Send(const std::string& method, const std::string& url, const SecurityOptions& options,
                 std::optional<std::string> body, bool logging, std::optional<base::Duration> timeout = std::nullopt) {
  auto client = GetClient(options.CertText);
  if (!client) return Failed(client.error());
  return SendWith(**client, method, url, options, std::move(body), logging, timeout);
}

IpcResponse SendWith(web::HttpClient& client, const std::string& method, const std::string& url,
                     const SecurityOptions& options, std::optional<std::string> body, bool logging,
                     std::optional<base::Duration> timeout) {
  if (auto ok = CheckUrl(url); !ok) {
    if (logging) base::LogError("Error trying to create HTTP %s IPC request: %s", method, ok.error());
    return Failed(ok.error());
  }
  web::HttpRequest request;
  request.method = method;
  request.url = url;
  request.headers = HeadersFor(options);
  if (body) request.body = std::move(*body);
  request.timeout = timeout;
  if (logging) base::LogInfo("Making IPC %s request to %s", method, url);

  auto answer = client.Do(request);
  if (!answer) return Failed(answer.error());
  if (answer->status != 200) return IpcResponse{nullptr, answer->status, StatusError(answer->status, url, answer->body)};
  return Decoded(answer->body);
}

}  // namespace

IpcResponse MakeGetRequestWithClient(web::HttpClient& client, const std::string& url, const SecurityOptions& options) {
  return SendWith(client, "GET", url, options, std::nullopt, false, std::nullopt);
}

void InitClientCache() { Cache().Clear(); }

base::Result<std::shared_ptr<web::HttpClient>> GetClient(const std::string& certText) { return Cache().GetClient(certText); }

void PruneClients(const std::vector<std::string>& certTexts) { Cache().Prune(certTexts); }

IpcResponse MakeIpcGetRequest(const std::string& url, const SecurityOptions& options) {
  return Send("GET", url, options, std::nullopt, false);
}

IpcResponse MakeIpcDeleteRequest(const std::string& url, const SecurityOptions& options) {
  return Send("DELETE", url, options, std::string("null"), true);
}

IpcResponse MakeIpcPostRequestEncoded(const std::string& url, const SecurityOptions& options,
                                      base::Result<std::string> body, bool logging,
                                      std::optional<base::Duration> timeout) {
  if (!body) return Failed(body.error());
  return Send("POST", url, options, std::move(*body), logging, timeout);
}

IpcResponse MakeIpcPutRequestEncoded(const std::string& url, const SecurityOptions& options,
                                     base::Result<std::string> body) {
  if (!body) return Failed(body.error());
  return Send("PUT", url, options, std::move(*body), true);
}

IpcResponse PreparedPost::Post(const std::string& url, const SecurityOptions& options, std::string_view body) {
  if (!prepared_ || url != url_ || options.CertText != options_.CertText || options.BearerToken != options_.BearerToken) {
    prepared_.reset();
    if (auto ok = CheckUrl(url); !ok) return Failed(ok.error());
    auto client = GetClient(options.CertText);
    if (!client) return Failed(client.error());
    web::HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.headers = HeadersFor(options);
    request.timeout = postOptions_.timeout;
    auto prepared = web::HttpClient::Prepare(*client, std::move(request));
    if (!prepared) return Failed(prepared.error());
    url_ = url;
    options_ = options;
    prepared_ = std::move(*prepared);
  }
  auto answer = prepared_->Send(body);
  if (!answer) return Failed(answer.error());
  if (answer->status != 200) return IpcResponse{nullptr, answer->status, StatusError(answer->status, url, answer->body)};
  if (postOptions_.decodeAnswer) return Decoded(answer->body);
  return IpcResponse{nullptr, 200, std::nullopt};
}

base::Status MakeIpcPostRequestNoReturnDataEncoded(const std::string& url, const SecurityOptions& options,
                                                   base::Result<std::string> body) {
  if (!body) return base::Fail(body.error());
  IpcResponse answer = Send("POST", url, options, std::move(*body), true);
  // The body of any answer has been read to its end and dropped by the client.
  if (answer.Status == 200) return {};
  return base::Fail(*answer.Err);
}

}  // namespace module_ipc
