// Opening the device runtime over a tree of device files, binding HID interfaces to their
// declarations, disconnection, command-interface events and shutdown.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <memory>

#include "core/device/support/api.h"
#include "core/device/support/builtins.h"
#include "core/device/support/catalogue.h"
#include "core/device/support/functions.h"
#include "core/device/support/loading.h"
#include "core/device/support/service.h"
#include "core/device/support/sequences.h"
#include "core/device/support/services.h"
#include "core/device/support/tests/fakes.h"
#include "core/device/support/tests/support_testing.h"
#include "lib/base/format.h"
#include "parenth/json.h"
#include "parenth/parenth.h"
#include "parenth/testing.h"

namespace core::device::support {
namespace core_device_support_service_test {

using testing::DataPath;

// The Lisp expressions below write ids in decimal: 1515847681 is kMain, 1515847682 is kSecond and
// 1515847696 is kApiModel.
constexpr std::uint32_t kMain = 0x5A5A0001;    // main interface 0xFF00/1, any interface number
constexpr std::uint32_t kSecond = 0x5A5A0002;  // 0xFF00/2 on interface 2 only

// Holds the one service the cases share, together with the doubles it was built over and the logs
// its callbacks fill. The doubles are shared pointers held here as well, so a case can script them
// or read what they recorded after the service has been given them.
struct Opened {
  std::shared_ptr<testing::RecordingDeviceConnector> connector = std::make_shared<testing::RecordingDeviceConnector>();
  std::shared_ptr<testing::RecordingDriver> driver = std::make_shared<testing::RecordingDriver>();
  std::shared_ptr<DeviceSupportService> service;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> cache;
  // One entry for each call of the application stopper: a device id after a last disconnection,
  // nullopt when the devices are shut down.
  std::vector<std::optional<std::uint32_t>> stopped;
  // Carries a failure of Open out of the static initialiser in Tree, so that SetUp can report it.
  std::optional<base::Error> openError;
  std::shared_ptr<testing::RecordingMMDeviceInfoService> mm = std::make_shared<testing::RecordingMMDeviceInfoService>();
  std::shared_ptr<testing::RecordingMurmelStatusService> murmel = std::make_shared<testing::RecordingMurmelStatusService>();
  std::shared_ptr<testing::FakeSubAppActionsV2Service> saa = std::make_shared<testing::FakeSubAppActionsV2Service>();
  std::shared_ptr<testing::FakeDeviceRecordStore> records = std::make_shared<testing::FakeDeviceRecordStore>();
  // Filled in by Tree, because this double needs the bridge log that is created there.
  std::shared_ptr<testing::RecordingDriverStart> bridgeStart;
  int preConnectFinished = 0;
};

// Builds and opens the shared service on the first call and returns the same object afterwards.
// The object is never deleted, so the callbacks that captured its raw pointer stay valid until the
// process ends.
Opened& Tree() {
  static Opened* opened = [] {
    auto* o = new Opened;
    testing::EnsureDeviceLanguage();
    RegisterLoadingBuiltins();
    // Set before Open, which loads the tree's enciphered device files.
    SetDeviceFilePassphrase("test-device-file-pass-phrase-" + std::string(99, '0'));
    auto config = std::make_shared<testing::FakeConfig>();
    config->InstallDir = DataPath("devtree");
    SetConfig(config);
    // Both names must be bound before Open: the files it loads add their names to load-order, and
    // last-command-bytes is read by a case before any command event has been delivered.
    EXPECT_TRUE(parenth::ParseAndEvalAll("(define load-order '()) (define last-command-bytes '())").has_value());
    // The driver bridge of the start; its sequencer becomes the process-wide one, so the one
    // in use before is kept.
    using Action = SubAppActionsV2Service::ActionValue;
    // The kind in the first field decides which of the others is the answer: list gives the text,
    // toggle the flag, finite-range the number. The kind odd matches none of them and is expected
    // to give nil.
    o->saa->Actions = {{"mode", Action{"list", "quiet", false, 0}},
                       {"mute", Action{"toggle", "", true, 0}},
                       {"volume", Action{"finite-range", "", false, 0.5}},
                       {"odd", Action{"odd", "", false, 0}}};
    o->saa->Status = {true, "stream"};
    // 4660 is the main product id that kMain reports, so record lookups by that id find dev-1.
    o->records->Records = {{4660, "dev-1"}};
    auto bridgeLog = std::make_shared<testing::BridgeLog>();
    o->bridgeStart = std::make_shared<testing::RecordingDriverStart>(bridgeLog);
    auto sequencerBefore = Sequencer();
    SetDriverBridge({std::make_shared<testing::FakeListenerFactory>(bridgeLog), std::make_shared<testing::RecordingSequencer>(),
                     std::make_shared<testing::RecordingGlimSyncer>(bridgeLog), o->bridgeStart});
    ServiceFields fields;
    fields.deviceConnector = o->connector;
    fields.mmDeviceInfoService = o->mm;
    fields.murmelStatusService = o->murmel;
    fields.preConnectFinishedCb = [o] { ++o->preConnectFinished; };
    fields.subAppActionsV2Service = o->saa;
    fields.driver = o->driver;
    fields.deviceRecords = o->records;
    o->service = std::make_shared<DeviceSupportService>(std::move(fields));
    // Both callbacks are installed before Open, so a call made while opening would be recorded as
    // well.
    o->service->SetProductIdCache([o](std::uint32_t id, std::uint32_t main) { o->cache.emplace_back(id, main); });
    o->service->SetApplicationStopper([o](std::optional<std::uint32_t> id) { o->stopped.push_back(id); });
    // ASSERT cannot be used in a lambda that returns a value, so the error is kept and SetUp
    // checks it for every case.
    if (auto st = o->service->Open(); !st) o->openError = st.error();
    // The bridge and the sequencer are process-wide; once Open has returned, the bridge is emptied
    // and the earlier sequencer put back.
    SetDriverBridge({});
    SetSequencer(sequencerBefore);
    return o;
  }();
  return *opened;
}

// Describes one HID interface as the driver would report it. The id is split into its halves, so
// 0x5A5A0001 gives vendor 0x5A5A and product 0x0001. The product name, the report size of 64 and
// version 0x0102 (258) are the same for each interface, and cases check for these values.
driver::DeviceInfo Interface(std::uint32_t id, std::uint32_t page, std::uint32_t usage, std::uint32_t number,
                             std::uint32_t handle) {
  driver::DeviceInfo info;
  info.ProductName = "Test Device";
  info.VendorId = id >> 16;
  info.ProductId = id & 0xFFFF;
  info.UsagePage = page;
  info.Usage = usage;
  info.InterfaceNumber = number;
  info.DeviceHandle = handle;
  info.InputReportSize = 64;
  info.VersionNumber = 0x0102;
  return info;
}

// On an evaluation error the failure is recorded and -1 returned, so the caller's comparison runs
// on instead of reading a missing value.
std::int64_t LispInt(const char* expr) {
  auto r = parenth::ParseAndEvalAll(expr);
  EXPECT_TRUE(r.has_value()) << expr;
  return r ? parenth::IntegerValue(*r) : -1;
}

// A lookup error is recorded as a failure, but a successful lookup that yields null is passed on
// silently; callers that may meet one check the pointer.
std::shared_ptr<DeviceDeclaration> Decl(std::uint32_t id) {
  auto r = GetDeviceWithPIDAllowLazyLoad(id);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().Text());
  return r ? *r : nullptr;
}

struct Outcome {
  const char* expr;
  const char* printedOrError;  // the printed result, or a part of the error's text
  bool fails = false;
};

// Evaluates the entries in order in one environment, so a definition made by one entry is visible
// to those after it. A successful result must match the printed text exactly, an error only has to
// contain it. An ASSERT in here leaves this function but not the calling test, which continues
// with its next statement.
void ExpectOutcomes(const std::vector<Outcome>& cases, parenth::SymbolTableFrame* env = nullptr) {
  for (const auto& c : cases) {
    auto r = parenth::ParseAndEvalAllInEnvironment(c.expr, env != nullptr ? env : parenth::GlobalEnvironment());
    if (c.fails) {
      // The streamed message is built only when the assertion fails, that is when r does hold a
      // value, so *r is not read from an error.
      ASSERT_FALSE(r.has_value()) << c.expr << " gave " << parenth::String(*r);
      EXPECT_NE(r.error().Text().find(c.printedOrError), std::string::npos) << c.expr << ": " << r.error().Text();
    } else {
      ASSERT_TRUE(r.has_value()) << c.expr << ": " << r.error().Text();
      EXPECT_EQ(parenth::String(*r), c.printedOrError) << c.expr;
    }
  }
}

// Checks one opened DeviceSupportService, shared through Tree, from loading its files to shutting
// its devices down. Declarations, Lisp globals and recorders keep their state from case to case,
// so cases compare counters with earlier readings and undo the fields they set. Only kMain and
// kSecond are unbound by SetUp; a case that binds kApiModel disconnects it itself.
class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(Tree().openError.has_value()) << Tree().openError->Text();
    // Each case starts with the test models unbound, whatever ran before.
    for (std::uint32_t id : {kMain, kSecond}) {
      if (auto decl = GetDeviceWithPIDUnsafe(id)) {
        // Taking away the last handle also clears the connection state, the cached settings and
        // the main product id, which is what makes the next case start afresh.
        for (std::uint32_t h : decl->Handles()) Tree().service->DisconnectDevice(id, h);
      }
    }
  }
};

