// A stand-in for the vision companion, driven by files in $FAKE_COMPANION_DIR:
//   calls.log         every run appends its arguments, tab-separated, one line a run
//   <kind>-env.txt    the environment of the last run of that kind (register, stop, start)
//   register-exit, stop-exit   the exit status of that run (0 when absent)
//   register-hang, stop-hang   present: that run never ends by itself
//   ignore-term       present: a started companion ignores SIGTERM
//   running.pid       written by a started companion, which runs until SIGTERM (or SIGKILL);
//                     a successful "--stop" sends SIGTERM to it
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

extern char** environ;

namespace {

std::string dir() {
  const char* d = std::getenv("FAKE_COMPANION_DIR");
  return d ? d : ".";
}

bool exists(const std::string& name) { return ::access((dir() + "/" + name).c_str(), F_OK) == 0; }

int number(const std::string& name) {
  std::ifstream in(dir() + "/" + name);
  int n = 0;
  in >> n;
  return n;
}

void writeEnv(const std::string& kind) {
  std::ofstream out(dir() + "/" + kind + "-env.txt");
  for (char** e = environ; *e != nullptr; ++e) out << *e << "\n";
}

void hang() {
  for (;;) ::pause();
}

}  // namespace

int main(int argc, char** argv) {
  {
    std::ofstream log(dir() + "/calls.log", std::ios::app);
    for (int i = 1; i < argc; ++i) log << (i > 1 ? "\t" : "") << argv[i];
    log << "\n";
  }
  const std::string first = argc > 1 ? argv[1] : "";
  if (first == "--register") {
    writeEnv("register");
    if (exists("register-hang")) hang();
    return number("register-exit");
  }
  if (first == "--stop") {
    writeEnv("stop");
    if (exists("stop-hang")) hang();
    const int status = number("stop-exit");
    if (status == 0) {
      const int pid = number("running.pid");
      if (pid > 0) ::kill(pid, SIGTERM);
    }
    return status;
  }
  writeEnv("start");
  if (exists("ignore-term")) ::signal(SIGTERM, SIG_IGN);
  {
    const std::string tmp = dir() + "/running.pid.tmp";
    std::ofstream(tmp) << ::getpid() << "\n";
    ::rename(tmp.c_str(), (dir() + "/running.pid").c_str());
  }
  hang();
}
