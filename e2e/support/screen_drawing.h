// Drawings of a device screen made in the test's own process with the installed core's fonts, to
// compare with the screen reports the suite writes.
#pragma once

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/utils/builtins.h"
#include "parenth/parenth.h"
#include "parenth/testing.h"

namespace e2e {

// The bytes of the byte array that the Parenth expression `drawing` gives, evaluated with the core's
// built-ins and the fonts of the installed core in `coreFolder`; empty (and a test failure) when it
// does not evaluate.
inline std::vector<int> DrawnScreenBytes(const std::filesystem::path& coreFolder, const std::string& drawing) {
  core::utils::InitCoreBuiltins(coreFolder.string());
  auto env = parenth::testing::NewTestEnvironment("screen");
  auto v = parenth::ParseAndEvalAllInEnvironment("(bytearray->list " + drawing + ")", env.get());
  EXPECT_TRUE(v.has_value()) << (v ? "" : v.error().Text());
  if (!v) return {};
  std::string list = parenth::String(*v);
  for (char& c : list) {
    if (c == '(' || c == ')') c = ' ';
  }
  std::istringstream in(list);
  std::vector<int> bytes;
  for (int b; in >> b;) bytes.push_back(b);
  return bytes;
}

}  // namespace e2e
