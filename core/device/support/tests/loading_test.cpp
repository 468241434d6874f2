// Decryption of enciphered device files, the folder walks and the include safety checks.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/device/support/loading.h"
#include "core/device/support/sequences.h"
#include "core/device/support/service.h"
#include "core/device/support/services.h"
#include "core/device/support/tests/fakes.h"
#include "core/device/support/tests/support_testing.h"
#include "parenth/parenth.h"

namespace core::device::support {
namespace loading_test {

using testing::DataPath;

std::string TestPassphrase() { return "test-device-file-pass-phrase-" + std::string(99, '0'); }

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class LoadingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::EnsureDeviceLanguage();
    RegisterLoadingBuiltins();
    SetDeviceFilePassphrase(TestPassphrase());
  }
};

TEST_F(LoadingTest, DecryptsArmouredSymmetricMessage) {
  auto text = DecryptDeviceFile(DataPath("devtree/deviceSpecifications/b.edevice"));
  ASSERT_TRUE(text.has_value()) << text.error().Text();
  EXPECT_EQ(*text, "(set! load-order (append load-order (list \"b\")))\n");
}

TEST_F(LoadingTest, RefusesUntrustworthyMessages) {
  std::string good = Slurp(DataPath("devtree/deviceSpecifications/b.edevice"));
  // Flip one bit of the ciphertext inside the armour (and drop the armour checksum line, so
  // that only the message's own integrity check can notice).
  std::string tampered = good;
  {
    std::size_t body = tampered.find("\n\n") + 2;
    std::size_t at = body + 40;
    tampered[at] = tampered[at] == 'A' ? 'B' : 'A';
    std::size_t crc = tampered.find("\n=");
    if (crc != std::string::npos) tampered.erase(crc + 1, tampered.find('\n', crc + 1) - crc);
  }
  struct Case {
    const char* name;
    std::string text;
    std::string passphrase;
  } cases[] = {
      {"wrong pass phrase", good, "not the pass phrase"},
      {"no integrity check", Slurp(DataPath("devtree/badspecs/nomdc.edevice")), TestPassphrase()},
      {"tampered", tampered, TestPassphrase()},
      {"not armoured", "(define x 1)\n", TestPassphrase()},
  };
  for (const auto& c : cases) {
    SetDeviceFilePassphrase(c.passphrase);
    auto r = DecryptDeviceText(c.text);
    EXPECT_FALSE(r.has_value()) << c.name << " gave: " << (r ? *r : "");
  }
  SetDeviceFilePassphrase(TestPassphrase());
  auto r = DecryptDeviceText(Slurp(DataPath("devtree/badspecs/nomdc.edevice")));
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().Text().find("integrity"), std::string::npos) << r.error().Text();
}

TEST_F(LoadingTest, FailingEncipheredFileStopsAllLoading) {
  ASSERT_TRUE(parenth::ParseAndEvalAll("(define bad-order '())").has_value());
  auto st = LoadDeviceDeclarations(DataPath("devtree/badspecs"));
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text().rfind("error declaring device (from encrypted file): 'nomdc.edevice': ", 0), 0u)
      << st.error().Text();
  ASSERT_FALSE(st.error().Causes().empty());
  auto order = parenth::ParseAndEvalAll("(length bad-order)");
  ASSERT_TRUE(order.has_value());
  EXPECT_EQ(parenth::IntegerValue(*order), 0) << "z.device must not load after a failing enciphered file";
}

TEST_F(LoadingTest, WalkVisitsEntriesInLexicalOrderDepthFirst) {
  std::string root = DataPath("devtree/deviceSpecifications");
  std::vector<std::string> seen;
  auto st = WalkTree(root, [&](const std::filesystem::path& p, bool isDir, const std::optional<base::Error>& err) -> base::Status {
    EXPECT_FALSE(err.has_value());
    seen.push_back(std::filesystem::relative(p, root).string() + (isDir ? "/" : ""));
    return {};
  });
  ASSERT_TRUE(st.has_value());
  EXPECT_EQ(seen, (std::vector<std::string>{"./", "a/", "a/x.device", "b.edevice", "c.device", "parts.edevice",
                                            "standard-boilerplate.device", "x.DEVICE", "y.device/", "y.device/readme.txt"}));
}

TEST_F(LoadingTest, MissingFolderIsAWalkError) {
  auto st = LoadDeviceDeclarations(DataPath("devtree/no-such-folder"));
  ASSERT_FALSE(st.has_value());
  auto lisp = LoadLispSupportCode(DataPath("devtree/no-such-folder"));
  EXPECT_FALSE(lisp.has_value());
}

