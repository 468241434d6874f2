// Chat-mix on a loopback hub socket: the hub's relay (which records what the core broadcasts),
// the core's socket client, the audio-endpoint service, and a headset bound through the real
// device bridge over the simulated back end, whose "get-chatmix-values" answers each row of the
// result table in turn.
#include "core/chatmix/chatmix.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "core/device/driver/lighting.h"
#include "core/device/driver/real_driver.h"
#include "core/device/support/catalogue.h"
#include "core/device/support/loading.h"
#include "core/device/support/service.h"
#include "core/device/support/services.h"
#include "core/device/tests/bridge_testing.h"
#include "core/mm_device_info/mm_device_info.h"
#include "lib/base/log.h"
#include "lib/base/task.h"
#include "lib/web/server.h"
#include "parenth/parenth.h"
#include "shared/certificate/certificate.h"
#include "shared/event_distribution/event_distributor.h"
#include "shared/eventing/event_manager.h"

namespace core::chatmix {
namespace chatmix_test {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using core::device::testing::WaitUntil;

constexpr std::uint32_t kHeadset = 0x4B56A00C;
constexpr const char* kEndpoint = "{0.0.0.00000000}.{headset-render}";

// The core's socket client as chat-mix uses it.
class SocketEvents final : public EventManagerI {
 public:
  explicit SocketEvents(std::shared_ptr<::eventing::eventManager> m) : m_(std::move(m)) {}
  std::string Register(std::string event, ::eventing::HandlerFunc handler) override {
    return m_->Register(std::move(event), std::move(handler));
  }
  base::Status BroadcastEvent(std::string_view event, const base::JsonAny& data) override {
    return m_->BroadcastEvent(event, data);
  }

 private:
  std::shared_ptr<::eventing::eventManager> m_;
};

class Endpoints final : public MMDeviceInfoI {
 public:
  explicit Endpoints(std::shared_ptr<mm_device_info::mmDeviceInfoService> s) : s_(std::move(s)) {}
  base::Result<std::uint32_t> GetDrevonPhysicalDeviceFromMMDevice(const std::string& id) override {
    return s_->GetDrevonPhysicalDeviceFromMMDevice(id);
  }
  base::Result<std::vector<std::string>> GetMMDevicesFromDrevonPhysicalDevice(std::uint32_t pid) override {
    return s_->GetMMDevicesFromDrevonPhysicalDevice(pid);
  }