TEST_F(ServiceTest, OpenLoadsEncipheredThenPlainThenSupportFiles) {
  auto order = parenth::ParseAndEvalAll("load-order");
  ASSERT_TRUE(order.has_value());
  std::vector<std::string> names;
  for (const auto& el : parenth::ToArray(*order)) names.push_back(parenth::StringValue(el));
  // The whole order is fixed here: both .lsp support files come after the device files, and b
  // standing before a/x shows that the list is not simply sorted by name.
  EXPECT_EQ(names, (std::vector<std::string>{"b", "a/x", "c", "b.lsp", "sub/a.lsp"}));
  auto path = parenth::ParseAndEvalAll("APP_INSTALL_PATH");
  ASSERT_TRUE(path.has_value());
  // Open publishes the configured install directory to Lisp code under APP_INSTALL_PATH.
  EXPECT_EQ(parenth::StringValue(*path), DataPath("devtree"));
  // Last, the driver starts with the service's pre-connect-finished callback.
  ASSERT_TRUE(Tree().bridgeStart->Listener);
  ASSERT_TRUE(Tree().bridgeStart->Ready);
  // The recording driver start only stores the callback, so the count is still 0 until the test
  // calls it by hand.
  Tree().bridgeStart->Ready();
  EXPECT_EQ(Tree().preConnectFinished, 1);
}

TEST_F(ServiceTest, IncludesContributeStructuresButNotIdentity) {
  auto decl = Decl(kMain);
  ASSERT_TRUE(decl);
  EXPECT_EQ(decl->StructureNames(), (std::vector<std::string>{"boilerplate", "extra", "local"}));
  EXPECT_EQ(decl->UsagePage, 0xFF00u) << "the included file's usage-page must be skipped";
}

// A broken include does not stop Open, which SetUp has already required to succeed. The error
// comes from the lookup of the one device concerned.
TEST_F(ServiceTest, IncludeFailuresFailTheLazyLoad) {
  struct Case {
    std::uint32_t id;
    const char* text;
  } cases[] = {
      {0x5A5A0003, "standard-boilerplate should never be anything except the first include for a device file. PID: [1515847683]"},
      {0x5A5A0004, "must be a plain file name"},
      {0x5A5A0005, "missing.device"},
  };
  for (const auto& c : cases) {
    auto r = GetDeviceWithPIDAllowLazyLoad(c.id);
    ASSERT_FALSE(r.has_value()) << std::hex << c.id;
    EXPECT_NE(r.error().Text().find(c.text), std::string::npos) << r.error().Text();
  }
}

TEST_F(ServiceTest, MainInterfaceBindsRunsInitAndReportsMainProductId) {
  auto& t = Tree();
  // Other cases bind kMain too, so the init counter is compared with its value at this point.
  std::int64_t before = LispInt("bound-init-runs");
  // kMain is declared without an interface number, so 7 is as good as any other.
  auto r = t.service->UpdateDeviceHandler(Interface(kMain, 0xFF00, 1, 7, 100));
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  // The first part says that the interface was bound, the second is the main product id, here the
  // 4660 that the declaration's get-main-product-id function returns.
  EXPECT_EQ(*r, (std::pair<bool, std::uint32_t>{true, 4660}));
  EXPECT_EQ(LispInt("bound-init-runs"), before + 1);
  auto decl = Decl(kMain);
  EXPECT_TRUE(decl->Connected.load());
  EXPECT_EQ(decl->Name, "Test Device");
  EXPECT_EQ(decl->VersionNumber, 0x0102u);
  EXPECT_EQ(decl->MainDeviceProductId.load(), 4660u);
  ASSERT_FALSE(t.cache.empty());
  // The cache is told the pair of device id and main product id; only the newest entry is looked
  // at, because earlier cases add entries too.
  EXPECT_EQ(t.cache.back(), (std::pair<std::uint32_t, std::uint32_t>{kMain, 4660}));

  // The same handle again: init runs again, the handle list keeps one entry.
  ASSERT_TRUE(t.service->UpdateDeviceHandler(Interface(kMain, 0xFF00, 1, 7, 100)).has_value());
  EXPECT_EQ(LispInt("bound-init-runs"), before + 2);
  EXPECT_EQ(decl->Handles(), std::vector<std::uint32_t>{100});

  // Neither main nor sync interface.
  auto other = t.service->UpdateDeviceHandler(Interface(kMain, 0xFF00, 2, 7, 101));
  ASSERT_TRUE(other.has_value());
  // An interface that does not match is an ordinary answer of false and 0, not an error, and its
  // handle 101 is not added.
  EXPECT_EQ(*other, (std::pair<bool, std::uint32_t>{false, 0}));
  EXPECT_EQ(decl->Handles(), std::vector<std::uint32_t>{100});

  // No declaration for the id.
  auto unknown = t.service->UpdateDeviceHandler(Interface(0x5A5A0FFF, 1, 1, 0, 102));
  ASSERT_TRUE(unknown.has_value());
  EXPECT_EQ(*unknown, (std::pair<bool, std::uint32_t>{false, 0}));
  // Handle 100 was the only one, so the answer is the main product id and true for a device that
  // is now gone.
  EXPECT_EQ(t.service->DisconnectDevice(kMain, 100), (std::pair<std::uint32_t, bool>{4660, true}));
}

TEST_F(ServiceTest, InterfaceNumberAndMissingMainProductId) {
  auto& t = Tree();
  // Page and usage match, but the interface number is 1 where kSecond wants 2, so it is not bound.
  auto wrongNumber = t.service->UpdateDeviceHandler(Interface(kSecond, 0xFF00, 2, 1, 200));
  ASSERT_TRUE(wrongNumber.has_value());
  EXPECT_FALSE(wrongNumber->first);
  auto r = t.service->UpdateDeviceHandler(Interface(kSecond, 0xFF00, 2, 2, 201));
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  // Without a main product id of its own, the device's id stands in for it in this result. The
  // cache and the disconnection below report the missing id as 0 instead.
  EXPECT_EQ(*r, (std::pair<bool, std::uint32_t>{true, kSecond}));
  EXPECT_EQ(t.cache.back(), (std::pair<std::uint32_t, std::uint32_t>{kSecond, 0}));
  EXPECT_EQ(t.service->DisconnectDevice(kSecond, 201), (std::pair<std::uint32_t, bool>{0, true}));
}

