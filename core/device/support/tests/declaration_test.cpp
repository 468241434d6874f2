// Device declarations: lazy loading by combined product id, the current-declaration markers,
// init, shutdown and handles.
#include <gtest/gtest.h>

#include <thread>

#include "core/device/device_connection_errors/device_init_error.h"
#include "core/device/support/declaration.h"
#include "core/device/support/services.h"
#include "core/device/support/tests/fakes.h"
#include "core/device/support/tests/support_testing.h"
#include "parenth/parenth.h"

namespace core::device::support {
namespace declaration_test {

// Both ids belong to one model, and kTwinA is the one it lists first.
constexpr std::uint32_t kTwinA = 305397777, kTwinB = 305397778;

// Device bodies count their runs in global variables, and the tests read the counters through this
// to see how often a body was evaluated.
std::int64_t GlobalInteger(const char* name) {
  return parenth::IntegerValue(parenth::GlobalEnvironment()->ValueOf(parenth::Intern(name)));
}

// Reads a variable from the declaration's own environment, where a body leaves what it observed,
// and returns it as printed text.
std::string EnvText(const std::shared_ptr<DeviceDeclaration>& d, const char* name) {
  return parenth::PrintString(d->Env->ValueOf(parenth::Intern(name)));
}

// A failed load is reported as a test failure and becomes null. An unknown id also gives null but
// reports nothing, so callers still check the pointer.
std::shared_ptr<DeviceDeclaration> Load(std::uint32_t pid) {
  auto d = GetDeviceWithPIDAllowLazyLoad(pid);
  EXPECT_TRUE(d.has_value()) << (d ? "" : d.error().Text());
  return d ? *d : nullptr;
}

// Loaded models and their counters last for the whole process. A test that expects a count of 0
// must therefore run before others that load the same model.
class DeclarationTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::EnsureDeviceLanguage(); }
};

TEST_F(DeclarationTest, ModelUnderTwoIdsIsEvaluatedOnceAtItsFirstLoadingLookup) {
  // Declared models are not evaluated by loading their file, nor by a lookup that never loads.
  EXPECT_EQ(GlobalInteger("twins-load-count"), 0);
  // A lookup that does not load answers with success and a null pointer for a declared model that
  // has not been evaluated, which is different from an error.
  auto before = GetDeviceWithPID(kTwinA);
  ASSERT_TRUE(before.has_value());
  EXPECT_EQ(*before, nullptr);
  EXPECT_EQ(GlobalInteger("twins-load-count"), 0);

  // Loading starts from the second id to show that a single evaluation serves both; the lookup by
  // the first id then finds the same object and the counter stays at 1.
  auto viaB = Load(kTwinB);
  ASSERT_NE(viaB, nullptr);
  EXPECT_EQ(GlobalInteger("twins-load-count"), 1);
  auto viaA = Load(kTwinA);
  EXPECT_EQ(viaA, viaB);
  EXPECT_EQ(GetDeviceWithPIDUnsafe(kTwinA), viaB);
  EXPECT_EQ(GlobalInteger("twins-load-count"), 1);
  EXPECT_EQ(viaB->PIDs, (std::vector<std::uint32_t>{kTwinA, kTwinB}));
  // The environment is named after the first listed id in decimal, no matter which id caused the
  // load.
  EXPECT_EQ(viaB->Env->Name, std::to_string(kTwinA));
  EXPECT_NE(viaB->GetStructureNamed("twin"), nullptr);

  // One pair per id, the later id's in front.
  std::vector<std::int64_t> keys;
  // The global list holds pairs of an id and a declaration object. Other models may be in it as
  // well, so the loop keeps just the pairs that lead to this declaration.
  for (const auto& pair : parenth::ToArray(parenth::GlobalEnvironment()->ValueOf(parenth::Intern("__DEVICES__")))) {
    if (parenth::ObjectValueAs<DeviceDeclaration>(parenth::Cdr(pair), kDeviceDeclarationTag) == viaB) {
      keys.push_back(parenth::IntegerValue(parenth::Car(pair)));
    }
  }
  EXPECT_EQ(keys, (std::vector<std::int64_t>{kTwinB, kTwinA}));

  // The same holds from the other id of another model.
  auto kinds = Load(305397762);
  EXPECT_EQ(kinds, Load(305397761));
  EXPECT_EQ(GlobalInteger("kinds-load-count"), 1);
  EXPECT_EQ(kinds->UsagePage, 65280u);
  EXPECT_EQ(kinds->Usage, 1u);
  EXPECT_EQ(kinds->InterfaceNum, 2);
}

