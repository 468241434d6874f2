// Capability flags, sync and command-interface set-up and the connection-filter built-ins without
// a filter, through the evaluator. (The filter itself is exercised with the opened service.)
#include <gtest/gtest.h>

#include "core/device/support/builtins.h"
#include "core/device/support/catalogue.h"
#include "core/device/support/declaration.h"
#include "core/device/support/tests/support_testing.h"
#include "parenth/testing.h"

namespace core::device::support {
namespace capability_builtins_test {

using parenth::testing::EvalCase;

// The model is declared once per process and looked up again for each test, so the tests share one
// declaration object. Flags set through it stay set for tests that run later.
class CapabilityBuiltinsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A static local runs its initialiser in the first SetUp and is skipped afterwards. Declaring
    // the id again would put a second declaration in the place of the first. The lambda returns
    // true just to give the static a value.
    static const bool declared = [] {
      testing::EnsureDeviceLanguage();
      RegisterDeviceBuiltins();
      auto r = parenth::ParseAndEvalAll("(device 2119631105 (usage-page 65280) (usage 5))");  // 0x7E570101
      EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().Text());
      return true;
    }();
    (void)declared;
    auto d = GetDeviceWithPIDAllowLazyLoad(0x7E570101);
    // A failed lookup and an unknown id are different outcomes, an error and a null pointer, and
    // both are ruled out here. A fatal failure in SetUp keeps the test body from running, so the
    // bodies may dereference decl.
    ASSERT_TRUE(d.has_value() && *d);
    decl = *d;
  }
  // The refusal test relies on nothing being bound, so a binding must not outlast its test. Doing
  // this in TearDown also covers a test that leaves early on a failed ASSERT; unbinding when
  // nothing is bound does nothing.
  void TearDown() override { (void)UnbindCurrentDeclaration(); }
  std::shared_ptr<DeviceDeclaration> decl;
};

// Nothing is bound in this test, so the setters have no declaration to change and must say so by
// name. The filter built-ins check their argument types before they look for a filter: 2.0 gives
// the integer message although no filter exists.
TEST_F(CapabilityBuiltinsTest, SettersRefuseToRunWithoutADeclaration) {
  // The wording varies between built-ins ("within", "inside", "must be used inside"), so the texts
  // are written out instead of being built from the name.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"(support-directwrite)", "support-directwrite can only be executed within a device declaration"},
      {"(support-single-directwrite)", "support-single-directwrite can only be executed within a device declaration"},
      {"(support-keyblink)", "support-keyblink can only be executed within a device declaration"},
      {"(support-playvibration)", "support-playvibration can only be executed within a device declaration"},
      {"(support-onboard-profiles)", "support-onboard-profiles can only be executed within a device declaration"},
      {"(pause-glimsync-and-vyrel-during-deploy)", "pause-glimsync-and-vyrel-during-deploy can only be executed within a device declaration"},
      {"(glim-sync-v2-whitelisted)", "glim-sync-v2-whitelisted can only be executed within a device declaration"},
      {"(supports-glim-sync #t)", "supports-glim-sync can only be executed within a device declaration"},
      {"(not-bootloader)", "not-bootloader can only be executed within a device declaration"},
      {"(hide-in-taskbar-context-menu)", "hide-in-taskbar-context-menu can only be executed inside a device declaration"},
      {"(sync-interface 1 2 3)", "sync-interface can only be executed within a device declaration"},
      {"(command-interface-event-function 1 (lambda (b) b))", "command-interface-event-function must be used inside a device declaration"},
      {"(requires-external-software #t)", "requires-external-software can only be executed within a device declaration"},
      {"(external-software-url \"u\")", "external-software-url can only be executed within a device declaration"},
      // No service has opened, so there is no filter yet.
      {"(connection-filter-add-predicate-vidpid 1 2)", "connection-filter-add-predicate-vidpid: no connection filter"},
      {"(connection-filter-remove-predicate-by-id \"1\")", "connection-filter-remove-predicate-by-id: no connection filter"},
      {"(connection-filter-add-predicate-vidpid 1 2.0)", "connection-filter-add-predicate-vidpid: both arguments need to be integers"},
      {"(connection-filter-remove-predicate-vidpid \"1\" 2)", "connection-filter-remove-predicate-vidpid: both arguments need to be integers"},
      {"(connection-filter-remove-predicate-by-id 1)", "connection-filter-remove-predicate-by-id: expected string for the argument"},
  };
  for (const auto& [form, text] : cases) parenth::testing::RunEvalCases({{form, text, EvalCase::kErrorContains}});
}

