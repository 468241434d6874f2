#include "tova/config/addresses.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <random>

#include "lib/base/format.h"

namespace tova::config {
namespace addresses_test {

// Holds a port on 127.0.0.1 as another program would.
class Taken {
 public:
  explicit Taken(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok_ = bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd_, 1) == 0;
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~Taken() { close(fd_); }
  Taken(Taken&& o) noexcept : fd_(o.fd_), ok_(o.ok_), port_(o.port_) { o.fd_ = -1; }
  bool ok() const { return ok_; }
  int port() const { return port_; }

 private:
  int fd_;
  bool ok_ = false;
  int port_ = 0;
};

// Ten consecutive free ports away from the hub's own range, so that tests never compete with
// a running hub (or another test run) for 6327-6336.
PortRange FreeRange() {
  std::mt19937 rng(static_cast<unsigned>(getpid()) * 7919u + static_cast<unsigned>(time(nullptr)));
  for (int attempt = 0; attempt < 200; ++attempt) {
    int first = 20000 + static_cast<int>(rng() % 30000);
    bool all = true;
    for (int p = first; p < first + 10 && all; ++p) all = Taken(p).ok();
    if (all) return {first, first + 9};
  }
  ADD_FAILURE() << "no free port range";
  return {};
}

EnvLookup Env(std::map<std::string, std::string> vars) {
  return [vars](std::string_view name) {
    auto it = vars.find(std::string(name));
    return it == vars.end() ? std::string() : it->second;
  };
}

std::string At(int port) { return base::Sprintf("127.0.0.1:%d", port); }

TEST(Addresses, RangeScanSkipsTakenPortsAndKeepsAddressesDistinct) {
  PortRange r = FreeRange();
  auto free = GenerateWebServerAddresses(r, Env({}));
  ASSERT_TRUE(free) << free.error().Text();
  EXPECT_EQ(free->tls, At(r.first));
  EXPECT_EQ(free->external, At(r.first + 1));
  EXPECT_TRUE(free->publicAddr.starts_with("127.0.0.1:"));
  EXPECT_NE(free->publicAddr, free->tls);
  EXPECT_NE(free->publicAddr, free->external);
  // Every probe listener was closed: the ports can be taken again at once.
  EXPECT_TRUE(Taken(r.first).ok());

  {
    Taken a(r.first), b(r.first + 2);
    ASSERT_TRUE(a.ok() && b.ok());
    auto skipped = GenerateWebServerAddresses(r, Env({}));
    ASSERT_TRUE(skipped);
    EXPECT_EQ(skipped->tls, At(r.first + 1));
    EXPECT_EQ(skipped->external, At(r.first + 3));
  }
  {
    std::vector<Taken> held;
    for (int p = r.first; p < r.last; ++p) held.emplace_back(p);
    auto none = GenerateWebServerAddresses(r, Env({}));
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().Text(), "unable to bind to our specified port range");
  }
}

TEST(Addresses, Overrides) {
  PortRange r = FreeRange();
  auto localhost = GenerateWebServerAddresses(r, Env({{"TOVA_ENCRYPTED_WEB_SERVER_ADDRESS", base::Sprintf("localhost:%d", r.first + 5)}}));
  ASSERT_TRUE(localhost) << localhost.error().Text();
  EXPECT_EQ(localhost->tls, At(r.first + 5));
  EXPECT_EQ(localhost->external, At(r.first));

  {
    Taken busy(r.first + 5);
    auto taken = GenerateWebServerAddresses(r, Env({{"TOVA_ENCRYPTED_WEB_SERVER_ADDRESS", At(r.first + 5)}}));
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().Text(), "unable to bind to override port");
  }

  // Outside the range, or a host other than 127.0.0.1 and localhost: ignored.
  for (std::string ignored : {At(r.last + 1), base::Sprintf("127.0.0.2:%d", r.first + 5), std::string("nonsense")}) {
    auto a = GenerateWebServerAddresses(r, Env({{"TOVA_ENCRYPTED_WEB_SERVER_ADDRESS", ignored}}));
    ASSERT_TRUE(a) << ignored;
    EXPECT_EQ(a->tls, At(r.first)) << ignored;
  }

  int publicPort = 0;
  {
    Taken probe(0);  // a free port for the public override
    publicPort = probe.port();
  }
  auto pub = GenerateWebServerAddresses(r, Env({{"VYREL_SERVER_ADDRESS", base::Sprintf("localhost:%d", publicPort)}}));
  ASSERT_TRUE(pub) << pub.error().Text();
  EXPECT_EQ(pub->publicAddr, At(publicPort));
  auto otherHost = GenerateWebServerAddresses(r, Env({{"VYREL_SERVER_ADDRESS", base::Sprintf("127.0.0.2:%d", publicPort)}}));
  ASSERT_TRUE(otherHost);
  EXPECT_NE(otherHost->publicAddr, At(publicPort));
  {
    Taken busy(publicPort);
    auto failed = GenerateWebServerAddresses(r, Env({{"VYREL_SERVER_ADDRESS", At(publicPort)}}));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().Text(), "unable to bind to unencrypted override port");
  }
}

TEST(Addresses, ThePortBaseVariableMovesTheWholeRangeAndAnythingElseKeepsTheDefault) {
  struct Case {
    std::string base;
    PortRange range;
  };
  for (const Case& c : std::vector<Case>{{"", kHubPortRange},
                                         {"15000", {15000, 15009}},
                                         {"1024", {1024, 1033}},
                                         {"65526", {65526, 65535}},
                                         {"65527", kHubPortRange},
                                         {"1023", kHubPortRange},
                                         {"-15000", kHubPortRange},
                                         {"15000x", kHubPortRange},
                                         {" 15000", kHubPortRange},
                                         {"99999999999", kHubPortRange}}) {
    const PortRange r = HubPortRange(Env({{kPortBaseVariable, c.base}}));
    EXPECT_EQ(r.first, c.range.first) << c.base;
    EXPECT_EQ(r.last, c.range.last) << c.base;
  }
}

TEST(Addresses, ValidateAddress) {
  struct Case {
    std::string text;
    bool valid;
  };
  for (const Case& c : std::vector<Case>{{"127.0.0.1:6327", true},
                                         {"localhost:6336", true},
                                         {"127.1:6330", true},
                                         {"::1:6330", true},
                                         {"127.0.0.1:6337", false},
                                         {"127.0.0.1:6326", false},
                                         {"127.0.0.1", false},
                                         {"localhost:63x7", false},
                                         {"x127.0.0.1:6327", false},
                                         {"10.0.0.1:6327", false},
                                         {"", false}}) {
    EXPECT_EQ(validateAddress(c.text), c.valid) << c.text;
  }
  EXPECT_TRUE(MatchesLoopbackPattern("127.0.0.2:1"));
  EXPECT_FALSE(MatchesLoopbackPattern("example.com:80"));
}

}  // namespace addresses_test
}  // namespace tova::config
