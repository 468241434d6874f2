// Recording fakes of the driver bridge and core services, for the device-support tests.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/config/fake.h"
#include "core/device/driver/bridge.h"
#include "core/device/driver/driver.h"
#include "core/device/listener/listener.h"
#include "core/device/support/device_connector.h"
#include "core/device/support/service.h"
#include "lib/base/format.h"

namespace core::device::support::testing {

// Records every call; answers with the codes and data it is given.
class RecordingDriver : public driver::Driver {
 public:
  // One entry per call. Operations without a handle, library type or packet leave zeros and an
  // empty packet, so compare those fields just for operations that have them.
  struct Call {
    std::string Op;
    std::uint32_t Handle = 0;
    std::uint32_t LibraryType = 0;
    std::vector<std::uint8_t> Packet;
  };
  // Takes its answer from the same queue as Read and SendCommand but passes on just the code; data
  // in that script entry is lost. Entries must therefore be queued in the order of the calls
  // across the three operations.
  std::uint32_t Write(std::uint32_t h, std::uint32_t t, const std::vector<std::uint8_t>& p) override {
    Record("Write", h, t, p);
    return Next(p).Code;
  }
  driver::PacketResult Read(std::uint32_t h, std::uint32_t t, const std::vector<std::uint8_t>& p) override {
    Record("Read", h, t, p);
    return Next(p);
  }
  driver::PacketResult SendCommand(std::uint32_t h, std::uint32_t t, const std::vector<std::uint8_t>& p) override {
    Record("SendCommand", h, t, p);
    return Next(p);
  }
  // Uses NextCode and does not take from Script. A non-zero code comes with an empty list even
  // when Devices is filled, so a test cannot get both an error and devices.
  driver::DeviceList GetDevices() override {
    Record("GetDevices", 0, 0, {});
    return {NextCode == 0 ? Devices : std::vector<driver::DeviceInfo>{}, NextCode};
  }
  std::uint32_t SetCommandInterfaceListener() override {
    Record("SetCommandInterfaceListener", 0, 0, {});
    return NextCode;
  }
  std::uint32_t ActivateCommandInterfaceListener() override {
    Record("ActivateCommandInterfaceListener", 0, 0, {});
    return NextCode;
  }
  std::uint32_t RestoreDriverDefaults() override {
    // The call has no arguments; the library type in the record is fixed at 2.
    Record("RestoreDriverDefaults", 0, 2, {});
    return NextCode;
  }
  std::uint32_t Initialize() override {
    Record("Initialize", 0, 0, {});
    return NextCode;
  }
  void FetchMultimediaDevicesFromDeviceLib() override { Record("FetchMultimediaDevicesFromDeviceLib", 0, 0, {}); }
  // Leaves no entry in the log and returns an empty result.
  driver::CachedMultimediaDevices GetCachedMultimediaDevices() override { return {}; }
  // The callback is dropped, so a test cannot trigger a refresh through this fake.
  void RegisterMultimediaDeviceRefreshCallback(std::function<void()>) override {
    Record("RegisterMultimediaDeviceRefreshCallback", 0, 0, {});
  }
  void SetEventListener(std::shared_ptr<driver::EventListener> listener) override {
    // Removing the listener gets a different name in the log, so tests can tell it from setting
    // one.
    Record(listener ? "SetEventListener" : "SetEventListener none", 0, 0, {});
  }

  // Returns a copy made under the lock, so a test can walk it while other threads keep calling the
  // driver.
  std::vector<Call> Calls() const {
    std::lock_guard g(mu_);
    return calls_;
  }

  // These fields are public and have no lock of their own; set them before other threads use the
  // driver.
  std::uint32_t NextCode = 0;
  std::vector<std::uint8_t> Answer;
  std::vector<driver::DeviceInfo> Devices;
  // Scripted answers of Write, Read and SendCommand, used one per call before NextCode/Answer.
  std::deque<driver::PacketResult> Script;