TEST_F(ServiceTest, SyncInterfaceFeedsItsHandleWithoutConnecting) {
  auto& t = Tree();
  auto decl = Decl(kSecond);
  // These fields are set by hand to turn 0xFF01/5 into a sync interface. The number -1 accepts any
  // interface number, here 4.
  decl->SyncDeviceData = true;
  decl->SyncInterfaceUsagePage = 0xFF01;
  decl->SyncInterfaceUsage = 5;
  decl->SyncInterfaceNum = -1;
  decl->SyncHandleChannel = std::make_shared<base::Channel<std::uint32_t>>(0);
  auto r = t.service->UpdateDeviceHandler(Interface(kSecond, 0xFF01, 5, 4, 300));
  ASSERT_TRUE(r.has_value());
  // A sync interface answers like one that is not bound: it leaves Connected false and only passes
  // its handle and report size on.
  EXPECT_EQ(*r, (std::pair<bool, std::uint32_t>{false, 0}));
  EXPECT_FALSE(decl->Connected.load());
  EXPECT_EQ(decl->SyncInterfaceReportSize, 64u);
  // The receive starts after UpdateDeviceHandler has returned on this same thread, so the handler
  // must not wait for a receiver. The five seconds bound the wait if the handle never arrives.
  auto handle = decl->SyncHandleChannel->ReceiveFor(std::chrono::seconds(5));
  ASSERT_TRUE(handle.ok());
  EXPECT_EQ(*handle, 300u);
  // The declaration is shared, so a later kSecond interface would meet these sync settings if they
  // stayed.
  decl->SyncDeviceData = false;
  decl->SyncHandleChannel = nullptr;
}

TEST_F(ServiceTest, LastDisconnectionClearsTheConnection) {
  auto& t = Tree();
  auto decl = Decl(kMain);
  // Two interfaces of the same model give the declaration two handles, 400 and 401, and it stays
  // connected until both are gone.
  ASSERT_TRUE(t.service->UpdateDeviceHandler(Interface(kMain, 0xFF00, 1, 0, 400)).has_value());
  ASSERT_TRUE(t.service->UpdateDeviceHandler(Interface(kMain, 0xFF00, 1, 1, 401)).has_value());
  decl->SetCachedSettings(parenth::StringWithValue("cached"));
  std::size_t stops = t.stopped.size();

  // An unknown handle and the removal of one of several handles give the same answer, 0 and false.
  // Only the removal of the last handle gives the main product id and true.
  EXPECT_EQ(t.service->DisconnectDevice(kMain, 999), (std::pair<std::uint32_t, bool>{0, false}));
  EXPECT_EQ(t.service->DisconnectDevice(kMain, 400), (std::pair<std::uint32_t, bool>{0, false}));
  EXPECT_TRUE(decl->Connected.load());
  EXPECT_EQ(t.service->DisconnectDevice(kMain, 401), (std::pair<std::uint32_t, bool>{4660, true}));
  EXPECT_FALSE(decl->Connected.load());
  EXPECT_EQ(decl->MainDeviceProductId.load(), 0u);
  // Losing the last handle pauses synchronisation, drops the cached settings and stops the
  // applications of this device exactly once.
  EXPECT_EQ(decl->SyncPausedAtomic.load(), 1);
  EXPECT_TRUE(parenth::NilP(decl->CachedSettings()));
  ASSERT_EQ(t.stopped.size(), stops + 1);
  EXPECT_EQ(t.stopped.back(), std::optional<std::uint32_t>(kMain));
  // Already empty: the state is cleared again, nothing was removed.
  EXPECT_EQ(t.service->DisconnectDevice(kMain, 401), (std::pair<std::uint32_t, bool>{0, false}));
}

TEST_F(ServiceTest, CommandInterfaceEventsReachTheDeviceFunction) {
  auto& t = Tree();
  auto decl = Decl(kMain);
  auto info = Interface(kMain, 0xFF00, 1, 0, 500);
  // Without a command-interface function nothing happens.
  EXPECT_TRUE(t.service->SendCommandInterfaceEvents({9}, info).has_value());
  EXPECT_EQ(LispInt("(length last-command-bytes)"), 0);

  // The event type and the function must be set before the interface is bound, because binding is
  // what registers and activates the command-interface listener.
  decl->CommandInterfaceEventType = CIETYPEALWAYS;
  decl->SetCommandInterfaceEventFunction(decl->Env->ValueOf(parenth::Intern("command-event")));
  ASSERT_TRUE(t.service->UpdateDeviceHandler(info).has_value());
  std::vector<std::string> ops;
  for (const auto& c : t.driver->Calls()) ops.push_back(c.Op);
  EXPECT_NE(std::find(ops.begin(), ops.end(), "SetCommandInterfaceListener"), ops.end());
  EXPECT_NE(std::find(ops.begin(), ops.end(), "ActivateCommandInterfaceListener"), ops.end());

  // The bytes reach the device's Lisp function as a list of integers in their original order.
  ASSERT_TRUE(t.service->SendCommandInterfaceEvents({1, 2, 3}, info).has_value());
  auto bytes = parenth::ParseAndEvalAll("last-command-bytes");
  ASSERT_TRUE(bytes.has_value());
  std::vector<std::int64_t> got;
  for (const auto& b : parenth::ToArray(*bytes)) got.push_back(parenth::IntegerValue(b));
  EXPECT_EQ(got, (std::vector<std::int64_t>{1, 2, 3}));
  // Reset so that later bindings of kMain do not set up a listener again.
  decl->CommandInterfaceEventType = CIETYPENONE;
  t.service->DisconnectDevice(kMain, 500);
}

TEST_F(ServiceTest, GetDevicesBindsWhatTheDriverReports) {
  auto& t = Tree();
  // The second interface has an id without a declaration. It must be passed over without failing
  // get-devices, so init runs once and not twice.
  t.driver->Devices = {Interface(kMain, 0xFF00, 1, 0, 600), Interface(0x5A5A0FFF, 1, 1, 0, 601)};
  std::int64_t before = LispInt("bound-init-runs");
  ASSERT_TRUE(parenth::ParseAndEvalAll("(get-devices)").has_value());
  EXPECT_EQ(LispInt("bound-init-runs"), before + 1);
  auto connected = parenth::ParseAndEvalAll("(device-is-connected 1515847681)");
  ASSERT_TRUE(connected.has_value());
  EXPECT_TRUE(parenth::BooleanValue(*connected));
  // Emptied so that a later get-devices does not bind handle 600 again.
  t.driver->Devices.clear();
  t.service->DisconnectDevice(kMain, 600);
}

