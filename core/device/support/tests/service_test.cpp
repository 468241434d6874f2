// Opening the device runtime over a tree of device files, binding HID interfaces to their
// declarations, disconnection, command-interface events and shutdown.
#include <gtest/gtest.h>

#include <memory>

#include "core/device/support/functions.h"
#include "core/device/support/loading.h"
#include "core/device/support/service.h"
#include "core/device/support/services.h"
#include "core/device/support/tests/fakes.h"
#include "core/device/support/tests/support_testing.h"
#include "parenth/parenth.h"

namespace core::device::support {
namespace {

using testing::DataPath;

constexpr std::uint32_t kMain = 0x5A5A0001;    // main interface 0xFF00/1, any interface number
constexpr std::uint32_t kSecond = 0x5A5A0002;  // 0xFF00/2 on interface 2 only

struct Opened {
  std::shared_ptr<testing::RecordingDeviceConnector> connector = std::make_shared<testing::RecordingDeviceConnector>();
  std::shared_ptr<testing::RecordingDriver> driver = std::make_shared<testing::RecordingDriver>();
  std::shared_ptr<DeviceSupportService> service;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> cache;
  std::vector<std::optional<std::uint32_t>> stopped;
  std::optional<base::Error> openError;
};

Opened& Tree() {
  static Opened* opened = [] {
    auto* o = new Opened;
    testing::EnsureDeviceLanguage();
    RegisterLoadingBuiltins();
    SetDeviceFilePassphrase("test-device-file-pass-phrase-" + std::string(99, '0'));
    auto config = std::make_shared<testing::FakeConfig>();
    config->InstallDir = DataPath("devtree");
    SetConfig(config);
    EXPECT_TRUE(parenth::ParseAndEvalAll("(define load-order '()) (define last-command-bytes '())").has_value());
    o->service = std::make_shared<DeviceSupportService>(o->connector, o->driver);
    o->service->SetProductIdCache([o](std::uint32_t id, std::uint32_t main) { o->cache.emplace_back(id, main); });
    o->service->SetApplicationStopper([o](std::optional<std::uint32_t> id) { o->stopped.push_back(id); });
    if (auto st = o->service->Open(); !st) o->openError = st.error();
    return o;
  }();
  return *opened;
}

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

std::int64_t LispInt(const char* expr) {
  auto r = parenth::ParseAndEvalAll(expr);
  EXPECT_TRUE(r.has_value()) << expr;
  return r ? parenth::IntegerValue(*r) : -1;
}

std::shared_ptr<DeviceDeclaration> Decl(std::uint32_t id) {
  auto r = GetDeviceWithPIDAllowLazyLoad(id);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().Text());
  return r ? *r : nullptr;
}

class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(Tree().openError.has_value()) << Tree().openError->Text();
    // Each case starts with the test models unbound, whatever ran before.
    for (std::uint32_t id : {kMain, kSecond}) {
      if (auto decl = GetDeviceWithPIDUnsafe(id)) {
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
  EXPECT_EQ(names, (std::vector<std::string>{"b", "a/x", "c", "b.lsp", "sub/a.lsp"}));
  auto path = parenth::ParseAndEvalAll("APP_INSTALL_PATH");
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(parenth::StringValue(*path), DataPath("devtree"));
}

TEST_F(ServiceTest, IncludesContributeStructuresButNotIdentity) {
  auto decl = Decl(kMain);
  ASSERT_TRUE(decl);
  EXPECT_EQ(decl->StructureNames(), (std::vector<std::string>{"boilerplate", "extra", "local"}));
  EXPECT_EQ(decl->UsagePage, 0xFF00u) << "the included file's usage-page must be skipped";
}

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
  std::int64_t before = LispInt("bound-init-runs");
  auto r = t.service->UpdateDeviceHandler(Interface(kMain, 0xFF00, 1, 7, 100));
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(*r, (std::pair<bool, std::uint32_t>{true, 4660}));
  EXPECT_EQ(LispInt("bound-init-runs"), before + 1);
  auto decl = Decl(kMain);
  EXPECT_TRUE(decl->Connected.load());
  EXPECT_EQ(decl->Name, "Test Device");
  EXPECT_EQ(decl->VersionNumber, 0x0102u);
  EXPECT_EQ(decl->MainDeviceProductId.load(), 4660u);
  ASSERT_FALSE(t.cache.empty());
  EXPECT_EQ(t.cache.back(), (std::pair<std::uint32_t, std::uint32_t>{kMain, 4660}));

  // The same handle again: init runs again, the handle list keeps one entry.
  ASSERT_TRUE(t.service->UpdateDeviceHandler(Interface(kMain, 0xFF00, 1, 7, 100)).has_value());
  EXPECT_EQ(LispInt("bound-init-runs"), before + 2);
  EXPECT_EQ(decl->Handles(), std::vector<std::uint32_t>{100});

  // Neither main nor sync interface.
  auto other = t.service->UpdateDeviceHandler(Interface(kMain, 0xFF00, 2, 7, 101));
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(*other, (std::pair<bool, std::uint32_t>{false, 0}));
  EXPECT_EQ(decl->Handles(), std::vector<std::uint32_t>{100});

  // No declaration for the id.
  auto unknown = t.service->UpdateDeviceHandler(Interface(0x5A5A0FFF, 1, 1, 0, 102));
  ASSERT_TRUE(unknown.has_value());
  EXPECT_EQ(*unknown, (std::pair<bool, std::uint32_t>{false, 0}));
  EXPECT_EQ(t.service->DisconnectDevice(kMain, 100), (std::pair<std::uint32_t, bool>{4660, true}));
}

TEST_F(ServiceTest, InterfaceNumberAndMissingMainProductId) {
  auto& t = Tree();
  auto wrongNumber = t.service->UpdateDeviceHandler(Interface(kSecond, 0xFF00, 2, 1, 200));
  ASSERT_TRUE(wrongNumber.has_value());
  EXPECT_FALSE(wrongNumber->first);
  auto r = t.service->UpdateDeviceHandler(Interface(kSecond, 0xFF00, 2, 2, 201));
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(*r, (std::pair<bool, std::uint32_t>{true, kSecond}));
  EXPECT_EQ(t.cache.back(), (std::pair<std::uint32_t, std::uint32_t>{kSecond, 0}));
  EXPECT_EQ(t.service->DisconnectDevice(kSecond, 201), (std::pair<std::uint32_t, bool>{0, true}));
}

TEST_F(ServiceTest, SyncInterfaceFeedsItsHandleWithoutConnecting) {
  auto& t = Tree();
  auto decl = Decl(kSecond);
  decl->SyncDeviceData = true;
  decl->SyncInterfaceUsagePage = 0xFF01;
  decl->SyncInterfaceUsage = 5;
  decl->SyncInterfaceNum = -1;
  decl->SyncHandleChannel = std::make_shared<base::Channel<std::uint32_t>>(0);
  auto r = t.service->UpdateDeviceHandler(Interface(kSecond, 0xFF01, 5, 4, 300));
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, (std::pair<bool, std::uint32_t>{false, 0}));
  EXPECT_FALSE(decl->Connected.load());
  EXPECT_EQ(decl->SyncInterfaceReportSize, 64u);
  auto handle = decl->SyncHandleChannel->ReceiveFor(std::chrono::seconds(5));
  ASSERT_TRUE(handle.ok());
  EXPECT_EQ(*handle, 300u);
  decl->SyncDeviceData = false;
  decl->SyncHandleChannel = nullptr;
}

