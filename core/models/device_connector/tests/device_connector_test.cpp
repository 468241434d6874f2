// The device connector on a real core database: the device records' model over SQLite, and
// recording collaborators that write every call into one sequence.
#include "core/models/device_connector/device_connector.h"

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <atomic>
#include <chrono>
#include <thread>

#include "lib/base/channel.h"

#include "core/cloud/error_reports/error_reports.h"
#include "core/db/devices.h"
#include "core/db/tests/store_fixture.h"
#include "core/device/support/tests/fakes.h"
#include "core/frontend/outgoing/outgoing_model.h"
#include "core/models/device/device.h"
#include "core/models/device/tests/fake_handler.h"
#include "core/utils/core_module_ipc/device_connection_handler.h"
#include "lib/base/format.h"
#include "lib/base/log.h"
#include "core/device/support/catalogue.h"
#include "parenth/parenth.h"

namespace core::models::device_connector {
namespace device_connector_test {

// Connect, Disconnect and PreConnect take the record's product id first and the interface's
// second, so the tests pass kMain together with kRx, kCable or kBoot. SetUp stores the same
// numbers in the tables, so changing one here moves both sides of the comparison.
constexpr std::uint32_t kMain = 0x4B560100;   // the headset's record
constexpr std::uint32_t kRx = 0x4B560101;     // its receiver, priority 1
constexpr std::uint32_t kCable = 0x4B560102;  // its cable, priority 3
constexpr std::uint32_t kBoot = 0x4B56F101;   // the receiver's bootloader
constexpr std::uint32_t kApp = 0x4B562001;    // an application device that requires the headset
// Has a record of its own, like kApp. Placed after kNoApp in a list, it shows whether linking goes
// on past an application that has no record.
constexpr std::uint32_t kApp3 = 0x4B562003;
constexpr std::uint32_t kNoApp = 0x4B562002;  // an application without a record

// Printed without a prefix, so kRx reads 4b560101 in a line. Product ids go through this helper in
// the recorded and in the expected text, except where a device is reported, which uses decimal.
std::string Hex(std::uint32_t v) { return base::Sprintf("%x", v); }

// Every collaborator at once; each call appends one line.
class Recorder : public utils::core_module_ipc::DeviceConnectionHandler,
                 public globalDeviceSettingsService,
                 public batteryTrackingService,
                 public loadoutGenericDeviceSettingsService,
                 public devicePreConnectionService,
                 public CurrentUserI,
                 public UserLinkI,
                 public GlimSyncI,
                 public GameEventsI,
                 public AnalyticsI,
                 public DeviceJobExecutorI,
                 public FirmwareStateI,
                 public DeviceSupportI,
                 public cloud::error_reports::IErrorReports,
                 public frontend::outgoing::IWebsocketServer {
 public:
  // The lock matters in the serialisation test, where a connection and a disconnection append from
  // two threads.
  void Add(std::string line) {
    std::lock_guard g(mu);
    lines.push_back(std::move(line));
  }
  // Hands over the lines and empties the list under one lock, so a check sees just the calls made
  // since the previous Take and no line can fall between reading and clearing.
  std::vector<std::string> Take() {
    std::lock_guard g(mu);
    return std::exchange(lines, {});
  }

  // This overload is the hub's notice; the one taking a bare product id is the poll job's. The
  // line is added before hubResult is returned, so a failing hub still shows that it was called.
  // An application record is announced with interface 0, which gives "hub connected 2 0".
  base::Status DeviceConnected(const DeviceConnectionData& d) override {
    Add("hub connected " + std::to_string(d.DeviceId) + " " + Hex(d.ConnectedProductId) + (d.IsDeviceInBootloaderMode ? " boot" : ""));
    return hubResult;
  }
  // The " full" suffix tells the loss of the last interface from a loss that leaves another one to
  // reconnect through.
  base::Status DeviceDisconnected(const DeviceDisconnectionData& d) override {
    Add("hub disconnected " + std::to_string(d.DeviceId) + " " + Hex(d.DisconnectedProductId) + (d.FullyDisconnected ? " full" : ""));
    return {};
  }
  base::Status OnDeviceConnect(const Device&) override { return {}; }
  base::Status UpdateSettings(const Device&, const nlohmann::json&) override { return {}; }
  base::Status UpdateSettingsDBFromDeviceEvent(const Device&, const nlohmann::json&) override { return {}; }
  void ClearBatteryPercentage(std::int64_t id, std::int64_t pid) override { Add("battery clear " + std::to_string(id) + " " + Hex(pid)); }
  void SetBatteryPercentage(std::int64_t, std::int64_t, std::int64_t, bool) override {}
  void HandleDeviceConnectionStatusUpdate(const DeviceConnectionData& d) override { Add("status " + std::to_string(d.DeviceId)); }
  void HandleDeviceDisconnectionStatusUpdate(const DeviceDisconnectionData& d) override { Add("status gone " + std::to_string(d.DeviceId)); }
  void HandleDeviceEventStatusUpdate(const std::string&, const nlohmann::json&) override {}
  base::Status PreConnectDevice(const Device& d) override {
    Add("preconnect " + std::to_string(d.Id));
    return {};
  }
  // The line is written before the outcome is decided, so a failed lookup still leaves "user" in
  // the sequence. With userResult left at its default the answer is user 5, the number seen in the
  // link lines.
  base::Result<User> GetCurrent() override {
    Add("user");
    if (!userResult) return std::unexpected(userResult.error());
    User user;
    user.Id = 5;
    return user;
  }
  base::Status RefreshCurrentUserToken() override { return {}; }
  base::Status AddDeviceToUserWithDeployFlag(bool deploy, const User& user, const Device& d) override {
    Add("link " + std::to_string(d.Id) + " user " + std::to_string(user.Id) + (deploy ? " deploy" : ""));
    return {};
  }
  // Writes no line, since the call comes while the service is being built; the first test reads
  // the flag instead.
  void SetGlobalDeviceSettingsService(std::shared_ptr<globalDeviceSettingsService> s) override { globalSet = s != nullptr; }
  base::Status AddDeviceIfTypeEnabled(const Device& d) override {
    Add("glimsync " + std::to_string(d.Id));
    return {};
  }
  base::Status DeployCurrentSettings() override { return {}; }
  void InitializeDeviceForActiveGames(std::uint32_t pid) override { Add("games " + Hex(pid)); }
  void DisconnectDevice(std::uint32_t pid) override { Add("games gone " + Hex(pid)); }
  // The const subscript requires that device_id is present in the properties. dump() writes a
  // number as bare digits, which gives "Device Connected 1".
  void Track(const std::string& event, const nlohmann::json& p) override { Add(event + " " + p["device_id"].dump()); }
  void DeviceConnected(std::uint32_t pid) override { Add("job " + Hex(pid)); }
  void DeviceDisconnected(std::uint32_t pid) override { Add("job gone " + Hex(pid)); }
  base::Status FirmwareUpgradeStarting(std::uint32_t pid) override { return Mark("fw starting", pid); }
  base::Status FirmwareUpgradeFinished(std::uint32_t pid) override { return Mark("fw finished", pid); }
  base::Status FirmwareUpgradeFailed(std::uint32_t pid) override { return Mark("fw failed", pid); }
  // Shared by the three firmware state calls, so they differ in their lines by the leading words
  // alone.
  base::Status Mark(const std::string& what, std::uint32_t pid) {
    Add(what + " " + Hex(pid));
    return {};
  }
  base::Status Open() override {
    Add("open");
    return openResult;
  }
  // Gives the list out once and leaves it empty, so a test that calls Initialize again has to
  // refill newApps first.
  std::vector<std::uint32_t> GetNewInstalledApps() override {
    std::lock_guard g(mu);
    return std::exchange(newApps, {});
  }
  // Applications hang on the receiver alone. Connecting through the cable or the bootloader
  // therefore yields no application lines, whatever appsOfRx holds.
  std::vector<std::uint32_t> GetAppsWithDevicePID(std::uint32_t pid) override {
    std::lock_guard g(mu);
    return pid == kRx ? appsOfRx : std::vector<std::uint32_t>{};
  }
  bool AppAvailable(std::uint32_t) override { return false; }
  void RunPostInit(std::uint32_t pid) override { Add("postinit " + Hex(pid)); }
  // Answers from a set the test fills by hand, independent of what was connected before. This is
  // how a test decides whether a disconnection finds another interface to go on with.
  bool DeviceIsConnected(std::uint32_t pid) override {
    std::lock_guard g(mu);
    return plugged.contains(pid);
  }
  std::string CaptureError(const base::Error& e, const std::map<std::string, std::string>&) override {
    Add("report " + e.Text());
    return "id";
  }
  // The device text comes first in the line, so a report tied to a device can be told from a plain
  // one. The connector passes the interface's product id in decimal here.
  std::string CaptureErrorForDevice(const base::Error& e, const std::string& device) override {
    Add("report " + device + " " + e.Text());
    return "id";
  }
  std::string CapturePanic(const std::string& message, const base::Error&, const cloud::error_reports::Tags&) override {
    Add("panic " + message);
    return "id";
  }
  bool ReportingEnabled() override { return true; }
  void addClient(const std::shared_ptr<::web::WebSocketConn>&) override {}
  bool isClientConnected(const std::shared_ptr<::web::WebSocketConn>&) override { return true; }
  void pingClient(const std::shared_ptr<::web::WebSocketConn>&) override {}
  void removeClient(const std::shared_ptr<::web::WebSocketConn>&) override {}
  // A "?" stands for data that is absent or cannot be encoded. HasValue is asked first, so an
  // empty value is not encoded at all.
  void sendMessage(std::string_view event, const base::JsonAny& data) override {
    Add("push " + std::string(event) + " " + (data.HasValue() && data.Encoded() ? *data.Encoded() : "?"));
  }

  // Guards the recorded lines and the lists the fake answers read. The tests fill those lists
  // directly, before they start threads of their own.
  std::mutex mu;
  std::vector<std::string> lines;
  std::vector<std::uint32_t> appsOfRx;
  std::set<std::uint32_t> plugged;
  std::vector<std::uint32_t> newApps;
  // The three results start out as success; a test assigns a failure to make one collaborator
  // refuse while the others go on working.
  base::Status hubResult;
  base::Status openResult;
  base::Status userResult;
  bool globalSet = false;
};

// Adds a settable device list to the recording driver. Tests edit the field between two refreshes
// to switch from an error code to a filled list.
class AudioDriver : public core::device::support::testing::RecordingDriver {
 public:
  core::device::driver::CachedMultimediaDevices GetCachedMultimediaDevices() override { return cached; }
  core::device::driver::CachedMultimediaDevices cached;
};

// The fixture puts the real device model on the test database and answers the connector's other
// services with a single Recorder, so the order of calls across different services can be checked
// in one list. The handler and driver stay reachable as members because some tests hook into them
// or change their answers.
class Connector : public db::testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    // The ids given here are the ones in the expected lines: 1 is the headset, 2 is kApp and 3 is
    // kApp3. No row is made for kNoApp, and the tests about a missing record depend on that.
    Exec("INSERT INTO devices(id, product_id, name, full_name, type) VALUES (1, ?, 'kelvara_demo_headset', 'Zeta', 3), "
         "(2, ?, 'kelvara_app', 'App', 6), (3, ?, 'kelvara_app3', 'App 3', 6)",
         db::Params(kMain, kApp, kApp3));
    // The bootloader column ties kBoot to the receiver's row. That is why a connection through
    // kBoot is announced to the hub as kRx with the boot mark. The cable's row holds 0.
    Exec("INSERT INTO physical_devices(product_id, name, priority, bootloader_product_id) VALUES (?, 'rx', 1, ?), (?, 'cable', 3, 0)",
         db::Params(kRx, kBoot, kCable));
    // Both interfaces are linked to the one headset, which lets the tests move record 1 from one
    // to the other.
    Exec("INSERT INTO devices_to_physical_devices VALUES (?, ?), (?, ?)", db::Params(kMain, kRx, kMain, kCable));
    // A record left connected by an earlier run: NewService resets it.
    Exec("UPDATE devices SET connected_product_id = ? WHERE id = 1", db::Params(kCable));

