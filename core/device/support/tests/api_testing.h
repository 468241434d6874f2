// Set-up shared by the API, write, read and raw tests: the device language with the API forms,
// the fixture model api.device loaded, and a recording driver on its one handle.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/device/support/api.h"
#include "core/device/support/raw.h"
#include "core/device/support/read.h"
#include "core/device/support/services.h"
#include "core/device/support/tests/fakes.h"
#include "core/device/support/tests/support_testing.h"
#include "core/device/support/write.h"
#include "parenth/json.h"
#include "parenth/parenth.h"

namespace core::device::support::testing {

inline constexpr std::uint32_t kApiDevice = 305438721;  // 0x1234A001

inline std::shared_ptr<DeviceDeclaration> ApiDevice() {
  static const std::shared_ptr<DeviceDeclaration> decl = [] {
    EnsureDeviceLanguage();
    RegisterApiBuiltins();
    auto r = parenth::ProcessFileInEnvironment(DataPath("api.device"), parenth::GlobalEnvironment());
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().Text());
    auto d = GetDeviceWithPIDAllowLazyLoad(kApiDevice);
    EXPECT_TRUE(d.has_value()) << (d ? "" : d.error().Text());
    return d ? *d : nullptr;
  }();
  return decl;
}

// One chunk of a command packet.
inline std::vector<std::uint8_t> Chunk(std::uint32_t cmd, std::vector<std::uint8_t> data, std::uint32_t size = 0) {
  if (size == 0) size = static_cast<std::uint32_t>(data.size());
  std::vector<std::uint8_t> out(8 + ((size + 3) & ~3u), 0);
  for (int i = 0; i < 4; ++i) {
    out[i] = static_cast<std::uint8_t>(cmd >> (8 * i));
    out[4 + i] = static_cast<std::uint8_t>(size >> (8 * i));
  }
  std::copy(data.begin(), data.end(), out.begin() + 8);
  return out;
}

inline std::vector<std::uint8_t> Join(std::initializer_list<std::vector<std::uint8_t>> parts) {
  std::vector<std::uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Each test starts from an unblocked, uncached, genuine device with handle 1 and a fresh driver.
class ApiDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    decl = ApiDevice();
    ASSERT_TRUE(decl);
    for (std::uint32_t h : decl->Handles()) decl->RemoveHandle(h);
    decl->AddHandle(1);
    decl->SetCachedSettings(nullptr);
    decl->BlockCommandsAtomic = 0;
    decl->IsFirmwareUpdatingAtomic = 0;
    decl->IsCounterfeitFlag = 0;
    decl->IsConnectionSimulated = false;
    decl->Name = "apidev";
    drv = std::make_shared<RecordingDriver>();
    SetDeviceDriver(drv);
    SetOptimize(true);
    (void)parenth::ParseAndEvalAllInEnvironment("(set! hook-log '())", parenth::GlobalEnvironment());
  }
  void TearDown() override { SetDeviceDriver(nullptr); }

  // "Op handle type: hex packet" per driver call.
  std::vector<std::string> Calls() const {
    std::vector<std::string> out;
    for (const auto& c : drv->Calls()) {
      out.push_back(c.Op + " " + std::to_string(c.Handle) + " " + std::to_string(c.LibraryType) + ": " + Hex(c.Packet));
    }
    return out;
  }
  static std::string HookLog() {
    return parenth::String(parenth::GlobalEnvironment()->ValueOf(parenth::Intern("hook-log")));
  }

  std::shared_ptr<DeviceDeclaration> decl;
  std::shared_ptr<RecordingDriver> drv;
};

}  // namespace core::device::support::testing