TEST_F(ServiceTest, LastDisconnectionClearsTheConnection) {
  auto& t = Tree();
  auto decl = Decl(kMain);
  ASSERT_TRUE(t.service->UpdateDeviceHandler(Interface(kMain, 0xFF00, 1, 0, 400)).has_value());
  ASSERT_TRUE(t.service->UpdateDeviceHandler(Interface(kMain, 0xFF00, 1, 1, 401)).has_value());
  decl->SetCachedSettings(parenth::StringWithValue("cached"));
  std::size_t stops = t.stopped.size();

  EXPECT_EQ(t.service->DisconnectDevice(kMain, 999), (std::pair<std::uint32_t, bool>{0, false}));
  EXPECT_EQ(t.service->DisconnectDevice(kMain, 400), (std::pair<std::uint32_t, bool>{0, false}));
  EXPECT_TRUE(decl->Connected.load());
  EXPECT_EQ(t.service->DisconnectDevice(kMain, 401), (std::pair<std::uint32_t, bool>{4660, true}));
  EXPECT_FALSE(decl->Connected.load());
  EXPECT_EQ(decl->MainDeviceProductId.load(), 0u);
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

  decl->CommandInterfaceEventType = CIETYPEALWAYS;
  decl->CommandInterfaceEventFunc = decl->Env->ValueOf(parenth::Intern("command-event"));
  ASSERT_TRUE(t.service->UpdateDeviceHandler(info).has_value());
  std::vector<std::string> ops;
  for (const auto& c : t.driver->Calls()) ops.push_back(c.Op);
  EXPECT_NE(std::find(ops.begin(), ops.end(), "SetCommandInterfaceListener"), ops.end());
  EXPECT_NE(std::find(ops.begin(), ops.end(), "ActivateCommandInterfaceListener"), ops.end());

  ASSERT_TRUE(t.service->SendCommandInterfaceEvents({1, 2, 3}, info).has_value());
  auto bytes = parenth::ParseAndEvalAll("last-command-bytes");
  ASSERT_TRUE(bytes.has_value());
  std::vector<std::int64_t> got;
  for (const auto& b : parenth::ToArray(*bytes)) got.push_back(parenth::IntegerValue(b));
  EXPECT_EQ(got, (std::vector<std::int64_t>{1, 2, 3}));
  decl->CommandInterfaceEventType = CIETYPENONE;
  t.service->DisconnectDevice(kMain, 500);
}

