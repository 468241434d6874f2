#include "tova/setting/setting_functions/setting_functions.h"

#include "lib/base/atomic_file.h"
#include "lib/plist/plist.h"
#include "platform/launch_agent/launch_agent.h"
#include "shared/ioutils/ioutils.h"

namespace tova::setting::setting_functions {

namespace {

base::Logger& Log(base::Logger* logger) { return logger ? *logger : base::DefaultLogger(); }

}  // namespace

// PListXml as the property-list library reads and writes it.
struct PListXmlDoc : PListXml {
  static constexpr std::string_view kPlistName = "setting_functions.PListXml";
  static auto PlistFields() {
    return std::make_tuple(plist::Field("RunAtLoad", &PListXmlDoc::RunAtLoad, "RunAtLoad"),
                           plist::Field("Label", &PListXmlDoc::Label, "Label"),
                           plist::Field("ProgramArguments", &PListXmlDoc::ProgramArguments, "ProgramArguments"));
  }
};

void ShouldAutoStartUpdated(const std::string& path, bool value, base::Logger* logger) {
  auto data = ioutils::Default().ReadFile(path);
  if (!data) {
    Log(logger).Error("Error reading PList file for Mac settings: %v", data.error());
    return;
  }
  auto at = data->find("<plist");
  if (at == std::string::npos) {
    Log(logger).Error("Error PList file content empty");
    return;
  }
  // The document written below starts with a line break of its own.
  std::string prefix = data->substr(0, at);
  while (!prefix.empty() && (prefix.back() == '\n' || prefix.back() == '\r')) prefix.pop_back();
  PListXmlDoc agent;
  if (auto st = plist::Unmarshal(std::string_view(*data).substr(at), agent); !st) {
    Log(logger).Error("Error unmarshaling PList file for Mac settings: %v", st.error());
    return;
  }
  agent.RunAtLoad = value;
  auto doc = plist::Marshal(agent);
  if (!doc) {
    Log(logger).Error("Error remarshaling PList file for Mac settings: %v", doc.error());
    return;
  }
  if (auto st = base::WriteFileAtomic(path, prefix + *doc, 0644); !st)
    Log(logger).Error("Error writing PList file for Mac settings: %v", st.error());
}

void AutoStartEntryUpdated(const std::string& path, bool value, base::Logger* logger) {
  if (auto st = platform::launch_agent::SetRunAtLoad(path, value); !st)
    Log(logger).Error("Error updating the autostart entry: %v", st.error());
}

void PersonalizationEnabledUpdated(bool value, appid::AppIDService& ids, UserProvider& users, Tracker& tracker,
                                   base::Logger* logger) {
  auto anon = ids.GenerateAndSaveAnonymousID();
  if (!anon) {
    Log(logger).Error("Unable to generate anonymous ID on personalizationEnabled change: %v", anon.error());
    return;
  }
  if (!value) return;
  auto user = users.Current();
  if (!user) return;
  (void)tracker.Track({"Identify", "", {{"app", "tova"}, {"user_id", user->uuid}, {"anonymous_id", *anon}}});
}

SaveCallback ShouldAutoStartCallback(std::string entryPath, base::Logger* logger) {
  return [entryPath = std::move(entryPath), logger](const Value& v) {
    Log(logger).Debug("ShouldAutoStart onSettingSave called with value: %v", v.String());
    const bool* b = v.AsBool();
    if (!b) {
      Log(logger).Error("failed to parse autostart setting during callback");
      return;
    }
    AutoStartEntryUpdated(entryPath, *b, logger);
  };
}

SaveCallback PersonalizationEnabledCallback(appid::AppIDService& ids, UserProvider& users, Tracker& tracker,
                                            base::Logger* logger) {
  return [&ids, &users, &tracker, logger](const Value& v) {
    Log(logger).Debug("PersonalizationEnabled onSettingSave called with value: %v", v.String());
    const bool* b = v.AsBool();
    if (!b) {
      Log(logger).Error("failed to parse personalizationEnabled setting during callback");
      return;
    }
    PersonalizationEnabledUpdated(*b, ids, users, tracker, logger);
  };
}

}  // namespace tova::setting::setting_functions
