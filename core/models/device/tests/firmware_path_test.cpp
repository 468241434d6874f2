// A firmware update of the demo mouse in one process over the real device path: libKVEdevice on
// the demo's simulated devices (the mouse, its input interface and its bootloader twin), the
// demo's device files, the demo's firmware folder as scripts/demo-firmware lays it out, the demo
// installation's device records on SQLite, the real driver bridge, listener and connector. The
// update starts at the records' firmware updates and goes through the device-handler facade; the
// connector pushes its progress to the client.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>

#include "core/config/fake.h"
#include "core/db/db.h"
#include "core/device/driver/lighting.h"
#include "core/device/driver/real_driver.h"
#include "core/device/handler.h"
#include "core/device/listener/device_listener.h"
#include "core/device/support/catalogue.h"
#include "core/device/support/loading.h"
#include "core/device/support/service.h"
#include "core/device/support/services.h"
#include "core/frontend/outgoing/outgoing_model.h"
#include "core/models/device/device.h"
#include "core/models/device/firmware.h"
#include "core/models/device_connector/device_connector.h"
#include "core/utils/version/version.h"
#include "parenth/parenth.h"
#include "shared/dbconfig/db.h"

namespace firmware_path_test {

namespace fs = std::filesystem;
namespace dc = core::models::device_connector;
using namespace std::chrono_literals;

constexpr std::uint32_t kMouse = 0x4B56B002;
constexpr std::int64_t kMouseRecord = 2;  // the demo installation's record of the mouse
const fs::path kDemo = "../../../../demo";

std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

template <class Pred>
bool WaitUntil(Pred pred, std::chrono::seconds limit = 60s) {
  // Generous: the machine may be loaded; the condition, not the time, decides.
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return pred();
}

// The hub's signed-in user, and a link that deploys nothing.
class OneUser final : public dc::CurrentUserI, public dc::UserLinkI {
 public:
  base::Result<dc::User> GetCurrent() override {
    dc::User u;
    u.Id = 1;
    return u;
  }
  base::Status RefreshCurrentUserToken() override { return {}; }
  base::Status AddDeviceToUserWithDeployFlag(bool, const dc::User&, const dc::Device&) override { return {}; }
  void SetGlobalDeviceSettingsService(std::shared_ptr<dc::globalDeviceSettingsService>) override {}
};

// The records' bookkeeping behind the connector's firmware marks.
class Marks final : public dc::FirmwareStateI {
 public:
  explicit Marks(std::shared_ptr<core::models::device::FirmwareUpdates> u) : updates(std::move(u)) {}
  base::Status FirmwareUpgradeStarting(std::uint32_t pid) override { return updates->FirmwareUpgradeStarting(pid); }
  base::Status FirmwareUpgradeFinished(std::uint32_t pid) override { return updates->FirmwareUpgradeFinished(pid); }
  base::Status FirmwareUpgradeFailed(std::uint32_t pid) override { return updates->FirmwareUpgradeFailed(pid); }
  std::shared_ptr<core::models::device::FirmwareUpdates> updates;
};

// The desktop client's push socket: the firmware progress pushes, as "<status> <progress>".
class Client final : public core::frontend::outgoing::IWebsocketServer {
 public:
  void addClient(const std::shared_ptr<::web::WebSocketConn>&) override {}
  bool isClientConnected(const std::shared_ptr<::web::WebSocketConn>&) override { return true; }
  void pingClient(const std::shared_ptr<::web::WebSocketConn>&) override {}
  void removeClient(const std::shared_ptr<::web::WebSocketConn>&) override {}
  void sendMessage(std::string_view event, const base::JsonAny& data) override {
    if (event != "firmwareUpdateProgress") return;
    std::lock_guard g(mu);
    pushes.push_back(data.HasValue() && data.Encoded() ? *data.Encoded() : "?");
  }
  std::vector<std::string> Pushes() {
    std::lock_guard g(mu);
    return pushes;
  }
  std::mutex mu;
  std::vector<std::string> pushes;
};

// Runs the demo's firmware layout script on `coreDir`.
int LayOutFirmware(const fs::path& coreDir) {
  const std::string script = (fs::path(kDemo) / ".." / "scripts" / "demo-firmware").string();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execl(script.c_str(), script.c_str(), coreDir.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The demo installation around the real device path, its simulated devices as `devices.json`
// holds them after `adjust`, its records after `prepare` (SQL run on the core database before
// any device connects).
class DemoMouseFirmwarePath : public ::testing::Test {
 protected:
  void Start(const std::function<void(nlohmann::json&)>& adjust, const std::string& prepare) {
    dir = fs::temp_directory_path() / ("firmware-path-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "data" / "db");
    const fs::path install = dir / "install";
    fs::create_directories(install);
    fs::create_directory_symlink(fs::absolute(kDemo / "deviceSpecifications"), install / "deviceSpecifications");
    fs::create_directory_symlink(fs::absolute(kDemo / "lisp"), install / "lisp");
    ASSERT_EQ(LayOutFirmware(install), 0);
    image = Read(install / "firmware" / "1263972354" / "firmware-1.1.0.bin");
    ASSERT_EQ(image.size(), 1024u);

    // The demo's simulated devices, their trace beside them.
    nlohmann::json sim = nlohmann::json::parse(Read(kDemo / "sim" / "devices.json"));
    if (adjust) adjust(sim);
    std::ofstream(dir / "devices.json") << sim.dump();
    ::setenv("KVE_HID_SIM_FILE", (dir / "devices.json").c_str(), 1);
    ::setenv("KVE_HID_SIM_TRACE", (dir / "trace.log").c_str(), 1);

    // The core database with the demo installation's device records.
    std::ofstream(dir / "data" / "db" / "dbconf.yml") << "production:\n  open: file:core.db\n";
    auto config = std::make_shared<core::config::FakeConfig>();
    config->DataDir = (dir / "data").string();
    config->DBEnv = "production";
    config->InstallDir = install.string();
    ASSERT_TRUE(core::db::Init(*config));
    auto rows = core::db::Handle()->Exec(Read(kDemo / "db" / "devices.sql"));
    ASSERT_TRUE(rows) << rows.error().Text();
    if (!prepare.empty()) {
      auto prepared = core::db::Handle()->Exec(prepare);
      ASSERT_TRUE(prepared) << prepared.error().Text();
    }

    parenth::InitLisp();
    core::device::support::InitDevicePackage();
    core::device::support::SetConfig(config);
    auto versions = std::make_shared<core::utils::version::VersionUtils>(config);
    core::models::device::FirmwareChecks::Services checkServices;
    checkServices.versions = versions;
    auto checks = std::make_shared<core::models::device::FirmwareChecks>(std::move(checkServices));
    core::models::device::Services modelServices;
    modelServices.config = config;
    modelServices.firmware = checks;
    auto records = std::make_shared<core::models::device::DeviceModel>(std::move(modelServices));
    client = std::make_shared<Client>();
    core::models::device::FirmwareUpdates::Services updateServices;
    updateServices.records = records;
    updateServices.checks = checks;
    updateServices.versions = versions;
    updates = std::make_shared<core::models::device::FirmwareUpdates>(std::move(updateServices));

    auto user = std::make_shared<OneUser>();
    dc::Services services;
    services.deviceModel = records;
    services.currentUser = user;
    services.userLink = user;
    services.firmware = std::make_shared<Marks>(updates);
    services.outgoing = std::make_shared<core::frontend::outgoing::OutgoingModel>(client);
    auto connector = dc::NewService({}, std::move(services));
    ASSERT_TRUE(connector) << connector.error().Text();

    queue = std::make_shared<core::device::listener::CommandBindingChannelType>(core::device::listener::kCommandBindingQueueSize);
    listeners = std::make_shared<core::device::listener::ListenerFactory>(queue);
    core::device::support::SetDriverBridge({listeners, core::device::driver::TheRealSequencer(),
                                            core::device::driver::TheRealGlimSyncer(), core::device::driver::TheRealDriver()});
    core::device::support::ServiceFields fields;
    fields.deviceConnector = *connector;
    fields.driver = core::device::driver::TheRealDriver();
    service = std::make_shared<core::device::support::DeviceSupportService>(std::move(fields));
    core::device::support::SetService(service);
    ASSERT_TRUE(service->Open().has_value());
  }

  void TearDown() override {
    core::device::driver::RealDriver::Shutdown();
    if (listeners) {
      for (auto& l : listeners->Listeners()) l->Shutdown();
    }
    if (queue) (void)queue->Close();
    core::device::support::SetDriverBridge({});
    core::db::ResetForTesting();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  std::string Column(const std::string& name) {
    std::string v;
    (void)core::db::QueryRow("select cast(" + name + " as text) from physical_devices where product_id = ?",
                             core::db::Params(kMouse), {&v});
    return v;
  }
  std::int64_t ConnectedPid() {
    std::int64_t v = -1;
    (void)core::db::QueryRow("select connected_product_id from devices where id = ?", core::db::Params(kMouseRecord), {&v});
    return v;
  }
  // Waits for the update's last push.
  bool Ended() {
    const bool ended = WaitUntil([&] {
      auto p = client->Pushes();
      return !p.empty() && (p.back().find("finished") != std::string::npos || p.back().find("error") != std::string::npos);
    });
    core::device::JoinFirmwareTasks();
    return ended;
  }
  // The image the bootloader twin took, as hex, and the block addresses it was given.
  std::pair<std::string, std::vector<std::string>> Flashed() {
    std::string written;
    std::vector<std::string> addresses;
    std::istringstream lines(Read(dir / "trace.log"));
    for (std::string line; std::getline(lines, line);) {
      std::vector<std::string> f;
      std::istringstream fields(line);
      for (std::string x; std::getline(fields, x, '\t');) f.push_back(x);
      if (f.size() < 5 || f[1] != "mouse-bootloader") continue;
      if (f[3] == "feature" && f[4].starts_with("002500")) written += f[4].substr(6, 512);
      if (f[3] == "output" && f[4].starts_with("0024")) addresses.push_back(f[4].substr(4, 6));
    }
    return {written, addresses};
  }
  std::string ImageHex() const {
    std::string expected;
    for (unsigned char c : image) {
      static const char* digits = "0123456789abcdef";
      expected += digits[c >> 4];
      expected += digits[c & 15];
    }
    return expected;
  }

  fs::path dir;
  std::string image;
  std::shared_ptr<Client> client;
  std::shared_ptr<core::models::device::FirmwareUpdates> updates;
  std::shared_ptr<core::device::listener::CommandBindingChannelType> queue;
  std::shared_ptr<core::device::listener::ListenerFactory> listeners;
  std::shared_ptr<core::device::support::DeviceSupportService> service;
};

TEST_F(DemoMouseFirmwarePath, AFacadeUpdateFlashesTheImageThroughTheBootloaderTwinWithProgressPushed) {
  Start(nullptr, "");
  // The mouse connects running 1.0.0, which its device file drives; the folder's 1.1.0 is newer.
  ASSERT_TRUE(WaitUntil([&] { return ConnectedPid() == kMouse; })) << ConnectedPid();
  ASSERT_TRUE(WaitUntil([&] { return Column("firmware_version") == "1.0.0"; })) << Column("firmware_version");
  EXPECT_EQ(Column("fw_incompatible"), "0");
  EXPECT_EQ(Column("fw_update_required"), "1");

  auto started = updates->UpdateFirmware(kMouseRecord);
  ASSERT_TRUE(started) << started.error().Text();
  ASSERT_TRUE(Ended()) << ::testing::PrintToString(client->Pushes());
  EXPECT_EQ(client->Pushes(), (std::vector<std::string>{
                                  R"({"progress":0,"status":"started"})", R"({"progress":25,"status":"progress"})",
                                  R"({"progress":50,"status":"progress"})", R"({"progress":75,"status":"progress"})",
                                  R"({"progress":100,"status":"progress"})", R"({"progress":0,"status":"finished"})"}));

  // The twin took exactly the image, in blocks of 256 bytes from its start address 0x0800.
  auto [written, addresses] = Flashed();
  EXPECT_EQ(written, ImageHex());
  EXPECT_EQ(addresses, (std::vector<std::string>{"000008", "000009", "00000a", "00000b"}));

  // Back from its bootloader, the mouse connects again; the update is no longer in progress.
  EXPECT_TRUE(WaitUntil([&] { return ConnectedPid() == kMouse && service->DeviceIsConnected(kMouse); }))
      << "record: " << ConnectedPid() << ", bound: " << service->DeviceIsConnected(kMouse);
  EXPECT_TRUE(WaitUntil([&] { return Column("fw_update_in_progress") == "0"; }));
}

// A core that ended during an update left the mouse in its bootloader and its update marked as
// running: the next core connects the bootloader twin as the mouse's, and the same update call
// brings it back.
TEST_F(DemoMouseFirmwarePath, AnUpdateLeftInTheBootloaderByAnEndedCoreIsStartedAgain) {
  Start(
      [](nlohmann::json& sim) {
        for (auto& d : sim["devices"]) {
          const std::string id = d["id"];
          if (id == "mouse" || id == "mouse-input") d["connected"] = false;
          if (id == "mouse-bootloader") d["connected"] = true;
        }
      },
      "update physical_devices set fw_update_in_progress = 1, fw_update_required = 1, cached_main_device_pid = " +
          std::to_string(kMouse) + " where product_id = " + std::to_string(kMouse));
  ASSERT_TRUE(WaitUntil([&] { return ConnectedPid() == kMouse && Column("bootloader_mode") == "1"; }))
      << "record: " << ConnectedPid() << ", bootloader mode: " << Column("bootloader_mode");
  EXPECT_EQ(Column("fw_update_in_progress"), "0");
  EXPECT_EQ(Column("fw_update_required"), "1");

  auto started = updates->UpdateFirmware(kMouseRecord);
  ASSERT_TRUE(started) << started.error().Text();
  ASSERT_TRUE(Ended()) << ::testing::PrintToString(client->Pushes());
  EXPECT_EQ(client->Pushes().back(), R"({"progress":0,"status":"finished"})");
  EXPECT_EQ(Flashed().first, ImageHex());
  EXPECT_TRUE(WaitUntil([&] { return service->DeviceIsConnected(kMouse) && Column("bootloader_mode") == "0"; }))
      << "bound: " << service->DeviceIsConnected(kMouse) << ", bootloader mode: " << Column("bootloader_mode");
  EXPECT_EQ(Column("fw_update_in_progress"), "0");
}

}  // namespace firmware_path_test
