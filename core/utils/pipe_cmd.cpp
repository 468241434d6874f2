// The pipe writer of this platform.
#include "core/utils/pipe_cmd.h"

namespace core::utils {

base::Status darwinPipeModel::Write(const std::string&, const std::vector<std::uint8_t>&) {
  return base::Fail("PipeCmd.Write not implemented on Darwin");
}

IPipeCmd& PipeCmd() {
  static darwinPipeModel pipe;
  return pipe;
}

}  // namespace core::utils
