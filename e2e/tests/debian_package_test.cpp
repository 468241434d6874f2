// The Debian package as the README builds it (scripts/package): what it holds and leaves out,
// its control fields, conffiles and size, lintian's verdict, its desktop files, and the suite
// running from its files unpacked into a temporary folder. One package build serves every check.
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/support/suite.h"
#include "lib/base/json.h"
#include "lib/base/strings.h"
#include "lib/base/testing/run_captured.h"
#include "lib/web/testing/machine_lock.h"
#include "shared/executils/executils.h"

extern "C" char** environ;

namespace debian_package_test {

namespace fs = std::filesystem;
using e2e::Read;
using e2e::WaitFor;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// lintian's errors and warnings that this package accepts, each for its reason; any other error
// or warning fails the test. (Informational and pedantic tags are not counted.)
const std::map<std::string, std::string> kAcceptedLintianTags = {
    // The package is built from the suite's own tree, not uploaded to Debian: its changelog
    // has no bug of Debian's archive to close.
    {"initial-upload-closes-no-bugs", "a local build closes no Debian bug"},
};

// The size dpkg-gencontrol gives a package's files: each file and link in KiB rounded up, and
// one for each folder.
uint64_t InstalledKiB(const fs::path& root) {
  uint64_t kib = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_symlink() || entry.is_directory()) {
      kib += 1;
    } else {
      kib += (fs::file_size(entry.path()) + 1023) / 1024;
    }
  }
  return kib;
}

