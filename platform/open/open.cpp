// The suite's stand-in for the platform's `open`: `open [-a] <application> [--args arg...]`.
// An executable file is run in place of this program with the arguments after "--args";
// anything else (a folder, a document, an address) is handed to the desktop's xdg-open. "-a"
// names the application to open, as the platform's opener takes it.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "lib/base/flags.h"

int main(int argc, char** argv) {
  base::FlagSet flags("open", base::FlagErrorHandling::kExitOnError);
  (void)flags.Bool("a", false, "the target is an application (always so here: an executable file is run)");
  flags.Usage = [&] {
    flags.Output() << "Usage: open [-a] <application|file|address> [--args arg...]\n"
                      "Runs an executable file with the arguments after --args; hands anything else to xdg-open.\n";
    flags.PrintDefaults();
  };
  (void)flags.Parse(argc, argv);
  if (flags.NArg() == 0) {
    std::cerr << "open: nothing to open\n";
    flags.Usage();
    return 2;
  }
  const std::string target = flags.Arg(0);
  std::vector<std::string> rest(flags.Args().begin() + 1, flags.Args().end());
  if (!rest.empty() && rest.front() == "--args") rest.erase(rest.begin());
  std::vector<char*> args;
  struct stat st {};
  const bool program = ::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(target.c_str(), X_OK) == 0;
  if (program) {
    args.push_back(const_cast<char*>(target.c_str()));
    for (std::string& arg : rest) args.push_back(arg.data());
    args.push_back(nullptr);
    ::execv(target.c_str(), args.data());
  } else {
    char xdg[] = "xdg-open";
    args = {xdg, const_cast<char*>(target.c_str()), nullptr};
    ::execvp(xdg, args.data());
  }
  std::fprintf(stderr, "open: %s: %s\n", target.c_str(), std::strerror(errno));
  return 1;
}