TEST_F(DeclarationTest, DefaultsOfANewDeclaration) {
  auto d = Load(305397811);
  ASSERT_NE(d, nullptr);
  // A new declaration starts with sync paused, and a successful Init sets this to 0.
  EXPECT_EQ(d->SyncPausedAtomic.load(), 1);
  EXPECT_EQ(d->InterfaceNum, -1);
  EXPECT_TRUE(d->FirmwareVersionIsSupported);
  EXPECT_FALSE(d->Connected.load());
  EXPECT_TRUE(d->Handles().empty());
}

TEST_F(DeclarationTest, UnknownIdIsAbsent) {
  // The second round shows that a miss leaves nothing behind that would change the next answer.
  for (int i = 0; i < 2; ++i) {
    auto d = GetDeviceWithPIDAllowLazyLoad(0xDEAD0001);
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(*d, nullptr);
  }
}

// The later declaration replaces the earlier one and is not merged with it: the structure of the
// first is gone.
TEST_F(DeclarationTest, LaterDeclarationOfTheSameIdWins) {
  auto d = Load(305397781);
  ASSERT_NE(d, nullptr);
  EXPECT_NE(d->GetStructureNamed("second-one"), nullptr);
  EXPECT_EQ(d->GetStructureNamed("first-one"), nullptr);
}

// A body that fails half-way must leave the process able to load other models and to try this one
// again.
TEST_F(DeclarationTest, FailedLoadClearsTheMarkersAndKeepsTheModel) {
  auto failed = GetDeviceWithPIDAllowLazyLoad(305397769);
  ASSERT_FALSE(failed.has_value());
  EXPECT_NE(failed.error().Text().find("no-such-function"), std::string::npos) << failed.error().Text();
  // If one of these markers stayed set, the structures of the next model could end up in the
  // failed declaration.
  EXPECT_EQ(CurrentDeviceDeclaration(), nullptr);
  EXPECT_EQ(CurrentDeclaration(), nullptr);
  EXPECT_EQ(CurrentStructure(), nullptr);
  EXPECT_EQ(GlobalInteger("failing-load-count"), 1);

  // Other models still load, with their structures in their own declaration.
  auto other = Load(305397811);
  ASSERT_NE(other, nullptr);
  auto base = other->GetStructureNamed("base");
  ASSERT_NE(base, nullptr);
  // Parent is a weak pointer, so it is locked to compare it with the owner.
  EXPECT_EQ(base->Parent.lock().get(), other.get());

  // The failed model was not lost: the next loading lookup evaluates it again.
  EXPECT_FALSE(GetDeviceWithPIDAllowLazyLoad(305397769).has_value());
  // The body counts its run before it reaches the failing call, so failed attempts are counted
  // too.
  EXPECT_EQ(GlobalInteger("failing-load-count"), 2);
  // The body reads this global on its next run. The third evaluation gets past the failing point,
  // and later lookups return the stored declaration without a fourth.
  ASSERT_TRUE(parenth::ParseAndEvalInEnvironment("(set! fix-failing #t)", parenth::GlobalEnvironment()).has_value());
  auto fixed = Load(305397769);
  ASSERT_NE(fixed, nullptr);
  EXPECT_EQ(GlobalInteger("failing-load-count"), 3);
  EXPECT_NE(fixed->GetStructureNamed("after"), nullptr);
  EXPECT_EQ(Load(305397769), fixed);
  EXPECT_EQ(GlobalInteger("failing-load-count"), 3);
}

