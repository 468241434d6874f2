// The certified-device report against loopback stand-ins of the Discord client on test ports,
// device descriptions answered by a fake handler and a fake device library answering endpoint
// ids by function name.
#include "core/utils/discord_devices/discord_devices.h"

#include <gmock/gmock.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "core/device/driver/driver.h"
#include "core/device/tests/fake_device_handler.h"
#include "core/models/user/user.h"
#include "lib/web/testing/testing.h"

namespace core::utils::discord_devices {
namespace discord_devices_test {

using nlohmann::json;
using std::chrono_literals::operator""ms;
using web::testing::ScriptedResponse;
using web::testing::TestServer;

class Users final : public core::models::user::ServiceInterface {
 public:
  base::Result<core::models::user::User> GetCurrent() override {
    core::models::user::User u;
    u.Id = 7;
    return u;
  }
  base::Status RefreshCurrentUserToken() override { return {}; }
};

// The descriptions' three functions by (pid, name); a gate can hold the first call.
class Descriptions final : public core::device::testing::FakeDeviceHandler {
 public:
  std::map<std::pair<std::uint32_t, std::string>, json> answers;
  bool holdFirst = false;

  core::device::JsonValueResult EvalDeviceFunction(std::uint32_t pid, const std::string& name) override {
    {
      std::unique_lock lock(mu_);
      ++calls_;
      cv_.notify_all();
      if (holdFirst && calls_ == 1) cv_.wait(lock, [&] { return released_; });
    }
    auto it = answers.find({pid, name});
    if (it == answers.end()) return {std::nullopt, base::Error("no such function")};
    return {it->second, std::nullopt};
  }
  void WaitForCalls(int n) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return calls_ >= n; });
  }
  void Release() {
    std::lock_guard lock(mu_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int calls_ = 0;
  bool released_ = false;
};

// The device library's endpoint query: answers the id set for the function's name.
class Endpoints final : public core::device::driver::Driver {
 public:
  struct Answer {
    std::uint32_t code = 0;
    std::string id;
  };
  std::map<std::string, Answer> byName;

  core::device::driver::PacketResult Read(std::uint32_t handle, std::uint32_t type,
                                          const std::vector<std::uint8_t>& packet) override {
    EXPECT_EQ(handle, 0u);
    EXPECT_EQ(type, 6u);
    std::string name(packet.begin() + 20, packet.end());
    name.resize(name.find('\0'));
    {
      std::lock_guard lock(mu_);
      queries_.push_back(packet);
    }
    static const Answer none;
    auto found = byName.find(name);
    const Answer& a = found == byName.end() ? none : found->second;
    std::vector<std::uint8_t> data(8, 0xAA);
    data.insert(data.end(), a.id.begin(), a.id.end());
    data.resize(data.size() + 4, 0);
    return {a.code == 0 ? data : packet, a.code};
  }
  std::vector<std::vector<std::uint8_t>> Queries() {
    std::lock_guard lock(mu_);
    return queries_;
  }

  std::uint32_t ActivateCommandInterfaceListener() override { return 0; }
  void FetchMultimediaDevicesFromDeviceLib() override {}
  core::device::driver::CachedMultimediaDevices GetCachedMultimediaDevices() override { return {}; }
  core::device::driver::DeviceList GetDevices() override { return {}; }
  std::uint32_t Initialize() override { return 0; }
  void RegisterMultimediaDeviceRefreshCallback(std::function<void()>) override {}
  std::uint32_t RestoreDriverDefaults() override { return 0; }
  core::device::driver::PacketResult SendCommand(std::uint32_t, std::uint32_t, const std::vector<std::uint8_t>&) override {
    return {};
  }
  std::uint32_t SetCommandInterfaceListener() override { return 0; }
  void SetEventListener(std::shared_ptr<core::device::driver::EventListener>) override {}
  std::uint32_t Write(std::uint32_t, std::uint32_t, const std::vector<std::uint8_t>&) override { return 0; }

 private:
  std::mutex mu_;
  std::vector<std::vector<std::uint8_t>> queries_;
};

// The remembered port once the report that set it has read its answer.
int RememberedAfterAnswer(const service& report) {
  for (int i = 0; i < 500 && report.RememberedPort() == 0; ++i) std::this_thread::sleep_for(10ms);
  return report.RememberedPort();
}

// A loopback port nothing listens on.
int ClosedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

std::unique_ptr<TestServer> Listener(TestServer::Handler handler) {
  auto s = TestServer::Start({.tls = false});
  EXPECT_TRUE(s);
  (*s)->SetHandler(std::move(handler));
  return std::move(*s);
}
ScriptedResponse Ok(const web::testing::RecordedRequest&) { return {.status = 200, .body = "{}"}; }
ScriptedResponse Drop(const web::testing::RecordedRequest&) { return {.dropConnection = true}; }

domains::Device Dev(std::int64_t pid, std::string fullName, bool connected = true) {
  domains::Device d;
  d.ConnectedProductId = pid;
  d.Connected = connected ? 1 : 0;
  d.FullName = std::move(fullName);
  return d;
}

class DiscordReport : public ::testing::Test {
 protected:
  // A headset (input and output), a speaker (one output), and devices that take no part.
  void SetUp() override {
    auto& a = descriptions_->answers;
    const json supported = true;
    a[{1, "discord-certified-supported"}] = supported;
    a[{1, "discord-certified-properties"}] = {{"model", {{"name", "Headset X"}, {"url", "https://x.test/h"}}},
                                              {"devices", {{{"type", 1}, {"vid", 0x4B56}, {"pid", 1}, {"name", "Mic"}},
                                                           {{"type", 0}, {"vid", 0x4B56}, {"pid", 1}, {"name", "Phones"}},
                                                           {{"type", 5}, {"vid", 0x4B56}, {"pid", 1}, {"name", "Odd"}},
                                                           {{"type", 0}, {"vid", 0x4B56}, {"pid", 1}, {"name", "None"}}}}};
    a[{1, "discord-certified-get-attributes"}] = {{"echo_cancellation", true}, {"vendor", {{"name", "Kelvara Audio"}}}};
    a[{2, "discord-certified-supported"}] = supported;
    a[{2, "discord-certified-properties"}] = {{"model", {{"name", ""}, {"url", ""}}},
                                              {"devices", {{{"type", 1}, {"vid", 0x4B56}, {"pid", 2}, {"name", "Boom"}}}}};
    a[{2, "discord-certified-get-attributes"}] = json::object();
    a[{3, "discord-certified-supported"}] = false;
    a[{4, "discord-certified-supported"}] = supported;
    a[{4, "discord-certified-properties"}] = {{"devices", {{{"type", 0}, {"name", "Phones"}}}}};
    a[{4, "discord-certified-get-attributes"}] = json::array();  // a bad answer: the device is left out
    endpoints_->byName["Mic"] = {0, "{0.0.1.00000000}.{mic}"};
    endpoints_->byName["Phones"] = {0, "{0.0.0.00000000}.{phones}"};
    endpoints_->byName["Boom"] = {0, "{0.0.1.00000000}.{boom}"};
    endpoints_->byName["None"] = {kNoEndpoint, ""};
    devices_ = {Dev(1, "Kelvara Headset"), Dev(2, "Kelvara Speaker"), Dev(3, "Kelvara Mouse"),
                Dev(4, "Kelvara Broken"), Dev(5, "Kelvara Unplugged", false)};
  }

  std::unique_ptr<service> Make(std::vector<int> ports, std::string clientId = "1234",
                                base::Duration portTimeout = 2 * base::kSecond) {
    Services s;
    s.users = std::make_shared<Users>();
    s.userDevices = [this](std::int64_t userId) -> base::Result<std::vector<domains::Device>> {
      EXPECT_EQ(userId, 7);
      return devices_;
    };
    s.handler = descriptions_;
    s.driver = endpoints_;
    Options o;
    o.ports = std::move(ports);
    o.website = "https://kelvara.test";
    o.clientId = std::move(clientId);
    o.portTimeout = portTimeout;
    return std::make_unique<service>(std::move(s), std::move(o));
  }

  std::shared_ptr<Descriptions> descriptions_ = std::make_shared<Descriptions>();
  std::shared_ptr<Endpoints> endpoints_ = std::make_shared<Endpoints>();
  std::vector<domains::Device> devices_;
};

TEST_F(DiscordReport, EachFunctionIsAnEntryNamingItsSiblingsAndInputsCarryTheAttributes) {
  auto discord = Listener(Ok);
  auto report = Make({discord->Port()}, "id&x");
  report->SendCertifiedDeviceData();
  ASSERT_TRUE(discord->WaitForRequests(1));
  auto req = discord->Requests().at(0);
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.path, "/rpc");
  EXPECT_EQ(req.query, "v=1&client_id=id%26x");
  EXPECT_EQ(req.Header("Content-Type"), "application/json");

  auto body = json::parse(req.body);
  EXPECT_EQ(body["cmd"], "SET_CERTIFIED_DEVICES");
  EXPECT_EQ(body["nonce"].get<std::string>().size(), 36u);
  const json vendor = {{"name", "Kelvara"}, {"url", "https://kelvara.test"}};
  const json headset = {{"name", "Headset X"}, {"url", "https://x.test/h"}};
  const json want = json::array({
      // The input entry with the attributes merged in; "vendor" among them replaces its own.
      {{"type", "audioinput"}, {"id", "{0.0.1.00000000}.{mic}"}, {"vendor", {{"name", "Kelvara Audio"}}}, {"model", headset},
       {"related", {"{0.0.0.00000000}.{phones}"}}, {"echo_cancellation", true}},
      {{"type", "audiooutput"}, {"id", "{0.0.0.00000000}.{phones}"}, {"vendor", vendor}, {"model", headset},
       {"related", {"{0.0.1.00000000}.{mic}"}}},
      // One function: no siblings, an empty list; no model name: the device's full name.
      {{"type", "audioinput"}, {"id", "{0.0.1.00000000}.{boom}"}, {"vendor", vendor},
       {"model", {{"name", "Kelvara Speaker"}, {"url", ""}}}, {"related", json::array()}},
  });
  EXPECT_EQ(body["args"]["devices"], want);
  // Only the declared audio functions were asked for, and the device with a bad attribute
  // answer never got that far.
  EXPECT_EQ(endpoints_->Queries().size(), 4u);
  EXPECT_EQ(RememberedAfterAnswer(*report), discord->Port());
}