// The setters take no declaration argument; they act on the one bound to this task, and the
// results are read back from the C++ object.
TEST_F(CapabilityBuiltinsTest, SettersChangeTheBoundDeclaration) {
  ASSERT_TRUE(BindCurrentDeviceDeclaration(decl).has_value());
  // A case may hold several forms, which run in turn, and the last value is compared. The refused
  // calls come after the accepted ones on purpose of the checks below: they must leave the stored
  // values alone. The call with type 1 and the function 5 has a valid type, which must not be
  // stored once the function is refused.
  parenth::testing::RunEvalCases({
      {"(support-directwrite) (support-keyblink) (not-bootloader) (hide-in-taskbar-context-menu)", "()"},
      {"(supports-glim-sync 0)", "()"},
      {"(sync-interface 65281 5 -1)", "()"},
      {"(command-interface-event-function 258 (lambda (bytes) bytes))", "()"},
      {"(command-interface-event-function 3 (lambda (bytes) bytes))", "command-interface-event-function: first argument is an invalid constant",
       EvalCase::kErrorContains},
      {"(command-interface-event-function 'x (lambda (bytes) bytes))",
       "command-interface-event-function: first argument must be a command interface event type constant", EvalCase::kErrorContains},
      {"(command-interface-event-function 1 5)",
       "command-interface-event-function: second argument must be a lambda to process the command interface data", EvalCase::kErrorContains},
      {"(sync-interface 1 \"2\" 3)", "sync-interface requires an integer for its second argument", EvalCase::kErrorContains},
      {"(sync-interface 1 2 3.0)", "sync-interface requires an integer for its third argument", EvalCase::kErrorContains},
      {"(requires-external-software \"yes\") (external-software-registry-key 'k) (external-software-url 5)", "()"},
  });
  EXPECT_TRUE(decl->SupportsDirectWrite);
  EXPECT_TRUE(decl->SupportsKeyBlink);
  // No form above turns this on, so it shows that the other setters keep to their own flags.
  EXPECT_FALSE(decl->SupportsPlayVibration);
  EXPECT_TRUE(decl->DefinitelyNotABootloader);
  EXPECT_TRUE(decl->HideInTaskbarContextMenu);
  EXPECT_TRUE(decl->SupportsGlimSync) << "0 is true";
  // No form names this flag; sync-interface turns it on together with the three values checked
  // next.
  EXPECT_TRUE(decl->SyncDeviceData);
  EXPECT_EQ(decl->SyncInterfaceUsagePage.load(), 65281u);
  EXPECT_EQ(decl->SyncInterfaceUsage.load(), 5u);
  EXPECT_EQ(decl->SyncInterfaceNum.load(), -1);
  // 258 is 0x102, and 258 - 256 leaves 2. The later calls with 3, 'x and 1 failed, so this value
  // also shows that they changed nothing.
  EXPECT_EQ(decl->CommandInterfaceEventType.load(), CIETYPEALWAYS) << "the low 8 bits of 258";
  EXPECT_TRUE(parenth::FunctionValue(decl->CommandInterfaceEventFunction().get()));
  // A non-empty string counts as true, just as 0 does for supports-glim-sync.
  EXPECT_TRUE(decl->RequiresExternalSoftware);
  // The key was given as the symbol 'k, so a symbol is accepted as text here.
  EXPECT_EQ(decl->ExternalSoftwareRegistryKey, "k");
  EXPECT_EQ(decl->ExternalSoftwareURL, "") << "a number is empty text";
  // Runs after the checks above because it turns the same flag off again: the empty list is the
  // false value.
  parenth::testing::RunEvalCases({{"(supports-glim-sync '())", "()"}});
  EXPECT_FALSE(decl->SupportsGlimSync);
}

}  // namespace capability_builtins_test
}  // namespace core::device::support