// The first load makes another model available before the body under test looks it up. That body
// performs its lookups while it is being evaluated and stores the answers in its environment.
TEST_F(DeclarationTest, LookupsFromInsideABody) {
  Load(305397761);
  auto d = Load(305397791);
  ASSERT_NE(d, nullptr);
  std::string reentry = EnvText(d, "reentry");
  // rfind with position 0 tests for a prefix without searching the rest of the text.
  EXPECT_EQ(reentry.rfind("Recursive mutex lock detected in GetDeviceWithPID.  Parent function to blame is ", 0), 0u)
      << reentry;
  // The message gives the source file and line of the caller; the line number is left open here so
  // that edits to that header do not matter.
  EXPECT_NE(reentry.find("support_testing.h line "), std::string::npos) << reentry;
  EXPECT_NE(reentry.find(".  Ensure API definitions are not evaluating something intended to be inside a code block or API command."),
            std::string::npos);
  // The model's own loading lookup finds nothing half-built; other loaded models are served.
  EXPECT_EQ(EnvText(d, "lazy-self"), "absent");
  EXPECT_EQ(EnvText(d, "other"), "found 305397761");
}

// The plain lookup reports re-entry as an error, while the loading lookup hands out the bound
// declaration.
TEST_F(DeclarationTest, BoundDeclarationRefusesItsOwnPlainLookupOnThisTaskOnly) {
  auto d = Load(kTwinA);
  ASSERT_TRUE(BindCurrentDeviceDeclaration(d).has_value());
  EXPECT_EQ(CurrentDeviceDeclaration(), d);
  EXPECT_EQ(CurrentDeclaration().get(), d.get());
  // The model was loaded by its other id, so the refusal follows the declaration and not the id
  // that was used.
  auto plain = GetDeviceWithPID(kTwinB);
  ASSERT_FALSE(plain.has_value());
  EXPECT_NE(plain.error().Text().find("Recursive mutex lock detected"), std::string::npos);
  auto lazy = GetDeviceWithPIDAllowLazyLoad(kTwinB);
  ASSERT_TRUE(lazy.has_value());
  EXPECT_EQ(*lazy, d);
  // Another task is not re-entering anything.
  std::shared_ptr<DeviceDeclaration> fromOther;
  // The binding belongs to the thread that made it. The join comes before the result is read, so
  // the two threads do not touch fromOther at the same time.
  std::thread([&] { fromOther = GetDeviceWithPID(kTwinB).value_or(nullptr); }).join();
  EXPECT_EQ(fromOther, d);
  ASSERT_TRUE(UnbindCurrentDeclaration().has_value());
  EXPECT_EQ(CurrentDeclaration(), nullptr);
  // The same call that was refused above is served once the binding is gone.
  EXPECT_EQ(GetDeviceWithPID(kTwinB).value_or(nullptr), d);
  // Unbinding with nothing bound does nothing.
  EXPECT_TRUE(UnbindCurrentDeclaration().has_value());
  EXPECT_FALSE(HoldsBinding());
}

// Eight threads ask at once for one model under its two ids; the body must run once and they must
// all get the same object.
TEST_F(DeclarationTest, ConcurrentFirstLookupsLoadOnce) {
  std::vector<std::shared_ptr<DeviceDeclaration>> got(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < got.size(); ++i) {
    // The index is captured by value because the loop variable moves on while the thread runs.
    // Each thread writes its own element of a vector that no longer grows, so no lock is needed.
    threads.emplace_back([&, i] { got[i] = GetDeviceWithPIDAllowLazyLoad(i % 2 ? 305397841 : 305397842).value_or(nullptr); });
  }
  for (auto& t : threads) t.join();
  for (const auto& g : got) EXPECT_EQ(g, got[0]);
  // The loop would also pass if every lookup had failed with null.
  EXPECT_NE(got[0], nullptr);
  EXPECT_EQ(GlobalInteger("race-load-count"), 1);
}