 private:
  // A scripted result wins over the fixed ones. With one scripted entry of code 5 and NextCode 0,
  // the first call answers 5 and the second 0.
  driver::PacketResult Next(const std::vector<std::uint8_t>& p) {
    std::lock_guard g(mu_);
    if (!Script.empty()) {
      // The result is moved out first because pop_front destroys the element.
      driver::PacketResult r = std::move(Script.front());
      Script.pop_front();
      return r;
    }
    // An empty Answer means that the packet is echoed. A reply without data to a non-empty packet
    // therefore has to come from Script.
    return {Answer.empty() ? p : Answer, NextCode};
  }
  // Takes the lock and releases it before Next takes it again, as the mutex is not recursive. When
  // threads call at the same time, the order of the log can differ from the order in which script
  // entries were used.
  void Record(std::string op, std::uint32_t h, std::uint32_t t, std::vector<std::uint8_t> p) {
    std::lock_guard g(mu_);
    calls_.push_back({std::move(op), h, t, std::move(p)});
  }
  // Mutable because the const method Calls has to lock it.
  mutable std::mutex mu_;
  std::vector<Call> calls_;
};

// Logs operations as text and answers with success. It does not track which sequences exist, so
// starting or deleting an unknown id also gives 0.
class RecordingSequencer : public driver::SequencerI {
 public:
  void Initialize(std::shared_ptr<driver::SequenceCallbackListenerI> listener) override {
    std::lock_guard g(mu);
    Log.push_back("Initialize");
    Listener = std::move(listener);
  }
  // Both Initialize and SetSequenceListener replace this pointer. It keeps the listener alive and
  // lets a test call it as the driver would.
  std::shared_ptr<driver::SequenceCallbackListenerI> Listener;
  std::uint32_t NewSequence(const std::string& name, std::uint32_t handle, std::uint32_t libraryType, std::uint32_t repeat,
                            const std::vector<std::uint8_t>& templ, const std::vector<std::uint16_t>& instructions,
                            const std::vector<std::uint8_t>& data, std::uint32_t stepMs) override {
    std::lock_guard g(mu);
    // Logged before Full is looked at, so refused attempts show up as well.
    Log.push_back("NewSequence " + name + " " + std::to_string(handle));
    LastLibraryType = libraryType;
    LastRepeat = repeat;
    LastTemplate = templ;
    LastStepMs = stepMs;
    LastInstructions = instructions;
    LastData = data;
    // Leaves before the counter moves, so a refusal uses up no id: after two sequences, a refusal
    // and then room again, the next id is 3.
    if (Full) return kNoSequence;
    // The counter is raised first, so ids start at 1.
    return ++lastId;
  }
  // The arguments of the last NewSequence; Full makes it answer kNoSequence.
  std::uint32_t LastLibraryType = 0, LastRepeat = 0, LastStepMs = 0;
  std::vector<std::uint8_t> LastTemplate, LastData;
  std::vector<std::uint16_t> LastInstructions;
  bool Full = false;
  std::uint32_t DeleteSequence(std::uint32_t id) override { return Note("DeleteSequence", id); }
  std::int32_t LockoutDeviceForGlimSyncV2(std::uint32_t h) override {
    return static_cast<std::int32_t>(Note("LockoutDeviceForGlimSyncV2", h));
  }
  // Changes the listener without a log entry, unlike Initialize.
  void SetSequenceListener(std::shared_ptr<driver::SequenceCallbackListenerI> listener) override {
    std::lock_guard g(mu);
    Listener = std::move(listener);
  }
  std::uint32_t StartSequence(std::uint32_t id) override { return Note("StartSequence", id); }
  std::uint32_t StopSequence(std::uint32_t id) override { return Note("StopSequence", id); }
  std::uint32_t ResumeSequence(std::uint32_t id) override { return Note("ResumeSequence", id); }
  std::uint32_t StopDevice(std::uint32_t handle) override { return Note("StopDevice", handle); }
  std::int32_t UnlockDeviceForGlimSyncV2(std::uint32_t h) override {
    return static_cast<std::int32_t>(Note("UnlockDeviceForGlimSyncV2", h));
  }

  // Public, like the fields it guards: a test that reads Log or the last arguments while other
  // threads are running has to hold it.
  std::mutex mu;
  std::vector<std::string> Log;

