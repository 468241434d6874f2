// Loading the installation's device description files and Lisp support files: the ordered
// folder walks, the decryption of enciphered `*.edevice` files, and the forms that pull parts
// of another device file into the current declaration (`include`, `includable`).
//
// The device-file pass phrase is a setting: the start-up code hands it over with
// SetDeviceFilePassphrase before `Open`; it is kept in memory only and never logged.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "lib/base/error.h"

namespace core::device::support {

void SetDeviceFilePassphrase(std::string passphrase);

// The literal data of an ASCII-armoured, pass-phrase-enciphered OpenPGP message. A message
// without integrity protection (no MDC or AEAD), or one whose check fails, is refused.
base::Result<std::string> DecryptDeviceFile(const std::string& path);
base::Result<std::string> DecryptDeviceText(std::string_view armoured);

// One visit of a walk: the path, whether it is a folder, and the error met while examining it
// (then `isDir` is unknown and false). A non-empty result ends the walk.
using WalkFn = std::function<base::Status(const std::filesystem::path& path, bool isDir,
                                          const std::optional<base::Error>& walkErr)>;
// Visits `root` and every entry below it; the entries of each folder in lexical order of their
// names, descending into each subfolder when it is met.
base::Status WalkTree(const std::filesystem::path& root, const WalkFn& fn);

// The two walks of the device-specification folder: every `*.edevice` file, then every
// `*.device` file, evaluated in the global environment. The first failing file ends loading.
base::Status LoadDeviceDeclarations(const std::string& specificationsDir);
// Every `*.lsp` file of the tree, evaluated in the global environment.
base::Status LoadLispSupportCode(const std::string& supportDir);

// `include` and `includable`. `include` reads from the device-specification folder of the
// core configuration (services.h), or `specificationsDir` when one is set here (tests).
void RegisterLoadingBuiltins();
void SetIncludeFolderForTesting(std::optional<std::string> dir);

}  // namespace core::device::support
