// Shared set-up of the facade tests: the interpreter with the device language and
// `if-deploying`, the fixture device file, a device-support service over a recording driver,
// and helpers to read the file's Lisp state.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "core/device/handler.h"
#include "core/device/support/api.h"
#include "core/device/support/forms.h"
#include "core/device/support/raw.h"
#include "core/device/support/service.h"
#include "core/device/support/services.h"
#include "core/device/support/tests/fakes.h"
#include "parenth/parenth.h"

namespace core::device::testing {

inline constexpr std::uint32_t kFacadePid = 0x4B56A001;

struct Facade {
  std::shared_ptr<support::testing::RecordingDriver> driver = std::make_shared<support::testing::RecordingDriver>();
  std::shared_ptr<support::testing::FakeConfig> config = std::make_shared<support::testing::FakeConfig>();
  std::shared_ptr<support::DeviceDeclaration> decl;
};

inline Facade& TheFacade() {
  static Facade* f = [] {
    auto* f = new Facade;
    parenth::InitLisp();
    support::InitDeviceLanguage();
    support::RegisterApiBuiltins();
    RegisterDeviceHandlerBuiltins();
    const char* dir = std::getenv("KV_TEST_DATA");
    auto r = parenth::ProcessFileInEnvironment(std::string(dir ? dir : "data") + "/facade.device",
                                               parenth::GlobalEnvironment());
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().Text());
    support::SetConfig(f->config);
    support::SetDeviceDriver(f->driver);
    support::SetService(std::make_shared<support::DeviceSupportService>(nullptr, f->driver));
    auto decl = support::GetDeviceWithPIDAllowLazyLoad(kFacadePid);
    if (!decl || !*decl) {
      ADD_FAILURE() << "fixture device: " << (decl ? "absent" : decl.error().Text());
      std::abort();
    }
    f->decl = *decl;
    f->decl->AddHandle(7);
    f->decl->AddHandle(8);
    return f;
  }();
  return *f;
}

inline std::string Lisp(const std::string& expr) {
  auto r = parenth::ParseAndEvalAll(expr);
  if (!r) return "error: " + r.error().Text();
  return parenth::PrintString(r->get());
}

}  // namespace core::device::testing