TEST_F(ServiceTest, GetDevicesBindsWhatTheDriverReports) {
  auto& t = Tree();
  t.driver->Devices = {Interface(kMain, 0xFF00, 1, 0, 600), Interface(0x5A5A0FFF, 1, 1, 0, 601)};
  std::int64_t before = LispInt("bound-init-runs");
  ASSERT_TRUE(parenth::ParseAndEvalAll("(get-devices)").has_value());
  EXPECT_EQ(LispInt("bound-init-runs"), before + 1);
  auto connected = parenth::ParseAndEvalAll("(device-is-connected 1515847681)");
  ASSERT_TRUE(connected.has_value());
  EXPECT_TRUE(parenth::BooleanValue(*connected));
  t.driver->Devices.clear();
  t.service->DisconnectDevice(kMain, 600);
}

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
  auto missing = parenth::ParseAndEvalAll("(call-device-function 1515847681 \"absent\")");
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().Text().find("No function found named absent"), std::string::npos);
  Decl(kMain)->FirmwareVersionIsSupported = true;
}

// Last in this file: shuts the test devices down for good.
TEST_F(ServiceTest, ShutdownRunsOncePerConnectedDeclaration) {
  auto& t = Tree();
  ASSERT_TRUE(t.service->UpdateDeviceHandler(Interface(kMain, 0xFF00, 1, 0, 700)).has_value());
  auto twin = t.service->UpdateDeviceHandler(Interface(0x5A5A0006, 0xFF00, 3, 0, 701));
  ASSERT_TRUE(twin.has_value() && twin->first);
  ASSERT_TRUE(Decl(0x5A5A0007)->Connected.load());
  std::int64_t before = LispInt("bound-shutdown-runs");
  std::size_t stops = t.stopped.size();
  t.service->ShutdownDevices();
  t.service->ShutdownDevices();
  EXPECT_EQ(LispInt("bound-shutdown-runs"), before + 11) << "each declaration once, also one under two ids";
  std::size_t restores = 0;
  for (const auto& c : t.driver->Calls()) restores += c.Op == "RestoreDriverDefaults";
  EXPECT_EQ(restores, 2u);
  EXPECT_EQ(t.stopped.size(), stops + 2);
  EXPECT_EQ(t.stopped.back(), std::nullopt);
}

}  // namespace
}  // namespace core::device::support
