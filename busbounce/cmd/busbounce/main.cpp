// busbounce: re-enumerates the maker's USB mice and keyboards. Takes no arguments and prints
// nothing when it succeeds; the exit status tells the outcome (0, or 255 on the first failure,
// which one line on standard error explains).
#include <cstdio>

#include "busbounce/busbounce.h"

int main() {
  std::string failure;
  const int status = busbounce::Run({"/sys", "/dev"}, &failure);
  if (!failure.empty()) std::fprintf(stderr, "%s\n", failure.c_str());
  return status;
}