TEST_F(DeclarationTest, InitResetsPerConnectionStateAndRunsTheCounterfeitCheck) {
  auto d = Load(305397801);
  ASSERT_NE(d, nullptr);
  // The fields are set to non-default values first; otherwise a reset that did nothing would go
  // unnoticed.
  d->IsCounterfeitFlag = 1;
  d->SyncDisabledAtomic = 1;
  d->BlockCommandsAtomic = 1;
  d->OnboardProfileIndexToConfigId[1] = "cfg";
  ASSERT_TRUE(d->Init().has_value());
  EXPECT_EQ(GlobalInteger("init-runs"), 1);
  EXPECT_EQ(d->IsCounterfeitFlag.load(), 0);
  EXPECT_EQ(d->SyncPausedAtomic.load(), 0);
  EXPECT_EQ(d->SyncDisabledAtomic.load(), 0);
  EXPECT_EQ(d->BlockCommandsAtomic.load(), 0);
  EXPECT_TRUE(d->OnboardProfileIndexToConfigId.empty());

  // The counterfeit check runs again at each Init: the same declaration goes from 0 to 1 once the
  // device code answers differently.
  ASSERT_TRUE(parenth::ParseAndEvalInEnvironment("(set! counterfeit-answer #t)", parenth::GlobalEnvironment()).has_value());
  ASSERT_TRUE(d->Init().has_value());
  EXPECT_EQ(d->IsCounterfeitFlag.load(), 1);

  // Without is-counterfeit the flag is cleared and stays clear.
  auto plain = Load(305397803);
  plain->IsCounterfeitFlag = 1;
  ASSERT_TRUE(plain->Init().has_value());
  EXPECT_EQ(plain->IsCounterfeitFlag.load(), 0);
}

TEST_F(DeclarationTest, FailingInitGivesTheDeviceInitError) {
  auto d = Load(305397802);
  ASSERT_NE(d, nullptr);
  // The name is part of the expected message, so it is fixed here. The id appears there in decimal
  // and hex: 305397802 is 0x1234002a.
  d->Name = "Test Pad";
  auto st = d->Init();
  ASSERT_FALSE(st.has_value());
  // The error can be recognised by its sentinel and also carries a typed record, so callers can
  // read the name without parsing text.
  EXPECT_TRUE(base::Is(st.error(), device_connection_errors::ErrDeviceInit()));
  EXPECT_EQ(st.error().Text().rfind("Device init error. name: Test Pad, pids: [305397802/0x1234002a]. error: ", 0), 0u)
      << st.error().Text();
  const auto* rec = st.error().As<device_connection_errors::DeviceInitError>();
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->deviceDeclarationName, "Test Pad");
  EXPECT_EQ(d->SyncPausedAtomic.load(), 1);  // the binding did not complete
}

TEST_F(DeclarationTest, ShutdownSeesTheCachedSettings) {
  auto d = Load(305397801);
  d->SetCachedSettings(parenth::StringWithValue("cached"));
  ASSERT_TRUE(d->Shutdown().has_value());
  EXPECT_EQ(parenth::PrintString(parenth::GlobalEnvironment()->ValueOf(parenth::Intern("shutdown-seen"))), "cached");
  // Null settings reach the device code as nil. The variable held "cached" before, so finding nil
  // also shows that shutdown ran a second time.
  d->SetCachedSettings(nullptr);
  ASSERT_TRUE(d->Shutdown().has_value());
  EXPECT_TRUE(parenth::NilP(parenth::GlobalEnvironment()->ValueOf(parenth::Intern("shutdown-seen"))));
}