 private:
  std::uint32_t Note(const char* op, std::uint32_t v) {
    std::lock_guard g(mu);
    Log.push_back(std::string(op) + " " + std::to_string(v));
    return 0;
  }
  std::uint32_t lastId = 0;
};

// Turns each notification into one line of words separated by spaces and reports success, so a
// test compares whole lines in order of arrival.
class RecordingDeviceConnector : public IDeviceConnector {
 public:
  void DeviceEvent(std::uint32_t pid, std::uint32_t flags, const std::string& json) override {
    Note("DeviceEvent " + std::to_string(pid) + " " + std::to_string(flags) + " " + json);
  }
  base::Status StopDevice(std::uint32_t id) override { return Note("StopDevice " + std::to_string(id)); }
  base::Status PreConnect(std::uint32_t pid, std::uint32_t id) override { return Note("PreConnect " + Ids(pid, id)); }
  base::Status Connect(std::uint32_t pid, std::uint32_t id) override { return Note("Connect " + Ids(pid, id)); }
  base::Status Disconnect(std::uint32_t pid, std::uint32_t id) override { return Note("Disconnect " + Ids(pid, id)); }
  base::Status FirmwareUpdateProgress(std::uint32_t id, std::uint32_t status, std::uint32_t value) override {
    // The helper just joins two numbers, so it also serves for a status and a value: id 7, status
    // 1 and value 50 give "FirmwareUpdateProgress 7 1 50".
    return Note("FirmwareUpdateProgress " + std::to_string(id) + " " + Ids(status, value));
  }
  void MultimediaDeviceRefresh() override { (void)Note("MultimediaDeviceRefresh"); }

  std::mutex mu;
  std::vector<std::string> Log;

 private:
  static std::string Ids(std::uint32_t a, std::uint32_t b) { return std::to_string(a) + " " + std::to_string(b); }
  // The arguments are already text when the lock is taken, so the lock covers just the append.
  base::Status Note(std::string s) {
    std::lock_guard g(mu);
    Log.push_back(std::move(s));
    return {};
  }
};

using FakeConfig = core::config::FakeConfig;

// The driver-bridge start: every fake below writes to one shared log, so that tests see the
// order of the steps across objects.
class BridgeLog {
 public:
  // Fakes share this object through a shared pointer, and the single lock puts entries from
  // different objects and threads into one sequence.
  void Note(std::string s) {
    std::lock_guard g(mu_);
    entries_.push_back(std::move(s));
  }
  std::vector<std::string> Entries() const {
    std::lock_guard g(mu_);
    return entries_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> entries_;
};

// Stores predicates but does not apply them; tests look at the stored list to see what the code
// under test asked for.
class FakeConnectionFilter : public listener::ConnectionFilterI {
 public:
  explicit FakeConnectionFilter(std::shared_ptr<BridgeLog> log) : log_(std::move(log)) {}
  base::Status Init() override {
    // Noted before the error is returned, so a failed start still shows how far it got.
    log_->Note("filter init");
    if (InitError) return base::Fail(*InitError);
    return {};
  }
  // The answer is false for any device, whatever predicates are stored.
  bool Run(const driver::DeviceInfo&) const override { return false; }
  // Keeps predicates in memory, with ids "1", "2", ...
  base::Result<std::string> AddPredicate(const listener::DeviceInfoPredicate& p) override {
    std::lock_guard g(mu_);
    // A predicate with the same type, vendor id and product id is not stored twice; the caller
    // gets the id of the one already there.
    for (const auto& k : Predicates) {
      if (k.Type == p.Type && k.Vid == p.Vid && k.Pid == p.Pid) return k.Id;
    }
    Predicates.push_back(p);
    // Ids come from a counter and not from the size of the list, so a removed id is not given out
    // again: add two, remove "1", add another, and the new one is "3".
    Predicates.back().Id = std::to_string(++lastId_);
    return Predicates.back().Id;
  }
  base::Status RemovePredicate(const listener::DeviceInfoPredicate& p) override {
    std::lock_guard g(mu_);
    // Compares the same three fields as AddPredicate and ignores the id. Removing something that
    // is not stored is a success.
    std::erase_if(Predicates, [&](const auto& k) { return k.Type == p.Type && k.Vid == p.Vid && k.Pid == p.Pid; });
    return {};
  }
  base::Status RemovePredicateById(const std::string& id) override {
    std::lock_guard g(mu_);
    // Checked before the removal, so the predicate is still stored after the simulated failure.
    if (id == FailingId) return base::Fail(base::Errorf("Error removing predicate %s from db: locked\n", id));
    std::erase_if(Predicates, [&](const auto& k) { return k.Id == id; });
    return {};
  }
  std::optional<base::Error> InitError;
  std::vector<listener::DeviceInfoPredicate> Predicates;
  std::string FailingId;

