// The orvane program in its console start mode, scripted through a pipe: the exact text it
// writes, its exit status and the history file it leaves.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace orvane_console_test {

namespace fs = std::filesystem;

struct ProgramRun {
  std::string out;
  std::string err;
  int status = -1;  // exit status; -1 when a signal ended the program
};

std::string ReadAll(int fd) {
  std::string text;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  return text;
}

// Runs the program with `args` in `dir`, writing `input` into its standard input through a pipe.
ProgramRun RunOrvane(const std::vector<std::string>& args, const std::string& input, const fs::path& dir) {
  int in[2], out[2];
  EXPECT_EQ(::pipe(in), 0);
  EXPECT_EQ(::pipe(out), 0);
  const fs::path errFile = dir / "stderr.txt";
  std::vector<std::string> argvText = {ORVANE_PROGRAM};
  argvText.insert(argvText.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argvText) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = ::fork();
  if (pid == 0) {
    int err = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (err < 0 || ::chdir(dir.c_str()) != 0) ::_exit(127);
    // A lock folder of its own: the console takes the single-instance lock, and tests run side
    // by side.
    ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    // The user's folders (the shared data folder among them) stay inside the test's.
    ::setenv("XDG_DATA_HOME", (dir / "xdg").c_str(), 1);
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err, 2);
    ::close(in[0]);
    ::close(in[1]);
    ::close(out[0]);
    ::close(out[1]);
    ::close(err);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  // The scripts are small: they fit in the pipe, so writing everything first cannot block.
  EXPECT_EQ(::write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  ::close(in[1]);
  ProgramRun run;
  run.out = ReadAll(out[0]);
  ::close(out[0]);
  int st = 0;
  ::waitpid(pid, &st, 0);
  run.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  std::ifstream errIn(errFile);
  std::stringstream errText;
  errText << errIn.rdbuf();
  run.err = errText.str();
  return run;
}

class OrvaneConsole : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("orvane-console-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(data() / "db");
    std::ofstream(data() / "db" / "dbconf.yml") << "production:\n  open: file:orvane.db\ndevelopment:\n  open: file:orvane.db\ntest:\n  open: file:orvane.db\n";
  }
  void TearDown() override { fs::remove_all(dir_); }

  ProgramRun Console(const std::string& input) {
    // Started from another folder than its data folder.
    return RunOrvane({"-dataPath", data(), "-installPath", dir_, "-repl"}, input, dir_);
  }

  fs::path data() const { return dir_ / "data"; }

  // The history lines as libedit wrote them (its own header line dropped, spaces decoded). The
  // history goes with the data, never into the working folder.
  std::vector<std::string> History() const {
    EXPECT_FALSE(fs::exists(dir_ / ".parenth_history"));
    std::ifstream in(data() / ".parenth_history");
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("_HiStOrY_V2_", 0) == 0) continue;
      std::string decoded;
      for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\\' && line.compare(i, 4, "\\040") == 0) {
          decoded += ' ';
          i += 3;
        } else {
          decoded += line[i];
        }
      }
      lines.push_back(decoded);
    }
    return lines;
  }

  fs::path dir_;
};

constexpr const char* kBanner = "Welcome to Parenth 1.0\nEvaluate '(quit)' to exit.\n\n";

// `quit` ends with one farewell out of its table between two pairs of line feeds.
void ExpectFarewellTail(const std::string& out, const std::string& before) {
  ASSERT_GE(out.size(), before.size());
  EXPECT_EQ(out.substr(0, before.size()), before);
  const std::string tail = out.substr(before.size());
  static const char* farewells[] = {
      "goodbye",    "zai jian",         "tot ziens", "adieu",        "auf Wiedersehen", "shalom", "arrivederci",
      "ja mata ne", "anyeonghi gasyeo", "adues",     "do svidan'ya", "farvel",          "namárië"};
  bool found = false;
  for (const char* f : farewells) found = found || tail == std::string("\n\n") + f + "\n\n";
  EXPECT_TRUE(found) << "tail: [" << tail << "]";
}

TEST_F(OrvaneConsole, EvaluatesLinesAndQuitsAtEndOfInput) {
  ProgramRun run = Console(
      "(+ 1 2)\n"
      "\n"
      "(+ 1 2)\n"
      "(+ 3 4) (+ 5 6)\n"
      "(+ 1\n"
      "   \n"
      "(lisp-trace 1 2)\n");
  EXPECT_EQ(run.status, 0) << run.err;
  ExpectFarewellTail(run.out, std::string(kBanner) +
                                  "> ==> 3\n"
                                  "> "  // an empty line is ignored
                                  "> ==> 3\n"
                                  "> ==> 7\n"  // only the first expression of a line
                                  "> Error: Unexpected EOF (expected closing parenthesis)\n"
                                  "> "  // a line without an expression
                                  "> Error in evaluation: \nEvaling (lisp-trace 1 2). Wrong number of args to "
                                  "lisp-trace, expected 0|1 but got 2.\n"
                                  "> ");
  // A repeated line is remembered once, a line that does not parse not at all.
  EXPECT_EQ(History(), (std::vector<std::string>{"(+ 1 2)", "(+ 3 4) (+ 5 6)", "(lisp-trace 1 2)"}));
}

