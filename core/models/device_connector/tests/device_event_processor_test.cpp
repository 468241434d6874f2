// The device-event processor over recording fakes: every service call becomes one line, the log
// is captured, the debouncer runs on a fake clock.
#include "core/models/device_connector/device_event_processor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "core/frontend/outgoing/outgoing_model.h"
#include "core/utils/core_module_ipc/device_connection_handler.h"
#include "lib/base/format.h"
#include "lib/base/log.h"

namespace core::models::device_connector {
namespace device_event_processor_test {

using nlohmann::json;
using namespace std::chrono_literals;

// The expected lines print these as bare numbers, so "7,3" means device then user. The fake record
// has product id 100 but is connected through 101, which shows which of the two a call passes on.
constexpr std::int64_t kUser = 3;
constexpr std::int64_t kDevice = 7;
constexpr std::uint32_t kPid = 100;

// Every service at once; each call appends one line. An operation named in `failing` fails
// with "refused".
class Recorder : public DeviceEventRecordsI,
                 public DeviceEventConfigurationsI,
                 public CurrentUserI,
                 public UserLinkI,
                 public AnalyticsI,
                 public GlimSyncConfigI,
                 public loadoutGenericDeviceSettingsService,
                 public utils::core_module_ipc::DeviceConnectionHandler,
                 public chatmixService,
                 public wirelessDevConnStatusService,
                 public subAppActionsV2Service,
                 public taskbarMenuService,
                 public batteryTrackingService,
                 public deviceGameEqPresetService,
                 public tovaLoadoutsApiService,
                 public globalDeviceSettingsService,
                 public onboardMacrosService,
                 public certifiedDeviceDataService,
                 public frontend::outgoing::IWebsocketServer {
 public:
  // Waking the waiters after each line lets WaitFor follow work that finishes on another thread.
  void Add(std::string line) {
    std::lock_guard g(mu_);
    lines_.push_back(std::move(line));
    cv_.notify_all();
  }
  // Returns a copy and keeps the list, so a test can look several times; Clear is the separate
  // step that starts a new sequence.
  std::vector<std::string> Lines() {
    std::lock_guard g(mu_);
    return lines_;
  }
  // Waits until at least n lines exist, tested again after each wake-up. After 10 seconds it
  // returns false, so a missing call becomes a failed check and not a hang.
  bool WaitFor(size_t n) {
    std::unique_lock g(mu_);
    return cv_.wait_for(g, 10s, [&] { return lines_.size() >= n; });
  }
  void Clear() {
    std::lock_guard g(mu_);
    lines_.clear();
  }
  // The fakes call this after adding their line, so a refused operation still appears in the
  // sequence and the test can see what came after it.
  base::Status Result(const std::string& op) {
    if (failing.contains(op)) return base::Fail("refused");
    return {};
  }
  // Read without the mutex, so tests set it before they send the event and leave it alone while
  // that is processed.
  std::set<std::string> failing;
  std::function<void()> onChatmix;  // runs inside BroadcastChatmix

  // Records: devices 7 (connected through 101) and 8.
  base::Result<Device> Device_(std::int64_t id) {
    // Two ids are known; 9, used by the cases about an unknown record, fails here. Both lookups
    // share this function and so return the same fields.
    if (id != kDevice && id != 8) return base::Fail("no such device");
    Device d;
    d.Id = id;
    d.Name = "headset_" + std::to_string(id);
    d.ProductId = kPid;
    d.ConnectedProductId = 101;
    return d;
  }
  // Product id 100 leads to device 7 and any other to an error. The lookup line is therefore the
  // first trace of an event that enters through DeviceEvent, and is missing when
  // processDeviceEvent is called directly.
  base::Result<Device> FindByProductId(std::int64_t pid) override {
    Add(base::Sprintf("FindByProductId(%d)", pid));
    if (pid != kPid) return base::Fail("no record");
    return Device_(kDevice);
  }
  base::Result<Device> Find(std::int64_t id) override {
    Add(base::Sprintf("Find(%d)", id));
    return Device_(id);
  }
  base::Status UpdateCachedProperties(const Device& d) override {
    Add(base::Sprintf("UpdateCachedProperties(%d)", d.Id));
    return Result("UpdateCachedProperties");
  }
  // Takes the user before the device, the reverse of the configuration calls, so the expected text
  // is "3,7" here and "7,3" there.
  base::Status OptimizeForChildDeviceUsingName(std::int64_t u, std::int64_t d, const std::string& n, bool f) override {
    Add(base::Sprintf("OptimizeForChildDeviceUsingName(%d,%d,%s,%t)", u, d, n, f));
    return Result("OptimizeForChildDeviceUsingName");
  }
  base::Status SetDeploymentDisabled(std::int64_t id, bool disabled) override {
    Add(base::Sprintf("SetDeploymentDisabled(%d,%t)", id, disabled));
    return Result("SetDeploymentDisabled");
  }
  // Fails with a text of its own instead of "refused", which lets a case check that this error
  // reaches the log. On success the id is "last", easy to spot in the update that follows.
  base::Result<domains::Configuration> LastDeployedConfigurationFor(std::int64_t d, std::int64_t u) override {
    Add(base::Sprintf("LastDeployedConfigurationFor(%d,%d)", d, u));
    if (failing.contains("LastDeployedConfigurationFor")) return base::Fail("no configuration deployed");
    domains::Configuration c;
    c.Id = "last";
    return c;
  }
  // Configurations.
  base::Status DeployLastDeployedConfiguration(std::int64_t d, std::int64_t u, const std::string& s) override {
    Add(base::Sprintf("DeployLastDeployedConfiguration(%d,%d,%s)", d, u, s));
    return Result("DeployLastDeployedConfiguration");
  }
  // The flag in the line is what separates forceDeployLastDeployed, which passes true, from its
  // NoPostDeploy key, which passes false. The two make the same call otherwise.
  base::Status ForceDeployLastDeployedConfiguration(std::int64_t d, std::int64_t u, bool p, const std::string& s) override {
    Add(base::Sprintf("ForceDeployLastDeployedConfiguration(%d,%d,%t,%s)", d, u, p, s));
    return Result("ForceDeployLastDeployedConfiguration");
  }
  base::Status ForceDeployLastActiveConfiguration(std::int64_t d, std::int64_t u, bool p, const std::string& s) override {
    Add(base::Sprintf("ForceDeployLastActiveConfiguration(%d,%d,%t,%s)", d, u, p, s));
    return Result("ForceDeployLastActiveConfiguration");
  }
  base::Status DeployConfiguration(const std::string& c, std::int64_t u, bool p, const std::string& s) override {
    Add(base::Sprintf("DeployConfiguration(%s,%d,%t,%s)", c, u, p, s));
    return Result("DeployConfiguration");
  }
  // The variant for a named configuration, used by the syncDataToConfig key. The one below without
  // an id serves the sync flag of DeviceEvent, so the lines show which path was taken.
  base::Status UpdateConfigSettingsByIdFromDeviceUpdate(std::int64_t d, std::int64_t u, const std::string& c,
                                                        const std::string& s) override {
    Add(base::Sprintf("UpdateConfigSettingsByIdFromDeviceUpdate(%d,%d,%s,%s)", d, u, c, s));
    return Result("UpdateConfigSettingsByIdFromDeviceUpdate");
  }
  base::Status UpdateConfigSettingsFromDeviceUpdate(std::int64_t d, std::int64_t u, const std::string& s) override {
    Add(base::Sprintf("UpdateConfigSettingsFromDeviceUpdate(%d,%d,%s)", d, u, s));
    return Result("UpdateConfigSettingsFromDeviceUpdate");
  }
  // User.
  base::Result<models::user::User> GetCurrent() override {
    if (failing.contains("GetCurrent")) return base::Fail("signed out");
    models::user::User u;
    u.Id = kUser;
    return u;
  }
  base::Status RefreshCurrentUserToken() override { return {}; }
  base::Status AddDeviceToUserWithDeployFlag(bool deploy, const User& u, const Device& d) override {
    Add(base::Sprintf("AddDeviceToUserWithDeployFlag(%t,%d,%d)", deploy, u.Id, d.Id));
    return Result("AddDeviceToUserWithDeployFlag");
  }
  void SetGlobalDeviceSettingsService(std::shared_ptr<globalDeviceSettingsService>) override {}
  // The properties are dumped with their keys in sorted order, so the expected text does not
  // depend on the order in which the processor filled them.
  void Track(const std::string& e, const json& p) override { Add(base::Sprintf("Track(%s,%s)", e, p.dump())); }
  void AddGlimSyncConfigToDeviceConnectionData(const Device& d, DeviceConnectionData&) override {
    Add(base::Sprintf("AddGlimSyncConfigToDeviceConnectionData(%d)", d.Id));
  }
  void HandleDeviceConnectionStatusUpdate(const DeviceConnectionData&) override {}
  void HandleDeviceDisconnectionStatusUpdate(const DeviceDisconnectionData&) override {}
  void HandleDeviceEventStatusUpdate(const std::string& n, const json& e) override {
    Add(base::Sprintf("HandleDeviceEventStatusUpdate(%s,%s)", n, e.dump()));
  }
  base::Status DeviceConnected(const DeviceConnectionData& d) override {
    Add(base::Sprintf("DeviceConnected(%d)", d.DeviceId));
    return {};
  }
  base::Status DeviceDisconnected(const DeviceDisconnectionData&) override { return {}; }
  // The event-only collaborators.
  void BroadcastChatmix(std::uint32_t p, std::int64_t g, std::int64_t c) override {
    Add(base::Sprintf("BroadcastChatmix(%d,%d,%d)", p, g, c));
    if (onChatmix) onChatmix();
  }
  void BroadcastWirelessDevConnStatus(std::uint32_t p, bool c) override { Add(base::Sprintf("BroadcastWirelessDevConnStatus(%d,%t)", p, c)); }
  void HandleDeviceEventSubAppActionV2DataChanged(const std::string& a, const json& v, bool b) override {
    Add(base::Sprintf("HandleDeviceEventSubAppActionV2DataChanged(%s,%s,%t)", a, v.dump(), b));
  }
  void Update() override { Add("TaskbarUpdate"); }
  void ClearBatteryPercentage(std::int64_t, std::int64_t) override {}
  void SetBatteryPercentage(std::int64_t d, std::int64_t p, std::int64_t pct, bool low) override {
    Add(base::Sprintf("SetBatteryPercentage(%d,%d,%d,%t)", d, p, pct, low));
  }
  void SyncEqPresetFromDevice(std::int64_t d, const json& e) override { Add(base::Sprintf("SyncEqPresetFromDevice(%d,%s)", d, e.dump())); }
  void UpdateEqPresetIdToUndeployedSettings(std::int64_t d) override { Add(base::Sprintf("UpdateEqPresetIdToUndeployedSettings(%d)", d)); }
  base::Result<bool> AddOrUpdateDrevonConfigToActiveLoadout(std::int64_t d, const std::string& c) override {
    Add(base::Sprintf("AddOrUpdateDrevonConfigToActiveLoadout(%d,%s)", d, c));
    return base::Fail("not answered");  // its result is ignored
  }
  base::Status OnDeviceConnect(const Device&) override { return {}; }
  base::Status UpdateSettings(const Device& d, const json& s) override {
    Add(base::Sprintf("UpdateSettings(%d,%s)", d.Id, s.dump()));
    return {};
  }
  base::Status UpdateSettingsDBFromDeviceEvent(const Device& d, const json& s) override {
    Add(base::Sprintf("UpdateSettingsDBFromDeviceEvent(%d,%s)", d.Id, s.dump()));
    return {};
  }
  base::Status UpdateConfigMacrosAndBindings(std::int64_t d, std::int64_t u, const std::string& c, const json& m,
                                             const json& b) override {
    Add(base::Sprintf("UpdateConfigMacrosAndBindings(%d,%d,%s,%s,%s)", d, u, c, m.dump(), b.dump()));
    return Result("UpdateConfigMacrosAndBindings");
  }
  void SendCertifiedDeviceData() override { Add("SendCertifiedDeviceData"); }
  // The client's pushes.
  void addClient(const std::shared_ptr<::web::WebSocketConn>&) override {}
  bool isClientConnected(const std::shared_ptr<::web::WebSocketConn>&) override { return true; }
  void pingClient(const std::shared_ptr<::web::WebSocketConn>&) override {}
  void removeClient(const std::shared_ptr<::web::WebSocketConn>&) override {}
  // An encoding error puts its text in the line instead of the data, so it shows up as a readable
  // mismatch.
  void sendMessage(std::string_view event, const base::JsonAny& data) override {
    Add(base::Sprintf("push %s %s", event, data.Encoded() ? *data.Encoded() : data.Encoded().error().Text()));
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
};

// The fixture runs the real processor on one Recorder, a fake clock and a captured log. Build can
// be called again inside a test to replace the processor by one that lacks some services.
class Processor : public ::testing::Test {
 protected:
  void SetUp() override {
    // The filter goes down to debug level because some cases check messages of events that went
    // well, not just errors.
    base::DefaultLogger().AddFilter("device events test", base::LogLevel::kDebug, log_);
    Build();
  }
  void TearDown() override {
    // The processor is stopped while the recorder, clock and log filter still exist, since work of
    // its own threads may use them until then.
    if (processor_) processor_->Shutdown();
    base::DefaultLogger().RemoveFilter("device events test");
  }
  // Every collaborator bound, except those named in `absent`.
  void Build(std::set<std::string> absent = {}) {
    // The old processor shares the recorder and the clock with the new one, so it is stopped first
    // and cannot add lines to the new one's sequence.
    if (processor_) processor_->Shutdown();
    // The recorder is a member of the fixture, so the deleter does nothing; with the default one
    // the last reference would delete an object that was not allocated with new.
    auto r = std::shared_ptr<Recorder>(&recorder_, [](Recorder*) {});
    // The lambda deduces its type from the pointer it gets, so callers convert the Recorder to the
    // wanted interface first. The stated return type makes an absent service a null pointer of
    // that interface.
    auto unless = [&]<class T>(const char* name, std::shared_ptr<T> p) -> std::shared_ptr<T> { return absent.contains(name) ? nullptr : p; };
    DeviceEventCollaborators c{.deviceConnectionHandler = r,
                               .chatmix = unless("chatmix", std::shared_ptr<chatmixService>(r)),
                               .wirelessDevConnStatus = r,
                               .subAppActionsV2 = r,
                               .taskbarMenu = unless("taskbar", std::shared_ptr<taskbarMenuService>(r)),
                               .batteryTracking = r,
                               .deviceGameEqPreset = r,
                               .tovaLoadoutsApi = r,
                               .globalDeviceSettings = r,
                               .onboardMacros = r,
                               .certifiedDeviceData = r};
    DeviceEventServices s{.records = r,
                          .configurations = r,
                          .currentUser = r,
                          .userLink = r,
                          .outgoing = std::make_shared<frontend::outgoing::OutgoingModel>(r),
                          .analytics = r,
                          .glimSyncConfig = r,
                          .statusProperties = r,
                          .clock = &clock_};
    // The two structs are moved in, so they cannot be used afterwards; a later Build fills them
    // anew.
    auto built = initializeDeviceEventProcessor(std::move(c), std::move(s));
    ASSERT_TRUE(built) << built.error().Text();
    processor_ = *built;
  }
  // An event as DeviceEvent hands it on.
  static json Event(json body, std::int64_t id = kDevice) {
    body["id"] = id;
    body["productId"] = kPid;
    return body;
  }
  std::vector<std::string> Logged() {
    base::DefaultLogger().Flush();
    return log_->Messages();
  }
  // Compares whole messages and accepts a match anywhere in the log of the current test, so other
  // messages around it do not matter. Clearing the recorder does not clear this log.
  bool LoggedLine(const std::string& text) {
    for (const auto& m : Logged()) {
      if (m == text) return true;
    }
    return false;
  }

  // Members are destroyed in reverse order, so the recorder and the clock outlive the processor,
  // which holds them without owning them. Moving processor_ above them would break that.
  Recorder recorder_;
  base::FakeClock clock_;
  std::shared_ptr<base::RecordingLogWriter> log_ = std::make_shared<base::RecordingLogWriter>();
  std::shared_ptr<deviceEventProcessorService> processor_;
};

// One event and what it must cause: the calls in order, an optional log line, the operations that
// refuse, and the device id. The last three have defaults, but a row that sets the id must also
// spell out those before it, as the rows with id 9 do.
struct KeyCase {
  const char* name;
  json body;
  std::vector<std::string> calls;
  const char* logged = "";  // a line the event must log, exactly
  std::set<std::string> failing = {};
  std::int64_t id = kDevice;
};

// The rows cover which service a key reaches, how its values are converted and whether the event
// goes on after a problem. A refused deployLastDeployed stops the event, while a refused
// updateCachedProperties lets the next key run. Attenuations lose their fraction towards zero, so
// 12.9 becomes 12 and -3.7 becomes -3. A battery level given as text is logged and counts as 0.
TEST_F(Processor, EachKeyCallsItsServiceAndKeepsItsStopRule) {
  // JSON objects keep their keys sorted, so the order in which a row writes its keys is lost. The
  // order of the expected calls is thus the processor's own: the last deployed configuration goes
  // before the named one whichever is written first.
  const KeyCase cases[] = {
      {"deployLastDeployed", {{"deployLastDeployed", 1}}, {"DeployLastDeployedConfiguration(7,3,device)"}},
      {"a failed deployment stops the event",
       {{"deployLastDeployed", 1}, {"switchConfig", {{"configId", "c2"}}}},
       {"DeployLastDeployedConfiguration(7,3,device)"},
       "error in processDeviceEvent for deployLastDeployed, trying to call DeployLastDeployedConfiguration: refused",
       {"DeployLastDeployedConfiguration"}},
      {"the last deployed one first, then the named one",
       {{"deployLastDeployed", 1}, {"switchConfig", {{"configId", "c2"}}}},
       {"DeployLastDeployedConfiguration(7,3,device)", "DeployConfiguration(c2,3,true,device)",
        R"(push switchConfig {"configId":"c2","deviceId":7})", "AddOrUpdateDrevonConfigToActiveLoadout(7,c2)"}},
      {"forceDeployLastDeployed", {{"forceDeployLastDeployed", 1}}, {"ForceDeployLastDeployedConfiguration(7,3,true,device)"}},
      {"forceDeployLastDeployedNoPostDeploy",
       {{"forceDeployLastDeployedNoPostDeploy", 1}},
       {"ForceDeployLastDeployedConfiguration(7,3,false,device)"}},
      {"forceDeployLastActiveNoPostDeploy",
       {{"forceDeployLastActiveNoPostDeploy", 1}},
       {"ForceDeployLastActiveConfiguration(7,3,false,vyrel)"}},
      {"updateCachedProperties at once",
       {{"updateCachedProperties", 1}},
       {"Find(7)", "UpdateCachedProperties(7)", "AddGlimSyncConfigToDeviceConnectionData(7)", "DeviceConnected(7)"}},
      {"a failed refresh sends nothing and the event goes on",
       {{"updateCachedProperties", 1}, {"updateEQPresetId", 1}},
       {"Find(7)", "UpdateCachedProperties(7)", "UpdateEqPresetIdToUndeployedSettings(7)"},
       "error in processDeviceEvent for updateCachedProperties, trying to call UpdateCachedProperties: refused",
       {"UpdateCachedProperties"}},
      {"discordDevicesSend", {{"discordDevicesSend", 1}}, {"SendCertifiedDeviceData"}},
      {"sendAnalytics ends the event",
       {{"sendAnalytics", {{"product_id", 5}, {"setting", "dpi"}}}, {"syncDataToConfig", {{"configId", "c"}}}},
       {R"(Track(Setting Changed,{"product_id":5.0,"setting":"dpi","value_new":null,"value_old":null}))"}},
      {"sendAnalytics without params ends it too",
       {{"sendAnalytics", 1}, {"updateEQPresetId", 1}},
       {},
       "sendAnalytics: could not get params"},
      {"syncDataToConfig",
       {{"syncDataToConfig", {{"configId", "c1"}, {"settings", {{"b", 2}, {"a", "x"}}}}}},
       {R"(UpdateConfigSettingsByIdFromDeviceUpdate(7,3,c1,{"a":"x","b":2}))"}},
      {"syncDataToConfig with a numeric id",
       {{"syncDataToConfig", {{"configId", 5}}}, {"updateEQPresetId", 1}},
       {},
       "syncDataToConfig: could not convert 5 to string"},
      {"syncDataToConfig without a deployed configuration",
       {{"syncDataToConfig", {{"configId", ""}}}, {"updateEQPresetId", 1}},
       {"Find(7)", "LastDeployedConfigurationFor(7,3)"},
       "syncDataToConfig: error getting config id: no configuration deployed",
       {"LastDeployedConfigurationFor"}},
      {"an empty id is the last deployed one",
       {{"syncDataToConfig", {{"configId", ""}, {"settings", nullptr}}}},
       {"Find(7)", "LastDeployedConfigurationFor(7,3)", "UpdateConfigSettingsByIdFromDeviceUpdate(7,3,last,null)"}},
      {"parseNewOnboardMacros",
       {{"parseNewOnboardMacros", {{"configId", "c1"}, {"macro_data", {1, 2}}, {"mappings", json::object()}}}},
       {"UpdateConfigMacrosAndBindings(7,3,c1,[1.0,2.0],{})"}},
      {"switchConfig that fails to deploy",
       {{"switchConfig", {{"configId", "c2"}}}},
       {"DeployConfiguration(c2,3,true,device)"},
       "SWITCH_CONFIG: switch to config failed: refused",
       {"DeployConfiguration"}},
      {"switchConfig with a numeric id", {{"switchConfig", {{"configId", 2}}}}, {}, "SWITCH_CONFIG: could not convert 2 to string"},
      {"reconnectDevice",
       {{"reconnectDevice", 1}},
       {"Find(7)", "AddDeviceToUserWithDeployFlag(false,3,7)", R"(push reloadConfigs {"id":7})"}},
      {"reconnectDevice of an unknown record",
       {{"reconnectDevice", 1}},
       {"Find(9)"},
       "reconnectDevice: could not find device 9: no such device",
       {},
       9},
      {"chatMixEvent through the connected interface",
       {{"chatMixEvent", {{"gameAttenuation", 12.9}, {"chatAttenuation", -3.7}}}},
       {"Find(7)", "BroadcastChatmix(101,12,-3)"}},
      {"chatMixEvent of an unknown record keeps the event's product id",
       {{"chatMixEvent", {{"gameAttenuation", 1}, {"chatAttenuation", 2}}}},
       {"Find(9)", "BroadcastChatmix(100,1,2)"},
       "",
       {},
       9},
      {"chatMixEvent with a text", {{"chatMixEvent", {{"gameAttenuation", "x"}}}}, {}, "chatMixEvent: could not convert x to float64"},
      {"wirelessDevConnStatusEvent",
       {{"wirelessDevConnStatusEvent", {{"isConnected", true}, {"physicalId", 101.0}}}},
       {"BroadcastWirelessDevConnStatus(101,true)"},
       "Broadcasting from devEvent Proc true, phys: 101"},
      {"wirelessDevConnStatusEvent with a text flag",
       {{"wirelessDevConnStatusEvent", {{"isConnected", "yes"}, {"physicalId", 1}}}},
       {},
       "wirelessDevConnStatusEvent: could not convert yes to boolean"},
      {"subAppActionV2Event broadcasts unless told not to",
       {{"subAppActionV2Event", {{"actionId", "a1"}, {"value", 5}}}},
       {"HandleDeviceEventSubAppActionV2DataChanged(a1,5.0,true)"}},
      {"subAppActionV2Event told not to",
       {{"subAppActionV2Event", {{"actionId", "a1"}, {"value", nullptr}, {"broadcast", false}}}},
       {"HandleDeviceEventSubAppActionV2DataChanged(a1,null,false)"}},
      {"subAppActionV2Event without a value",
       {{"subAppActionV2Event", {{"actionId", "a1"}}}, {"updateEQPresetId", 1}},
       {},
       "subAppActionV2Event: could not get action Id"},
      {"coreBatteryUpdateEvent",
       {{"coreBatteryUpdateEvent", {{"productId", 100.0}, {"percentage", 9.0}, {"isBatteryLow", true}}}},
       {"SetBatteryPercentage(7,100,9,true)", "TaskbarUpdate"}},
      {"a battery level given as text counts as 0",
       {{"coreBatteryUpdateEvent", {{"productId", 100}, {"percentage", "9"}}}},
       {"SetBatteryPercentage(7,100,0,false)", "TaskbarUpdate"},
       "coreBatteryUpdateEvent: Battery level must be a number"},
      {"a battery report without a product id",
       {{"coreBatteryUpdateEvent", {{"percentage", 9}}}, {"updateEQPresetId", 1}},
       {},
       "coreBatteryUpdateEvent: No product ID in data"},
      {"syncEqPresetFromDevice and updateEQPresetId",
       {{"syncEqPresetFromDevice", {{"preset", "flat"}}}, {"updateEQPresetId", 1}},
       {R"(SyncEqPresetFromDevice(7,{"preset":"flat"}))", "UpdateEqPresetIdToUndeployedSettings(7)"},
       "processDeviceEvent: syncEqPresetFromDevice for deviceId7 and userId3"},
      {"forceDeployPauseEvent",
       {{"forceDeployPauseEvent", {{"pauseDeploy", true}}}},
       {"Find(7)", "SetDeploymentDisabled(7,true)"},
       "processDeviceEvent: forceDeployPauseEvent for deviceId7 and pauseDeploytrue"},
      {"forceDeployPauseEvent without data stores nothing and goes on",
       {{"forceDeployPauseEvent", 1}, {"updateUniqueId", {{"u", 1}}}},
       {"Find(7)", "Find(7)", R"(UpdateSettings(7,{"u":1.0}))"},
       "forceDeployPauseEvent: could not get data"},
      {"colorSpinUpdate",
       {{"colorSpinUpdate", {{"colorSpin", "blue"}, {"forceUpdate", true}}}},
       {"OptimizeForChildDeviceUsingName(3,7,blue,true)"}},
      {"colorSpinUpdate without data",
       {{"colorSpinUpdate", 1}, {"updateGlobalSettings", {{"g", 1}}}},
       {},
       "colorSpinUpdate: colorSpin must be a string"},
      {"colorSpinUpdate without its flag",
       {{"colorSpinUpdate", {{"colorSpin", "blue"}}}},
       {},
       "colorSpinUpdate: forceUpdate must be a boolean"},
      {"updateGlobalSettings", {{"updateGlobalSettings", {{"g", 1}}}}, {"Find(7)", R"(UpdateSettingsDBFromDeviceEvent(7,{"g":1.0}))"}},
      {"updateUniqueId that is no object",
       {{"updateUniqueId", 1}, {"updateGlobalSettings", {{"g", 1}}}},
       {"Find(7)"},
       "updateUniqueId: could not update uniqueId"},
  };
  for (const auto& c : cases) {
    // Adds the row's name to a failure message, which would otherwise point to the same lines for
    // the whole table.
    SCOPED_TRACE(c.name);
    // One processor serves the whole table, so the lines and the refusing operations are set
    // afresh for each row and nothing carries over from the one before.
    recorder_.Clear();
    recorder_.failing = c.failing;
    // Numbers arrive as a JSON text's numbers do: as doubles.
    json event = Event(json::parse(c.body.dump(), nullptr, true), c.id);
    // A std::function is used because the lambda calls itself by name. An integer 5 becomes 5.0,
    // and the dump then prints "5.0", which is why the expected lines show such values.
    std::function<void(json&)> toDouble = [&](json& j) {
      if (j.is_number_integer()) j = j.get<double>();
      // Covers objects and arrays alike, and going through references changes the values in place.
      // The macro data [1,2] becomes [1.0,2.0] this way.
      if (j.is_structured()) {
        for (auto& v : j) toDouble(v);
      }
    };
    for (auto& [k, v] : event.items()) {
      // These two are added as integers by Event and must remain so; the reloadConfigs push is
      // expected to show "id":7 and not 7.0.
      if (k != "id" && k != "productId") toDouble(v);
    }
    // Called directly, without the flags and the lookup by product id, so the sequence starts with
    // the key's own calls. They are complete on return because no row asks for a debounce.
    processor_->processDeviceEvent(event);
    EXPECT_EQ(recorder_.Lines(), c.calls);
    // Empty text means the row makes no claim about the log, not that the log must be empty.
    if (*c.logged) {
      EXPECT_TRUE(LoggedLine(c.logged)) << ::testing::PrintToString(Logged());
    }
  }
}

TEST_F(Processor, RoutesByFlagBits) {
  // No flag, or no record: nothing at all.
  processor_->DeviceEvent(kPid, 0, R"({"deployLastDeployed":1})");
  // With no flag set, even the record lookup is skipped.
  EXPECT_TRUE(recorder_.Lines().empty());
  // The value 31 sets the five lowest bits, so this event asks for routes. The unknown product id
  // alone ends it after the lookup.
  processor_->DeviceEvent(555, 31, R"({"deployLastDeployed":1})");
  EXPECT_EQ(recorder_.Lines(), std::vector<std::string>{"FindByProductId(555)"});

  // Text that is no JSON still takes its routes; an id of its own is replaced.
  recorder_.Clear();
  // The unreadable text is replaced by an object that holds just the two ids, and both routes
  // receive it. The status route gets the record's name, headset_7, along with it.
  processor_->DeviceEvent(kPid, kDispatchToUI | kUpdateGenericStatusProperties, "not json");
  // The event claims id 99, but the push must show 7, the id of the record found by product id.
  // Its other field, x, is kept.
  processor_->DeviceEvent(kPid, kDispatchToUI, R"({"id":99,"x":1})");
  EXPECT_EQ(recorder_.Lines(), (std::vector<std::string>{
                                   "FindByProductId(100)", R"(push device_event {"id":7,"productId":100})",
                                   R"(HandleDeviceEventStatusUpdate(headset_7,{"id":7,"productId":100}))", "FindByProductId(100)",
                                   R"(push device_event {"id":7,"productId":100,"x":1})"}));

  // Synchronous processing is done when the call returns; a failed sync skips the status.
  recorder_.Clear();
  recorder_.failing = {"UpdateConfigSettingsFromDeviceUpdate"};
  // Three flags at once: the key is processed first, then the sync runs and is refused, and the
  // status update is left out. The sync passes on the device's original text, without the added
  // ids and with 1 still an integer.
  processor_->DeviceEvent(kPid, kProcessInCore | kSyncData | kUpdateGenericStatusProperties, R"({"updateEQPresetId":1})");
  EXPECT_EQ(recorder_.Lines(), (std::vector<std::string>{"FindByProductId(100)", "UpdateEqPresetIdToUndeployedSettings(7)",
                                                         R"(UpdateConfigSettingsFromDeviceUpdate(7,3,{"updateEQPresetId":1}))"}));
  EXPECT_TRUE(LoggedLine("SYNC_DATA: update config failed: refused"));

  // Asynchronous processing finishes on a task of its own.
  recorder_.Clear();
  processor_->DeviceEvent(kPid, kProcessInCoreAsync, R"({"updateEQPresetId":1})");
  // The call may return before its key is handled, so the test waits for two lines: the lookup and
  // the update.
  ASSERT_TRUE(recorder_.WaitFor(2));
  EXPECT_EQ(recorder_.Lines()[1], "UpdateEqPresetIdToUndeployedSettings(7)");

  // Without a user no route is taken.
  recorder_.Clear();
  // Refusing the user is noticed after the record was found, so the lookup line is still expected
  // and nothing after it.
  recorder_.failing = {"GetCurrent"};
  processor_->DeviceEvent(kPid, 31, R"({"updateEQPresetId":1})");
  EXPECT_EQ(recorder_.Lines(), std::vector<std::string>{"FindByProductId(100)"});
  EXPECT_TRUE(LoggedLine("DeviceEvent: Error getting current user: signed out"));
}

TEST_F(Processor, OneDebouncerForAllDevicesRunsOnlyTheLastRefresh) {
  // The flag asks for the refresh to wait for a quiet period instead of running within the call,
  // as it does in the table test.
  processor_->processDeviceEvent(Event({{"updateCachedProperties", 1}, {"isDebounceRequired", true}}, kDevice));
  clock_.Advance(500ms);
  // Comes half a second into the wait and from another device, yet it must replace the first
  // request and start the wait again. With a debouncer for each device, both would run.
  processor_->processDeviceEvent(Event({{"updateCachedProperties", 1}, {"isDebounceRequired", true}}, 8));
  EXPECT_TRUE(recorder_.Lines().empty()) << "nothing runs before the quiet second";
  // The clock may be moved just when something is already waiting on it; advancing earlier could
  // pass the moment before the wait is registered, and the refresh would then stay out.
  ASSERT_TRUE(clock_.WaitForWaiters(1));
  // Brings the fake time to 1.5 s, a full second after the second request. The first would have
  // been due at 1 s.
  clock_.Advance(1s);
  ASSERT_TRUE(recorder_.WaitFor(4));
  // A short real pause gives a wrong extra refresh time to show itself; WaitFor returns as soon as
  // four lines exist and would miss a fifth.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(recorder_.Lines(), (std::vector<std::string>{"Find(8)", "UpdateCachedProperties(8)",
                                                         "AddGlimSyncConfigToDeviceConnectionData(8)", "DeviceConnected(8)"}));
}