// Exercises the built-ins that take a device id, first with valid arguments and then with the
// argument errors they report.
TEST_F(ServiceTest, ServiceBuiltinsReachTheDeclaration) {
  auto& t = Tree();
  ASSERT_TRUE(t.service->UpdateDeviceHandler(Interface(kMain, 0xFF00, 1, 0, 800)).has_value());
  struct Case {
    const char* expr;
    const char* printed;
  } cases[] = {
      {"(firmware-version-of 1515847681)", "258"},
      {"(block-commands 1515847681) (are-commands-blocked 1515847681)", "#t"},
      {"(unblock-commands 1515847681) (are-commands-blocked 1515847681)", "#f"},
      {"(call-device-function 1515847681 \"get-main-product-id\")", "4660"},
      {"(call-device-function-call-error-is-nil 1515847681 \"absent\")", "()"},
      {"(set-firmware-supported 1515847681 #f) (get-firmware-supported 1515847681)", "#f"},
  };
  for (const auto& c : cases) {
    auto r = parenth::ParseAndEvalAll(c.expr);
    ASSERT_TRUE(r.has_value()) << c.expr << ": " << r.error().Text();
    EXPECT_EQ(parenth::String(*r), c.printed) << c.expr;
  }
  // For an id without a declaration, 7, call-device-function fails while the other variant gives
  // nil. Arguments of the wrong type are errors in both.
  ExpectOutcomes({
      {"(call-device-function \"1\" \"f\")", "call-device-function requires an integer as its first argument, but received \"1\"", true},
      {"(call-device-function-call-error-is-nil 1 5)", "a string or symbol identifying the function as its second argument, but received 5", true},
      {"(call-device-function 7 \"f\")", "Error getting self environment when running function f", true},
      {"(call-device-function-call-error-is-nil 7 \"f\")", "()"},
      {"(firmware-version-of \"x\")", "firmware-version-of requires an integer argument.", true},
      {"(set-onboard-profile-config 1515847681 2.0 \"abc\")", "set-onboard-profile-config: expected integer for profile, got Float", true},
      {"(set-onboard-profile-config 1515847681 2 'abc)", "set-onboard-profile-config: expected string for configId, got Symbol", true},
      {"(get-onboard-profile-config 1515847681 \"2\")", "get-onboard-profile-config: expected integer for profile, got String", true},
      {"(set-config-sync-disabled-state \"x\" #t)", "set-config-sync-disabled-state: First argument must be a device PID", true},
      {"(set-config-sync-disabled-state 1515847681 2)", "Second argument must be a 0/1 integer or a boolean", true},
      {"(set-firmware-supported 1515847681 1)", "set-firmware-supported expects a boolean for its second argument", true},
      {"(get-firmware-supported 'x)", "get-firmware-supported expects an integer for its first argument", true},
      {"(set-output-onboard-profile-schema 1515847681 \"2\")", "expects an integer for its second argument", true},
      {"(get-output-onboard-profile-schema 1.5)", "get-output-onboard-profile-schema expects an integer for its first argument", true},
  });
  // The state can be given as 0 or 1 or as a boolean; the value 2 was refused above.
  ASSERT_TRUE(parenth::ParseAndEvalAll("(set-config-sync-disabled-state 1515847681 1)").has_value());
  EXPECT_EQ(Decl(kMain)->SyncDisabledAtomic.load(), 1);
  ASSERT_TRUE(parenth::ParseAndEvalAll("(set-config-sync-disabled-state 1515847681 #f)").has_value());
  EXPECT_EQ(Decl(kMain)->SyncDisabledAtomic.load(), 0);
  // The same missing function gave nil through call-device-function-call-error-is-nil above.
  auto missing = parenth::ParseAndEvalAll("(call-device-function 1515847681 \"absent\")");
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().Text().find("No function found named absent"), std::string::npos);
  // The last valid entry of the first table set this to #f on the shared declaration.
  Decl(kMain)->FirmwareVersionIsSupported = true;
}

// Game code (a restricted environment) reaches only the device descriptions the game library
// reads: any other function of a declaration would run in the device's unrestricted environment.
TEST_F(ServiceTest, RestrictedCodeCallsOnlyTheDescriptionsOfADevice) {
  auto& t = Tree();
  ASSERT_TRUE(t.service->UpdateDeviceHandler(Interface(kMain, 0xFF00, 1, 0, 801)).has_value());
  auto sandbox = parenth::testing::NewTestEnvironment("device-function-sandbox");
  // This flag is what makes the built-ins apply the list of permitted function names.
  sandbox->IsRestricted = true;
  struct Case {
    const char* expr;
    const char* want;  // the printed value, or a part of the error
    bool error;
  } cases[] = {
      {"(call-device-function 1515847681 \"get-main-product-id\")",
       "call-device-function: get-main-product-id is not a device function game code may call", true},
      {"(call-device-function-call-error-is-nil 1515847681 'nothing)", "nothing is not a device function", true},
      {"(call-device-function 1515847681 'post-init)", "post-init is not a device function", true},
      // Listed names pass the gate and reach the declaration, which lacks them here.
      {"(call-device-function 1515847681 \"device-type\")", "No function found named device-type", true},
      {"(call-device-function-call-error-is-nil 1515847681 'is-rgb-device)", "()", false},
  };
  for (const auto& c : cases) {
    auto r = parenth::ParseAndEvalAllInEnvironment(c.expr, sandbox.get());
    if (c.error) {
      ASSERT_FALSE(r.has_value()) << c.expr;
      EXPECT_NE(r.error().Text().find(c.want), std::string::npos) << c.expr << ": " << r.error().Text();
    } else {
      ASSERT_TRUE(r.has_value()) << c.expr << ": " << r.error().Text();
      EXPECT_EQ(parenth::String(*r), c.want) << c.expr;
    }
  }
  // Outside a sandbox every function may be called.
  auto trusted = parenth::ParseAndEvalAll("(call-device-function 1515847681 \"get-main-product-id\")");
  ASSERT_TRUE(trusted.has_value()) << trusted.error().Text();
  EXPECT_EQ(parenth::String(*trusted), "4660");
  t.service->DisconnectDevice(kMain, 801);
}

// A model with a read and write API (id 0x5A5A0010), declared by the test itself.
constexpr std::uint32_t kApiModel = 0x5A5A0010;
// Declares the model once per process and then returns the shared declaration. The built-ins are
// registered first because the device form is one of them. Page 65280 is 0xFF00, so cases bind it
// with page 0xFF00 and usage 9. In the structure, a pad byte after m puts speed on an even offset.
std::shared_ptr<DeviceDeclaration> ApiModel() {
  static const bool declared = [] {
    RegisterDeviceBuiltins();
    auto r = parenth::ParseAndEvalAll(R"((device 1515847696
      (usage-page 65280) (usage 9)
      (define (is-counterfeit) #f)
      (struct mode (field m uint8) (field speed uint16))
      (api mode (api-write HID (chunk HIDIO 6 payload)) (api-read HID (read-chunk HIDIO 4 payload)))))");
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().Text());
    return true;
  }();
  (void)declared;
  return Decl(kApiModel);
}