TEST_F(LoadingTest, IncludeRefusesNamesThatLeaveTheFolder) {
  SetIncludeFolderForTesting(DataPath("devtree/deviceSpecifications"));
  for (const char* name : {"\"../deviceSpecifications/parts\"", "\"a/x\"", "\"..\"", "\"/etc/passwd\"", "\"a\\\\x\""}) {
    auto r = parenth::ParseAndEvalAll(std::string("(include ") + name + ")");
    ASSERT_FALSE(r.has_value()) << name;
    EXPECT_NE(r.error().Text().find("must be a plain file name"), std::string::npos) << r.error().Text();
  }
  auto kind = parenth::ParseAndEvalAll("(include 5)");
  ASSERT_FALSE(kind.has_value());
  EXPECT_NE(kind.error().Text().find("Included filename must be a string or symbol, but was 5"), std::string::npos);
  SetIncludeFolderForTesting(std::nullopt);
}

TEST_F(LoadingTest, PassphraseComesFromTheConfiguration) {
  auto saved = Config();
  auto config = std::make_shared<testing::FakeConfig>();
  SetConfig(config);
  SetDeviceFilePassphrase(std::nullopt);
  std::string file = DataPath("devtree/deviceSpecifications/b.edevice");
  EXPECT_FALSE(DecryptDeviceFile(file).has_value()) << "an empty pass phrase must not open the file";
  config->Passphrase = TestPassphrase();
  auto text = DecryptDeviceFile(file);
  EXPECT_TRUE(text.has_value()) << text.error().Text();
  SetConfig(saved);
  SetDeviceFilePassphrase(TestPassphrase());
}

// The service as the listener sees it; the bridge start only hands it on.
class NullListenerService : public ListenerDeviceSupportService {
 public:
  std::pair<std::uint32_t, bool> DisconnectDevice(std::uint32_t, std::uint32_t) override { return {0, false}; }
  base::Status SendCommandInterfaceEvents(const std::vector<std::uint8_t>&, const driver::DeviceInfo&) override { return {}; }
  base::Result<std::pair<bool, std::uint32_t>> UpdateDeviceHandler(const driver::DeviceInfo&) override {
    return std::pair<bool, std::uint32_t>{false, 0};
  }
  bool DeviceIsConnected(std::uint32_t) override { return false; }
};

// Notes its initialisation in the shared log, and whether device events were already routed.
class OrderedSequencer : public testing::RecordingSequencer {
 public:
  explicit OrderedSequencer(std::shared_ptr<testing::BridgeLog> log) : log_(std::move(log)) {}
  void Initialize(std::shared_ptr<driver::SequenceCallbackListenerI> listener) override {
    log_->Note(DeviceEventFunction() ? "sequencer initialize (device events routed)" : "sequencer initialize");
    RecordingSequencer::Initialize(std::move(listener));
  }

 private:
  std::shared_ptr<testing::BridgeLog> log_;
};

class DriverBridgeTest : public LoadingTest {
 protected:
  void SetUp() override {
    LoadingTest::SetUp();
    savedSequencer = Sequencer();
    SetSequencer(nullptr);
    SetDeviceEventFunction(nullptr);
    SetDriverBridge({factory, sequencer, syncer, start});
  }
  void TearDown() override {
    SetDriverBridge({});
    SetDeviceEventFunction(nullptr);
    SetSequencer(savedSequencer);
  }
  std::vector<std::string> ConnectorLog() {
    std::lock_guard g(connector->mu);
    return connector->Log;
  }

  std::shared_ptr<driver::SequencerI> savedSequencer;
  std::shared_ptr<testing::BridgeLog> log = std::make_shared<testing::BridgeLog>();
  std::shared_ptr<testing::FakeListenerFactory> factory = std::make_shared<testing::FakeListenerFactory>(log);
  std::shared_ptr<OrderedSequencer> sequencer = std::make_shared<OrderedSequencer>(log);
  std::shared_ptr<testing::RecordingGlimSyncer> syncer = std::make_shared<testing::RecordingGlimSyncer>(log);
  std::shared_ptr<testing::RecordingDriverStart> start = std::make_shared<testing::RecordingDriverStart>(log);
  std::shared_ptr<testing::RecordingDeviceConnector> connector = std::make_shared<testing::RecordingDeviceConnector>();
  NullListenerService service;
};