TEST_F(Processor, ASynchronousEventRaisedWhileOneIsProcessedCompletes) {
  // The chat-mix broadcast makes the device raise a second synchronous event, as a device
  // function evaluated there would.
  recorder_.onChatmix = [&] { processor_->DeviceEvent(kPid, kProcessInCore, R"({"updateEQPresetId":1})"); };
  // Run on another thread so that its completion can be checked against a time limit. If the inner
  // call waited for the loop that is busy with the outer one, neither would return.
  auto done = std::async(std::launch::async, [&] {
    processor_->DeviceEvent(kPid, kProcessInCore, R"({"chatMixEvent":{"gameAttenuation":1,"chatAttenuation":1}})");
  });
  ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
  recorder_.onChatmix = nullptr;
  // The inner event's lookup comes after the broadcast that raised it, and its update shows that
  // it was really processed and not dropped.
  EXPECT_EQ(recorder_.Lines(), (std::vector<std::string>{"FindByProductId(100)", "Find(7)", "BroadcastChatmix(101,1,1)",
                                                         "FindByProductId(100)", "UpdateEqPresetIdToUndeployedSettings(7)"}));
}

TEST_F(Processor, AFaultReleasesTheCallerAndTheLoopGoesOn) {
  // The action id is a number where text is needed, so processing fails before the service is
  // called. The call is synchronous: that the next statement is reached at all shows the caller
  // was released.
  processor_->DeviceEvent(kPid, kProcessInCore, R"({"subAppActionV2Event":{"actionId":5,"value":1}})");
  processor_->DeviceEvent(kPid, kProcessInCore, R"({"updateEQPresetId":1})");
  // Two lookups but one service call: the faulty event did nothing, and the one after it was
  // handled as usual.
  EXPECT_EQ(recorder_.Lines(), (std::vector<std::string>{"FindByProductId(100)", "FindByProductId(100)",
                                                         "UpdateEqPresetIdToUndeployedSettings(7)"}));
}

