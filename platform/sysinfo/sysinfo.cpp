#include "platform/sysinfo/sysinfo.h"

#include <sys/utsname.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <sstream>
#include <system_error>
#include <vector>

#include "lib/base/file.h"
#include "lib/base/format.h"
#include "lib/base/strings.h"
#include "platform/sw_vers/sw_vers.h"

namespace platform::sysinfo {

namespace {

namespace fs = std::filesystem;

// The file's first line without surrounding blanks; empty when it cannot be read.
std::string FirstLine(const std::string& path) {
  auto text = base::ReadFile(path);
  if (!text) return {};
  std::string_view t = *text;
  t = t.substr(0, t.find('\n'));
  return std::string(base::strings::TrimSpace(t));
}

// "key<blanks>: value" lines of meminfo and cpuinfo; the value of the first line naming `key`.
// cpuinfo's first processor ends at the first blank line, so only that block is looked at.
std::string Field(std::string_view text, std::string_view key, bool firstBlockOnly) {
  std::istringstream in{std::string(text)};
  std::string line;
  while (std::getline(in, line)) {
    if (firstBlockOnly && base::strings::TrimSpace(line).empty()) break;
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    if (base::strings::TrimSpace(std::string_view(line).substr(0, colon)) != key) continue;
    return std::string(base::strings::TrimSpace(std::string_view(line).substr(colon + 1)));
  }
  return {};
}

// "0x10de" → "10de"; empty for anything that is not a 16-bit hex id.
std::string HexId(std::string v) {
  v = base::strings::ToLower(v);
  if (base::strings::HasPrefix(v, "0x")) v = v.substr(2);
  if (v.empty() || v.size() > 4 || !std::all_of(v.begin(), v.end(), [](char c) { return std::isxdigit(c); })) {
    return {};
  }
  return std::string(4 - v.size(), '0') + v;
}

std::string VendorName(const std::string& id) {
  if (id == "10de") return "NVIDIA";
  if (id == "1002") return "AMD";
  if (id == "8086") return "Intel";
  if (id == "1af4") return "Red Hat";
  if (id == "15ad") return "VMware";
  if (id == "1234") return "QEMU";
  return "0x" + id;
}

// N of "cardN" (no connector names such as card0-HDMI-A-1); -1 otherwise.
int CardNumber(const std::string& name) {
  if (!base::strings::HasPrefix(name, "card") || name.size() == 4) return -1;
  int n = -1;
  auto [end, ec] = std::from_chars(name.data() + 4, name.data() + name.size(), n);
  if (ec != std::errc() || end != name.data() + name.size()) return -1;
  return n;
}

}  // namespace

base::Result<uint64_t> Reader::MemTotalBytes() const {
  const std::string path = Path("/proc/meminfo");
  auto text = base::ReadFile(path);
  if (!text) return base::Fail(text.error());
  // "MemTotal:       16303412 kB": the kernel always counts in kibibytes here.
  std::string value = Field(*text, "MemTotal", false);
  uint64_t kib = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), kib);
  if (value.empty() || ec != std::errc() || base::strings::TrimSpace(std::string_view(end, value.data() + value.size() - end)) != "kB") {
    return base::Fail(base::Errorf("%s: no MemTotal in kB", path));
  }
  return kib * 1024;
}

Cpu Reader::CpuInfo() const {
  auto text = base::ReadFile(Path("/proc/cpuinfo"));
  if (!text) return {};
  Cpu cpu;
  cpu.name = Field(*text, "model name", true);
  if (cpu.name.empty()) cpu.name = Field(*text, "Processor", false);
  if (cpu.name.empty()) cpu.name = Field(*text, "Hardware", false);
  cpu.vendor = Field(*text, "vendor_id", true);
  if (cpu.vendor.empty()) cpu.vendor = Field(*text, "CPU implementer", true);
  return cpu;
}

Board Reader::BoardInfo() const {
  const std::string dmi = Path("/sys/class/dmi/id/");
  return Board{.model = FirstLine(dmi + "board_name"), .vendor = FirstLine(dmi + "board_vendor"),
               .bios = FirstLine(dmi + "bios_version")};
}

Gpu Reader::FirstGpu() const {
  std::vector<std::pair<int, fs::path>> cards;
  std::error_code ec;
  for (fs::directory_iterator it(Path("/sys/class/drm"), ec), end; !ec && it != end; it.increment(ec)) {
    int n = CardNumber(it->path().filename().string());
    if (n >= 0) cards.emplace_back(n, it->path());
  }
  std::sort(cards.begin(), cards.end());
  for (const auto& [n, card] : cards) {
    const fs::path device = card / "device";
    std::string vendor = HexId(FirstLine((device / "vendor").string()));
    if (vendor.empty()) continue;  // not a PCI card (a virtual or platform display)
    Gpu gpu;
    gpu.vendor = VendorName(vendor);
    std::string product = HexId(FirstLine((device / "device").string()));
    gpu.name = product.empty() ? vendor : vendor + ":" + product;
    gpu.driver = fs::read_symlink(device / "driver", ec).filename().string();
    if (ec) gpu.driver.clear();
    if (!gpu.driver.empty()) gpu.driverVersion = FirstLine(Path("/sys/module/" + gpu.driver + "/version"));
    // amdgpu publishes its video memory; the other drivers keep it to themselves.
    std::string vram = FirstLine((device / "mem_info_vram_total").string());
    if (!vram.empty() && std::all_of(vram.begin(), vram.end(), [](char c) { return std::isdigit(c); })) {
      gpu.memoryBytes = vram;
    }
    return gpu;
  }
  return {};
}

std::string Reader::PrettyName() const {
  return ::platform::sw_vers::PrettyName({Path("/etc/os-release"), Path("/usr/lib/os-release")});
}

std::string Reader::KernelRelease() const {
  if (!root_.empty()) return FirstLine(Path("/proc/sys/kernel/osrelease"));
  struct utsname u {};
  if (uname(&u) != 0) return {};
  return u.release;
}

}  // namespace platform::sysinfo
