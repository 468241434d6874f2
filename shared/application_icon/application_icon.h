// The game library's icons made from application bundles: the icon file the bundle's
// Info.plist names, turned by the system image tool "sips" into a 50x50 PNG in the icon folder.
//
// Icon names come from store files and from the user: a name is one element of the icon
// folder (base::JoinWithin), and a name that cannot be one (a "/", "..", a NUL byte) is refused
// before any file is read or written. The same holds for the icon file name read from a bundle.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "lib/base/error.h"
#include "shared/executils/executils.h"
#include "shared/ioutils/ioutils.h"

namespace application_icon {

// `folder` joined with `name` without its spaces followed by `extension` (which carries its
// dot), as one element of the folder; an error for a name that is not one.
base::Result<std::string> FormatAppNameToImagePath(std::string_view folder, std::string_view name,
                                                   std::string_view extension);

// The icon file a bundle's property list names under CFBundleIconFile (the rest of that line up
// to its last "</string"), else the application name without spaces; ".icns" appended when the
// name does not contain it.
std::string findIconFilename(std::string_view plist, std::string_view appName);

// Holds the file system it reads through and the runner of "sips"; both outlive it.
class applicationIconExtractor {
 public:
  applicationIconExtractor(ioutils::IUtils* fs, executils::IExec* execUtils) : fs_(fs), exec_(execUtils) {}
  // The PNG icon of `bundlePath` in `folder`, named after `appName`. An existing target is
  // returned at once and never refreshed. A bundle without a readable Contents/Info.plist is
  // logged at warning level and is an error, as is the tool's failure.
  base::Result<std::string> CreateApplicationIcon(std::string_view folder, std::string_view appName,
                                                  std::string_view bundlePath) const;

 private:
  ioutils::IUtils* fs_;
  executils::IExec* exec_;
};

// Refuses a missing accessor ("fs can't be nil for application icon extractor"), then a missing
// runner ("execUtils can't be nil for application icon extractor").
base::Result<std::shared_ptr<applicationIconExtractor>> NewExtractor(ioutils::IUtils* fs, executils::IExec* execUtils);
// With the platform's process runner.
base::Result<std::shared_ptr<applicationIconExtractor>> NewExtractorWithDefaultExecUtils(ioutils::IUtils* fs);

}  // namespace application_icon
