// busbounce: re-enumerates the maker's USB mice and keyboards. Takes no arguments, prints nothing;
// the exit status tells the outcome (0, or 255 on the first failure).
#include "busbounce/busbounce.h"

int main() { return busbounce::Run({"/sys", "/dev"}); }
