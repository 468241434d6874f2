// The readers over small fixture trees written by each test: a desktop with an AMD card, an ARM
// board without DMI or a PCI card, and trees whose files are missing or malformed.
#include "platform/sysinfo/sysinfo.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace sysinfo_test {

namespace fs = std::filesystem;
namespace si = ::platform::sysinfo;

class SysInfo : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("sysinfo-" + std::to_string(getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }
  void Put(const std::string& rel, const std::string& text) {
    fs::create_directories((root_ / rel).parent_path());
    std::ofstream(root_ / rel) << text;
  }
  si::Reader Reader() const { return si::Reader(root_.string()); }
  fs::path root_;
};

TEST_F(SysInfo, ADesktopTellsEveryFigure) {
  Put("proc/meminfo", "MemTotal:       16303412 kB\nMemFree:         1234 kB\n");
  Put("proc/cpuinfo",
      "processor\t: 0\nvendor_id\t: AuthenticAMD\nmodel name\t: AMD Ryzen 7 5800X 8-Core Processor\n\n"
      "processor\t: 1\nvendor_id\t: OtherVendor\nmodel name\t: Other\n");
  Put("sys/class/dmi/id/board_name", "ROG STRIX B550-F\n");
  Put("sys/class/dmi/id/board_vendor", "ASUSTeK COMPUTER INC.\n");
  Put("sys/class/dmi/id/bios_version", "2803\n");
  Put("etc/os-release", "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n");
  Put("proc/sys/kernel/osrelease", "6.1.0-18-amd64\n");
  // A connector entry sorts before the card; card10 sorts after card1 by number.
  fs::create_directories(root_ / "sys/class/drm/card0-DP-1");
  Put("sys/class/drm/card10/device/vendor", "0x10de\n");
  Put("sys/class/drm/card1/device/vendor", "0x1002\n");
  Put("sys/class/drm/card1/device/device", "0x73BF\n");
  Put("sys/class/drm/card1/device/mem_info_vram_total", "17163091968\n");
  fs::create_directories(root_ / "sys/bus/pci/drivers/amdgpu");
  fs::create_directory_symlink(root_ / "sys/bus/pci/drivers/amdgpu", root_ / "sys/class/drm/card1/device/driver");
  Put("sys/module/amdgpu/version", "6.1.0\n");

  auto r = Reader();
  ASSERT_TRUE(r.MemTotalBytes());
  EXPECT_EQ(*r.MemTotalBytes(), 16303412ull * 1024);
  auto cpu = r.CpuInfo();
  EXPECT_EQ(cpu.name, "AMD Ryzen 7 5800X 8-Core Processor");
  EXPECT_EQ(cpu.vendor, "AuthenticAMD");
  auto board = r.BoardInfo();
  EXPECT_EQ(board.model, "ROG STRIX B550-F");
  EXPECT_EQ(board.vendor, "ASUSTeK COMPUTER INC.");
  EXPECT_EQ(board.bios, "2803");
  auto gpu = r.FirstGpu();
  EXPECT_EQ(gpu.name, "1002:73bf");
  EXPECT_EQ(gpu.vendor, "AMD");
  EXPECT_EQ(gpu.driver, "amdgpu");
  EXPECT_EQ(gpu.driverVersion, "6.1.0");
  EXPECT_EQ(gpu.memoryBytes, "17163091968");
  EXPECT_EQ(r.PrettyName(), "Debian GNU/Linux 12 (bookworm)");
  EXPECT_EQ(r.KernelRelease(), "6.1.0-18-amd64");
}

TEST_F(SysInfo, AnArmBoardWithoutDmiOrPciCardLeavesThoseFieldsEmpty) {
  Put("proc/cpuinfo", "processor\t: 0\nBogoMIPS\t: 108.00\nCPU implementer\t: 0x41\n\nHardware\t: BCM2835\n");
  Put("usr/lib/os-release", "PRETTY_NAME='Raspbian 11'\n");
  Put("sys/class/drm/card0/uevent", "DEVTYPE=drm_minor\n");  // a platform display: no PCI ids
  auto r = Reader();
  auto cpu = r.CpuInfo();
  EXPECT_EQ(cpu.name, "BCM2835");
  EXPECT_EQ(cpu.vendor, "0x41");
  EXPECT_EQ(r.BoardInfo().model, "");
  EXPECT_EQ(r.BoardInfo().bios, "");
  auto gpu = r.FirstGpu();
  EXPECT_EQ(gpu.name, "");
  EXPECT_EQ(gpu.vendor, "");
  EXPECT_EQ(r.PrettyName(), "Raspbian 11");  // the second os-release place
}

TEST_F(SysInfo, AnUnknownCardWithoutDriverNamesItsVendorId) {
  Put("sys/class/drm/card0/device/vendor", "0x1a03\n");
  Put("sys/class/drm/card0/device/device", "0x2000\n");
  auto gpu = Reader().FirstGpu();
  EXPECT_EQ(gpu.name, "1a03:2000");
  EXPECT_EQ(gpu.vendor, "0x1a03");
  EXPECT_EQ(gpu.driver, "");
  EXPECT_EQ(gpu.driverVersion, "");
  EXPECT_EQ(gpu.memoryBytes, "");
}

TEST_F(SysInfo, MemTotalFailsWithoutAReadableLineInKibibytes) {
  EXPECT_FALSE(Reader().MemTotalBytes());  // no meminfo at all
  for (const std::string text : {"MemFree: 10 kB\n", "MemTotal: lots kB\n", "MemTotal: 10 MB\n", "MemTotal:\n"}) {
    Put("proc/meminfo", text);
    EXPECT_FALSE(Reader().MemTotalBytes()) << text;
  }
  Put("proc/meminfo", "MemTotal:10 kB\n");
  EXPECT_EQ(Reader().MemTotalBytes().value_or(0), 10240u);
}

TEST_F(SysInfo, AnEmptyTreeGivesEmptyFieldsWithoutFailing) {
  auto r = Reader();
  EXPECT_EQ(r.CpuInfo().name, "");
  EXPECT_EQ(r.BoardInfo().vendor, "");
  EXPECT_EQ(r.FirstGpu().name, "");
  EXPECT_EQ(r.PrettyName(), "");
  EXPECT_EQ(r.KernelRelease(), "");
}

TEST(SysInfoRunningSystem, TheMachinesOwnMemoryAndKernelRelease) {
  si::Reader r;
  auto mem = r.MemTotalBytes();
  ASSERT_TRUE(mem) << mem.error().Text();
  EXPECT_GT(*mem, 64ull << 20);
  EXPECT_EQ(*mem % 1024, 0u);
  EXPECT_FALSE(r.KernelRelease().empty());
}

}  // namespace sysinfo_test
