// The Debian package as the README builds it (scripts/package): what it holds, what it depends
// on, and the suite running from its files unpacked into a temporary folder.
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/support/suite.h"
#include "lib/base/json.h"
#include "lib/base/strings.h"
#include "lib/web/testing/machine_lock.h"
#include "shared/executils/executils.h"

extern "C" char** environ;

namespace debian_package_test {

namespace fs = std::filesystem;
using e2e::Read;
using e2e::WaitFor;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

struct Ran {
  bool ok;
  std::string out, err;
};

Ran RunTool(const std::string& program, std::vector<std::string> args, std::vector<std::string> env = {}) {
  args.insert(args.begin(), program);
  executils::Cmd cmd(program, args);
  if (!env.empty()) cmd.Env = std::move(env);
  cmd.Stdout = executils::Stream::Capture;
  cmd.Stderr = executils::Stream::Capture;
  const bool ok = cmd.Run().has_value();
  return {ok, cmd.CapturedStdout(), cmd.CapturedStderr()};
}

TEST(DebianPackage, HoldsTheInstallationAndTheSuiteRunsFromItsFiles) {
  const fs::path dir = fs::temp_directory_path() / ("e2e_package_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  // The package's build folder beside this build's, at the same depth: the compiler cache then
  // serves most of it.
  const std::string packageBuild = std::string(BUILD_DIR) + "-package";
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::string_view(*e).rfind("JOBS=", 0) != 0) env.emplace_back(*e);
  }
  env.push_back("PACKAGE_BUILD_DIR=" + packageBuild);
  env.push_back("JOBS=3");
  Ran built = RunTool("/bin/bash", {std::string(SOURCE_DIR) + "/scripts/package"}, env);
  ASSERT_TRUE(built.ok) << built.out << built.err;
  const std::string deb(base::strings::TrimSpace(built.out.substr(built.out.rfind('\n', built.out.size() - 2) + 1)));
  ASSERT_TRUE(fs::is_regular_file(deb)) << built.out;

  Ran contents = RunTool("/usr/bin/dpkg-deb", {"--contents", deb});
  ASSERT_TRUE(contents.ok) << contents.err;
  const std::string suite = "./usr/lib/x86_64-linux-gnu/kelvara-tova/";
  for (const std::string& file :
       {std::string("./usr/bin/kelvara-tova"), suite + "tova", suite + "KelvaraTovaUpdateService", suite + "apps/drevon/orvane",
        suite + "apps/drevon/glim/glimSync", std::string("./usr/lib/x86_64-linux-gnu/libKVEdevice.so.1"),
        std::string("./usr/lib/udev/rules.d/70-kelvara.rules"), std::string("./etc/xdg/autostart/com.kelvara.Orvane.desktop"),
        suite + "apps/drevon/fonts/unifont_all-15.1.04.hex.gz", suite + "apps/drevon/fonts/combining.txt.gz",
        suite + "new-data-folder/apps/drevon/data/assets/loadoutImages/devices/generics/keyboard.webp",
        suite + "new-data-folder/apps/drevon/data/assets/loadoutImages/devices/kelvara_demo_mouse.webp"}) {
    // A file, or a link (" -> " and its target follow).
    EXPECT_TRUE(Has(contents.out, " " + file + "\n") || Has(contents.out, " " + file + " -> ")) << file;
  }
  Ran depends = RunTool("/usr/bin/dpkg-deb", {"--field", deb, "Depends"});
  ASSERT_TRUE(depends.ok) << depends.err;
  for (const char* dependency : {"ffmpeg", "unifont", "xclip | wl-clipboard", "dbus-user-session", "libc6", "libsqlite3-0"}) {
    EXPECT_TRUE(Has(depends.out, dependency)) << dependency << " in " << depends.out;
  }
  Ran postinst = RunTool("/usr/bin/dpkg-deb", {"--info", deb, "postinst"});
  EXPECT_TRUE(Has(postinst.out, "udevadm control --reload-rules")) << postinst.out;
  EXPECT_TRUE(Has(postinst.out, "udevadm trigger")) << postinst.out;

  // The suite from the package's files, for a new user.
  const fs::path root = dir / "root";
  ASSERT_TRUE(RunTool("/usr/bin/dpkg-deb", {"-x", deb, root.string()}).ok);
  const fs::path home = dir / "home";
  fs::create_directories(home);
  fs::create_directories(dir / "run");
  fs::permissions(dir / "run", fs::perms::owner_all);
  auto ports = web::testing::HubPorts::Acquire();
  ASSERT_TRUE(ports) << ports.error().Text();
  const std::string script = (root / "usr/bin/kelvara-tova").string();
  executils::Cmd start(script, {script, "-skipOpenFrontend"});
  std::vector<std::string> userEnv;
  for (const std::string& kv : env) {
    if (kv.rfind("XDG_", 0) != 0 && kv.rfind("KVE_HID_", 0) != 0 && kv.rfind("HOME=", 0) != 0) userEnv.push_back(kv);
  }
  userEnv.push_back("HOME=" + home.string());
  userEnv.push_back("XDG_RUNTIME_DIR=" + (dir / "run").string());
  userEnv.push_back((*ports)->Env());
  start.Env = userEnv;
  start.Dir = home.string();
  start.Setpgid = true;
  start.Stderr = executils::Stream::Capture;
  ASSERT_TRUE(start.Start());
  e2e::GroupReaper reaper{start};
  const fs::path data = home / ".local/share/kelvara-tova";
  // The core registered with the hub: the address file names its address.
  EXPECT_TRUE(WaitFor([&] {
    std::map<std::string, std::string> props;
    return base::JsonUnmarshal(Read(data / "coreProps.json"), props) && !props["encryptedAddress"].empty();
  })) << Read(data / "Logs" / "tova-errorlog.txt");
  EXPECT_EQ(fs::weakly_canonical(data / "apps/drevon/install"), fs::weakly_canonical(root / "usr/lib/x86_64-linux-gnu/kelvara-tova/apps/drevon"));
  ASSERT_EQ(::kill(start.Pid(), SIGINT), 0);
  (void)start.Wait();
  EXPECT_EQ(start.ExitCode(), 0) << start.CapturedStderr();
  fs::remove_all(dir);
}

}  // namespace debian_package_test
