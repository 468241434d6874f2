// The pipe writer through which device support would send a companion program the bytes of a
// pipe setting. This platform has no such pipes: every write fails and sends nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib/base/error.h"

namespace core::utils {

class IPipeCmd {
 public:
  virtual ~IPipeCmd() = default;
  [[nodiscard]] virtual base::Status Write(const std::string& pipeName, const std::vector<std::uint8_t>& bytes) = 0;
};

class darwinPipeModel final : public IPipeCmd {
 public:
  // Always "PipeCmd.Write not implemented on Darwin".
  base::Status Write(const std::string& pipeName, const std::vector<std::uint8_t>& bytes) override;
};

// The process-wide pipe writer. Stateless; safe from any task.
IPipeCmd& PipeCmd();

}  // namespace core::utils