// The console is where exec works: it starts the program (an argument vector, no shell) and
// prints what it started. The core's other built-ins are there too.
TEST_F(OrvaneConsole, ExecStartsAProgramAndTheCoreBuiltinsAreThere) {
  const fs::path made = dir_ / "made by exec";
  ProgramRun run = Console("(define where \"" + made.string() + "\")\n(exec \"touch\" '(where))\n(rand-intn 1)\n");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find(" " + made.string() + "\n==> ()\n> ==> 0\n"), std::string::npos) << run.out;
  bool exists = false;
  for (int i = 0; i < 300 && !(exists = fs::exists(made)); ++i) ::usleep(10000);
  EXPECT_TRUE(exists);
}

TEST_F(OrvaneConsole, HistoryOfEarlierSessionsIsKept) {
  ASSERT_EQ(Console("(+ 1 2)\n").status, 0);
  ProgramRun run = Console("(+ 2 2)\n(quit)\n(+ 9 9)\n");
  EXPECT_EQ(run.status, 0) << run.err;
  ExpectFarewellTail(run.out, std::string(kBanner) + "> ==> 4\n> ");
  EXPECT_EQ(History(), (std::vector<std::string>{"(+ 1 2)", "(+ 2 2)", "(quit)"}));
}

TEST_F(OrvaneConsole, DebuggerStopsOnEntryStepsAndReturnsAValue) {
  ProgramRun run = Console(
      "(define (f x) (* x 2))\n"
      "(add-debug-on-entry f)\n"
      "(f 1)\n"
      ":s\n"
      ":r 42\n"
      "(f 2)\n"
      "x\n"
      ":c\n"
      "(f 3)\n"
      ":(- f\n"
      ":(\n"
      ":c\n"
      "(f 4)\n");
  EXPECT_EQ(run.status, 0) << run.err;
  ExpectFarewellTail(run.out, std::string(kBanner) +
                                  "> ==> <function: f>\n"
                                  "> ==> (\"f\")\n"
                                  // Stopped before f is applied, then stepped to its argument.
                                  "> Eval (f 1)\n"
                                  "D> Eval 1\n"
                                  "D> ==> 42\n"
                                  // A typed expression is evaluated where the debugger stopped.
                                  "> Eval (f 2)\n"
                                  "D> ==> ()\n"
                                  "D> ==> 4\n"
                                  "> Eval (f 3)\n"
                                  "D> D> D> ==> 6\n"
                                  "> ==> 8\n"
                                  "> ");
}

TEST_F(OrvaneConsole, DebugOnErrorOpensTheDebugger) {
  ProgramRun run = Console(
      "(debug-on-error #t)\n"
      "(lisp-trace 1 2)\n"
      ":e maybe\n"
      ":c\n"
      "(debug-on-error ())\n"
      "(lisp-trace 1 2)\n");
  EXPECT_EQ(run.status, 0) << run.err;
  ExpectFarewellTail(run.out, std::string(kBanner) +
                                  "> ==> #t\n"
                                  "> ERROR!  Wrong number of args to lisp-trace, expected 0|1 but got 2.\n"
                                  "Eval (lisp-trace 1 2)\n"
                                  "D> on/off expected.\n"
                                  // The failing call yields () once the debugger is left.
                                  "D> ==> ()\n"
                                  "> ==> #f\n"
                                  "> Error in evaluation: \nEvaling (lisp-trace 1 2). Wrong number of args to "
                                  "lisp-trace, expected 0|1 but got 2.\n"
                                  "> ");
}

TEST_F(OrvaneConsole, QuitFromTheDebugger) {
  ProgramRun run = Console("(debug)\n:q\n(+ 1 2)\n");
  EXPECT_EQ(run.status, 0) << run.err;
  ExpectFarewellTail(run.out, std::string(kBanner) + "> Debugger\nEval (debug)\nD> ");
}

TEST_F(OrvaneConsole, AFaultEndsTheConsole) {
  ProgramRun run = Console("(panic! \"boom\")\n(+ 1 2)\n");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, std::string(kBanner) + "> Don't Panic! \"boom\"\n");
}

}  // namespace orvane_console_test
