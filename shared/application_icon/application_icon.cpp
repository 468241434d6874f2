// Icons made from application bundles.
#include "shared/application_icon/application_icon.h"

#include <re2/re2.h>

#include "lib/base/log.h"
#include "lib/base/path.h"
#include "lib/base/strings.h"

namespace application_icon {

// Spaces are dropped before the path is built, so "Half Life 2" and "HalfLife2" lead to the same
// file.
base::Result<std::string> FormatAppNameToImagePath(std::string_view folder, std::string_view name,
                                                   std::string_view extension) {
  std::string file = base::strings::ReplaceAll(name, " ", "");
  // The extension goes on before the join, so the single-element rule judges the finished file
  // name.
  file += extension;
  return base::path::JoinWithin(folder, file, base::path::NameRule::kSingleElement);
}

std::string findIconFilename(std::string_view plist, std::string_view appName) {
  // "." stops at a line break, so the greedy group runs to the line's last "</string".
  static const RE2 kIconFile("<key>CFBundleIconFile</key>[\\s\n\t]*<string>(.*)</string");
  std::string name;
  // Without a match `name` stays empty and the application name steps in. A match on an empty
  // <string> does not fall back: it ends as ".icns".
  if (!RE2::PartialMatch(re2::StringPiece(plist.data(), plist.size()), kIconFile, &name)) {
    name = base::strings::ReplaceAll(appName, " ", "");
  }
  // The suffix counts wherever it stands, so "a.icns.bak" is left as it is.
  if (!base::strings::Contains(name, ".icns")) name += ".icns";
  return name;
}

base::Result<std::string> applicationIconExtractor::CreateApplicationIcon(std::string_view folder,
                                                                          std::string_view appName,
                                                                          std::string_view bundlePath) const {
  auto target = FormatAppNameToImagePath(folder, appName, ".png");
  if (!target) return target;
  // Tested before the bundle is touched, so an icon made earlier is returned even when the bundle
  // is gone.
  if (fs_->Lstat(*target)) return target;
  const std::string bundle(bundlePath);
  auto plist = fs_->ReadFileAsString(bundle + "/Contents/Info.plist");
  if (!plist) {
    base::LogWarn("Couldn't read .plist file: %v", plist.error().Text());
    return base::Fail(plist.error());
  }
  // The name comes from the bundle's own data: "../x" becomes "../x.icns" and is refused here,
  // before the tool runs.
  auto source = base::path::JoinWithin(bundle + "/Contents/Resources", findIconFilename(*plist, appName),
                                       base::path::NameRule::kSingleElement);
  if (!source) return base::Fail(source.error());
  executils::RunResult ran = exec_->ExecuteCommand(
      "sips", {"-s", "format", "png", *source, "--resampleHeightWidth", "50", "50", "--out", *target});
  if (ran.err) return base::Fail(*ran.err);
  return target;
}

// The constructor checks nothing, so null pointers are turned into errors here.
base::Result<std::shared_ptr<applicationIconExtractor>> NewExtractor(ioutils::IUtils* fs, executils::IExec* execUtils) {
  if (fs == nullptr) return base::Fail("fs can't be nil for application icon extractor");
  if (execUtils == nullptr) return base::Fail("execUtils can't be nil for application icon extractor");
  return std::make_shared<applicationIconExtractor>(fs, execUtils);
}

base::Result<std::shared_ptr<applicationIconExtractor>> NewExtractorWithDefaultExecUtils(ioutils::IUtils* fs) {
  return NewExtractor(fs, &executils::Default());
}

}  // namespace application_icon
