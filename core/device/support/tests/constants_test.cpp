// The constant tables as device code sees them.
#include <gtest/gtest.h>

#include "core/device/support/constants.h"
#include "core/device/support/tests/support_testing.h"
#include "driver/devicelib/kvedevice.h"
#include "parenth/testing.h"

namespace core::device::support {
namespace constants_test {

using parenth::testing::EvalCase;

// Goes from the C++ tables to the global environment, so an entry that was never registered fails
// under its own name, which SCOPED_TRACE adds to the message.
TEST(Constants, EveryTableEntryIsBoundProtectedInTheGlobalEnvironment) {
  testing::EnsureDeviceLanguage();
  parenth::SymbolTableFrame* global = parenth::GlobalEnvironment();
  for (const auto& c : AllIntegerConstants()) {
    SCOPED_TRACE(std::string(c.Name));
    // The binding is fetched, not just its value, because protection is a property of the binding.
    parenth::Ref<parenth::Binding> b = global->BindingNamed(c.Name);
    ASSERT_TRUE(b);
    EXPECT_TRUE(b->Protected());
    parenth::DataPtr v = b->Val();
    ASSERT_EQ(parenth::TypeName(v), "Integer");
    EXPECT_EQ(parenth::IntegerValue(v), std::int64_t{c.Value});
  }
  for (const auto& c : AllTextConstants()) {
    SCOPED_TRACE(std::string(c.Name));
    EXPECT_EQ(parenth::PrintString(global->ValueOf(parenth::Intern(c.Name))), c.Value);
  }
  // The loops above walk the tables themselves and cannot notice a lost entry; the fixed totals
  // can. The integer groups add up to 159.
  EXPECT_EQ(AllIntegerConstants().size(), 31u + 11 + 37 + 15 + 3 + 4 + 7 + 12 + 6 + 5 + 4 + 8 + 4 + 1 + 6 + 3 + 2);
  EXPECT_EQ(AllTextConstants().size(), 8u);
}

// Case order matters for DLEC_OK: the refused set! comes first, and reading 0 afterwards shows
// that the value survived. 4054186513 is above the signed 32-bit maximum and must not turn
// negative.
TEST(Constants, SeenFromLisp) {
  testing::EnsureDeviceLanguage();
  parenth::testing::RunEvalCases({
      {"DLEC_FWFLASHFAILED", "4054186513"},
      {"(set! DLEC_OK 1)", "DLEC_OK is a protected binding", EvalCase::kErrorContains},
      {"DLEC_OK", "0"},
      {"DLEC_BADSIZE", "195907886"},
      {"HLER_BADBUFSIZE", "195907886"},
      {"MMDEVICE_CAPTURE", "1"},
      {"QUERYDEVICE", "1"},
      {"DTSHPXV2_STEREOMODE", "1"},
      {"DLEC_TM2INSTNULL", std::to_string(DLEC_TM2INSTNULL)},
      {"DLEC_KVECMDLIBINSTNULL", std::to_string(DLEC_KVECMDLIBINSTNULL)},
      {"__PLATFORM__", "\"MACOS\""},
      {"MM_DEVICE_FEATURE_MURMEL_INTEGRATED_DEVICE", "\"DEVICE_FEATURE_MURMEL_INTEGRATED_DEVICE\""},
      {"FAKE_META_LAYER_PAGE", "254"},
  });
}

}  // namespace constants_test
}  // namespace core::device::support