// Runs the built-ins that forward to the other services, then checks from the doubles' logs which
// calls got through. The order of the entries matters, since the logs are compared as a whole.
TEST_F(ServiceTest, BuiltinsReachTheOtherServices) {
  auto& t = Tree();
  // The getter for global settings cuts 4660.9 down to 4660 and finds dev-1, and the factory
  // getter reads a string as id 0, while optimized-child-device-by-name refuses even 4660.0.
  // Repeating the call for the same child gives #f, although both calls reach the record store.
  ExpectOutcomes({
      {"(register-mm-device-info 4660 2 '(\"mic\" \"aec\"))", "()"},
      {"(register-mm-device-info-and-send 4661 1 '())", "()"},
      {"(register-mm-device-info \"x\" 2 '())", "register-mm-device-info expects an integer for the first argument", true},
      {"(register-mm-device-info-and-send 1 2.5 '())", "register-mm-device-info-and-send expects an integer for the second argument", true},
      {"(register-mm-device-info 1 2 5)", "register-mm-device-info expects a list for the third argument", true},
      {"(register-mm-device-info 1 2 '(3))", "registerMMDeviceInfo feature list expects strings, got Integer", true},
      {"(request-murmel-status-refresh)", "()"},
      {"(get-sub-app-action-v2-value \"mode\")", "\"quiet\""},
      {"(get-sub-app-action-v2-value \"mute\")", "#t"},
      {"(get-sub-app-action-v2-value \"volume\")", "0.5"},
      {"(get-sub-app-action-v2-value \"odd\")", "()"},
      {"(get-sub-app-action-v2-value \"absent\")", "()"},
      {"(get-sub-app-action-v2-value 'mode)", "get-sub-app-value requires string for first arguement", true},
      {"(cdr (assoc \"is-murmel-enabled\" (get-murmel-status-via-saa)))", "#t"},
      {"(cdr (assoc \"mode\" (get-murmel-status-via-saa)))", "\"stream\""},
      {"(get-global-settings 4660)", "\"global of dev-1\""},
      {"(get-factory-settings 4660)", "\"factory of dev-1\""},
      {"(get-global-settings 7)", "defGetGlobalSettings: Error FindDeviceByProductId: no record for 7", true},
      {"(get-factory-settings \"x\")", "defGetFactorySettings: Error FindDeviceByProductId: no record for 0", true},
      {"(get-global-settings 4660.9)", "\"global of dev-1\""},
      {"(optimized-child-device-by-name 4660 \"dongle\")", "#t"},
      {"(optimized-child-device-by-name 4660 \"dongle\")", "#f"},
      {"(optimized-child-device-by-name 4660.0 \"dongle\")", "optimized-child-device-by-name expects an integer for its first argument", true},
      {"(optimized-child-device-by-name 7 \"dongle\")", "defOptimizeChildDeviceByChildName: Error FindDeviceByProductId: no record for 7", true},
      {"(optimized-child-device-by-name 4660 'dongle)", "optimized-child-device-by-name expects string for its second argument", true},
      // A failed registration sends nothing; nil registers an empty list.
      {"(register-mm-device-info-and-send 4660 3 '(\"mic\" aec))", "registerMMDeviceInfo feature list expects strings, got Symbol", true},
      {"(register-mm-device-info 4662 4 nil)", "()"},
  });
  // Refused calls leave no entry. The variant that also sends adds send after its registration, as
  // seen for 4661, and the failed one for 4660 3 adds neither.
  EXPECT_EQ(t.mm->Log, (std::vector<std::string>{"4660 2 mic aec", "4661 1", "send", "4662 4"}));
  EXPECT_EQ(t.murmel->Refreshes, 1);
  EXPECT_EQ(t.records->Optimized, (std::vector<std::string>{"dev-1/dongle", "dev-1/dongle"}));
}

// Serialises one API through the built-in and checks the bytes, then goes through the inputs it
// refuses.
TEST_F(ServiceTest, SerializeApiToByteArrayGivesOneBufferPerWriteCommand) {
  auto decl = ApiModel();
  ASSERT_TRUE(decl);
  auto r = parenth::ParseAndEvalAll(R"((serialize-api-to-bytearray 1515847696 "{\"mode\":{\"m\":3,\"speed\":258}}"))");
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  auto buffers = parenth::ObjectValueAs<driver::MultiWriteBufferWithProtocol>(*r, driver::kMultiWriteBufferTag);
  ASSERT_TRUE(buffers);
  // The API declares one write command, so there is one buffer.
  ASSERT_EQ(buffers->WriteBuffers.size(), 1u);
  auto api = decl->GetApiNamed("mode");
  EXPECT_EQ(buffers->WriteBuffers[0].Protocol, api->Write.at(0)->Protocol);
  const auto& bytes = buffers->WriteBuffers[0].Buffer;
  // One chunk: command, length 6, then m, a pad byte and speed (little-endian).
  ASSERT_GE(bytes.size(), 12u);
  // The comparison starts after the 4 command bytes: length 6 as 6, 0, 0, 0, then m as 3, the pad
  // byte, and 258, which is 0x0102, as 2, 1. The last two of the six payload bytes are not
  // compared, because the structure is only four bytes long.
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 4, bytes.begin() + 12), (std::vector<std::uint8_t>{6, 0, 0, 0, 3, 0, 2, 1}))
      << testing::Hex(bytes);

  // While a sequence runs on the API, its plain name is refused as well. A key such as
  // glow_sequence is refused for its ending, whatever this flag says.
  decl->ApiSequenceRunning["mode"] = true;
  ExpectOutcomes({
      {"(serialize-api-to-bytearray 1515847696 \"{\\\"mode\\\":{}}\")", "Cannot serialize a sequence api to bytes directly", true},
      {"(serialize-api-to-bytearray 1515847696 \"{\\\"glow_sequence\\\":{}}\")", "Cannot serialize a sequence api", true},
      {"(serialize-api-to-bytearray \"x\" \"{}\")", "serialize-api-to-bytearray: First argument must be a device PID", true},
      {"(serialize-api-to-bytearray 1515847696 5)", "serialize-api-to-bytearray: Second argument must be a json string", true},
      {"(serialize-api-to-bytearray 1515847696 \"{\")", "serialize-api-to-bytearray: Error evaluating json: ", true},
      {"(serialize-api-to-bytearray 1515847696 \"{\\\"a\\\":1,\\\"b\\\":2}\")", "must contain one and only one API", true},
      {"(serialize-api-to-bytearray 1515847696 \"{}\")", "must contain one and only one API", true},
      {"(serialize-api-to-bytearray 7 \"{\\\"mode\\\":{}}\")", "serialize-api-to-bytearray: Cannot find device with PID: 7", true},
  });
  // The declaration is shared with the cases below, which serialise mode and expect it to work.
  decl->ApiSequenceRunning["mode"] = false;
}

TEST_F(ServiceTest, ReadAndCachedValuesBuiltins) {
  auto& t = Tree();
  auto decl = ApiModel();
  ASSERT_TRUE(decl);
  ASSERT_TRUE(t.service->UpdateDeviceHandler(Interface(kApiModel, 0xFF00, 9, 0, 900)).has_value());
  // The id is evaluated; the answer is the read's JSON text.
  auto read = parenth::ParseAndEvalAll(R"((read-from-device (+ 1515847695 1) "{\"mode\":{}}"))");
  ASSERT_TRUE(read.has_value()) << read.error().Text();
  // Nothing is scripted for this read, so only the presence of the API's key is checked, not its
  // values.
  EXPECT_NE(parenth::StringValue(*read).find("\"mode\""), std::string::npos) << parenth::StringValue(*read);

  auto cache = parenth::JsonStringToLisp(R"({"mode":{"m":1}})");
  ASSERT_TRUE(cache.has_value());
  // The cache is filled by hand, so the results below come from it and not from a write to the
  // device.
  decl->SetCachedSettings(*cache);
  // The API name is taken as written (the symbol mode is unbound).
  ExpectOutcomes({
      {"(get-cached-values (+ 1515847695 1) mode)", "{m: 1}"},
      {"(get-cached-values 1515847696 (not-evaluated))", "{}"},  // no name: nothing cached under it
      {"(get-cached-values no-such-symbol mode)", "no-such-symbol", true},
  });
  decl->SetCachedSettings(nullptr);
  t.service->DisconnectDevice(kApiModel, 900);
}

