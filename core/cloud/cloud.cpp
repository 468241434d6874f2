// The account-sync client: request, headers, probe, send, and the answer's decoding.
#include "core/cloud/cloud.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "core/config/config.h"
#include "lib/base/format.h"
#include "lib/base/log.h"
#include "lib/web/http_client/http_client.h"
#include "shared/environment/environment.h"
#include "shared/sub_apps_ipc/sub_apps_ipc.h"

namespace core::cloud {

namespace {

constexpr base::Duration kRequestTimeout = 10 * base::kSecond;

// The core configuration as the shared web-service environment reads it.
class SharedEnvironmentConfig final : public environment::BaseEnvironmentConfigI {
 public:
  explicit SharedEnvironmentConfig(std::shared_ptr<core::config::ConfigI> config) : config_(std::move(config)) {}
  bool IsInstall() const override { return config_->IsInstall(); }
  bool IsPreReleaseBuild() const override { return config_->IsPreReleaseBuild(); }
  bool AdminApisEnabled() const override { return config_->AdminApisEnabled(); }
  std::string SharedDataPath() const override { return config_->SharedDataPath(); }
  bool IsProductionEnv() const override { return config_->IsProductionEnv(); }

 private:
  std::shared_ptr<core::config::ConfigI> config_;
};

std::optional<environment::BaseEnvironment> SharedEnvironment() {
  auto config = core::config::Get();
  if (!config) return std::nullopt;
  return environment::GetEnvironmentModel(SharedEnvironmentConfig(config));
}

bool HasPrefixFold(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

// The authority of "scheme://authority/path": its host and port, without user information.
base::Result<std::string> HostOf(std::string_view url) {
  auto scheme = url.find("://");
  if (scheme == std::string_view::npos || scheme == 0) {
    return base::Fail(base::Sprintf("parse %q: missing protocol scheme", std::string(url)));
  }
  std::string_view rest = url.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  if (rest.empty()) return base::Fail(base::Sprintf("parse %q: missing host", std::string(url)));
  return std::string(rest);
}

// An HTTP method is a token: letters only here.
bool ValidMethod(std::string_view method) {
  if (method.empty()) return false;
  for (char c : method) {
    if (!std::isalpha(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

base::Status Dial(const std::string& hostPort) {
  auto colon = hostPort.rfind(':');
  std::string host = hostPort.substr(0, colon);
  std::string port = hostPort.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &found); rc != 0) {
    return base::Fail(base::Sprintf("dial tcp %s: lookup %s: %s", hostPort, host, gai_strerror(rc)));
  }
  int lastErr = ECONNREFUSED;
  bool connected = false;
  for (addrinfo* a = found; a && !connected; a = a->ai_next) {
    int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      lastErr = errno;
      continue;
    }
    if (connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
      connected = true;
    } else {
      lastErr = errno;
    }
    close(fd);
  }
  freeaddrinfo(found);
  if (!connected) return base::Fail(base::Sprintf("dial tcp %s: connect: %s", hostPort, std::strerror(lastErr)));
  return {};
}

}  // namespace

base::Status checkInternet(std::string_view baseUrl) {
  auto host = HostOf(baseUrl);
  if (!host) return base::Fail(host.error());
  std::string hostPort = *host;
  if (hostPort.find(':') == std::string::npos) hostPort += ":80";
  return Dial(hostPort);
}

base::Result<Answer> Cloud::submitUserRequest(const User& user, std::string_view method, std::string_view url,
                                              const Body& body) {
  // The body: an encoding failure sends none.
  web::HttpRequest request;
  if (body && *body) request.body = **body;
  // The request.
  if (!ValidMethod(method)) return base::Fail(base::Sprintf("net/http: invalid method %q", std::string(method)));
  if (auto host = HostOf(url); !host) return base::Fail(host.error());
  if (!HasPrefixFold(url, "https://")) return base::Fail("account address must use https");
  request.method = std::string(method);
  request.url = std::string(url);
  // The headers: without a token the service's 401 leads to a refresh.
  auto token = user.GetAccessToken(c_.hub.get());
  request.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + (token ? *token : std::string())}};
  // The probe, then the send on a fresh client.
  std::string userInfo;
  if (c_.userInfoUrl) {
    userInfo = c_.userInfoUrl();
  } else if (auto env = SharedEnvironment()) {
    userInfo = env->BaseUserInfoUrl;
  }
  if (auto st = checkInternet(userInfo); !st) return base::Fail(st.error());
  web::HttpClientOptions options;
  options.timeout = kRequestTimeout;
  options.protocols = "https";
  if (c_.pinnedPem) {
    options.pinnedPem = *c_.pinnedPem;
  } else if (auto env = SharedEnvironment(); env && !env->TrustedCertificate.empty()) {
    options.pinnedPem = env->TrustedCertificate;
  }
  auto client = web::HttpClient::New(std::move(options));
  if (!client) return base::Fail(client.error());
  auto response = (*client)->Do(request);
  if (!response) return base::Fail(response.error());
  return Answer{response->status, sub_apps_ipc::StatusLine(response->status), std::move(response->body)};
}

base::Status Cloud::SubmitUserRequestWithRetry(const User& user, std::string_view method, std::string_view url,
                                               const Body& body, const Target& target) {
  auto answer = Client()->submitUserRequest(user, method, url, body);
  if (!answer) return base::Fail(answer.error());
  if (answer->status == 401) {
    auto users = c_.users ? c_.users : core::models::user::Service();
    base::Status refreshed = users ? users->RefreshCurrentUserToken() : base::Status(base::Fail("no user service"));
    if (!refreshed) {
      base::LogError("%v", refreshed.error());
      return refreshed;
    }
    answer = Client()->submitUserRequest(user, method, url, body);
    if (!answer) return base::Fail(answer.error());
  }
  auto decode = [&](std::string_view json) -> base::Status { return target ? target(json) : base::Status{}; };
  if (answer->status == 200 || answer->status == 201) return decode(answer->body);
  (void)decode(answer->body);  // what the service says is kept where it decodes; the status decides
  return base::Fail(base::Sprintf("HTTP status not ok - %v %v", answer->statusText, answer->body));
}

namespace {

struct ProcessClient {
  std::mutex mu;
  std::shared_ptr<CloudInterface> value = std::make_shared<Cloud>();
};

ProcessClient& ProcessCloud() {
  static ProcessClient* p = new ProcessClient();
  return *p;
}

}  // namespace

std::shared_ptr<CloudInterface> Client() {
  std::lock_guard lock(ProcessCloud().mu);
  return ProcessCloud().value;
}

void SetClient(std::shared_ptr<CloudInterface> client) {
  std::lock_guard lock(ProcessCloud().mu);
  ProcessCloud().value = client ? std::move(client) : std::make_shared<Cloud>();
}

}  // namespace core::cloud