    // A static local runs its initialiser once per process, so Lisp and the device package are set
    // up for the first test and reused by the later ones.
    static bool lisp = [] {
      parenth::InitLisp();
      core::device::support::InitDevicePackage();
      return true;
    }();
    (void)lisp;
    // The model gets a device support service of its own, while the connector below gets the
    // Recorder in that role. Lines such as "open" and "postinit" therefore come from the
    // connector's calls and not from the model's.
    models::device::Services modelServices;
    modelServices.handler = handler_;
    modelServices.deviceSupport = std::make_shared<core::device::support::DeviceSupportService>(core::device::support::ServiceFields{});
    modelServices.config = config_ptr_;
    Services s;
    s.deviceModel = std::make_shared<models::device::DeviceModel>(modelServices);
    s.currentUser = rec_;
    s.userLink = rec_;
    s.deviceSupport = rec_;
    s.driver = driver_;
    s.glimSync = rec_;
    s.gameEvents = rec_;
    s.analytics = rec_;
    s.jobs = rec_;
    s.firmware = rec_;
    s.errorReports = rec_;
    s.outgoing = std::make_shared<frontend::outgoing::OutgoingModel>(rec_);
    Collaborators c;
    c.deviceConnectionHandler = rec_;
    c.globalDeviceSettings = rec_;
    c.batteryTracking = rec_;
    c.loadoutGenericDeviceSettings = rec_;
    c.devicePreConnector = rec_;
    auto built = NewService(c, s);
    // A fatal failure in SetUp keeps the test body from running, so the result is not dereferenced
    // when building failed.
    ASSERT_TRUE(built) << built.error().Text();
    connector_ = *built;
    // Both callbacks write into the same sequence as the services, which fixes their place: after
    // the post-init or job step and before the status and, on connecting, the hub notice.
    connector_->RegisterDeviceConnectCb([this](Device d) { rec_->Add("callback " + std::to_string(d.Id)); });
    connector_->RegisterDeviceDisconnectCb([this](Device d) { rec_->Add("callback gone " + std::to_string(d.Id)); });
  }
  // Reads record 1 straight from the table instead of through the model, so it shows what was
  // really written. The column name is joined into the statement because a placeholder can stand
  // for a value but not for a column.
  std::int64_t Connected(const char* column = "connected_product_id") { return Count(std::string("select ") + column + " from devices where id = 1"); }

