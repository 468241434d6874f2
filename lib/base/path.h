// Slash-separated file paths: lexical cleaning and joining, and confinement of names that come
// from outside input to a folder.
//
// Everything here is lexical (no file system access, symbolic links not resolved) except Abs,
// which reads the working folder.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"

namespace base::path {

// The shortest equivalent path: repeated slashes collapsed, "." elements removed, ".." removing
// the element before it (and dropped at the root), no trailing slash; "" becomes ".".
std::string Clean(std::string_view p);
// The non-empty elements joined with '/' and cleaned; all empty gives "".
std::string Join(std::initializer_list<std::string_view> elems);
std::string Join(const std::vector<std::string>& elems);
template <class... S>
std::string Join(const S&... elems) {
  return Join({std::string_view(elems)...});
}
// The last element, trailing slashes ignored; "" gives ".", all slashes "/".
std::string Base(std::string_view p);
// All but the last element, cleaned; "" gives ".".
std::string Dir(std::string_view p);
// The suffix from the last '.' of the last element ("" when it has none).
std::string_view Ext(std::string_view p);
// Cut after the last '/': dir + file == p.
struct SplitResult {
  std::string_view dir;
  std::string_view file;
};
SplitResult Split(std::string_view p);
bool IsAbs(std::string_view p);
// The cleaned absolute form, relative paths taken from the working folder.
Result<std::string> Abs(std::string_view p);
// The relative path that leads from `base` to `target` (both cleaned first); fails with
// "Rel: can't make <target> relative to <base>" when one is absolute and the other is not, or
// when the way up would pass through an unknown "..".
Result<std::string> Rel(std::string_view base, std::string_view target);

// True when `p` is `folder` itself or lies below it, element by element after cleaning ("/a/bc"
// is not within "/a/b"). A relative path is read against the working folder when the other is
// absolute.
bool IsWithin(std::string_view folder, std::string_view p);

enum class NameRule {
  kSingleElement,  // one file name: no '/', not "." or ".."
  kRelativePath,   // a relative path below the folder, without ".." elements
};

// `folder` joined with `name`, refusing a name that is empty, holds a NUL byte, is absolute,
// has a ".." element or resolves to the folder itself; kSingleElement also refuses '/' and ".". The error reads "invalid name \"<name>\" for folder \"<folder>\"" plus the reason.
Result<std::string> JoinWithin(std::string_view folder, std::string_view name,
                               NameRule rule = NameRule::kRelativePath);

}  // namespace base::path