TEST_F(DiscordReport, ABurstWhileAReportIsBuiltGivesOneMoreReport) {
  descriptions_->holdFirst = true;
  auto discord = Listener(Ok);
  auto report = Make({discord->Port()});
  report->SendCertifiedDeviceData();
  descriptions_->WaitForCalls(1);
  for (int i = 0; i < 10; ++i) report->SendCertifiedDeviceData();
  std::this_thread::sleep_for(200ms);  // the ten requests wait at the queue
  descriptions_->Release();
  ASSERT_TRUE(discord->WaitForRequests(2));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(discord->Requests().size(), 2u);
}

TEST_F(DiscordReport, PortsAreWalkedUntilOneAnswersAndTheOneThatSaidYesIsTriedFirst) {
  // Nobody answers: every port once per report, nothing remembered.
  {
    auto a = Listener(Drop);
    auto b = Listener(Drop);
    const int closed = ClosedPort();
    auto report = Make({a->Port(), closed, b->Port()});
    for (size_t round = 1; round <= 2; ++round) {
      report->SendCertifiedDeviceData();
      ASSERT_TRUE(b->WaitForRequests(round));
      EXPECT_EQ(a->Requests().size(), round);
      EXPECT_EQ(report->RememberedPort(), 0);
    }
  }
  // The third port answers 200: the next report goes to it first.
  {
    auto a = Listener(Drop);
    auto c = Listener(Ok);
    auto report = Make({a->Port(), ClosedPort(), c->Port()});
    report->SendCertifiedDeviceData();
    ASSERT_TRUE(c->WaitForRequests(1));
    report->SendCertifiedDeviceData();
    ASSERT_TRUE(c->WaitForRequests(2));
    EXPECT_EQ(a->Requests().size(), 1u);
    EXPECT_EQ(RememberedAfterAnswer(*report), c->Port());
  }
  // Any answer ends the walk; one that is not 200 is not remembered.
  {
    auto refusing = Listener([](const web::testing::RecordedRequest&) { return ScriptedResponse{.status = 500}; });
    auto later = Listener(Ok);
    auto report = Make({refusing->Port(), later->Port()});
    report->SendCertifiedDeviceData();
    ASSERT_TRUE(refusing->WaitForRequests(1));
    report->SendCertifiedDeviceData();
    ASSERT_TRUE(refusing->WaitForRequests(2));
    EXPECT_TRUE(later->Requests().empty());
    EXPECT_EQ(report->RememberedPort(), 0);
  }
}

