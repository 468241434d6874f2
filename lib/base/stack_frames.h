// The calling thread's stack in two halves: the return addresses alone, which are cheap to take,
// and their lines ("  #<i> <symbol>", demangled), made only when they are wanted, since the
// symbol look-up is slow. CurrentStackTrace (task.h) is the two together.
#pragma once

#include <string>
#include <vector>

namespace base {

// The calling frame first, `skip` more left out.
std::vector<void*> CurrentStackFrames(int skip = 0);
std::string FormatStackFrames(const std::vector<void*>& frames);

}  // namespace base
