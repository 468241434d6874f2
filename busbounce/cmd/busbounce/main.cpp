// busbounce: re-enumerates the maker's USB mice and keyboards once the user confirms it with
// --yes (a re-enumeration drops every open connection to those devices). Prints nothing when it
// succeeds; the exit status tells the outcome (0, or 255 on the first failure, which one line on
// standard error explains; 2 for a command line it does not take, with the usage).
#include <cstdio>
#include <iostream>

#include "busbounce/busbounce.h"
#include "lib/base/flags.h"

int main(int argc, char** argv) {
  base::FlagSet flags("busbounce", base::FlagErrorHandling::kExitOnError);
  const bool* yes = flags.Bool("yes", false, "confirm: re-enumerate the devices now");
  flags.Usage = [&] {
    flags.Output() << "Usage: busbounce --yes\n"
                      "Makes the kernel enumerate the maker's USB mice and keyboards afresh, so that their drivers\n"
                      "attach again, and gives each of the maker's USB devices its first configuration. Needs root.\n"
                      "Without --yes it does nothing.\n";
    flags.PrintDefaults();
  };
  (void)flags.Parse(argc, argv);
  if (!*yes || flags.NArg() != 0) {
    std::cerr << (flags.NArg() != 0 ? "busbounce: takes no arguments\n" : "busbounce: nothing done without --yes\n");
    flags.Usage();
    return 2;
  }
  std::string failure;
  const int status = busbounce::Run({"/sys", "/dev"}, &failure);
  if (!failure.empty()) std::fprintf(stderr, "%s\n", failure.c_str());
  return status;
}