TEST_F(ServiceTest, SelfBuiltinsAndBindingFollowTheMainDevice) {
  auto decl = ApiModel();
  ASSERT_TRUE(decl);
  auto env = parenth::NewSymbolTableFrameBelow(parenth::GlobalEnvironment(), "device code");
  // The built-ins under test find their device by calling get-main-product-id in the caller's
  // environment, so this frame acts as the code of kApiModel.
  ASSERT_TRUE(parenth::ParseAndEvalAllInEnvironment("(define (get-main-product-id) 1515847696)", env.get()).has_value());
  ExpectOutcomes({
                     {"(self-background-software \"bg-app\" \"1.2\")", "()"},
                     {"(self-external-software-registry-key-specific-value \"HKLM\\\\x\" \"7\")", "()"},
                 },
                 env.get());
  EXPECT_EQ(decl->BackgroundSoftwareID, "bg-app");
  EXPECT_EQ(decl->BackgroundSoftwareVersion, "1.2");
  EXPECT_EQ(decl->ExternalSoftwareRegistryKeyPath, "HKLM\\x");
  EXPECT_EQ(decl->ExternalSoftwareRegistryKeyPathExpectedValue, "7");

  auto bound = parenth::ParseAndEvalAllInEnvironment("(bind-current-device-declaration)", env.get());
  ASSERT_TRUE(bound.has_value()) << bound.error().Text();
  // The binding is process-wide. While it is set a second bind fails, so each bind has to be
  // matched by an unbind.
  EXPECT_EQ(CurrentDeviceDeclaration(), decl);
  auto again = parenth::ParseAndEvalAllInEnvironment("(bind-current-device-declaration)", env.get());
  ASSERT_FALSE(again.has_value());
  EXPECT_NE(again.error().Text().find("bind-current-device-declaration failed: CurrentDeclaration not nil"), std::string::npos);
  auto unbound = parenth::ParseAndEvalAll("(unbind-current-declaration)");
  EXPECT_TRUE(unbound.has_value()) << unbound.error().Text();
  // If the built-in failed, the declaration is unbound directly, so that it does not stay current
  // for the cases that follow.
  if (!unbound) (void)UnbindCurrentDeclaration();
  EXPECT_EQ(CurrentDeviceDeclaration(), nullptr);

  // A main device without a declaration binds nothing.
  ASSERT_TRUE(parenth::ParseAndEvalAllInEnvironment("(define (get-main-product-id) 77)", env.get()).has_value());
  auto none = parenth::ParseAndEvalAllInEnvironment("(bind-current-device-declaration)", env.get());
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(CurrentDeviceDeclaration(), nullptr);
}

TEST_F(ServiceTest, InterfacesForwardAndTheCacheFieldRecords) {
  auto cache = std::make_shared<testing::RecordingProductIdCache>();
  ServiceFields fields;
  fields.productIdCache = cache;
  // A second service that is never opened works on the same declarations, since these belong to
  // the process and not to one service.
  DeviceSupportService service(std::move(fields));
  ListenerDeviceSupportService& listener = service;
  ASSERT_TRUE(listener.UpdateDeviceHandler(Interface(kMain, 0xFF00, 1, 0, 950)).has_value());
  // A cache given through ServiceFields receives the same pairs as the callback set with
  // SetProductIdCache.
  EXPECT_EQ(cache->Seen, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{kMain, 4660}}));

  LegacyServiceInterface& legacy = service;
  auto ids = legacy.ConnectedDeviceIds();
  EXPECT_NE(std::find(ids.begin(), ids.end(), kMain), ids.end());
  EXPECT_TRUE(legacy.DeviceIsConnected(kMain));
  EXPECT_EQ(legacy.GetCachedTypeId(kMain).value_or(0), 44);
  // An unknown id is an error here, not false, and the message gives the id in decimal.
  auto pause = legacy.PauseGlimSyncAndVyrelDuringDeploy(0x5A5A0FFF);
  ASSERT_FALSE(pause.has_value());
  EXPECT_EQ(pause.error().Text(), base::Sprintf("could not find device or app with ID %d", 0x5A5A0FFF));
  Decl(kMain)->PauseGlimSyncAndVyrelDuringDeploy = true;
  EXPECT_EQ(legacy.PauseGlimSyncAndVyrelDuringDeploy(kMain).value_or(false), true);
  Decl(kMain)->PauseGlimSyncAndVyrelDuringDeploy = false;
  EXPECT_EQ(legacy.GetSoftwareURL(5), "");

  // The references are to base interfaces, so these calls also show that both views act on the
  // same connection state.
  EXPECT_EQ(listener.DisconnectDevice(kMain, 950), (std::pair<std::uint32_t, bool>{4660, true}));
  EXPECT_FALSE(legacy.DeviceIsConnected(kMain));
}

TEST_F(ServiceTest, ConnectionFilterPredicatesThroughTheOpenedFilter) {
  RegisterCapabilityBuiltins();
  // The filter in use must be the fake; the cast gives null for any other kind, and the case stops
  // there.
  auto filter = std::dynamic_pointer_cast<testing::FakeConnectionFilter>(ConnectionFilter());
  ASSERT_TRUE(filter);
  // 4369 and 8193 are 0x1111 and 0x2001. Both appear in decimal in the predicate's JSON.
  auto first = parenth::ParseAndEvalAll("(connection-filter-add-predicate-vidpid 4369 8193)");
  auto second = parenth::ParseAndEvalAll("(connection-filter-add-predicate-vidpid 4369 8193)");
  ASSERT_TRUE(first.has_value() && second.has_value());
  EXPECT_EQ(parenth::String(*first), parenth::String(*second)) << "the same ids give one predicate";
  ASSERT_EQ(filter->Predicates.size(), 1u);
  EXPECT_EQ(filter->Predicates[0].Type, listener::kDeviceInfoPredicateVidPid);
  EXPECT_EQ(filter->Predicates[0].Data, "{\"vid\":4369,\"pid\":8193}");
  // The next new predicate gets the id 2, so adding the same pair twice used up one id only.
  // Removing an id that does not exist is not an error.
  ExpectOutcomes({
      {"(connection-filter-add-predicate-vidpid 1 2)", "\"2\""},
      {"(connection-filter-remove-predicate-vidpid 4369 8193)", "()"},
      {"(connection-filter-remove-predicate-by-id \"no-such-id\")", "()"},
      {"(connection-filter-remove-predicate-by-id \"2\")", "()"},
  });
  EXPECT_TRUE(filter->Predicates.empty());
  // Makes the fake fail for this one id, to show that its error text reaches the Lisp caller.
  filter->FailingId = "9";
  ExpectOutcomes({{"(connection-filter-remove-predicate-by-id \"9\")", "Error removing predicate 9 from db: locked", true}});
  filter->FailingId.clear();
}

// The driver calls made since `from`.
std::vector<testing::RecordingDriver::Call> CallsSince(std::size_t from) {
  auto calls = Tree().driver->Calls();
  // from is limited to the number of recorded calls, so a record that has become shorter gives an
  // empty result instead of an iterator past the end.
  return {calls.begin() + static_cast<std::ptrdiff_t>(std::min(from, calls.size())), calls.end()};
}

