// The core's own built-ins, registered in the global environment once the interpreter has
// started and before any device file or game handler is evaluated (so in the console as in the
// service). Each family lives in its own file.
#pragma once

#include <string>

namespace core::utils {

// Device screens (screen_builtins.cpp): the three column packers, the text and progress-bar
// drawer and the RGBA image's monochrome form. The font is read from `installFolder`/fonts on
// the first text drawn, once; a registration made again starts with a font of its own.
void RegisterScreenBuiltins(const std::string& installFolder);

// General built-ins (general_builtins.cpp): exec (the console's, restricted, replacing the
// interpreter's), rand-intn, map-with-nil-on-error, devour-but-log-error and
// devour-but-log-panic.
void RegisterGeneralBuiltins();

// Starts the interpreter (once per process) and registers both families.
void InitCoreBuiltins(const std::string& installFolder);

}  // namespace core::utils
