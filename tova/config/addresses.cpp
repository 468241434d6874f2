// Address probing over plain TCP listeners on loopback.
#include "tova/config/addresses.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <re2/re2.h>

#include <cerrno>
#include <charconv>
#include <vector>

#include "lib/base/file.h"
#include "lib/base/format.h"
#include "lib/base/log.h"

namespace tova::config {

namespace {

const RE2& LoopbackPattern() {
  static const RE2 re("^((^localhost)|(^127(?:\\.[0-9]+){0,2}\\.[0-9]+)|(^(?:0*\\:)*?:?0*1))(:[0-9]+)");
  return re;
}

// Listeners open for the duration of one probe run.
class Listeners {
 public:
  ~Listeners() {
    for (int fd : fds_) ::close(fd);
  }
  // Listens on host:port (port 0: any); gives the bound address.
  base::Result<std::string> Listen(const std::string& host, int port) {
    std::string addrText = base::Sprintf("%s:%d", host, port);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) {
      return base::Fail(base::Sprintf("listen tcp %s: invalid address", addrText));
    }
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return base::Fail(base::Sprintf("listen tcp %s: socket: %s", addrText, base::ErrnoText(errno)));
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
      int err = errno;
      ::close(fd);
      return base::Fail(base::Sprintf("listen tcp %s: bind: %s", addrText, base::ErrnoText(err)));
    }
    fds_.push_back(fd);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    char buf[INET_ADDRSTRLEN] = {0};
    inet_ntop(AF_INET, &addr.sin_addr, buf, sizeof buf);
    return base::Sprintf("%s:%d", buf, ntohs(addr.sin_port));
  }

 private:
  std::vector<int> fds_;
};

// host and port of "host:port"; false when the text has no colon or the port is no number.
bool SplitHostPort(std::string_view text, std::string& host, int& port) {
  size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return false;
  host = std::string(text.substr(0, colon));
  std::string_view p = text.substr(colon + 1);
  auto [ptr, ec] = std::from_chars(p.data(), p.data() + p.size(), port);
  return ec == std::errc() && ptr == p.data() + p.size() && !p.empty();
}

// Only these two hosts are taken from an override: anything else could publish an address
// outside loopback to the programs that read coreProps.json.
bool IsLoopbackHost(const std::string& host) { return host == "127.0.0.1" || host == "localhost"; }

std::string ReplaceLocalhost(std::string s) {
  for (size_t at; (at = s.find("localhost")) != std::string::npos;) s.replace(at, 9, "127.0.0.1");
  return s;
}

}  // namespace

bool MatchesLoopbackPattern(std::string_view text) {
  return RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), LoopbackPattern());
}

PortRange HubPortRange(const EnvLookup& env) {
  const std::string text = env(kPortBaseVariable);
  int first = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), first);
  if (text.empty() || ec != std::errc() || ptr != text.data() + text.size() || first < 1024 ||
      first > 65535 - (kHubPortRange.last - kHubPortRange.first)) {
    return kHubPortRange;
  }
  return {first, first + (kHubPortRange.last - kHubPortRange.first)};
}

bool validateAddress(std::string_view text, PortRange range) {
  if (!MatchesLoopbackPattern(text)) return false;
  std::string host;
  int port = 0;
  if (!SplitHostPort(text, host, port)) return false;
  return port >= range.first && port <= range.last;
}

base::Result<WebServerAddresses> GenerateWebServerAddresses(PortRange range, const EnvLookup& env) {
  Listeners listeners;  // closed when this returns, on every path
  std::vector<std::string> collected;

  std::string tlsOverride = env("TOVA_ENCRYPTED_WEB_SERVER_ADDRESS");
  std::string host;
  int port = 0;
  if (validateAddress(tlsOverride, range) && SplitHostPort(tlsOverride, host, port) && IsLoopbackHost(host)) {
    auto bound = listeners.Listen("127.0.0.1", port);
    if (!bound) return base::Fail("unable to bind to override port");
    collected.push_back(*bound);
  }
  for (int p = range.first; p <= range.last && collected.size() < 2; ++p) {
    auto bound = listeners.Listen("127.0.0.1", p);
    if (!bound) {
      base::LogDebug("Unable to bind Tova encrypted address to port %d: %v", p, bound.error());
      continue;
    }
    collected.push_back(*bound);
  }
  if (collected.size() < 2) return base::Fail("unable to bind to our specified port range");

  std::string publicOverride = env("VYREL_SERVER_ADDRESS");
  bool valid = MatchesLoopbackPattern(publicOverride) && SplitHostPort(publicOverride, host, port) && IsLoopbackHost(host);
  base::LogDebug("unencrypted override addr: %s, isValid: %t", publicOverride, valid);
  std::string publicAddr;
  if (valid) {
    auto bound = listeners.Listen("127.0.0.1", port);
    if (!bound) return base::Fail("unable to bind to unencrypted override port");
    publicAddr = *bound;
  } else {
    auto bound = listeners.Listen("127.0.0.1", 0);
    if (!bound) return base::Fail("unable to bind to any port for the unencrypted Vyrel server");
    publicAddr = *bound;
  }

  WebServerAddresses out{ReplaceLocalhost(collected[0]), ReplaceLocalhost(collected[1]), ReplaceLocalhost(publicAddr)};
  base::LogDebug("Tova's encrypted address is bound to %s", out.tls);
  base::LogDebug("Tova's external encrypted address is bound to %s", out.external);
  base::LogDebug("Tova's public Vyrel API address is bound to %s", out.publicAddr);
  return out;
}

}  // namespace tova::config