// Compares the driver calls made by write-to-device with and without its force flag, then with the
// buffers that serialising the same JSON gives.
TEST_F(ServiceTest, WritesForceByTruthinessAndSerializingSendsNothing) {
  auto& t = Tree();
  auto decl = ApiModel();
  ASSERT_TRUE(decl);
  ASSERT_TRUE(t.service->UpdateDeviceHandler(Interface(kApiModel, 0xFF00, 9, 0, 910)).has_value());
  const std::string json = R"("{\"mode\":{\"m\":3,\"speed\":258}}")";
  // Appends extra as the text of the optional third argument and returns the driver calls this one
  // write caused.
  auto write = [&](const std::string& extra) {
    std::size_t before = t.driver->Calls().size();
    auto r = parenth::ParseAndEvalAll("(write-to-device 1515847696 " + json + extra + ")");
    EXPECT_TRUE(r.has_value()) << extra << ": " << r.error().Text();
    if (r) {
      EXPECT_EQ(parenth::String(*r), "\"OK\"");
    }
    return CallsSince(before);
  };
  // A value cached by an earlier case could equal this one and suppress the first write.
  decl->SetCachedSettings(nullptr);
  auto first = write("");
  ASSERT_FALSE(first.empty());
  // The value is cached now: unforced writes send nothing, and a true flag forces (0 is true).
  EXPECT_TRUE(write("").empty());
  // nil and the empty list count as false, while 0 and the text no are true and send the same
  // number of packets as the first write.
  EXPECT_TRUE(write(" nil").empty());
  EXPECT_TRUE(write(" '()").empty());
  EXPECT_EQ(write(" 0").size(), first.size());
  EXPECT_EQ(write(" \"no\"").size(), first.size());

  std::size_t before = t.driver->Calls().size();
  auto r = parenth::ParseAndEvalAll("(serialize-api-to-bytearray 1515847696 " + json + ")");
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  // Serialising still yields the full buffers although the value is cached, unlike an unforced
  // write.
  EXPECT_TRUE(CallsSince(before).empty()) << "serializing must not send";
  auto batch = parenth::ObjectValueAs<driver::MultiWriteBufferWithProtocol>(*r, driver::kMultiWriteBufferTag);
  ASSERT_TRUE(batch);
  // Checked with ASSERT because the loop below indexes both lists up to the size of first.
  ASSERT_EQ(batch->WriteBuffers.size(), first.size());
  for (std::size_t i = 0; i < first.size(); ++i) {
    EXPECT_EQ(batch->WriteBuffers[i].Buffer, first[i].Packet) << testing::Hex(first[i].Packet);
    EXPECT_EQ(batch->WriteBuffers[i].Protocol, first[i].LibraryType);
  }
  EXPECT_FALSE(batch->NoPreempt);
  // The JSON argument is evaluated once more, so a quoted symbol naming the text works.
  auto again = parenth::ParseAndEvalAll("(define mode-json " + json + ") (serialize-api-to-bytearray 1515847696 'mode-json)");
  ASSERT_TRUE(again.has_value()) << again.error().Text();
  EXPECT_EQ(parenth::ObjectType(*again), driver::kMultiWriteBufferTag);
  decl->SetCachedSettings(nullptr);
  t.service->DisconnectDevice(kApiModel, 910);
}

// A key is refused when it ends in _sequence and has something in front of it, so glow_sequence is
// refused but _sequence alone is not.
TEST_F(ServiceTest, SerializeRefusesSequenceApisByLongName) {
  auto decl = ApiModel();
  ASSERT_TRUE(decl);
  ExpectOutcomes({
      {R"((serialize-api-to-bytearray 1515847696 "{\"glow_sequence\":{}}"))", "Cannot serialize a sequence api to bytes directly", true},
      // The bare name is an ordinary (here unknown) API: the serialisation itself answers.
      {R"((serialize-api-to-bytearray 1515847696 "{\"_sequence\":{}}"))", "_sequence", true},
      {R"((serialize-api-to-bytearray 1515847696 '(undefined-thing)))", "serialize-api-to-bytearray: Error evaluating json: ", true},
  });
  // ExpectOutcomes can only check that a text is present. This run checks that the refusal is
  // absent from the error for the bare name.
  auto bare = parenth::ParseAndEvalAll(R"((serialize-api-to-bytearray 1515847696 "{\"_sequence\":{}}"))");
  ASSERT_FALSE(bare.has_value());
  EXPECT_EQ(bare.error().Text().find("Cannot serialize a sequence api"), std::string::npos) << bare.error().Text();
}

TEST_F(ServiceTest, RawBuiltinsSendTheCallersBytesAndFillItsArray) {
  auto& t = Tree();
  ASSERT_TRUE(ApiModel());
  ASSERT_TRUE(t.service->UpdateDeviceHandler(Interface(kApiModel, 0xFF00, 9, 0, 920)).has_value());
  std::size_t before = t.driver->Calls().size();
  // The id is an expression here, so it is evaluated. The bytes 1, 2, 3 must arrive as they are,
  // without a command or length in front.
  ExpectOutcomes({{"(raw-write-to-device (+ 1515847695 1) 5 (list->bytearray '(1 2 3)))", "\"OK\""}});
  auto calls = CallsSince(before);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].Op, "Write");
  EXPECT_EQ(calls[0].Handle, 920u);
  EXPECT_EQ(calls[0].LibraryType, 5u);
  EXPECT_EQ(calls[0].Packet, (std::vector<std::uint8_t>{1, 2, 3}));

  // One scripted answer: the bytes the driver returns and its result code, 0 for success.
  t.driver->Script.push_back({{9, 8, 7, 6}, 0});
  // The read writes into the caller's array and also returns it, so buf and got print the same
  // bytes. Both stay defined in the global environment, and later entries use buf.
  ExpectOutcomes({
      {"(define buf (list->bytearray '(0 0 0 0))) (define got (raw-read-from-device 1515847696 2 buf)) buf", "[9 8 7 6]"},
      {"got", "[9 8 7 6]"},
      {"(raw-write-to-device 1515847696 5 '(1 2))", "raw-write-to-device needs a byte array, got List", true},
      {"(raw-read-from-device 1515847696 5 \"ab\")", "raw-read-from-device needs a byte array, got String", true},
      {"(raw-write-to-device 7 5 (list->bytearray '(1)))", "Can't find device with PID '7'.", true},
      {"(raw-read-from-device (undefined-id) 5 buf)", "undefined-id", true},
      {"(firmware-version-of 7)", "Can't find device with PID '0x7'.", true},
  });
  // Reply codes are device failures and keep their text.
  t.driver->Script.push_back({{}, 0x1F});
  ExpectOutcomes({{"(raw-read-from-device 1515847696 2 buf)", "Error reading from Test Device: 0x1f.", true}});
  t.service->DisconnectDevice(kApiModel, 920);
}