  std::shared_ptr<Recorder> rec_ = std::make_shared<Recorder>();
  std::shared_ptr<models::device::testing::FakeHandler> handler_ = std::make_shared<models::device::testing::FakeHandler>();
  std::shared_ptr<AudioDriver> driver_ = std::make_shared<AudioDriver>();
  std::shared_ptr<config::FakeConfig> config_ptr_ = std::make_shared<config::FakeConfig>();
  std::shared_ptr<deviceConnectorService> connector_;
};

using Lines = std::vector<std::string>;

TEST_F(Connector, AConnectionRunsItsStepsInOrder) {
  EXPECT_EQ(Connected(), 0) << "NewService resets every record";
  EXPECT_TRUE(rec_->globalSet);
  // Gives the receiver one application, whose link and notice must appear between the headset's
  // job and its post-init.
  rec_->appsOfRx = {kApp};
  ASSERT_TRUE(connector_->Connect(kMain, kRx));
  EXPECT_EQ(rec_->Take(), (Lines{"user", "link 1 user 5", "glimsync 1", "games " + Hex(kRx), "Device Connected 1", "job " + Hex(kRx),
                                 "link 2 user 5", "hub connected 2 0", "Device Connected 2", "postinit " + Hex(kRx), "callback 1",
                                 "status 1", "hub connected 1 " + Hex(kRx)}));
  EXPECT_EQ(Connected(), kRx);

  // The second interface of a connected device runs the whole flow again for the same record.
  rec_->appsOfRx = {};
  // The receiver is not disconnected first. Record 1 is used again, and the application lines are
  // gone because the cable has none.
  ASSERT_TRUE(connector_->Connect(kMain, kCable));
  EXPECT_EQ(rec_->Take(), (Lines{"user", "link 1 user 5", "glimsync 1", "games " + Hex(kCable), "Device Connected 1",
                                 "job " + Hex(kCable), "postinit " + Hex(kCable), "callback 1", "status 1",
                                 "hub connected 1 " + Hex(kCable)}));
}

