// Rebinding a running declaration, structure sizes, the registry dump and the application
// properties, through the evaluator.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "core/device/support/applications.h"
#include "core/device/support/builtins.h"
#include "core/device/support/catalogue.h"
#include "core/device/support/declaration.h"
#include "core/device/support/functions.h"
#include "core/device/support/tests/support_testing.h"
#include "parenth/testing.h"

namespace core::device::support {
namespace binding_builtins_test {

using parenth::testing::EvalCase;

constexpr std::uint32_t kBound = 0x7E570001;  // 2119630849
constexpr std::uint32_t kLazy = 0x7E570002;   // 2119630850, left unloaded until the test loads it

class BindingBuiltinsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static const bool declared = [] {
      testing::EnsureDeviceLanguage();
      RegisterDeviceBuiltins();
      RegisterServiceBindingBuiltins();
      auto r = parenth::ParseAndEvalAll(R"(
        (device 2119630849 (usage-page 65280) (usage 3)
          (define (get-main-product-id) 2119630849)
          (define (bind-and-fail) (bind-current-device-declaration) (error "boom"))
          (define (bind-and-return) (bind-current-device-declaration) 5)
          (struct sz (outgoing (field a uint16 (repeat 3)) (field b uint8)) (incoming (field c uint32))))
        (device 2119630850 (usage-page 65280) (usage 4) (define lazy-loaded #t)))");
      EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().Text());
      return true;
    }();
    (void)declared;
    auto d = GetDeviceWithPIDAllowLazyLoad(kBound);
    ASSERT_TRUE(d.has_value() && *d);
    decl = *d;
  }
  void TearDown() override { (void)UnbindCurrentDeclaration(); }
  base::Result<std::string> InDevice(std::string_view text) { return parenth::testing::EvalString(text, decl->Env.get()); }
  std::shared_ptr<DeviceDeclaration> decl;
};

TEST_F(BindingBuiltinsTest, SecondBindFailsAtOnceAndSelfFormsExtendTheBoundDeclaration) {
  parenth::testing::RunEvalCases({{"(self-api sa (api-write HID (chunk HIDIO 1 payload)))", "self-struct: no declaration bound",
                                   EvalCase::kErrorContains},
                                  {"(unbind-current-declaration)", "()"}});
  ASSERT_TRUE(InDevice("(bind-current-device-declaration)").has_value());
  EXPECT_EQ(CurrentDeviceDeclaration(), decl);
  // Same task or another: the check comes before the lock, so nobody waits.
  auto again = std::async(std::launch::async, [&] { return InDevice("(bind-current-device-declaration)"); });
  ASSERT_EQ(again.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto second = again.get();
  ASSERT_FALSE(second.has_value());
  EXPECT_NE(second.error().Text().find("bind-current-device-declaration failed: CurrentDeclaration not nil"), std::string::npos);

  // The forms run in the declaration's environment, not the caller's.
  parenth::testing::RunEvalCases({
      {"(if (self-struct extra (field x uint8)) 1 0)", "1"},
      {"(struct-outgoing-size sz)", "7"},
      {"(struct-incoming-size sz)", "4"},
      {"(struct-outgoing-size extra)", "1"},
      {"(struct-outgoing-size \"sz\")", "struct-size: struct name must be a symbol", EvalCase::kErrorContains},
      {"(struct-incoming-size nope)", "struct-size: no struct named nope for device 0x7e570001", EvalCase::kErrorContains},
      {"(unbind-current-declaration)", "()"},
      {"(struct-outgoing-size sz)", "struct-size can only be used inside a device declaration", EvalCase::kErrorContains},
  });
  EXPECT_TRUE(decl->GetStructureNamed("extra"));
  EXPECT_EQ(CurrentDeclaration(), nullptr);
  EXPECT_FALSE(HoldsBinding());
}

TEST_F(BindingBuiltinsTest, AFailedLookupBindsNothing) {
  auto env = parenth::NewSymbolTableFrameBelow(parenth::GlobalEnvironment(), "other device code");
  ASSERT_TRUE(parenth::ParseAndEvalAllInEnvironment("(define (get-main-product-id) 77)", env.get()).has_value());
  parenth::testing::RunEvalCases({{"(bind-current-device-declaration)", "Can't find device with PID '0x4d'.", EvalCase::kErrorContains}},
                                 env.get());
  parenth::testing::RunEvalCases(
      {{"(bind-current-device-declaration)", "Definition of \"get-main-product-id\" not found", EvalCase::kErrorContains}});
  EXPECT_EQ(CurrentDeclaration(), nullptr);
  EXPECT_FALSE(HoldsBinding());
}

TEST_F(BindingBuiltinsTest, ABindingNeverOutlivesItsDeviceFunction) {
  // The bound block fails, and another returns without unbinding: both bindings end with the call.
  EXPECT_FALSE(EvalDeviceFunctionBase(decl.get(), "bind-and-fail", nullptr, true).has_value());
  EXPECT_FALSE(HoldsBinding());
  EXPECT_EQ(CurrentDeclaration(), nullptr);
  auto value = EvalDeviceFunctionBase(decl.get(), "bind-and-return", nullptr, true);
  ASSERT_TRUE(value.has_value()) << value.error().Text();
  EXPECT_EQ(parenth::String(*value), "5");
  EXPECT_FALSE(HoldsBinding());
  // A lazy load on another task needs the loading lock; a leaked binding would hang it.
  auto load = std::async(std::launch::async, [] { return GetDeviceWithPIDAllowLazyLoad(kLazy); });
  ASSERT_EQ(load.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "device loading hangs";
  auto loaded = load.get();
  ASSERT_TRUE(loaded.has_value() && *loaded);
}

TEST_F(BindingBuiltinsTest, DumpDevicesPrintsEveryEntry) {
  ASSERT_TRUE(decl);
  ::testing::internal::CaptureStdout();
  auto r = parenth::ParseAndEvalAll("(dump-devices)");
  std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(parenth::String(*r), "\"OK\"");
  EXPECT_NE(out.find("------------------------\nKey:        0x7e570001\nPIDs:        7E570001\nName:       \n"
                     "Usage Page: 0xff00\nUsage:      0x3\nInit:\nStructures:\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("  sz\n    a: uint16[3]\n    b: uint8[1]\n"), std::string::npos) << out;
  EXPECT_NE(out.find("APIs:\n"), std::string::npos) << out;
}

TEST_F(BindingBuiltinsTest, ApplicationProperties) {
  for (const char* form : {"(app 31 \"delayed\" (pipe a \"p\") (start-delay 1.9) (require-device (list 5 '(+ 1 5))) (always-write-all-settings))",
                           "(app 32 \"negative\" (pipe a \"p\") (start-delay -5) (require-device nil))"}) {
    auto r = parenth::ParseAndEvalAll(form);
    ASSERT_TRUE(r.has_value()) << form << ": " << r.error().Text();
  }
  auto delayed = GetAppWithID(31);
  auto negative = GetAppWithID(32);
  ASSERT_TRUE(delayed && negative);
  EXPECT_EQ(delayed->StartDelay, 1u);
  EXPECT_EQ(delayed->RequireDevicePIDs, (std::vector<std::uint32_t>{5, 6}));
  EXPECT_TRUE(delayed->AlwaysWriteAllSettings);
  EXPECT_EQ(negative->StartDelay, 0u) << "a negative delay is no delay";
  EXPECT_TRUE(negative->RequireDevicePIDs.empty());
}

}  // namespace binding_builtins_test
}  // namespace core::device::support
