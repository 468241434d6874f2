// Line reading without a terminal (the scripted console) and the history file wrappers.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "parenth/repl.h"

namespace parenth {
namespace repl_readline_test {

namespace fs = std::filesystem;

fs::path TempFile(const std::string& tag) {
  return fs::temp_directory_path() / ("parenth-repl-" + tag + "-" + std::to_string(::getpid()));
}

TEST(ReplReadLine, PlainLinesFromAPipeOrFile) {
  const fs::path file = TempFile("input");
  {
    std::ofstream f(file, std::ios::binary);
    f << "(+ 1 2)\n\n  spaced  \r\nlast without line feed";
  }
  ASSERT_NE(std::freopen(file.c_str(), "r", stdin), nullptr);
  ::testing::internal::CaptureStdout();
  std::optional<std::string> a = ReadLine("> ");
  std::optional<std::string> b = ReadLine("> ");
  std::optional<std::string> c = ReadLine(nullptr);
  std::optional<std::string> d = ReadLine("D> ");
  std::optional<std::string> end = ReadLine("> ");
  std::string shown = ::testing::internal::GetCapturedStdout();
  fs::remove(file);

  EXPECT_EQ(a, "(+ 1 2)");
  EXPECT_EQ(b, "");
  // Only the line feed is taken off; everything else is the line's.
  EXPECT_EQ(c, "  spaced  \r");
  EXPECT_EQ(d, "last without line feed");
  EXPECT_EQ(end, std::nullopt);
  // Every prompt is shown, including the one answered by the end of input.
  EXPECT_EQ(shown, "> > D> > ");
}

TEST(ReplHistory, WrittenAndLoadedAgain) {
  const fs::path file = TempFile("history");
  const fs::path missing = TempFile("missing");
  fs::remove(missing);
  LoadHistoryFromFile(missing.string());  // a missing file is no error
  EXPECT_FALSE(fs::exists(missing));

  AddHistory("(define x 1)");
  AddHistory("(car '(a b))");
  WriteHistoryToFile(file.string());
  std::stringstream text;
  text << std::ifstream(file).rdbuf();
  EXPECT_NE(text.str().find("(define\\040x\\0401)\n(car\\040'(a\\040b))\n"), std::string::npos) << text.str();

  // Loading appends the file's lines to the history, which is written out whole again.
  const fs::path again = TempFile("again");
  LoadHistoryFromFile(file.string());
  WriteHistoryToFile(again.string());
  std::stringstream text2;
  text2 << std::ifstream(again).rdbuf();
  const std::string header = "_HiStOrY_V2_\n";
  ASSERT_EQ(text.str().rfind(header, 0), 0u);
  const std::string body = text.str().substr(header.size());
  EXPECT_EQ(text2.str(), header + body + body);
  fs::remove(file);
  fs::remove(again);
}

}  // namespace repl_readline_test
}  // namespace parenth
