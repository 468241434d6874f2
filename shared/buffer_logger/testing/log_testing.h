// Test support for the programs' log set-ups: a folder of the test's own, the content of a log
// file, sparse files that stand for large logs, and a pipe that stands for the console. Test
// programs only.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace buffer_logger::testing {

// The whole content of a file; empty when it cannot be read.
std::string ReadAll(const std::filesystem::path& p);

// A fresh folder "<tag>-<pid>-<test name>" in the temporary folder, removed with everything in
// it afterwards.
class TestFolder {
 public:
  explicit TestFolder(std::string_view tag);
  ~TestFolder();
  TestFolder(const TestFolder&) = delete;
  TestFolder& operator=(const TestFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// A sparse file of `size` bytes with `mark` written at offset `at`; missing folders are made.
// A failure fails the test.
void MakeSparse(const std::filesystem::path& p, off_t size, off_t at, std::string_view mark);

// A pipe whose read end never blocks: the console descriptor of a log set-up under test.
class Pipe {
 public:
  Pipe();  // a failure fails the test
  ~Pipe();
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  int WriteFd() const { return fds_[1]; }
  // Everything written so far and not yet read.
  std::string Drain();

 private:
  int fds_[2] = {-1, -1};
};

}  // namespace buffer_logger::testing
