// The suite's stand-in for the platform's `open`: `open [-a] <application> [--args arg...]`.
// An executable file is run in place of this program with the arguments after "--args";
// anything else (a folder, a document, an address) is handed to the desktop's xdg-open. "-a"
// names the application to open, as the platform's opener takes it.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  int at = 1;
  if (at < argc && std::string(argv[at]) == "-a") ++at;
  if (at >= argc) {
    std::fprintf(stderr, "usage: open [-a] <application> [--args arg...]\n");
    return 2;
  }
  const std::string target = argv[at];
  std::vector<char*> args;
  struct stat st {};
  const bool program = ::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(target.c_str(), X_OK) == 0;
  if (program) {
    args.push_back(argv[at]);
    int i = at + 1;
    if (i < argc && std::string(argv[i]) == "--args") ++i;
    for (; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    ::execv(target.c_str(), args.data());
  } else {
    char xdg[] = "xdg-open";
    args = {xdg, argv[at], nullptr};
    ::execvp(xdg, args.data());
  }
  std::fprintf(stderr, "open: %s: %s\n", target.c_str(), std::strerror(errno));
  return 1;
}
