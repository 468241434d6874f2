// A child for the process host's tests. Each run writes its arguments and environment to a new
// file in $HELPER_DUMP_DIR ("<pid>.txt": one argument a line, a blank line, then the
// environment sorted), prints to both standard streams, and then, by $HELPER_MODE:
//   exit   (default) exits with $HELPER_EXIT (default 0);
//   sleep  ignores the termination and interrupt signals and sleeps until killed;
//   wait   ignores them too, waits until the file $HELPER_RELEASE exists, then exits like exit.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

int main(int argc, char** argv) {
  const char* dir = std::getenv("HELPER_DUMP_DIR");
  if (dir != nullptr) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    std::sort(env.begin(), env.end());
    std::string path = std::string(dir) + "/" + std::to_string(getpid()) + ".txt";
    {
      std::ofstream out(path + ".tmp");
      for (int i = 0; i < argc; ++i) out << argv[i] << "\n";
      out << "\n";
      for (const auto& e : env) out << e << "\n";
    }
    std::rename((path + ".tmp").c_str(), path.c_str());  // readers see whole files only
  }
  std::printf("out line\n");
  std::fflush(stdout);
  std::fprintf(stderr, "err line\n");
  std::printf("last words");  // no line feed: written when the stream closes
  std::fflush(stdout);

  const char* mode = std::getenv("HELPER_MODE");
  if (mode != nullptr && std::string(mode) == "sleep") {
    signal(SIGTERM, SIG_IGN);
    signal(SIGINT, SIG_IGN);
    for (;;) pause();
  }
  if (mode != nullptr && std::string(mode) == "wait") {
    signal(SIGTERM, SIG_IGN);
    signal(SIGINT, SIG_IGN);
    const char* release = std::getenv("HELPER_RELEASE");
    while (release != nullptr && access(release, F_OK) != 0) usleep(10000);
  }
  const char* code = std::getenv("HELPER_EXIT");
  return code != nullptr ? std::atoi(code) : 0;
}
