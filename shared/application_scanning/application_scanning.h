// The game library's vocabulary shared by the hub and the core: the scanner ids (ScannerType)
// with their short keys, and SanitizeApplicationPath, by which both compare folders and
// executables with library entries.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace application_scanning {

// The source of a library entry: -1 games added by hand, 0 none, 1 and up the store scanners.
using ScannerType = int64_t;

inline constexpr ScannerType kManual = -1;
inline constexpr ScannerType kNone = 0;
inline constexpr ScannerType kSteam = 1;
inline constexpr ScannerType kOrigin = 2;
inline constexpr ScannerType kGog = 3;
inline constexpr ScannerType kBlizzard = 4;
inline constexpr ScannerType kTwitch = 5;
inline constexpr ScannerType kWinge = 6;
inline constexpr ScannerType kRiot = 7;
inline constexpr ScannerType kUplay = 8;
inline constexpr ScannerType kEpic = 9;
inline constexpr ScannerType kAppx = 10;
inline constexpr ScannerType kMinecraft = 11;
inline constexpr ScannerType kMtgArena = 12;
inline constexpr ScannerType kWargaming = 13;
inline constexpr ScannerType kGenshinImpact = 14;
inline constexpr ScannerType kEscapeFromTarkov = 15;
inline constexpr ScannerType kEa = 16;
inline constexpr ScannerType kTova = 17;
inline constexpr ScannerType kRoblox = 18;  // has no key
inline constexpr ScannerType kDeltaForce = 19;

// Every id with a key, built once; the store key of a game in analytics and game detection.
const std::map<ScannerType, std::string>& scannerTypeNames();
// The key of `id`, or "" for an id without a row (18 among them).
std::string ScannerTypeName(ScannerType id);

// The form in which folders and executables are kept and compared: on this platform the path as
// it is (case-sensitive file systems: no letter case or blank is changed), with `trailingSlash`
// a "/" appended unless the text is empty or already ends with one. Applying it again to its
// own result changes nothing.
std::string SanitizeApplicationPath(std::string_view path, bool trailingSlash);

}  // namespace application_scanning
