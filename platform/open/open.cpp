// The suite's stand-in for the platform's `open`: `open <application> [--args arg...]`.
// An executable file is run in place of this program with the arguments after "--args";
// anything else (a folder, a document, an address) is handed to the desktop's xdg-open.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: open <application> [--args arg...]\n");
    return 2;
  }
  const std::string target = argv[1];
  std::vector<char*> args;
  struct stat st {};
  const bool program = ::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(target.c_str(), X_OK) == 0;
  if (program) {
    args.push_back(argv[1]);
    int i = 2;
    if (i < argc && std::string(argv[i]) == "--args") ++i;
    for (; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    ::execv(target.c_str(), args.data());
  } else {
    char xdg[] = "xdg-open";
    args = {xdg, argv[1], nullptr};
    ::execvp(xdg, args.data());
  }
  std::fprintf(stderr, "open: %s: %s\n", target.c_str(), std::strerror(errno));
  return 1;
}