TEST_F(DeclarationTest, SyncModelsGetAHandleChannelAndStartTheirSyncTask) {
  // Stands in for device code that asks for sync. It can use the current declaration without a
  // check because the body that calls it runs while its declaration is bound.
  parenth::MakePrimitiveFunction("test-enable-sync", "0", [](parenth::Data*, parenth::SymbolTableFrame*) {
    CurrentDeviceDeclaration()->SyncDeviceData = true;
    return base::Result<parenth::DataPtr>(parenth::DataPtr());
  });
  std::vector<std::shared_ptr<DeviceDeclaration>> started;
  // The starter is process-wide and refers to the local vector, so it must be taken out before
  // this test returns.
  SetConfigSyncStarter([&](std::shared_ptr<DeviceDeclaration> d) { started.push_back(std::move(d)); });
  ASSERT_TRUE(parenth::ParseAndEvalAllInEnvironment(
                  "(device 305397831 (test-enable-sync) (struct s (field a uint8))) (device 305397832 (struct s (field a uint8)))",
                  parenth::GlobalEnvironment())
                  .has_value());
  auto synced = Load(305397831);
  auto plain = Load(305397832);
  // Done before the ASSERT below, which may leave the function and would otherwise leave a starter
  // that refers to a dead vector.
  SetConfigSyncStarter(nullptr);
  ASSERT_TRUE(synced && plain);
  EXPECT_NE(synced->SyncHandleChannel, nullptr);
  EXPECT_EQ(plain->SyncHandleChannel, nullptr);
  // The starter ran once, and for the declaration whose body had turned sync on.
  EXPECT_EQ(started, (std::vector<std::shared_ptr<DeviceDeclaration>>{synced}));
}

// Works on a bare object and needs no device language.
TEST(DeclarationHandles, AddRemoveIterate) {
  DeviceDeclaration d;
  d.AddHandle(1);
  d.AddHandle(2);
  // Adding a handle again neither repeats it nor moves it: the order is that of the first
  // additions.
  d.AddHandle(1);
  d.AddHandle(3);
  EXPECT_EQ(d.Handles(), (std::vector<std::uint32_t>{1, 2, 3}));
  EXPECT_FALSE(d.RemoveHandle(9));
  EXPECT_TRUE(d.RemoveHandle(2));
  EXPECT_EQ(d.Handles(), (std::vector<std::uint32_t>{1, 3}));
  int calls = 0;
  // Returning false ends the walk, so one of the two remaining handles is visited.
  d.IterateHandles([&](std::size_t, std::uint32_t) {
    ++calls;
    return false;
  });
  EXPECT_EQ(calls, 1);
  std::vector<std::pair<std::size_t, std::uint32_t>> seen;
  // The index is the current position and not a fixed number: with 2 removed, handle 3 is at index
  // 1.
  d.IterateHandles([&](std::size_t i, std::uint32_t h) {
    seen.emplace_back(i, h);
    return true;
  });
  EXPECT_EQ(seen, (std::vector<std::pair<std::size_t, std::uint32_t>>{{0, 1}, {1, 3}}));
}

TEST(DeclarationConnector, NewDeclarationsGetTheServicesConnector) {
  testing::EnsureDeviceLanguage();
  auto connector = std::make_shared<testing::RecordingDeviceConnector>();
  // Set before the declaration is made and loaded, since the test is about what a new declaration
  // picks up.
  SetDeviceConnector(connector);
  ASSERT_TRUE(parenth::ParseAndEvalInEnvironment("(device 305397821 (struct s (field a uint8)))",
                                                 parenth::GlobalEnvironment())
                  .has_value());
  auto d = Load(305397821);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->deviceConnector, connector);
  // The connector is process-wide, so it is taken out again for the tests that follow.
  SetDeviceConnector(nullptr);
}

}  // namespace declaration_test
}  // namespace core::device::support