TEST_F(ServiceTest, IgnoreDeviceLibErrorKeepsTheValueBeforeTheFailingWrite) {
  auto& t = Tree();
  ASSERT_TRUE(ApiModel());
  ASSERT_TRUE(t.service->UpdateDeviceHandler(Interface(kApiModel, 0xFF00, 9, 0, 930)).has_value());
  // The placeholder takes the codes to ignore. Both writes are forced with #t, so neither is
  // skipped because its value is already cached.
  const char* form = R"((ignore-devicelib-error %s
      (write-to-device 1515847696 "{\"mode\":{\"m\":1,\"speed\":1}}" #t)
      (write-to-device 1515847696 "{\"mode\":{\"m\":2,\"speed\":2}}" #t)))";
  // The first write succeeds and the second fails with 0x1F, which is 31.
  t.driver->Script = {{{}, 0}, {{}, 0x1F}};
  // 31 is in the list, so the error is dropped and the result is the value of the first write. The
  // temporary string behind c_str() lives until the end of this statement and so outlasts the
  // call.
  ExpectOutcomes({{base::Sprintf(form, "'(4 31)").c_str(), "\"OK\""}});
  t.driver->Script = {{{}, 0}, {{}, 0x1F}};
  // Here only code 4 is ignored, so the failure with 31 comes through as an error.
  ExpectOutcomes({{base::Sprintf(form, "4").c_str(), "via SendCommand: 0x0000001f.", true}});
  t.driver->Script.clear();
  Decl(kApiModel)->SetCachedSettings(nullptr);
  t.service->DisconnectDevice(kApiModel, 930);
}

TEST_F(ServiceTest, ConnectedIdsNeedAHandleOrASimulatedConnection) {
  auto& t = Tree();
  ASSERT_TRUE(ApiModel());
  ASSERT_TRUE(t.service->UpdateDeviceHandler(Interface(kMain, 0xFF00, 1, 0, 940)).has_value());
  // This declaration is marked connected without having a handle, a state that binding an
  // interface does not produce.
  auto handleless = Decl(kSecond);
  handleless->Connected.store(true);
  // This one has no handle either, but its connection counts as simulated, and it is also marked
  // counterfeit.
  auto simulated = Decl(kApiModel);
  simulated->Connected.store(true);
  simulated->IsConnectionSimulated.store(true);
  simulated->IsCounterfeitFlag.store(1);

  auto r = parenth::ParseAndEvalAll("(connected-device-ids)");
  ASSERT_TRUE(r.has_value());
  std::vector<std::uint32_t> listed;
  for (const auto& v : parenth::ToArray(*r)) listed.push_back(static_cast<std::uint32_t>(parenth::IntegerValue(v)));
  auto has = [](const std::vector<std::uint32_t>& ids, std::uint32_t id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); };
  EXPECT_TRUE(has(listed, kMain));
  EXPECT_FALSE(has(listed, kSecond));
  EXPECT_TRUE(has(listed, kApiModel)) << "the built-in keeps counterfeit declarations";
  // The service's own list leaves counterfeit declarations out, so kApiModel, listed by the
  // built-in above, is missing here.
  auto genuine = t.service->ConnectedDeviceIds();
  EXPECT_TRUE(has(genuine, kMain));
  EXPECT_FALSE(has(genuine, kSecond));
  EXPECT_FALSE(has(genuine, kApiModel));

  // device-is-connected evaluates its argument once more.
  ExpectOutcomes({
      {"(define second-id 1515847682) (device-is-connected 'second-id)", "#t"},
      {"(device-is-connected 7)", "#f"},
      {"(device-is-connected '(undefined-id-function))", "undefined-id-function", true},
  });
  // SetUp disconnects by handle, and these two declarations have none, so the flags have to be put
  // back by hand.
  handleless->Connected.store(false);
  simulated->Connected.store(false);
  simulated->IsConnectionSimulated.store(false);
  simulated->IsCounterfeitFlag.store(0);
  t.service->DisconnectDevice(kMain, 940);
}

// Last in this file: shuts the test devices down for good.
TEST_F(ServiceTest, ShutdownRunsOncePerConnectedDeclaration) {
  auto& t = Tree();
  ASSERT_TRUE(t.service->UpdateDeviceHandler(Interface(kMain, 0xFF00, 1, 0, 700)).has_value());
  // 0x5A5A0006 and 0x5A5A0007 are two ids of one declaration, so binding the first also makes the
  // second connected.
  auto twin = t.service->UpdateDeviceHandler(Interface(0x5A5A0006, 0xFF00, 3, 0, 701));
  ASSERT_TRUE(twin.has_value() && twin->first);
  ASSERT_TRUE(Decl(0x5A5A0007)->Connected.load());
  std::int64_t before = LispInt("bound-shutdown-runs");
  std::size_t stops = t.stopped.size();
  t.service->ShutdownDevices();
  // The second call must not run any shutdown function again; the counter below covers both calls.
  t.service->ShutdownDevices();
  EXPECT_EQ(LispInt("bound-shutdown-runs"), before + 11) << "each declaration once, also one under two ids";
  std::size_t restores = 0;
  // The comparison adds 1 for each matching call. The record goes back to the start of the
  // process, so 2 also means that no earlier case restored the defaults.
  for (const auto& c : t.driver->Calls()) restores += c.Op == "RestoreDriverDefaults";
  EXPECT_EQ(restores, 2u);
  EXPECT_EQ(t.stopped.size(), stops + 2);
  // The last call of the stopper names no device, unlike the calls after a disconnection.
  EXPECT_EQ(t.stopped.back(), std::nullopt);
}

// The runtime opened again and again (as a core whose device support is made anew would): the
// service-bound built-ins are registered once, so their cells stay the same and none is added,
// and they act for the runtime opened last; with none open they say so. Runs after the shutdown
// above and puts the tree's runtime back at its end.
TEST_F(ServiceTest, ReopenedRuntimesShareOneSetOfBuiltinsThatActForTheNewest) {
  auto& t = Tree();
  const std::vector<std::string> names = {"get-devices", "get-global-settings", "get-sub-app-action-v2-value",
                                          "register-mm-device-info", "write-to-device", "get-cached-values", "app"};
  // Collects the addresses of the bound cells. Comparing addresses shows whether a name was bound
  // anew, which comparing the values would not.
  auto cells = [&] {
    std::vector<const parenth::Data*> out;
    for (const auto& n : names) out.push_back(parenth::GlobalEnvironment()->ValueOf(parenth::Intern(n)).get());
    return out;
  };
  const auto registered = cells();
  for (const parenth::Data* c : registered) ASSERT_NE(c, nullptr);

  // An installation without device or support files, and a driver bridge of fakes.
  const auto treeConfig = Config();
  const auto sequencerBefore = Sequencer();
  // The process id in the name keeps test processes running side by side out of each other's
  // directory.
  const std::filesystem::path install =
      std::filesystem::temp_directory_path() / ("reopened-runtime-" + std::to_string(::getpid()));
  auto config = std::make_shared<testing::FakeConfig>();
  config->InstallDir = install.string();
  // Empty directories are enough: Open finds both paths but nothing to load in them.
  std::filesystem::create_directories(config->DeviceSpecificationsPath());
  std::filesystem::create_directories(config->SupportLispPath());
  SetConfig(config);
  auto bridgeLog = std::make_shared<testing::BridgeLog>();
  SetDriverBridge({std::make_shared<testing::FakeListenerFactory>(bridgeLog), std::make_shared<testing::RecordingSequencer>(),
                   std::make_shared<testing::RecordingGlimSyncer>(bridgeLog),
                   std::make_shared<testing::RecordingDriverStart>(bridgeLog)});

  // Each service lives for one pass of the loop and is destroyed before the next is opened. The
  // record name carries the cycle number, so an answer from an older runtime would be noticed.
  for (int i = 0; i < 20; ++i) {
    auto records = std::make_shared<testing::FakeDeviceRecordStore>();
    records->Records = {{4660, "cycle-" + std::to_string(i)}};
    ServiceFields fields;
    fields.deviceRecords = records;
    auto service = std::make_shared<DeviceSupportService>(std::move(fields));
    auto opened = service->Open();
    ASSERT_TRUE(opened.has_value()) << opened.error().Text();
    EXPECT_EQ(OpenedService(), service);
    // The second entry gives nil because this service has no sub-app service; the tree's service
    // would answer quiet.
    ExpectOutcomes({{"(get-global-settings 4660)", base::Sprintf("\"global of cycle-%d\"", i).c_str()},
                    {"(get-sub-app-action-v2-value \"mode\")", "()"}});
    EXPECT_EQ(cells(), registered) << "cycle " << i;
  }
  // The last one is gone: nothing is open.
  EXPECT_EQ(OpenedService(), nullptr);
  ExpectOutcomes({{"(get-global-settings 4660)", "get-global-settings: no device runtime is open", true},
                  {"(get-devices)", "get-devices: no device runtime is open", true},
                  {"(register-mm-device-info 1 2 '())", "register-mm-device-info: no device runtime is open", true}});

  // From here on the process-wide state is put back. APP_INSTALL_PATH needs it too, because
  // opening with the other configuration changed it.
  SetDriverBridge({});
  SetSequencer(sequencerBefore);
  SetConfig(treeConfig);
  parenth::GlobalEnvironment()->BindToProtected(parenth::Intern("APP_INSTALL_PATH"),
                                                parenth::StringWithValue(treeConfig->InstallDirPath()));
  // Makes the tree's service current again without a second Open, which the next check confirms by
  // reading dev-1.
  SetOpenedService(t.service);
  ExpectOutcomes({{"(get-global-settings 4660)", "\"global of dev-1\""}});
  std::error_code ec;
  // With an error_code the removal reports a failure through ec instead of throwing, so a leftover
  // directory does not fail the case.
  std::filesystem::remove_all(install, ec);
}

}  // namespace core_device_support_service_test
}  // namespace core::device::support
