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

// Where one frame's code lies: the frame's function as "module(function+0x1f)" (demangled) and
// its address's offset into that module, which addr2line turns into a source line where the
// module has debug information.
struct StackFrameLocation {
  std::string function;
  long offset = 0;
};
std::vector<StackFrameLocation> LocateStackFrames(const std::vector<void*>& frames);

}  // namespace base