TEST_F(Processor, AnAbsentServiceIsSkippedAndTheEventGoesOn) {
  // Replaces the processor made in SetUp by one without these two services.
  Build({"chatmix", "taskbar"});
  // The numbers are written as doubles by hand, because the conversion of the table test is not
  // applied here.
  processor_->processDeviceEvent(Event({{"chatMixEvent", {{"gameAttenuation", 1.0}, {"chatAttenuation", 1.0}}},
                                        {"coreBatteryUpdateEvent", {{"productId", 100.0}, {"percentage", 50.0}}}}));
  // The battery level is still stored, so just the taskbar step of that key is skipped and not the
  // whole key. The low flag is absent from the event and counts as false.
  EXPECT_EQ(recorder_.Lines(), (std::vector<std::string>{"Find(7)", "SetBatteryPercentage(7,100,50,false)"}));
  EXPECT_TRUE(LoggedLine("processDeviceEvent: chatMixEvent skipped, no chat-mix service"));
  EXPECT_TRUE(LoggedLine("processDeviceEvent: coreBatteryUpdateEvent skipped, no taskbar menu service"));
}

TEST_F(Processor, ShutdownReleasesACallerWaitingForTheLoop) {
  // The first event holds the loop inside its deployment until released.
  std::promise<void> release;
  // A shared future lets the hook wait through a copyable handle, while the promise stays with the
  // test, which decides when the loop may go on.
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> inDeploy = false;
  recorder_.onChatmix = [&] {
    // Set before the wait, so the test knows that the loop is held when it sends the next event.
    // It is atomic because it is written on one thread and polled on another.
    inDeploy = true;
    released.wait();
  };
  auto first = std::async(std::launch::async, [&] {
    processor_->DeviceEvent(kPid, kProcessInCore, R"({"chatMixEvent":{"gameAttenuation":1,"chatAttenuation":1}})");
  });
  while (!inDeploy) std::this_thread::sleep_for(1ms);
  // This caller has to wait, since the loop is still inside the first event. No order is fixed
  // between it and the Shutdown started next; the checks below are the same for either.
  auto second = std::async(std::launch::async, [&] { processor_->DeviceEvent(kPid, kProcessInCore, R"({"updateEQPresetId":1})"); });
  auto stopping = std::async(std::launch::async, [&] { processor_->Shutdown(); });
  // Checked before the loop is released, which is the point: the caller must return through the
  // shutdown and not because its turn came.
  EXPECT_EQ(second.wait_for(10s), std::future_status::ready) << "the waiting caller is let go";
  // Must precede the next two waits. The first event cannot finish until the hook returns, and the
  // shutdown may be waiting for that event.
  release.set_value();
  EXPECT_EQ(first.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(stopping.wait_for(10s), std::future_status::ready);
  recorder_.onChatmix = nullptr;
  // The second event was let go without being processed, so its update must not appear even after
  // the loop was free again.
  for (const auto& line : recorder_.Lines()) EXPECT_NE(line, "UpdateEqPresetIdToUndeployedSettings(7)");
}

}  // namespace device_event_processor_test
}  // namespace core::models::device_connector
