// Shared set-up of the device-support tests: the interpreter, the device language and the test
// device files, made once per test program.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/device/support/declaration.h"
#include "core/device/support/forms.h"
#include "core/device/support/structure.h"
#include "parenth/parenth.h"

namespace core::device::support::testing {

inline std::string DataPath(const std::string& name) {
  const char* dir = std::getenv("KV_TEST_DATA");
  return std::string(dir != nullptr ? dir : "data") + "/" + name;
}

// (test-lookup id) and (test-lazy-lookup id): what the two lookups answer, as a String ("absent",
// "found <first id>", or the error's text), so that device bodies can probe them.
inline void RegisterLookupProbes() {
  auto describe = [](const base::Result<std::shared_ptr<DeviceDeclaration>>& r) {
    if (!r) return r.error().Text();
    return *r ? "found " + std::to_string((*r)->PIDs.front()) : std::string("absent");
  };
  parenth::MakePrimitiveFunction("test-lookup", "1", [describe](parenth::Data* args, parenth::SymbolTableFrame*) {
    auto r = GetDeviceWithPID(static_cast<std::uint32_t>(parenth::IntegerValue(parenth::Car(args))));
    return base::Result<parenth::DataPtr>(parenth::StringWithValue(describe(r)));
  });
  parenth::MakePrimitiveFunction("test-lazy-lookup", "1", [describe](parenth::Data* args, parenth::SymbolTableFrame*) {
    auto r = GetDeviceWithPIDAllowLazyLoad(static_cast<std::uint32_t>(parenth::IntegerValue(parenth::Car(args))));
    return base::Result<parenth::DataPtr>(parenth::StringWithValue(describe(r)));
  });
}

// The interpreter with the device language registered and the test device files evaluated.
inline void EnsureDeviceLanguage() {
  static const bool done = [] {
    parenth::InitLisp();
    InitDeviceLanguage();
    RegisterLookupProbes();
    for (const char* file : {"kinds.device", "failing.device", "lifecycle.device"}) {
      auto r = parenth::ProcessFileInEnvironment(DataPath(file), parenth::GlobalEnvironment());
      EXPECT_TRUE(r.has_value()) << file << ": " << (r ? "" : r.error().Text());
    }
    return true;
  }();
  (void)done;
}

inline std::string Hex(const std::vector<std::uint8_t>& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (std::uint8_t b : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

}  // namespace core::device::support::testing