 private:
  std::shared_ptr<mm_device_info::mmDeviceInfoService> s_;
};

std::int64_t Calls() {
  auto r = parenth::ParseAndEvalAll("chatmix-calls");
  return r ? parenth::IntegerValue(r->get()) : -1;
}

TEST(CoreChatmix, EachResultOfTheDeviceFunctionOnTheHubSocket) {
  const fs::path dir = fs::temp_directory_path() / ("chatmix_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path devices = dir / "devices.json";
  std::ofstream(devices) << R"({"pollMs": 20, "devices": [{"id": "headset", "vendorId": "0x4B56", "productId": "0xA00C",
    "product": "Test Headset", "usages": [["0xFF00", 1]], "outputReportSize": 4}]})";
  ::setenv("KVE_HID_SIM_FILE", devices.c_str(), 1);
  auto logs = std::make_shared<base::RecordingLogWriter>();
  base::DefaultLogger().AddFilter("chatmix", base::LogLevel::kFinest, logs);
  auto logged = [&](const std::string& line) {
    return WaitUntil([&] {
      base::DefaultLogger().Flush();
      for (const auto& m : logs->Messages())
        if (m == line) return true;
      return false;
    });
  };

  // The hub's relay, recording the core's broadcasts through its in-process manager.
  auto tls = ::certificate::MakeServerTls(std::chrono::system_clock::now());
  ASSERT_TRUE(tls);
  ::event_distribution::EventDistributor relay;
  relay.Run();
  auto hubBus = std::make_shared<::eventing::LocalEventManager>();
  std::mutex mu;
  std::vector<nlohmann::json> broadcasts;
  hubBus->Register(std::string(kEventDeviceChatmix), [&](const nlohmann::json& d) {
    std::lock_guard lock(mu);
    broadcasts.push_back(d);
  });
  hubBus->Run();
  relay.SetLocalEventManager(hubBus);
  ::web::ServerOptions options;
  options.tls = tls->Config.Context.Native();
  auto server = ::web::HttpServer::Listen("127.0.0.1:0", relay.HandlerFunc(std::string(::event_distribution::ServiceGroup), nullptr),
                                          options);
  ASSERT_TRUE(server);
  base::Task serve = base::StartTask("hub relay", [&] { (void)(*server)->Serve(); });

  // The headset, bound through the real bridge.
  parenth::InitLisp();
  device::support::InitDevicePackage();
  ASSERT_TRUE(parenth::ParseAndEvalAll("(define chatmix-calls 0) (define chatmix-answer (lambda () '(30 70)))"));
  auto config = std::make_shared<device::support::testing::FakeConfig>();
  config->InstallDir = std::string(std::getenv("KV_TEST_DATA")) + "/tree";
  device::support::SetConfig(config);
  auto listeners = std::make_shared<device::testing::BindingListeners>();
  device::support::SetDriverBridge({listeners, device::driver::TheRealSequencer(), device::driver::TheRealGlimSyncer(),
                                    device::driver::TheRealDriver()});
  auto support = std::make_shared<device::support::DeviceSupportService>(nullptr, device::driver::TheRealDriver());
  device::support::SetService(support);
  ASSERT_TRUE(support->Open().has_value());
  ASSERT_TRUE(WaitUntil([&] { return listeners->Listener && listeners->Listener->bound.load() == 1; }));

  // Its render endpoint, as a refresh of the audio endpoints and its device file report them.
  auto mm = std::make_shared<mm_device_info::mmDeviceInfoService>(nullptr, nullptr, nullptr, nullptr);
  mm->UpdateMMDeviceList({{kEndpoint, kHeadset}});
  mm->RegisterDeviceFeatures(kHeadset, kHeadset, {"SOFTWARE_CHATMIX_FINITE"});

  // The core's side, as start-up builds it.
  auto client = ::eventing::BuildEventManager("wss://" + (*server)->Addr() + "/eventing", tls->CertText, "hub-token", true, [] {});
  ASSERT_TRUE(client);
  auto service = std::make_shared<chatmixService>(std::make_shared<SocketEvents>(*client), std::make_shared<Endpoints>(mm));
  service->Initialize();
  ASSERT_TRUE((*client)->ConnectAndRun());
  ASSERT_TRUE(WaitUntil([&] { return relay.ClientCount() == 1; }));
  auto fetch = [&](const nlohmann::json& data) {
    relay.BroadcastToGroup(::event_distribution::ServiceGroup, kEventDeviceFetchChatmix, base::JsonAny(data));
  };
  const std::string pid = std::to_string(kHeadset);

  // The two integers: broadcast with the endpoint ids.
  fetch({{"device", kEndpoint}});
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard lock(mu);
    return broadcasts.size() == 1;
  }));
  EXPECT_EQ(broadcasts[0], (nlohmann::json{{"devices", {kEndpoint}},
                                           {"changeType", "absolute"},
                                           {"absoluteGameAttenuation", 30},
                                           {"absoluteChatAttenuation", 70},
                                           {"relativeChange", 0}}));

  // Every other result logs its line and broadcasts nothing.
  const struct {
    const char* answer;
    std::string line;
  } rows[] = {
      {"(lambda () '(30))", "List returned from get-chatmix-values wrong length for on " + pid},
      {"(lambda () (no-such-function))", ""},  // an error: the line starts with the product id
      {"(lambda () '())", "get-chatmix-values not implemented for " + pid},
      {"(lambda () 5)", "Wrong values returned from get-chatmix-values on " + pid},
      {"(lambda () '(\"loud\" 70))", "Game value is not a number from " + pid},
      {"(lambda () '(30 1.5))", "Chat value is not a number from " + pid},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.answer);
    ASSERT_TRUE(parenth::ParseAndEvalAll(std::string("(set! chatmix-answer ") + row.answer + ")"));
    const auto before = Calls();
    fetch({{"device", kEndpoint}});
    if (!row.line.empty()) {
      EXPECT_TRUE(logged(row.line));
    } else {
      EXPECT_TRUE(WaitUntil([&] {
        base::DefaultLogger().Flush();
        for (const auto& m : logs->Messages())
          if (m.starts_with("Error getting chatmix from " + pid + ": ")) return true;
        return false;
      }));
    }
    EXPECT_EQ(Calls(), before + 1);
  }

  // An endpoint of no device: logged, nothing evaluated.
  const auto before = Calls();
  fetch({{"device", "{unknown}"}});
  EXPECT_TRUE(logged("Error getting drevon device from {unknown}: device not found"));
  fetch({{"device", 7}});
  EXPECT_TRUE(WaitUntil([&] {
    base::DefaultLogger().Flush();
    for (const auto& m : logs->Messages())
      if (m.starts_with("Error decoding fetch chatmix payload: ")) return true;
    return false;
  }));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(Calls(), before);
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(broadcasts.size(), 1u);
  }

  // A device without audio endpoints broadcasts nothing.
  service->BroadcastChatmix(0x4B56A0FF, 1, 2);
  EXPECT_TRUE(logged("Error getting MM devices from " + std::to_string(0x4B56A0FF) + ": device not found"));

  (*client)->Shutdown();
  relay.Shutdown();
  hubBus->Shutdown();
  (void)(*server)->Shutdown(5s);
  serve.Join();
  device::driver::RealDriver::Shutdown();
  device::support::SetDriverBridge({});
  base::DefaultLogger().RemoveFilter("chatmix");
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace chatmix_test
}  // namespace core::chatmix