 private:
  std::shared_ptr<BridgeLog> log_;
  std::mutex mu_;
  int lastId_ = 0;
};

// Keeps what it was built with; the callbacks are only noted.
class FakeEventListener : public driver::EventListener {
 public:
  // The arguments are kept as shared pointers so that a test can check which connector, filter and
  // service the start code passed in.
  FakeEventListener(std::shared_ptr<BridgeLog> log, std::shared_ptr<IDeviceConnector> connector,
                    std::shared_ptr<listener::ConnectionFilterI> filter,
                    std::shared_ptr<ListenerDeviceSupportService> support)
      : Connector(std::move(connector)), Filter(std::move(filter)), Support(std::move(support)), log_(std::move(log)) {}
  void OnCommandInterfaceEvents(const std::vector<std::uint8_t>&, const driver::DeviceInfo&) override {
    log_->Note("listener command-interface events");
  }
  void OnDeviceConnected(std::function<void()> done, const driver::DeviceInfo&) override {
    log_->Note("listener connected");
    // Called at once on the caller's thread, so code that waits for the end of the connection goes
    // on. An empty function would throw when called, hence the check.
    if (done) done();
  }
  void OnDeviceDisconnected(const driver::DeviceInfo&) override { log_->Note("listener disconnected"); }
  void OnFirmwareUpdateEvent(std::uint32_t, std::uint32_t, const driver::DeviceInfo&) override { log_->Note("listener firmware"); }
  void OnMultimediaDeviceRefresh() override { log_->Note("listener multimedia refresh"); }
  void OnKVECommandBinding(const driver::DeviceInfo&, std::uint32_t) override { log_->Note("listener command binding"); }

  std::shared_ptr<IDeviceConnector> Connector;
  std::shared_ptr<listener::ConnectionFilterI> Filter;
  std::shared_ptr<ListenerDeviceSupportService> Support;

 private:
  std::shared_ptr<BridgeLog> log_;
};

class FakeSequenceListener : public driver::SequenceCallbackListenerI {
 public:
  void OnSequenceReachedEnd(std::uint32_t) override {}
};

// Hands out the fakes and keeps a pointer to each, which is how a test reaches objects that the
// code under test asked for.
class FakeListenerFactory : public listener::ListenerFactoryI {
 public:
  // The log is copied for the filter and again for the factory, so both write to the same one.
  explicit FakeListenerFactory(std::shared_ptr<BridgeLog> log) : Filter(std::make_shared<FakeConnectionFilter>(log)), log_(log) {}
  std::shared_ptr<listener::ConnectionFilterI> NewDeviceInfoFilter() override {
    log_->Note("new filter");
    // The same filter each time. It exists from the start, so a test can set InitError on it
    // before the code under test asks for it.
    return Filter;
  }
  std::shared_ptr<driver::EventListener> NewDeviceListener(std::shared_ptr<IDeviceConnector> connector,
                                                           std::shared_ptr<listener::ConnectionFilterI> filter,
                                                           std::shared_ptr<ListenerDeviceSupportService> support) override {
    log_->Note("new listener");
    // Null until the first request and replaced by each later one; the caller and the factory
    // share ownership.
    Listener = std::make_shared<FakeEventListener>(log_, std::move(connector), std::move(filter), std::move(support));
    return Listener;
  }
  std::shared_ptr<driver::SequenceCallbackListenerI> NewSequenceListener() override {
    log_->Note("new sequence listener");
    SequenceListener = std::make_shared<FakeSequenceListener>();
    return SequenceListener;
  }

  std::shared_ptr<FakeConnectionFilter> Filter;
  std::shared_ptr<FakeEventListener> Listener;
  std::shared_ptr<FakeSequenceListener> SequenceListener;

