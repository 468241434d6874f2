// Lexical path operations and folder confinement.
#include "lib/base/path.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "lib/base/format.h"

namespace base::path {

// Paths are handled as text, and Clean is the base of most of the rest: Join, Dir, Abs, Rel and
// IsWithin bring paths to its form, so that they can be compared as strings. Abs asks for the
// working folder, and IsWithin does so through it when just one of its two paths is absolute.
// JoinWithin refuses bad names first, then joins, then has IsWithin confirm the result. Clean
// itself copies elements into out and cuts the last one off again at a "..", with dotdot marking
// the part that must stay.
std::string Clean(std::string_view p) {
  if (p.empty()) return ".";
  const bool rooted = p[0] == '/';
  const std::size_t n = p.size();
  std::string out;
  out.reserve(n);
  std::size_t r = 0;
  std::size_t dotdot = 0;  // out[:dotdot] may not be backtracked over
  if (rooted) {
    out.push_back('/');
    r = dotdot = 1;
  }
  while (r < n) {
    if (p[r] == '/') {
      ++r;
    } else if (p[r] == '.' && (r + 1 == n || p[r + 1] == '/')) {
      ++r;
    } else if (p[r] == '.' && p[r + 1] == '.' && (r + 2 == n || p[r + 2] == '/')) {
      r += 2;
      // For "a/../../b" the first ".." removes "a"; the second finds nothing to remove and is
      // kept, with dotdot moved to 2 behind it, so the result is "../b".
      if (out.size() > dotdot) {
        std::size_t w = out.size() - 1;
        while (w > dotdot && out[w] != '/') --w;
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) out.push_back('/');
        out += "..";
        dotdot = out.size();
      }
    } else {
      // The root's own slash already separates the first element, so a rooted path gets no second
      // one there.
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out.push_back('/');
      for (; r < n && p[r] != '/'; ++r) out.push_back(p[r]);
    }
  }
  if (out.empty()) return ".";
  return out;
}

namespace {
// The non-empty elements joined by '/' and cleaned; "" when every element is empty.
template <class Elems>
std::string JoinElems(const Elems& elems) {
  std::string joined;
  bool any = false;
  for (std::string_view e : elems) {
    // Skipping empty elements keeps Join("", "a") at "a"; a separator after the empty one would
    // make it the absolute "/a".
    if (e.empty()) continue;
    if (any) joined.push_back('/');
    joined.append(e);
    any = true;
  }
  return any ? Clean(joined) : std::string();
}
}  // namespace

std::string Join(std::initializer_list<std::string_view> elems) { return JoinElems(elems); }

std::string Join(const std::vector<std::string>& elems) { return JoinElems(elems); }

SplitResult Split(std::string_view p) {
  const std::size_t slash = p.rfind('/');
  const std::size_t cut = slash == p.npos ? 0 : slash + 1;
  return {p.substr(0, cut), p.substr(cut)};
}

std::string Base(std::string_view p) {
  if (p.empty()) return ".";
  while (!p.empty() && p.back() == '/') p.remove_suffix(1);
  if (const std::size_t slash = p.rfind('/'); slash != p.npos) p.remove_prefix(slash + 1);
  if (p.empty()) return "/";
  return std::string(p);
}

std::string Dir(std::string_view p) { return Clean(Split(p).dir); }

std::string_view Ext(std::string_view p) {
  // The search stops at the last slash: "a.d/c" has no extension, "x.tar.gz" gives ".gz" and
  // ".profile" gives all of itself.
  for (std::size_t i = p.size(); i-- > 0 && p[i] != '/';) {
    if (p[i] == '.') return p.substr(i);
  }
  return {};
}

bool IsAbs(std::string_view p) { return !p.empty() && p[0] == '/'; }

Result<std::string> Abs(std::string_view p) {
  if (IsAbs(p)) return Clean(p);
  std::string cwd(256, '\0');
  // Only ERANGE, a buffer that is too small, doubles the size and tries again; another error ends
  // the call.
  while (getcwd(cwd.data(), cwd.size()) == nullptr) {
    if (errno != ERANGE) return Fail(std::string("getwd: ") + std::strerror(errno));
    cwd.resize(cwd.size() * 2);
  }
  cwd.resize(std::strlen(cwd.c_str()));
  return Join(cwd, p);
}