TEST_F(DriverBridgeTest, OpenStartsTheBridgeInOrder) {
  auto before = parenth::ParseAndEvalAll("(device-event 4660 1 \"{}\")");
  ASSERT_TRUE(before.has_value()) << before.error().Text();
  EXPECT_TRUE(parenth::NilP(*before));
  EXPECT_TRUE(ConnectorLog().empty()) << "device-event must do nothing before the runtime is open";

  int ready = 0;
  auto st = StartDriverBridge(service, connector, [&] { ++ready; });
  ASSERT_TRUE(st.has_value()) << st.error().Text();
  EXPECT_EQ(log->Entries(), (std::vector<std::string>{"new filter", "filter init", "new listener", "new sequence listener",
                                                      "sequencer initialize (device events routed)", "syncer initialize",
                                                      "driver start with callback"}));
  // The listener is built from the connector, the process-wide filter and the service, and is
  // the one the driver was started with.
  ASSERT_NE(factory->Listener, nullptr);
  EXPECT_EQ(factory->Listener->Connector, connector);
  EXPECT_EQ(factory->Listener->Filter, factory->Filter);
  EXPECT_EQ(ConnectionFilter(), factory->Filter);
  EXPECT_EQ(factory->Listener->Support.get(), &service);
  EXPECT_EQ(start->Listener, factory->Listener);
  EXPECT_EQ(Sequencer(), sequencer);
  EXPECT_EQ(sequencer->Listener, factory->SequenceListener);
  EXPECT_EQ(LightingSyncer(), syncer);
  ASSERT_TRUE(start->Ready);
  start->Ready();
  EXPECT_EQ(ready, 1);

  auto after = parenth::ParseAndEvalAll("(device-event 4660 17 \"{\\\"a\\\":1}\")");
  ASSERT_TRUE(after.has_value()) << after.error().Text();
  EXPECT_EQ(ConnectorLog(), (std::vector<std::string>{"DeviceEvent 4660 17 {\"a\":1}"}));

  // Game sandboxes must not post device events.
  auto box = parenth::NewSymbolTableFrameBelow(parenth::GlobalEnvironment(), "device-event-box");
  box->IsRestricted = true;
  auto refused = parenth::ParseAndEvalAllInEnvironment("(device-event 4660 1 \"{}\")", box.get());
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().Text().find("restricted"), std::string::npos) << refused.error().Text();
  EXPECT_EQ(ConnectorLog().size(), 1u);
}

TEST_F(DriverBridgeTest, FailuresOfTheStart) {
  // A filter that cannot read its predicates stops the start before anything is listening.
  factory->Filter->InitError = base::Error::New("no such table: device_filters");
  auto st = StartDriverBridge(service, connector, nullptr);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(), "initialising the connection filter: no such table: device_filters");
  EXPECT_EQ(log->Entries(), (std::vector<std::string>{"new filter", "filter init"}));
  EXPECT_FALSE(DeviceEventFunction());
  EXPECT_EQ(Sequencer(), nullptr);
  EXPECT_EQ(start->Listener, nullptr);

  // A lighting syncer that fails to initialise is logged; the driver still starts.
  factory->Filter->InitError.reset();
  syncer->InitError = base::Error::New("Bad data");
  st = StartDriverBridge(service, connector, nullptr);
  ASSERT_TRUE(st.has_value()) << st.error().Text();
  EXPECT_EQ(log->Entries().back(), "driver start without callback");

  // Without the bridge's parts nothing can start.
  SetDriverBridge({factory, nullptr, nullptr, start});
  EXPECT_FALSE(StartDriverBridge(service, connector, nullptr).has_value());
  SetDriverBridge({});
  auto none = StartDriverOnly(service, connector);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().Text(), "device support: no driver bridge");
}

TEST_F(DriverBridgeTest, DriverOnlyStartsFilterListenerAndDriver) {
  auto st = StartDriverOnly(service, connector);
  ASSERT_TRUE(st.has_value()) << st.error().Text();
  EXPECT_EQ(log->Entries(),
            (std::vector<std::string>{"new filter", "filter init", "new listener", "driver start without callback"}));
  EXPECT_EQ(start->Listener, factory->Listener);
  EXPECT_EQ(Sequencer(), nullptr);
  ASSERT_TRUE(parenth::ParseAndEvalAll("(device-event 4660 1 \"{}\")").has_value());
  EXPECT_TRUE(ConnectorLog().empty()) << "device-event must do nothing in driver-only mode";
}

}  // namespace loading_test
}  // namespace core::device::support