 private:
  std::shared_ptr<BridgeLog> log_;
};

// Notes Initialize in the bridge log; every other operation is recorded in Calls.
class RecordingGlimSyncer : public driver::GlimSyncerI {
 public:
  explicit RecordingGlimSyncer(std::shared_ptr<BridgeLog> log) : log_(std::move(log)) {}
  base::Status Initialize() override {
    log_->Note("syncer initialize");
    // The note above is written first, so the bridge log shows the attempt even when it fails.
    if (InitError) return base::Fail(*InitError);
    return {};
  }
  // The handle and the zone count are recorded; ids, buffers and the other arguments are dropped,
  // so tests cannot check those here.
  base::Status AddDevice(std::uint32_t handle, std::uint16_t, std::uint16_t, std::uint16_t, std::uint8_t,
                         const driver::MultiWriteBufferWithProtocol&, const driver::MultiWriteBufferWithProtocol&,
                         const std::vector<std::uint8_t>&, std::uint32_t zones, bool) override {
    return Note("AddDevice " + std::to_string(handle) + " " + std::to_string(zones));
  }
  base::Status MakeDeviceRewrite(std::uint32_t h) override { return Note("MakeDeviceRewrite " + std::to_string(h)); }
  base::Status PauseDevice(std::uint32_t h) override { return Note("PauseDevice " + std::to_string(h)); }
  base::Status Play() override { return Note("Play"); }
  base::Status RemoveDevice(std::uint32_t h) override { return Note("RemoveDevice " + std::to_string(h)); }
  base::Status RemoveSync() override { return Note("RemoveSync"); }
  void ResetIdleTimer() override { (void)Note("ResetIdleTimer"); }
  base::Status ResumeDevice(std::uint32_t h) override { return Note("ResumeDevice " + std::to_string(h)); }
  // Of the effect just the number of sections is kept: two sections give "SetBaseEffect 2".
  base::Status SetBaseEffect(const std::vector<driver::GlimSyncEffectSection>& s, std::uint32_t, std::int32_t,
                             std::uint16_t, std::uint16_t, std::uint16_t, std::uint16_t) override {
    return Note("SetBaseEffect " + std::to_string(s.size()));
  }
  base::Status SetIdleTimeAndEffect(std::uint32_t idle, const std::vector<driver::GlimSyncEffectSection>&, std::uint32_t,
                                    std::int32_t, std::uint16_t, std::uint16_t, std::uint16_t, std::uint16_t) override {
    // Records the idle time and not the sections, unlike the two other effect calls.
    return Note("SetIdleTimeAndEffect " + std::to_string(idle));
  }
  // to_string widens the 8-bit value to an integer, so mode 5 is logged as the digit 5 and not as
  // a character.
  base::Status SetInactiveMode(std::uint8_t m) override { return Note("SetInactiveMode " + std::to_string(m)); }
  base::Status SetTriggerModes(std::uint8_t m, std::uint8_t k) override {
    return Note("SetTriggerModes " + std::to_string(m) + " " + std::to_string(k));
  }
  base::Status SetTriggeredEffect(const std::vector<driver::GlimSyncEffectSection>& s, std::uint32_t, std::int32_t,
                                  std::uint16_t, std::uint16_t, std::uint16_t, std::uint16_t) override {
    return Note("SetTriggeredEffect " + std::to_string(s.size()));
  }
  base::Status Stop() override { return Note("Stop"); }
  void Trigger(std::uint8_t source, std::uint16_t, std::uint16_t) override {
    (void)Note("Trigger " + std::to_string(source));
  }

  std::optional<base::Error> InitError;
  // Returns a copy under the lock. The method is not const, so the mutex does not need to be
  // mutable.
  std::vector<std::string> Calls() {
    std::lock_guard g(mu_);
    return calls_;
  }

 private:
  base::Status Note(std::string s) {
    std::lock_guard g(mu_);
    calls_.push_back(std::move(s));
    return {};
  }
  std::shared_ptr<BridgeLog> log_;
  std::mutex mu_;
  std::vector<std::string> calls_;
};

// Keeps the listener and the callback without running anything, so the test decides when the
// driver becomes ready by calling Ready.
class RecordingDriverStart : public driver::DriverStartI {
 public:
  explicit RecordingDriverStart(std::shared_ptr<BridgeLog> log) : log_(std::move(log)) {}
  void InitializeDeviceDriver(std::shared_ptr<driver::EventListener> listener, std::function<void()> ready) override {
    // The callback must be tested before it is moved into Ready, as a moved-from function has no
    // defined content.
    log_->Note(ready ? "driver start with callback" : "driver start without callback");
    Listener = std::move(listener);
    Ready = std::move(ready);
  }
  std::shared_ptr<driver::EventListener> Listener;
  std::function<void()> Ready;