TEST_F(Connector, InitializeOpensDeviceSupportAndLinksNewApplicationDevices) {
  // Installed since the last look: an application with a record, one without (skipped).
  rec_->newApps = {kApp, kNoApp};
  ASSERT_TRUE(connector_->Initialize());
  // Device support is opened before the user is looked up. The application without a record leaves
  // neither a line nor an error.
  EXPECT_EQ(rec_->Take(), (Lines{"open", "user", "link 2 user 5", "hub connected 2 0"}));

  // Without a current user nothing is linked, and still no error.
  rec_->newApps = {kApp};
  rec_->userResult = base::Fail("nobody signed in");
  ASSERT_TRUE(connector_->Initialize());
  EXPECT_EQ(rec_->Take(), (Lines{"open", "user"}));

  // Device support that cannot be opened is raised, for start-up's panic protection.
  rec_->openResult = base::Fail("error declaring device: 'broken.device'");
  // Here the failure leaves as an exception, unlike the returned statuses of the other calls, so a
  // caller that checks just the result would miss it.
  EXPECT_THROW((void)connector_->Initialize(), base::Error);
}

TEST_F(Connector, ABootloaderConnectsWithoutAPollJobUnlessItsUpdateIsUnderWay) {
  // The bootloader's own id goes to the games and the post-init, while the hub is told the
  // receiver's id. The line that is absent, compared with a normal connection, is "job".
  ASSERT_TRUE(connector_->Connect(kMain, kBoot));
  EXPECT_EQ(rec_->Take(), (Lines{"user", "link 1 user 5", "glimsync 1", "games " + Hex(kBoot), "Device Connected 1", "postinit " + Hex(kBoot), "callback 1",
                                 "status 1", "hub connected 1 " + Hex(kRx) + " boot"}));
  // During an update the bootloader belongs to the update: nothing happens, and no error.
  Exec("UPDATE physical_devices SET fw_update_in_progress = 1 WHERE product_id = ?", db::Params(kRx));
  // The flag sits on the receiver's row although kBoot is what connects, so this also checks that
  // the bootloader is traced back to its interface. Even the user lookup must not happen.
  ASSERT_TRUE(connector_->Connect(kMain, kBoot));
  EXPECT_EQ(rec_->Take(), Lines{});
}