std::string Field(const std::string& deb, const std::string& name) {
  auto ran = base::RunCaptured("/usr/bin/dpkg-deb", {"--field", deb, name});
  EXPECT_EQ(ran.status, 0) << ran.err;
  return std::string(base::strings::TrimSpace(ran.out));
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
  auto built = base::RunCaptured("/bin/bash", {std::string(SOURCE_DIR) + "/scripts/package"}, env);
  ASSERT_EQ(built.status, 0) << built.out << built.err;
  const std::string deb(base::strings::TrimSpace(built.out.substr(built.out.rfind('\n', built.out.size() - 2) + 1)));
  ASSERT_TRUE(fs::is_regular_file(deb)) << built.out;

  auto contents = base::RunCaptured("/usr/bin/dpkg-deb", {"--contents", deb});
  ASSERT_EQ(contents.status, 0) << contents.err;
  const std::string suite = "./usr/lib/x86_64-linux-gnu/kelvara-tova/";
  const std::string share = "./usr/share/";
  for (const std::string& file :
       {std::string("./usr/bin/kelvara-tova"), suite + "tova", suite + "KelvaraTovaUpdateService", suite + "apps/drevon/orvane",
        suite + "apps/drevon/glim/glimSync", suite + "libKVEdevice.so.1", suite + "libKeyloom.so",
        std::string("./usr/lib/udev/rules.d/70-kelvara.rules"), std::string("./etc/xdg/autostart/com.kelvara.Orvane.desktop"),
        suite + "apps/drevon/fonts/unifont_all-15.1.04.hex.gz", suite + "apps/drevon/fonts/combining.txt.gz",
        suite + "new-data-folder/apps/drevon/data/assets/loadoutImages/devices/generics/keyboard.webp",
        suite + "new-data-folder/apps/drevon/data/assets/loadoutImages/devices/kelvara_demo_mouse.webp",
        share + "applications/com.kelvara.Tova.desktop", share + "icons/hicolor/48x48/apps/com.kelvara.Tova.png",
        share + "icons/hicolor/scalable/apps/com.kelvara.Tova.svg",
        share + "icons/hicolor/symbolic/apps/com.kelvara.Tova-symbolic.svg", share + "metainfo/com.kelvara.Tova.metainfo.xml",
        share + "doc/kelvara-tova/copyright", share + "doc/kelvara-tova/changelog.Debian.gz", share + "man/man1/tova.1.gz",
        share + "man/man1/kelvara-tova.1.gz", share + "man/man1/orvane.1.gz", share + "man/man1/OrvaneLauncher.1.gz",
        share + "man/man1/busbounce.1.gz"}) {
    // A file, or a link (" -> " and its target follow).
    EXPECT_TRUE(Has(contents.out, " " + file + "\n") || Has(contents.out, " " + file + " -> ")) << file;
  }
  // No development files (the header, the unversioned link), no library in the system's
  // library folder, no demo companion.
  for (const std::string& absent : {std::string("./usr/include/"), suite + "libKVEdevice.so ", suite + "libKVEdevice.so\n",
                                    std::string("x86_64-linux-gnu/libKVEdevice"), std::string("companion")}) {
    EXPECT_FALSE(Has(contents.out, absent)) << absent;
  }

  // Control fields: what it needs and recommends, a real maintainer, and a version that sorts
  // below the release and its first Debian revision.
  const std::string depends = Field(deb, "Depends");
  for (const char* dependency : {"ffmpeg", "unifont", "xclip | wl-clipboard", "dbus-user-session", "libc6", "libsqlite3-0"}) {
    EXPECT_TRUE(Has(depends, dependency)) << dependency << " in " << depends;
  }
  EXPECT_TRUE(Has(Field(deb, "Recommends"), "xdg-utils"));
  EXPECT_FALSE(Has(Field(deb, "Maintainer"), "localhost"));
  const std::string version = Field(deb, "Version");
  for (auto [op, other] : {std::pair{"lt", "1.0.0-1"}, {"lt", "1.0.0"}, {"gt", "0.9.9-1"}}) {
    EXPECT_EQ(base::RunCaptured("/usr/bin/dpkg", {"--compare-versions", version, op, other}).status, 0)
        << version << " " << op << " " << other;
  }
  auto postinst = base::RunCaptured("/usr/bin/dpkg-deb", {"--info", deb, "postinst"});
  EXPECT_TRUE(Has(postinst.out, "udevadm control --reload-rules")) << postinst.out;
  EXPECT_TRUE(Has(postinst.out, "udevadm trigger")) << postinst.out;

  const fs::path root = dir / "root";
  ASSERT_EQ(base::RunCaptured("/usr/bin/dpkg-deb", {"-x", deb, root.string()}).status, 0);
  const fs::path control = dir / "control";
  ASSERT_EQ(base::RunCaptured("/usr/bin/dpkg-deb", {"-e", deb, control.string()}).status, 0);
  // Every file under /etc is a conffile, and every conffile is one of them.
  std::set<std::string> etc, conffiles;
  for (const auto& entry : fs::recursive_directory_iterator(root / "etc")) {
    if (entry.is_regular_file()) etc.insert("/" + fs::relative(entry.path(), root).string());
  }
  std::istringstream listed(Read(control / "conffiles"));
  for (std::string line; std::getline(listed, line);) conffiles.insert(line);
  EXPECT_FALSE(etc.empty());
  EXPECT_EQ(conffiles, etc);
  // Installed-Size counts the unpacked files once each.
  EXPECT_EQ(Field(deb, "Installed-Size"), std::to_string(InstalledKiB(root)));
  // The Description names every program the package runs.
  const std::string description = Field(deb, "Description");
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file() || (entry.status().permissions() & fs::perms::owner_exec) == fs::perms::none) continue;
    const std::string name = entry.path().filename().string();
    if (!Has(name, ".so")) EXPECT_TRUE(Has(description, name)) << name << " is not named in the Description";
  }

  // lintian, pedantic: no error and no warning but the accepted ones.
  auto lintian = base::RunCaptured("/usr/bin/lintian", {"--pedantic", "--no-tag-display-limit", deb});
  ASSERT_NE(lintian.status, -1) << lintian.err;
  std::istringstream tags(lintian.out);
  for (std::string line; std::getline(tags, line);) {
    if (!line.starts_with("E: ") && !line.starts_with("W: ")) continue;
    // "W: kelvara-tova: tag-name [where]"
    const size_t from = line.find(": ", 3) + 2;
    const std::string tag = line.substr(from, line.find(' ', from) - from);
    EXPECT_TRUE(kAcceptedLintianTags.contains(tag)) << line;
  }

  // The desktop's files, as the package holds them.
  for (const fs::path& entry : {root / "usr/share/applications/com.kelvara.Tova.desktop",
                                root / "etc/xdg/autostart/com.kelvara.Orvane.desktop",
                                root / "etc/xdg/autostart/com.kelvara.VyrelDiscord.desktop"}) {
    auto valid = base::RunCaptured("/usr/bin/desktop-file-validate", {entry.string()});
    EXPECT_EQ(valid.status, 0) << entry << ": " << valid.out << valid.err;
    EXPECT_EQ(valid.out + valid.err, "") << entry;
    EXPECT_TRUE(Has(Read(entry), "\nTryExec=/usr/")) << entry;
  }
  auto metainfo = base::RunCaptured("/usr/bin/appstreamcli",
                                    {"validate", "--no-net", (root / "usr/share/metainfo/com.kelvara.Tova.metainfo.xml").string()});
  EXPECT_EQ(metainfo.status, 0) << metainfo.out << metainfo.err;
  for (const char* page : {"kelvara-tova", "tova", "orvane", "OrvaneLauncher", "busbounce"}) {
    auto shown = base::RunCaptured("/usr/bin/man", {"--warnings", "-l", (root / "usr/share/man/man1" / (std::string(page) + ".1.gz")).string()},
                                   std::vector<std::string>{"PATH=/usr/bin:/bin", "LC_ALL=C.UTF-8", "MANWIDTH=80"});
    EXPECT_EQ(shown.status, 0) << page << ": " << shown.err;
    EXPECT_EQ(shown.err, "") << page;
  }

  // The suite from the package's files, for a new user.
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