 private:
  std::shared_ptr<BridgeLog> log_;
};

// The services the service built-ins reach.
class RecordingMMDeviceInfoService : public MMDeviceInfoService {
 public:
  // One line per call: the id, the kind and then the features in the given order, so id 7, kind 1
  // and features a and b give "7 1 a b". There is no lock here.
  void RegisterDeviceFeatures(std::uint32_t id, std::int64_t kind, const std::vector<std::string>& features) override {
    std::string line = std::to_string(id) + " " + std::to_string(kind);
    for (const auto& f : features) line += " " + f;
    Log.push_back(line);
  }
  // Goes into the same log as the registrations, so tests can see whether features were sent after
  // they were registered.
  void SendFeaturesToTova() override { Log.push_back("send"); }
  std::vector<std::string> Log;
};

class RecordingMurmelStatusService : public MurmelStatusService {
 public:
  void RequestMurmelStatusRefresh() override { ++Refreshes; }
  int Refreshes = 0;
};

// Answers the actions in Actions; the status is Status.
class FakeSubAppActionsV2Service : public SubAppActionsV2Service {
 public:
  // An action that is not in the map gives an empty optional and is not added to it.
  std::optional<ActionValue> GetActionValue(const std::string& name) override {
    auto it = Actions.find(name);
    if (it == Actions.end()) return std::nullopt;
    return it->second;
  }
  MurmelStatus GetMurmelStatusViaSAAService() override { return Status; }
  std::map<std::string, ActionValue> Actions;
  MurmelStatus Status;
};

// One device record per product id in Records (product id -> record id); settings texts are
// made from the record id. The optimised-for child is kept per record.
class FakeDeviceRecordStore : public DeviceRecordStore {
 public:
  base::Result<std::string> FindDeviceByProductId(std::uint32_t pid) override {
    std::lock_guard g(mu);
    auto it = Records.find(pid);
    if (it == Records.end()) return base::Fail(base::Errorf("no record for %d", pid));
    return it->second;
  }
  // The record id is not looked up, so this succeeds for any id. The id inside the text shows
  // which record the caller asked for, and "global" or "factory" which of the two calls it made.
  base::Result<std::string> GetGlobalDeviceSettingsForDevice(const std::string& id) override { return "global of " + id; }
  base::Result<std::string> FactorySettingsForDevice(const std::string& id) override { return "factory of " + id; }
  // The result tells whether the child changed: the first call with a new name gives true, and a
  // repeat with the same name gives false. Optimized gets an entry in both cases, so it counts
  // attempts and not changes.
  base::Result<bool> OptimizeForChildDeviceFromNameWithStatusReturn(const std::string& id, const std::string& child) override {
    std::lock_guard g(mu);
    Optimized.push_back(id + "/" + child);
    if (Child[id] == child) return false;
    Child[id] = child;
    return true;
  }
  // Guards the three containers below, which the locked methods above share.
  std::mutex mu;
  std::map<std::uint32_t, std::string> Records;
  std::vector<std::string> Optimized;
  std::map<std::string, std::string> Child;
};

// Keys and string values of an in-memory registry; what it does not hold answers as this
// platform's registry does.
class FakeRegistry : public ::platform::registry::darwinRegistryModel {
 public:
  bool CheckRegistryHKLM(std::string_view key) const override {
    // A key that has values exists without being listed in Keys; Keys is for keys that hold no
    // string value.
    return Values.contains(std::string(key)) || Keys.contains(std::string(key));
  }
  bool CheckValueExistsHKLM(std::string_view key, std::string_view name) const override {
    // Uses find, as operator[] would insert a missing key and is not available in a const method.
    auto it = Values.find(std::string(key));
    return it != Values.end() && it->second.contains(std::string(name));
  }
  base::Result<std::string> GetStringValueHKLM(std::string_view key, std::string_view name) const override {
    // The check comes first so that the two at calls cannot throw; a missing value is returned as
    // an error.
    if (CheckValueExistsHKLM(key, name)) return Values.at(std::string(key)).at(std::string(name));
    return base::Fail(base::Errorf("no value %s under %s", name, key));
  }
  std::set<std::string> Keys;
  std::map<std::string, std::map<std::string, std::string>> Values;
};

class FakeKeyboardRegion : public KeyboardRegionI {
 public:
  base::Result<std::string> GetRegion() override {
    // A set error wins over Region, so a test can switch to failure and back without clearing the
    // region.
    if (Error) return base::Fail(*Error);
    return Region;
  }
  std::string Region;
  std::optional<base::Error> Error;
};

class FakeOemDetector : public OemDetectorI {
 public:
  // An identifier that was not prepared gives an empty list; the lookup adds that empty entry to
  // the map.
  std::vector<std::string> GetCHIDListForIdentiferString(const std::string& id) override { return Lists[id]; }
  std::map<std::string, std::vector<std::string>> Lists;
};

// Layout ids by product id; only products in Known have a device record.
class FakeLayoutStore : public LayoutStoreI {
 public:
  base::Result<bool> InitLayoutIdForProduct(std::uint32_t pid, std::int64_t layout) override {
    if (!Known.contains(pid)) return base::Fail(base::Errorf("no device record for %d", pid));
    // An existing layout is kept and false says that nothing was stored. With layout 3 already
    // set, asking for 5 leaves 3 in place, whereas AddOrSetLayoutIdForProduct would store 5.
    if (Layouts.contains(pid)) return false;
    Layouts[pid] = layout;
    return true;
  }
  base::Result<std::int64_t> LayoutIdForProduct(std::uint32_t pid) override {
    auto it = Layouts.find(pid);
    // A product without a layout gives this error whether or not it is in Known.
    if (it == Layouts.end()) return base::Fail(base::Errorf("no layout for %d", pid));
    return it->second;
  }
  base::Status AddOrSetLayoutIdForProduct(std::uint32_t pid, std::int64_t layout) override {
    // Checked before the write, so an unknown product leaves no layout behind.
    if (!Known.contains(pid)) return base::Fail(base::Errorf("no device record for %d", pid));
    Layouts[pid] = layout;
    return {};
  }
  std::set<std::uint32_t> Known;
  std::map<std::uint32_t, std::int64_t> Layouts;
};

// Configurations by id and per (user, device).
class FakeConfigurationStore : public ConfigurationStore {
 public:
  base::Result<std::string> GetConfigUndeployedSettingsByConfigId(const std::string& id) override {
    auto it = Undeployed.find(id);
    if (it == Undeployed.end()) return base::Fail(base::Errorf("no configuration %s", id));
    return it->second;
  }
  base::Result<std::string> GetActiveConfigSettingsForDevice(const std::string& user, const std::string& device) override {
    // The key is the user, a slash and the device, so user u and device d are stored under "u/d".
    auto it = Active.find(user + "/" + device);
    if (it == Active.end()) return base::Fail(base::Errorf("no active configuration"));
    return it->second;
  }
  // The device comes first among these arguments, the reverse of the method above, but the map key
  // is still user and then device.
  base::Result<ConfigurationRecord> LastDeployedConfigurationFor(const std::string& device, const std::string& user) override {
    auto it = LastDeployed.find(user + "/" + device);
    if (it == LastDeployed.end()) return base::Fail(base::Errorf("nothing deployed"));
    return it->second;
  }
  std::map<std::string, std::string> Undeployed, Active;
  std::map<std::string, ConfigurationRecord> LastDeployed;
};

class FakeCurrentUser : public CurrentUserI {
 public:
  base::Result<std::string> GetCurrent() override {
    // An empty Id, which is also the initial state, means that nobody is signed in; a test has to
    // set it before code that needs a user.
    if (Id.empty()) return base::Fail(base::Errorf("nobody signed in"));
    return Id;
  }
  std::string Id;
};

class RecordingProductIdCache : public ProductIdCache {
 public:
  // Appends each pair as it comes, repeats included, so tests can check both the order and the
  // number of calls.
  void Cache(std::uint32_t id, std::uint32_t main) override { Seen.emplace_back(id, main); }
  std::vector<std::pair<std::uint32_t, std::uint32_t>> Seen;
};

}  // namespace core::device::support::testing