TEST_F(Connector, AMissingSecondApplicationEndsTheConnectionWithItsError) {
  // The order is the point of the list: one application that works, one that is missing, and one
  // that would work if the loop went on.
  rec_->appsOfRx = {kApp, kNoApp, kApp3};
  auto st = connector_->Connect(kMain, kRx);
  ASSERT_FALSE(st);
  auto lines = rec_->Take();
  // Four lines cover the part that matters: three for the first application and the final report.
  // The steps before them are the ones the first test already checks in full.
  const Lines tail(lines.end() - 4, lines.end());
  EXPECT_EQ(tail, (Lines{"link 2 user 5", "hub connected 2 0", "Device Connected 2", "report " + std::to_string(kRx) + " " + st.error().Text()}))
      << "the first application is linked and announced, the third is not; no post-init, callbacks or notice";
}

TEST_F(Connector, UnpluggingTheCableReconnectsThroughTheReceiver) {
  ASSERT_TRUE(connector_->Connect(kMain, kRx));
  ASSERT_TRUE(connector_->Connect(kMain, kCable));
  // Connecting the cable moved the receiver to the secondary column instead of dropping it. The
  // reconnection below starts from this state.
  ASSERT_EQ(Connected("secondary_connected_product_id"), kRx);
  rec_->Take();
  // The receiver is still plugged in according to device support, which is the condition for
  // reconnecting through it.
  rec_->plugged = {kRx};
  ASSERT_TRUE(connector_->Disconnect(kMain, kCable));
  // The disconnection finishes with its callback and status before the new connection starts. The
  // hub line has no " full" because another interface remains.
  EXPECT_EQ(rec_->Take(), (Lines{"battery clear 1 " + Hex(kMain), "games gone " + Hex(kCable), "hub disconnected 1 " + Hex(kCable),
                                 "Device Disconnected 1", "job gone " + Hex(kCable), "callback gone 1", "status gone 1",
                                 // the full connection flow for the receiver
                                 "user", "link 1 user 5", "glimsync 1", "games " + Hex(kRx), "Device Connected 1", "job " + Hex(kRx),
                                 "postinit " + Hex(kRx), "callback 1", "status 1", "hub connected 1 " + Hex(kRx)}));
  EXPECT_EQ(Connected(), kRx);

  // The last interface: fully disconnected, nothing to reconnect.
  rec_->plugged = {};
  ASSERT_TRUE(connector_->Disconnect(kMain, kRx));
  // Index 2 is the hub's line, after the battery and games lines. Compared with the cable's
  // removal above, the " full" suffix is what changes.
  EXPECT_EQ(rec_->Take()[2], "hub disconnected 1 " + Hex(kRx) + " full");
  EXPECT_EQ(Connected(), 0);
  // An interface no record had connected: a notice for record 0, no analytics, callbacks still.
  ASSERT_TRUE(connector_->Disconnect(kMain, kRx));
  // The battery line still carries the headset's product id, because that comes from the argument
  // and not from a record. "Device Disconnected" is the step left out.
  EXPECT_EQ(rec_->Take(), (Lines{"battery clear 0 " + Hex(kMain), "games gone " + Hex(kRx), "hub disconnected 0 " + Hex(kRx) + " full",
                                 "job gone " + Hex(kRx), "callback gone 0", "status gone 0"}));
}

