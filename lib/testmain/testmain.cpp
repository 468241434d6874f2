// The main of a test program that holds the tests of many components. Each component's tests
// expect what a program of their own would give them: the component's tests/ folder as the
// working folder, so that fixtures can be named by relative paths, and KV_TEST_DATA naming its
// tests/data folder. Both follow the source file of the test about to run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

namespace {

namespace fs = std::filesystem;

// The tests/ folder a test's source file lies in: the path up to its last "tests" component.
// A path the compiler was given relative to the build folder (ccache's base folder makes them
// so) is taken from there.
fs::path TestsFolderOf(const char* file) {
  if (file == nullptr || *file == '\0') return {};
  fs::path path(file);
  if (path.is_relative()) path = fs::path(KV_BUILD_ROOT) / path;
  path = path.lexically_normal();
  fs::path folder, walked;
  for (const auto& part : path.parent_path()) {
    walked /= part;
    if (part == "tests") folder = walked;
  }
  return folder;
}

class ComponentFolders : public testing::EmptyTestEventListener {
 public:
  void OnTestSuiteStart(const testing::TestSuite& suite) override {
    if (suite.total_test_count() > 0) Enter(suite.GetTestInfo(0)->file());
  }
  void OnTestStart(const testing::TestInfo& test) override { Enter(test.file()); }

 private:
  static void Enter(const char* file) {
    const fs::path folder = TestsFolderOf(file);
    if (folder.empty()) return;
    std::error_code ec;
    fs::current_path(folder, ec);
    if (ec) {
      std::cerr << "testmain: cannot enter " << folder << ": " << ec.message() << "\n";
      std::exit(1);
    }
    ::setenv("KV_TEST_DATA", (folder / "data").c_str(), 1);
  }
};

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleMock(&argc, argv);
  testing::UnitTest::GetInstance()->listeners().Append(new ComponentFolders);
  return RUN_ALL_TESTS();
}