Result<std::string> Rel(std::string_view basePath, std::string_view targPath) {
  std::string base = Clean(basePath);
  const std::string targ = Clean(targPath);
  auto cannot = [&] {
    return Fail(Error("Rel: can't make " + std::string(targPath) + " relative to " + std::string(basePath)));
  };
  if (targ == base) return std::string(".");
  // An empty base has no elements to climb out of, so going from "." to "a/b" gives "a/b".
  if (base == ".") base.clear();
  const bool baseSlashed = !base.empty() && base[0] == '/';
  const bool targSlashed = !targ.empty() && targ[0] == '/';
  if (baseSlashed != targSlashed) return cannot();
  // Position base[b0:bi] and targ[t0:ti] at the first differing elements.
  const std::size_t bl = base.size();
  const std::size_t tl = targ.size();
  std::size_t b0 = 0, bi = 0, t0 = 0, ti = 0;
  while (true) {
    while (bi < bl && base[bi] != '/') ++bi;
    while (ti < tl && targ[ti] != '/') ++ti;
    if (std::string_view(targ).substr(t0, ti - t0) != std::string_view(base).substr(b0, bi - b0)) break;
    if (bi < bl) ++bi;
    if (ti < tl) ++ti;
    b0 = bi;
    t0 = ti;
    if (b0 >= bl && t0 >= tl) break;
  }
  // The text does not tell the name of the folder that this ".." left, so no way back down into it
  // can be written.
  if (std::string_view(base).substr(b0, bi - b0) == "..") return cannot();
  if (b0 != bl) {
    // Base elements left: go up before going down.
    std::string out = "..";
    // From "/a/b/c" to "/a/d/e" the comparison stops with b0 and t0 at 3. The rest "b/c" holds one
    // slash, which gives "../..", and the target's rest makes it "../../d/e".
    for (std::size_t i = b0; i < bl; ++i) {
      if (base[i] == '/') out += "/..";
    }
    if (t0 != tl) {
      out.push_back('/');
      out.append(targ, t0);
    }
    return out;
  }
  return targ.substr(t0);
}

namespace {

// Both paths in comparable form: cleaned, and absolute when either one is.
bool Comparable(std::string_view folder, std::string_view p, std::string& f, std::string& q) {
  f = Clean(folder);
  q = Clean(p);
  if (IsAbs(f) != IsAbs(q)) {
    auto fa = Abs(f);
    auto qa = Abs(q);
    // Without a working folder the two cannot be compared, and IsWithin then answers false.
    if (!fa || !qa) return false;
    f = *fa;
    q = *qa;
  }
  return true;
}

}  // namespace

bool IsWithin(std::string_view folder, std::string_view p) {
  std::string f, q;
  if (!Comparable(folder, p, f, q)) return false;
  if (q == f) return true;
  // The root already ends in the slash that the last test expects right after the folder's text,
  // so it needs a case of its own.
  if (f == "/") return IsAbs(q);
  if (f == ".") return q != ".." && !q.starts_with("../") && !IsAbs(q);
  return q.size() > f.size() && q.compare(0, f.size(), f) == 0 && q[f.size()] == '/';
}

Result<std::string> JoinWithin(std::string_view folder, std::string_view name, NameRule rule) {
  auto refuse = [&](std::string_view why) {
    return Fail(Errorf("invalid name %q for folder %q: %s", name, folder, why));
  };
  if (name.empty()) return refuse("empty name");
  // System calls read a path up to its first NUL, so the name checked here and the name opened
  // later would differ.
  if (name.find('\0') != name.npos) return refuse("NUL byte in name");
  if (IsAbs(name)) return refuse("absolute path");
  if (rule == NameRule::kSingleElement) {
    if (name.find('/') != name.npos) return refuse("path separator in name");
    if (name == "." || name == "..") return refuse("not a file name");
  }
  // Any ".." element is refused, even one that would come back down: lexically "a/../b" stays
  // inside, but when "a" is a symbolic link the file system resolves it elsewhere.
  for (std::string_view rest = name; !rest.empty();) {
    const std::size_t slash = rest.find('/');
    const std::string_view elem = rest.substr(0, slash);
    if (elem == "..") return refuse("leaves the folder");
    rest = slash == rest.npos ? std::string_view() : rest.substr(slash + 1);
  }
  // Turns "./a//b/" into "a/b", and "./" into ".", which is refused next.
  const std::string cleanedName = Clean(name);
  if (cleanedName == ".") return refuse("names the folder itself");
  const std::string joined = Join(folder, cleanedName);
  // With a clean relative name that does not climb, the join stays below the folder; checked
  // again so that an odd folder text ("" or "..") cannot change that.
  if (!IsWithin(folder.empty() ? std::string_view(".") : folder, joined)) return refuse("leaves the folder");
  return joined;
}

}  // namespace base::path