TEST_F(Connector, ADisconnectDuringAConnectOfTheSameDeviceWaitsForItsRecordWrite) {
  ASSERT_TRUE(connector_->Connect(kMain, kRx));
  // When the receiver's disconnection finally runs, it finds the cable present and connects
  // through it again.
  rec_->plugged = {kCable};
  // The cable's connection pauses inside the records' read-modify-write.
  // (once: the disconnection reconnects the cable afterwards)
  base::Channel<int> paused(1), resume(1);
  // The hook would otherwise pause a second time during that later reconnection, with nobody left
  // to send on resume, and the test would hang.
  std::atomic<bool> armed{true};
  handler_->OnFirmwareRead = [&](std::uint32_t pid) {
    // The product id is tested first, so a firmware read for another interface returns early and
    // does not use up the single pause.
    if (pid != kCable || !armed.exchange(false)) return;
    (void)paused.Send(1);
    (void)resume.Receive();
  };
  std::thread plug([&] { EXPECT_TRUE(connector_->Connect(kMain, kCable)); });
  // Waits until the connection is inside its read-modify-write. Starting the disconnection earlier
  // could let it finish first and prove nothing.
  ASSERT_TRUE(paused.Receive().has_value());
  std::atomic<bool> unplugged{false};
  std::thread unplug([&] {
    EXPECT_TRUE(connector_->Disconnect(kMain, kRx));
    unplugged = true;
  });
  // Serialised, the receiver's disconnection cannot finish while the connection holds the record;
  // given a moment it would, and the connection would then write the receiver back.
  for (int i = 0; i < 20 && !unplugged; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The loop above allows up to 20 waits of 10 ms, about 200 ms, for a wrongly unserialised
  // disconnection to finish and be caught here.
  EXPECT_FALSE(unplugged.load());
  // Has to come before the joins, because the connecting thread is waiting for this value and the
  // other thread waits for the record it holds.
  ASSERT_TRUE(resume.Send(1));
  plug.join();
  unplug.join();
  // The hook refers to local variables of this test, so it is removed before they go out of scope.
  handler_->OnFirmwareRead = nullptr;
  // A lost update would show here: had the paused connection written back its older view, the
  // receiver would still stand in the secondary column.
  EXPECT_EQ(Connected(), kCable);
  EXPECT_EQ(Connected("secondary_connected_product_id"), 0) << "the receiver is gone";
}

TEST_F(Connector, FirmwareProgressMarksPushesAndReports) {
  auto logs = std::make_shared<base::RecordingLogWriter>();
  base::DefaultLogger().AddFilter("connector-test", base::LogLevel::kError, logs);
  // One row per status code: the arguments, the calls expected in order, and the last error
  // logged, with empty text meaning none. Value 4660 appears as 0x1234 in the log and the report
  // but in decimal in the push. Status 7 is handled as a failure with an empty status text and is
  // logged without being reported.
  struct Case {
    std::uint32_t status, value;
    Lines lines;
    std::string logged;
  };
  const std::string pid = Hex(kRx);
  const Case cases[] = {
      {0, 0, {"fw starting " + pid, R"(push firmwareUpdateProgress {"progress":0,"status":"started"})"}, ""},
      {1, 40, {R"(push firmwareUpdateProgress {"progress":40,"status":"progress"})"}, ""},
      {2, 0, {"fw finished " + pid, R"(push firmwareUpdateProgress {"progress":0,"status":"finished"})"}, ""},
      {3, 4660,
       {"fw failed " + pid, "report |ERROR| Firmware update: FAILED (0x1234)\r\n",
        R"(push firmwareUpdateProgress {"progress":4660,"status":"error"})"},
       "|ERROR| Firmware update: FAILED (0x1234)\r\n"},
      {7, 9, {"fw failed " + pid, R"(push firmwareUpdateProgress {"progress":9,"status":""})"}, "|ERROR| Firmware update: UNKNOWN EVENT (0x7)\r\n"},
  };
  for (const auto& c : cases) {
    // The call succeeds for the failing codes too; a failed update is told through the mark, the
    // push and the log, not through the return value.
    ASSERT_TRUE(connector_->FirmwareUpdateProgress(kRx, c.status, c.value));
    EXPECT_EQ(rec_->Take(), c.lines) << c.status;
    // Flushing first makes sure that messages still on their way have reached the writer before it
    // is read.
    base::DefaultLogger().Flush();
    auto messages = logs->Messages();
    EXPECT_EQ(messages.empty() ? "" : messages.back(), c.logged) << c.status;
    // A fresh writer for each row keeps an error from one row out of the next, since the check
    // looks at the last message collected.
    base::DefaultLogger().RemoveFilter("connector-test");
    logs = std::make_shared<base::RecordingLogWriter>();
    base::DefaultLogger().AddFilter("connector-test", base::LogLevel::kError, logs);
  }
  base::DefaultLogger().RemoveFilter("connector-test");
}

TEST_F(Connector, ARefreshPushesTheEndpointsAndAnErrorCodePushesNothing) {
  auto logs = std::make_shared<base::RecordingLogWriter>();
  base::DefaultLogger().AddFilter("connector-test", base::LogLevel::kError, logs);
  driver_->cached.Code = 5;
  connector_->MultimediaDeviceRefresh();
  base::DefaultLogger().Flush();
  // Code 5 is logged as eight hex digits, 0x00000005. The whole list is compared, so a second
  // message would fail the test.
  EXPECT_EQ(logs->Messages(), Lines{"Error in GetCachedMultimediaDevices during refresh 0x00000005"});
  EXPECT_EQ(rec_->Take(), Lines{});

  driver_->cached.Code = 0;
  driver_->cached.RenderDevices.push_back({.Id = "spk", .FriendlyName = "Speakers & co", .MmType = 0, .IsDefault = true,
                                           .IsDefaultCommunication = false, .HardwareId = "usb", .DerivedVidPid = kRx});
  connector_->MultimediaDeviceRefresh();
  EXPECT_EQ(rec_->Take(),
            Lines{R"(push multimediaDeviceRefresh {"multimediaDevices":{"capture_devices":[],"render_devices":[{"MmType":0,)"
                  R"("derived_vid_pid":1263927553,"friendly_name":"Speakers \u0026 co","hardware_id":"usb","id":"spk",)"
                  R"("is_default":true,"is_default_communication":false}]}})"});
  // The logger is shared by the whole process, and the firmware test registers a filter under the
  // same name, so it must not be left behind.
  base::DefaultLogger().RemoveFilter("connector-test");
}

TEST_F(Connector, PreConnectTellsTheHubUnlessTheDeviceCameThroughItsBootloader) {
  ASSERT_TRUE(connector_->PreConnect(kMain, kRx));
  EXPECT_EQ(rec_->Take(), Lines{"preconnect 1"});
  auto st = connector_->PreConnect(kMain, kBoot);
  ASSERT_FALSE(st);
  // Searching backwards from position 0 can match at the start alone, so this is a prefix test.
  // The rest of the text comes from a lower layer and is left open.
  EXPECT_EQ(st.error().Text().rfind("Error in FindConnectedDevice during PreConnect: ", 0), 0u) << st.error().Text();
  EXPECT_EQ(rec_->Take(), Lines{});
}

TEST_F(Connector, AHubThatCannotBeReachedCostsAReportNotTheConnection) {
  rec_->hubResult = base::Fail("hub down");
  ASSERT_TRUE(connector_->Connect(kMain, kRx));
  auto lines = rec_->Take();
  // The report is the last line, so the hub's failure comes after the other steps are done and
  // undoes none of them; the record keeps its interface.
  EXPECT_EQ(lines.back(), "report " + std::to_string(kRx) + " hub down");
  EXPECT_EQ(Connected(), kRx);
}

}  // namespace device_connector_test
}  // namespace core::models::device_connector
