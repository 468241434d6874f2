// The machine's fixed figures as the kernel and the system publish them: total memory
// (/proc/meminfo), the processor (/proc/cpuinfo), the board and firmware (/sys/class/dmi/id), the
// first graphics card (/sys/class/drm), the system's name (os-release through platform/sw_vers)
// and the kernel release.
//
// Every path is read below `root` ("" for the running system), so tests hand it a small fixture
// tree with proc/, sys/ and etc/ in it. A file that is missing or unreadable leaves its field empty;
// only MemTotalBytes reports why it has no answer. Stateless: each call reads the files anew, and
// a reader is safe from any task.
#pragma once

#include <cstdint>
#include <string>

#include "lib/base/error.h"

namespace platform::sysinfo {

struct Cpu {
  std::string name;    // "model name" (x86), else "Processor" / "Hardware" (some ARM kernels)
  std::string vendor;  // "vendor_id" (x86), else "CPU implementer" as the kernel prints it
};

struct Board {
  std::string model;   // board_name
  std::string vendor;  // board_vendor
  std::string bios;    // bios_version
};

struct Gpu {
  std::string name;            // the PCI ids, "vvvv:dddd" in lower-case hex
  std::string vendor;          // the maker's name for a few known PCI vendors, else "0xvvvv"
  std::string driver;          // the kernel driver bound to the card
  std::string driverVersion;   // /sys/module/<driver>/version, where the driver publishes one
  std::string memoryBytes;     // the card's own memory in bytes, where the driver tells it
};

class Reader {
 public:
  explicit Reader(std::string root = "") : root_(std::move(root)) {}

  // MemTotal of meminfo in bytes; fails when the file or the line cannot be read.
  base::Result<uint64_t> MemTotalBytes() const;
  // The first processor's entry.
  Cpu CpuInfo() const;
  Board BoardInfo() const;
  // The lowest-numbered "cardN" with a PCI vendor id; all empty without one.
  Gpu FirstGpu() const;
  // PRETTY_NAME of os-release; empty without one.
  std::string PrettyName() const;
  // The kernel's release (uname -r); read from proc/sys/kernel/osrelease below a fixture root.
  std::string KernelRelease() const;

 private:
  std::string Path(std::string_view rel) const { return root_ + std::string(rel); }
  std::string root_;
};

}  // namespace platform::sysinfo
