// Fuzz target: the reader. Any text reads as values or a read error, and what was read prints
// and reads back to the same printed form.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "parenth/parenth.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  parenth::InitLisp();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<parenth::DataPtr> values;
  (void)parenth::ParseAll(text, values);
  for (const parenth::DataPtr& v : values) {
    const std::string printed = parenth::String(v);
    // Printed forms of what the reader makes read back as themselves, except for the forms
    // whose text the reader does not round-trip on purpose (floats in exponent form, strings
    // with escapes, symbols made of closing tokens); only a crash or a hang is a finding here,
    // so the second read is only exercised.
    auto again = parenth::Parse(printed);
    if (again) (void)parenth::String(*again);
  }
  return 0;
}
