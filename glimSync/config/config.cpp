#include "glimSync/config/config.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "lib/base/flags.h"
#include "lib/base/format.h"
#include "lib/base/log.h"
#include "lib/base/path.h"
#include "lib/base/semver.h"
#include "lib/base/strings.h"

namespace glimSync::config {

namespace {

// Only a loopback host may serve the API: anything else would expose it beyond this machine.
bool IsLoopbackHost(std::string_view address) {
  auto colon = address.rfind(':');
  std::string_view host = colon == std::string_view::npos ? address : address.substr(0, colon);
  return host == "127.0.0.1" || host == "localhost";
}

std::mutex gMu;
std::shared_ptr<ConfigI> gConfig;  // guarded by gMu
std::string gCoreApiKey;           // guarded by gMu

}  // namespace

std::string Values::DatabasePath() const { return base::path::Join(dataPath, "db"); }
std::string Values::DatabaseFile() const { return base::path::Join(DatabasePath(), "database.db"); }

bool Values::IsPreReleaseBuild() const {
  auto v = base::semver::Parse(appVersion);
  if (!v) {
    base::LogError("Error while parsing version (not valid): %v", v.error());
    return true;
  }
  return !v->pre.empty();
}

base::Result<std::string> FindFreeLoopbackAddress() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return base::Fail(base::Errorf("socket: %s", std::strerror(errno)));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 1) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    std::string why = std::strerror(errno);
    ::close(fd);
    return base::Fail(base::Errorf("listen tcp 127.0.0.1:0: %s", why));
  }
  ::close(fd);
  return base::Sprintf("127.0.0.1:%d", ntohs(addr.sin_port));
}

base::Result<std::shared_ptr<ConfigI>> Build(Inputs in) {
  if (in.ExecutableFolder.empty()) return base::Fail("Could not retrieve executable folder");
  auto env = [&](std::string_view k) { return in.Getenv(k).value_or(""); };
  // Empty counts as unset for the folders and the database environment.
  auto orDefault = [&](std::string_view k, const std::string& def) {
    std::string v = env(k);
    return v.empty() ? def : v;
  };
  const std::string exe = base::path::Clean(in.ExecutableFolder);
  auto c = std::make_shared<Values>();
  c->appVersion = env("TOVA_VERSION");
  c->drevonAddress = env("DREVON_SERVER_ADDRESS");
  c->drevonCert = env("DREVON_CERT_TEXT");
  c->drevonWs = env("DREVON_WS_ENDPOINT");
  c->tovaAddress = env("TOVA_SERVER_ADDRESS");
  c->tovaCert = env("TOVA_CERT_TEXT");
  c->tovaWs = env("TOVA_WS_ENDPOINT");
  c->tovaToken = env("TOVA_API_AUTH_TOKEN");
  c->sampleAll = env("TOVA_SAMPLE_ALL_ERRORS") == "true";
  c->coreApiKey = in.CoreApiKey;

  std::string address = env("GLIMSYNC_ENCRYPTED_WEB_SERVER_ADDRESS");
  if (!address.empty() && !IsLoopbackHost(address)) {
    base::LogError("GLIMSYNC_ENCRYPTED_WEB_SERVER_ADDRESS %q is not a loopback address; using a free 127.0.0.1 port", address);
    address.clear();
  }
  if (address.empty()) {
    auto free = in.FreeLoopbackAddress ? in.FreeLoopbackAddress() : FindFreeLoopbackAddress();
    if (!free) return base::Fail(base::Errorf("Could not find a free port for the API server: %w", free.error()));
    address = *free;
  }
  c->encryptedAddress = base::strings::ReplaceAll(address, "localhost", "127.0.0.1");

  base::FlagSet fs("glimSync", base::FlagErrorHandling::kContinueOnError);
  std::string* dataPath = fs.String("dataPath", orDefault("APP_DATA_PATH", exe), "The path to application data directory to use");
  std::string* installPath =
      fs.String("installPath", orDefault("APP_INSTALL_PATH", exe), "The path to the program install directory");
  std::string* dbEnv = fs.String("dbEnv", orDefault("DBENV", "production"), "Which database environment to use");
  bool* debug = fs.Bool("enableDebugLog", false, "Whether extra debug logging is enabled.  Defaults to false.");
  std::string* shared = fs.String("sharedDataPath", orDefault("TOVA_SHARED_DATA_PATH", exe),
                                  "The path to application shared data directory to use");
  std::string* sharedInstall = fs.String("tovaSharedInstallPath", orDefault("TOVA_SHARED_INSTALL_PATH", exe),
                                         "The path to the Tova shared install directory");
  bool* whitelist =
      fs.Bool("glimSyncV2OnlyWhitelistedDevices", true, "Whether GlimSync V2 is limited to whitelisted devices");
  if (auto st = fs.Parse(in.Args); !st) return base::Fail(st.error());
  c->dataPath = *dataPath;
  c->installPath = *installPath;
  c->dbEnv = *dbEnv;
  c->debug = *debug;
  c->tovaShared = *shared;
  c->tovaSharedInstall = *sharedInstall;
  c->onlyWhitelisted = *whitelist;
  return std::shared_ptr<ConfigI>(c);
}

void TakeCoreApiKeyFromEnvironment() {
  std::lock_guard lock(gMu);
  if (const char* v = std::getenv("ORVANE_API_KEY")) {
    gCoreApiKey = v;
    ::unsetenv("ORVANE_API_KEY");
  }
}

base::Status Init(int argc, const char* const* argv) {
  std::lock_guard lock(gMu);
  if (gConfig) return {};
  Inputs in;
  in.Getenv = [](std::string_view k) -> std::optional<std::string> {
    const char* v = std::getenv(std::string(k).c_str());
    return v ? std::optional<std::string>(v) : std::nullopt;
  };
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) in.ExecutableFolder = exe.parent_path().string();
  for (int i = 1; i < argc; ++i) in.Args.emplace_back(argv[i]);
  in.CoreApiKey = gCoreApiKey;
  auto built = Build(std::move(in));
  if (!built) {
    if (built.error().Is(base::ErrHelp()) || built.error().Is(base::ErrVersion())) std::exit(0);
    if (built.error().Text().rfind("Could not", 0) == 0) return base::Fail(built.error());
    std::exit(2);  // the parser printed the usage
  }
  gConfig = *built;
  return {};
}

std::shared_ptr<ConfigI> Get() {
  std::lock_guard lock(gMu);
  return gConfig;
}

double GetEnvNumber(std::string_view name, double def) {
  const char* v = std::getenv(std::string(name).c_str());
  if (!v || !*v) return def;
  errno = 0;
  char* end = nullptr;
  double d = std::strtod(v, &end);
  if (errno != 0 || end == v || *end != '\0') return def;
  return d;
}

int64_t GetEnvRate(std::string_view name, int64_t def) {
  double d = GetEnvNumber(name, double(def));
  if (!(d >= 1) || d > 1e9) return def;
  return int64_t(std::trunc(d));
}

}  // namespace glimSync::config
