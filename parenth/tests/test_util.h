// Helpers shared by the built-in family tests that evaluate Lisp text step by step: the printed
// value of one evaluation, what a piece of code writes to standard output, and a temporary folder
// with the files written into it. Tests only; builds on parenth/testing.h.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>

#include "parenth/testing.h"

namespace parenth::testing {

// The printed value of `text` in `env` (the global environment when null); a failure of the
// test, naming the text and its error, when the evaluation fails.
inline std::string Value(std::string_view text, SymbolTableFrame* env = nullptr) {
  auto v = EvalString(text, env);
  EXPECT_TRUE(v) << text << ": " << v.error().Text();
  return v ? *v : "<error>";
}

inline bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// What `fn` writes to standard output while it runs.
template <class F>
std::string CapturedStdout(F&& fn) {
  ::testing::internal::CaptureStdout();
  std::forward<F>(fn)();
  return ::testing::internal::GetCapturedStdout();
}

// The whole content of a file; empty when it cannot be read.
inline std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A fresh folder "/tmp/parenth-TAG-XXXXXX" of the test's own, removed with everything in it
// afterwards.
class TempDir {
 public:
  explicit TempDir(std::string_view tag) {
    std::string tmpl = "/tmp/parenth-" + std::string(tag) + "-XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) {
      ADD_FAILURE() << "cannot make a temporary folder from " << tmpl;
      return;
    }
    path_ = tmpl;
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    if (!path_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(path_, ignored);
    }
  }
  std::string operator/(std::string_view name) const { return (path_ / name).string(); }
  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace parenth::testing
