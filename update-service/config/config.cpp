// The option table, its parser and the once-per-process configuration.
#include "update-service/config/config.h"

#include <atomic>
#include <cstdio>
#include <optional>

#include "lib/base/format.h"
#include "lib/base/path.h"

namespace update_service::config {

namespace {

struct Option {
  std::string_view longName;
  char shortName;  // 0: none
  bool flag;
  bool required;
  std::string_view help;
  std::string Values::*text = nullptr;
  bool Values::*boolean = nullptr;
};

// Declared in this order, which is also the order of the usage text.
const std::vector<Option>& Options() {
  static const std::vector<Option> options = {
      {"mode", 'm', false, false,
       "This will be used to check for updates and install if there is one. Default: install", &Values::installMode},
      {"type", 't', false, false, "The type of install", &Values::installType},
      {"dataPath", 0, false, true, "This should be the root data path (Windows: C:\\ProgramData\\Kelvara\\Tova)",
       &Values::dataPath},
      {"installPath", 0, false, true, "This should be the root path (Windows: C:\\Program Files\\Kelvara\\Tova)",
       &Values::installPath},
      {"installPackageName", 0, false, true,
       "The file name for the package that we want to install (Example: KelvaraTova22.0.0.exe)",
       &Values::installPackageName},
      {"checksum", 0, false, true, "The checksum to validate the install package against before installing",
       &Values::checksum},
      {"openFrontend", 0, true, false,
       "This should be used to send to the installer such if the frontend should be skipped or opened.  If the value "
       "is found, it should open the frontend, if not found, skip opening the frontend",
       nullptr, &Values::openFrontend},
      {"forceStartCore", 0, true, false,
       "Make core always start at the end of the installation, regardless of normal conditions", nullptr,
       &Values::forceStartCore},
      {"silentInstallerUpdate", 0, true, false,
       "Whether this is a silent install from an update, skips opening the frontend", nullptr,
       &Values::silentInstallerUpdate},
      {"dev", 0, true, false, "Runs the application in dev mode. Enables debug logging", nullptr, &Values::devMode},
  };
  return options;
}

const Option* FindLong(std::string_view name) {
  for (const auto& o : Options()) {
    if (o.longName == name) return &o;
  }
  return nullptr;
}

const Option* FindShort(std::string_view name) {
  if (name.size() != 1) return nullptr;
  for (const auto& o : Options()) {
    if (o.shortName != 0 && o.shortName == name[0]) return &o;
  }
  return nullptr;
}

std::string Shown(const Option& o) { return "--" + std::string(o.longName); }

std::atomic<bool> made{false};

}  // namespace

const base::Error& ConfigAlreadyInitializedError() {
  static const base::Error err("Config is already initialized");
  return err;
}

const base::Error& FlagParsingFailedError() {
  static const base::Error err("Failed to parse flags");
  return err;
}

bool ParseBuildSwitch(std::string_view text) {
  return text == "1" || text == "t" || text == "T" || text == "TRUE" || text == "true" || text == "True";
}

std::string configService::LogPath() const { return base::path::Join(v_.dataPath, "Logs"); }
std::string configService::UpdatesDir() const { return base::path::Join(v_.dataPath, "updates"); }

std::string Usage(std::string_view name, std::string_view description) {
  std::string out = base::Sprintf("Usage:\n  %s [OPTIONS]\n\n%s\n\nApplication Options:\n", name, description);
  for (const auto& o : Options()) {
    std::string left = o.shortName ? base::Sprintf("  -%c, --%s", o.shortName, o.longName)
                                   : base::Sprintf("      --%s", o.longName);
    if (!o.flag) left += "=";
    out += base::Sprintf("%-32s %s\n", left, o.help);
  }
  out += "\nHelp Options:\n  -h, --help                       Show this help message\n";
  return out;
}

base::Result<Values> ParseArguments(std::string_view name, std::string_view description,
                                    const std::vector<std::string>& args, bool help) {
  // With the help option switched off every failure has the one text the callers print.
  auto failed = [&](std::string text) -> base::Result<Values> {
    if (!help) return base::Fail(FlagParsingFailedError());
    return base::Fail(std::move(text));
  };
  Values v;
  std::vector<bool> seen(Options().size(), false);
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const Option* option = nullptr;
    std::string_view body;
    bool isLong = arg.size() > 2 && arg.starts_with("--");
    if (isLong) {
      body = std::string_view(arg).substr(2);
    } else if (arg.size() > 1 && arg[0] == '-' && arg[1] != '-') {
      body = std::string_view(arg).substr(1);
    } else {
      return failed(base::Sprintf("unexpected argument `%s'", arg));
    }
    std::optional<std::string> joined;
    if (size_t eq = body.find('='); eq != std::string_view::npos) {
      joined = std::string(body.substr(eq + 1));
      body = body.substr(0, eq);
    }
    option = isLong ? FindLong(body) : FindShort(body);
    if (!option) {
      if (help && (body == "help" || body == "h") && !joined) {
        std::fputs(Usage(name, description).c_str(), stdout);
        return base::Fail(Usage(name, description));
      }
      return failed(base::Sprintf("unknown flag `%s'", body));
    }
    if (option->flag) {
      if (joined) return failed(base::Sprintf("bool flag `%s' cannot have an argument", Shown(*option)));
      v.*(option->boolean) = true;
    } else if (joined) {
      v.*(option->text) = *joined;
    } else {
      if (i + 1 >= args.size()) return failed(base::Sprintf("expected argument for flag `%s'", Shown(*option)));
      v.*(option->text) = args[++i];
    }
    seen[static_cast<size_t>(option - Options().data())] = true;
  }
  for (size_t k = 0; k < Options().size(); ++k) {
    if (Options()[k].required && !seen[k]) {
      return failed(base::Sprintf("the required flag `%s' was not specified", Shown(Options()[k])));
    }
  }
  return v;
}

base::Result<std::shared_ptr<Config>> NewConfiguration(std::string_view name, std::string_view description,
                                                       const std::vector<std::string>& args, bool help) {
  if (made.load()) return base::Fail(ConfigAlreadyInitializedError());
  auto values = ParseArguments(name, description, args, help);
  if (!values) return base::Fail(values.error());
  if (made.exchange(true)) return base::Fail(ConfigAlreadyInitializedError());
  return std::shared_ptr<Config>(std::make_shared<configService>(std::move(*values)));
}

}  // namespace update_service::config