TEST_F(DiscordReport, APeerThatNeverAnswersCostsOnlyThePortTimeout) {
  std::mutex mu;
  std::condition_variable cv;
  bool released = false;
  auto silent = Listener([&](const web::testing::RecordedRequest&) {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return released; });
    return ScriptedResponse{.status = 200};
  });
  auto discord = Listener(Ok);
  auto report = Make({silent->Port(), discord->Port()}, "1234", 300 * base::kMillisecond);
  report->SendCertifiedDeviceData();
  EXPECT_TRUE(discord->WaitForRequests(1, 5 * base::kSecond));
  EXPECT_EQ(RememberedAfterAnswer(*report), discord->Port());
  {
    std::lock_guard lock(mu);
    released = true;
  }
  cv.notify_all();
}

TEST_F(DiscordReport, WithoutAClientIdOrAnEntryNothingIsPosted) {
  auto discord = Listener(Ok);
  {
    auto report = Make({discord->Port()}, "");
    report->SendCertifiedDeviceData();
    descriptions_->WaitForCalls(1);
  }
  devices_ = {Dev(3, "Kelvara Mouse")};
  {
    auto report = Make({discord->Port()});
    report->SendCertifiedDeviceData();
    descriptions_->WaitForCalls(11);  // the first report's ten calls, then this one's
  }
  EXPECT_TRUE(discord->Requests().empty());
}

TEST(EndpointQuery, IsOneChunkOf148BytesWithTheNameCutTo127Bytes) {
  for (size_t length : {0u, 5u, 127u, 200u}) {
    const std::string name(length, 'n');
    auto q = EndpointQuery(0x4B56, 0x1234, 1, name);
    ASSERT_EQ(q.size(), 148u) << length;
    const std::vector<std::uint8_t> head = {1, 0, 0, 0, 140, 0, 0, 0, 0x56, 0x4B, 0, 0, 0x34, 0x12, 0, 0, 1, 0, 0, 0};
    EXPECT_TRUE(std::equal(head.begin(), head.end(), q.begin())) << length;
    const size_t kept = std::min<size_t>(length, 127);
    EXPECT_EQ(std::string(q.begin() + 20, q.begin() + 20 + kept), name.substr(0, kept));
    EXPECT_TRUE(std::all_of(q.begin() + 20 + kept, q.end(), [](std::uint8_t b) { return b == 0; })) << length;
  }
}

}  // namespace discord_devices_test
}  // namespace core::utils::discord_devices
