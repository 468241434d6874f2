// Environment, platform and file built-ins through the evaluator, on a temporary installation
// folder with real files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/device/support/builtins.h"
#include "core/device/support/catalogue.h"
#include "core/device/support/services.h"
#include "core/device/support/tests/fakes.h"
#include "core/device/support/tests/support_testing.h"
#include "parenth/testing.h"

namespace core::device::support {
namespace platform_builtins_test {

namespace fs = std::filesystem;
using parenth::testing::EvalCase;

class PlatformBuiltinsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::EnsureDeviceLanguage();
    RegisterDeviceBuiltins();
    root = fs::temp_directory_path() / ("platform_builtins_" + std::to_string(::getpid()));
    install = root / "install";
    fs::create_directories(install / "firmware" / "beta");
    fs::create_directories(root / "installx");
    std::ofstream(install / "data.bin") << "inside";
    std::ofstream(install / "firmware" / "beta" / "fw.bin") << "beta";
    std::ofstream(root / "installx" / "secret") << "sibling";
    std::ofstream(root / "x") << "outside";
    config = std::make_shared<testing::FakeConfig>();
    config->InstallDir = install.string();
    SetConfig(config);
  }
  void TearDown() override {
    SetConfig(nullptr);
    SetRegistry(nullptr);
    SetOemDetector(nullptr);
    SetLayoutStore(nullptr);
    SetKeyboardRegion(nullptr);
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  fs::path root, install;
  std::shared_ptr<testing::FakeConfig> config;
};

TEST_F(PlatformBuiltinsTest, ReadDrevonFileStaysInTheInstallationFolder) {
  auto env = parenth::testing::NewTestEnvironment();
  // A name that is clean up to its NUL byte, but would leave the folder after it.
  (void)env->BindLocallyTo(parenth::Intern("nul-name"), parenth::StringWithValue(std::string("data.bin\0/../../x", 17)));
  const std::string kOutside = "was not given a path in the drevon data directory";
  const std::string kInside = "[105 110 115 105 100 101]";  // "inside"
  parenth::testing::RunEvalCases(
      {
          {"(read-drevon-file \"data.bin\")", kInside},
          {"(read-drevon-file \"" + (install / "data.bin").string() + "\")", kInside},
          {"(read-drevon-file (list->bytearray '(100 97 116 97 46 98 105 110 0 0 0)))", kInside},
          {"(read-drevon-file \"../x\")", kOutside, EvalCase::kErrorContains},
          {"(read-drevon-file \"" + (root / "installx" / "secret").string() + "\")", kOutside, EvalCase::kErrorContains},
          {"(read-drevon-file \"" + (install / ".." / "x").string() + "\")", kOutside, EvalCase::kErrorContains},
          {"(read-drevon-file nul-name)", kOutside, EvalCase::kErrorContains},
          {"(read-drevon-file \"missing.bin\")", "read-drevon-file: error reading file: ", EvalCase::kErrorContains},
          {"(read-drevon-file 'data.bin)", "read-drevon-file expects a string or bytearray, given Symbol", EvalCase::kErrorContains},
      },
      env.get());
}

TEST_F(PlatformBuiltinsTest, BetaFirmwarePathFollowsTheOptIn) {
  parenth::testing::RunEvalCases({
      {"(beta-firmware-optin)", "#f"},
      {"(beta-firmware-path \"fw.bin\")", "\"firmware/fw.bin\""},
      {"(beta-firmware-path \"none.bin\")", "\"firmware/none.bin\""},
      {"(beta-firmware-path 'fw.bin)", "beta-firmware-path expects a string for the first argument, got Symbol", EvalCase::kErrorContains},
  });
  config->BetaFirmware = true;
  parenth::testing::RunEvalCases({
      {"(beta-firmware-optin)", "#t"},
      {"(beta-firmware-path \"fw.bin\")", "\"" + (install / "firmware" / "beta" / "fw.bin").string() + "\""},
      {"(beta-firmware-path \"none.bin\")", "\"firmware/none.bin\""},
      {"(beta-firmware-path \"../../../x\")", "was not given a path in the drevon data directory", EvalCase::kErrorContains},
  });
}

TEST_F(PlatformBuiltinsTest, EnvVarExpandsOnceAndHidesTheApiKey) {
  ::setenv("KV_TEST_UNDER_HOME", "$HOME/x", 1);
  ::setenv("KV_TEST_BRACED", "a${KV_TEST_UNSET_VAR}b$", 1);
  ::setenv("KV_TEST_SELF", "<$KV_TEST_SELF>", 1);
  ::setenv("KV_TEST_LEAK", "key=${ORVANE_API_KEY}", 1);
  ::setenv("ORVANE_API_KEY", "secret-key", 1);
  ::unsetenv("KV_TEST_UNSET_VAR");
  const std::string home = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "";
  parenth::testing::RunEvalCases({
      {"(env-var \"KV_TEST_UNDER_HOME\")", "\"" + home + "/x\""},
      {"(env-var \"KV_TEST_BRACED\")", "\"ab$\""},
      {"(env-var \"KV_TEST_UNSET_VAR\")", "\"\""},
      {"(env-var \"KV_TEST_SELF\")", "\"<<$KV_TEST_SELF>>\""},
      {"(env-var \"ORVANE_API_KEY\")", "\"\""},
      {"(env-var \"KV_TEST_LEAK\")", "\"key=\""},
      {"(env-var 'HOME)", "env-var requires a string as its argument", EvalCase::kErrorContains},
  });
  ::unsetenv("ORVANE_API_KEY");
  // Game sandboxes reach neither the environment nor files.
  auto sandbox = parenth::testing::NewTestEnvironment("sandbox");
  sandbox->IsRestricted = true;
  for (const char* form : {"(env-var \"HOME\")", "(read-drevon-file \"data.bin\")"}) {
    auto r = parenth::ParseAndEvalAllInEnvironment(form, sandbox.get());
    EXPECT_FALSE(r.has_value()) << form;
  }
}

TEST_F(PlatformBuiltinsTest, HostQuestionsOnThisPlatform) {
  parenth::testing::RunEvalCases({
      {"(is-64-bit)", "#t"},
      {"(platform-supports-uwp-apo)", "#f"},
      {"(registry-key-exists \"SOFTWARE\")", "#f"},
      {"(registry-value-exists \"SOFTWARE\" \"v\")", "#f"},
      {"(registry-get string \"SOFTWARE\" \"v\")", "Windows Registry functions not supported on Darwin", EvalCase::kErrorContains},
      {"(registry-get dword \"SOFTWARE\" \"v\")", "registry-get has unknown type 'dword'", EvalCase::kErrorContains},
      {"(registry-get dword 5 \"v\")", "registry-get must have a string as the second argument", EvalCase::kErrorContains},
      {"(registry-get string \"k\" 5)", "registry-get must have a string as the third argument", EvalCase::kErrorContains},
      {"(registry-key-exists 5)", "registry-key-exists must have a string for its first argument", EvalCase::kErrorContains},
      {"(registry-value-exists \"k\" 5)", "registry-value-exists must have a string as the second argument", EvalCase::kErrorContains},
      {"(chid-is-in-list \"oem\")", "#f"},
      {"(chid-is-in-list 5)", "list identifier argument for chid-is-in-list must be a string", EvalCase::kErrorContains},
      {"(semver-check-range \"v1.2\" \">=1.2.0 <2.0.0\")", "#t"},
      {"(semver-check-range \"2.0.0\" \">=1.2.0 <2.0.0\")", "#f"},
      {"(semver-check-range \"1.x.y\" \">=1.2.0\")", "semver-check-range: invalid version: ", EvalCase::kErrorContains},
      {"(semver-check-range \"1.2.0\" \">=>1\")", "semver-check-range: invalid range: ", EvalCase::kErrorContains},
      {"(semver-check-range 1 \">=1\")", "semver-check-range: expected string for version, got Integer", EvalCase::kErrorContains},
      {"(write-log-if-debug-logging-enabled \"not written\")", "()"},
      {"(get-os-keyboard-region)", "get-os-keyboard-region: no keyboard-region service", EvalCase::kErrorContains},
      {"(background-software \"a\" \"b\")", "No device or application to apply background-software to", EvalCase::kErrorContains},
  });
  auto registry = std::make_shared<testing::FakeRegistry>();
  registry->Values["SOFTWARE\\Vendor"]["Path"] = "C:\\x";
  SetRegistry(registry);
  config->MyCHID = "{chid-2}";
  auto oem = std::make_shared<testing::FakeOemDetector>();
  oem->Lists["oem"] = {"{chid-1}", "{chid-2}"};
  SetOemDetector(oem);
  auto region = std::make_shared<testing::FakeKeyboardRegion>();
  region->Region = "us_english";
  SetKeyboardRegion(region);
  parenth::testing::RunEvalCases({
      {"(registry-get \"string\" \"SOFTWARE\\\\Vendor\" \"Path\")", "\"C:\\x\""},
      {"(registry-value-exists \"SOFTWARE\\\\Vendor\" \"Path\")", "#t"},
      {"(registry-key-exists \"SOFTWARE\\\\Vendor\")", "#t"},
      {"(chid-is-in-list \"oem\")", "#t"},
      {"(chid-is-in-list \"other\")", "#f"},
      {"(get-os-keyboard-region)", "\"us_english\""},
  });
}

TEST_F(PlatformBuiltinsTest, KeyboardLayoutFallback) {
  auto layouts = std::make_shared<testing::FakeLayoutStore>();
  layouts->Known = {5};
  SetLayoutStore(layouts);
  parenth::testing::RunEvalCases({
      {"(define calls 0) (init-keyboard-layout-fallback 5.7 3 (lambda (id) (set! calls (+ calls 1)) (* id 10)))", "30"},
      {"(init-keyboard-layout-fallback 5 4 (lambda (id) (set! calls (+ calls 1)) id))", "()"},
      {"calls", "1"},
      {"(get-keyboard-layout-fallback 5)", "3"},
      {"(set-keyboard-layout-fallback 5 9) (get-keyboard-layout-fallback 5)", "9"},
      {"(init-keyboard-layout-fallback 6 1 (lambda (id) id))", "no device record for 6", EvalCase::kErrorContains},
      {"(init-keyboard-layout-fallback 5 1 2)",
       "init-keyboard-layout-fallback: third argument must be a lambda to process the layout id data", EvalCase::kErrorContains},
      {"(set-keyboard-layout-fallback 6 1)", "no device record for 6", EvalCase::kErrorContains},
      {"(get-keyboard-layout-fallback 6)", "no layout for 6", EvalCase::kErrorContains},
  });
}

}  // namespace platform_builtins_test
}  // namespace core::device::support
