// KelvaraTovaUpdateService: checks the installer package the hub downloaded and opens it.
// Ends with 2 only when its command line or its error-report client is unusable, else with 0;
// the log tells how the run went.
#include <signal.h>
#include <unistd.h>

#include <climits>
#include <span>
#include <cstdio>
#include <string>
#include <vector>

#include "lib/base/flags.h"
#include "lib/base/format.h"
#include "platform/codesign/codesign.h"
#include "shared/executils/executils.h"
#include "shared/ioutils/ioutils.h"
#include "shared/verify_executable/verify_executable.h"
#include "update-service/config/config.h"
#include "update-service/error_reports/error_reports.h"
#include "update-service/logger/logger.h"
#include "update-service/update_executor/update_executor.h"

namespace {

std::string OwnExecutable(const char* argv0) {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return argv0;
  return std::string(buf, static_cast<size_t>(n));
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  namespace us = update_service;
  const bool help = us::config::ParseBuildSwitch(KV_UPDATE_SERVICE_ENABLE_HELP);
  std::vector<std::string> args(argv, argv + argc);
  constexpr std::string_view kName = "KelvaraTovaUpdateService", kDescription = "Kelvara Tova Update Service";
  // The help and the version whatever the build's help switch, which shapes only the parser's
  // error texts.
  if (base::AnswerStandardRequest(std::span(args).subspan(1), us::config::Usage(kName, kDescription))) return 0;
  auto config = us::config::NewConfiguration(kName, kDescription, args, help);
  if (!config) {
    std::fprintf(stderr, "%s\n%s", base::Sprintf("Config pkg unable to init: %v", config.error()).c_str(),
                 us::config::Usage(kName, kDescription).c_str());
    return 2;
  }
  auto reports = us::error_reports::errorReportingService::New(**config);
  if (!reports) {
    std::fprintf(stderr, "%s\n", base::Sprintf("Unable to initialize error reporting service: %v", reports.error()).c_str());
    return 2;
  }
  us::logger::Init(**config, *reports);
  us::logger::Logger log;
  log.Info("App Started!");

  us::update_executor::checksumUtil checksum;
  us::update_executor::osFileSystem fs;
  // The shared verifier over the real file system and the platform's signature tool.
  verify_executable::verifyExecutableModel verifier(ioutils::Default(), platform::codesign::Default());
  us::update_executor::updater updater(**config, log, verifier, executils::Default(), checksum, fs,
                                       us::update_executor::OpenProgramBeside(OwnExecutable(argv[0])));
  (void)updater.StartUpdate();

  us::logger::Shutdown();
  return 0;
}
