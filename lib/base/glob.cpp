// Pattern matching over names and folders.
#include "lib/base/glob.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

#include "lib/base/path.h"
#include "lib/base/utf8.h"

namespace base::path {

const Error& ErrBadPattern() {
  static const Error e("syntax error in pattern");
  return e;
}

namespace {

struct Chunk {
  bool star;
  std::string_view chunk;
  std::string_view rest;
};

// Splits off leading stars and the literal/class run up to the next star outside a class.
Chunk ScanChunk(std::string_view pattern) {
  bool star = false;
  while (!pattern.empty() && pattern[0] == '*') {
    pattern.remove_prefix(1);
    star = true;
  }
  bool inRange = false;
  std::size_t i = 0;
  for (; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '\\') {
      if (i + 1 < pattern.size()) ++i;  // a trailing '\\' is reported by MatchChunk
    } else if (c == '[') {
      inRange = true;
    } else if (c == ']') {
      inRange = false;
    } else if (c == '*' && !inRange) {
      break;
    }
  }
  return {star, pattern.substr(0, i), pattern.substr(i)};
}

// One class member, with its escape; fails on an empty member, '-' or ']' where a character
// must stand, an invalid UTF-8 byte, or a chunk that ends before the class closes.
Result<char32_t> GetEsc(std::string_view& chunk) {
  if (chunk.empty() || chunk[0] == '-' || chunk[0] == ']') return Fail(ErrBadPattern());
  if (chunk[0] == '\\') {
    chunk.remove_prefix(1);
    if (chunk.empty()) return Fail(ErrBadPattern());
  }
  const utf8::Decoded d = utf8::DecodeRune(chunk);
  chunk.remove_prefix(d.size);
  if ((d.rune == utf8::kRuneError && d.size == 1) || chunk.empty()) return Fail(ErrBadPattern());
  return d.rune;
}

struct ChunkMatch {
  bool ok;
  std::string_view rest;
};

// Matches `chunk` against the start of `s`. After a mismatch it goes on reading the chunk so
// that a malformed class is still reported.
Result<ChunkMatch> MatchChunk(std::string_view chunk, std::string_view s) {
  bool failed = false;
  while (!chunk.empty()) {
    if (!failed && s.empty()) failed = true;
    switch (chunk[0]) {
      case '[': {
        char32_t r = 0;
        if (!failed) {
          const utf8::Decoded d = utf8::DecodeRune(s);
          r = d.rune;
          s.remove_prefix(d.size);
        }
        chunk.remove_prefix(1);
        bool negated = false;
        if (!chunk.empty() && chunk[0] == '^') {
          negated = true;
          chunk.remove_prefix(1);
        }
        bool match = false;
        int nrange = 0;
        while (true) {
          if (!chunk.empty() && chunk[0] == ']' && nrange > 0) {
            chunk.remove_prefix(1);
            break;
          }
          auto lo = GetEsc(chunk);
          if (!lo) return Fail(lo.error());
          char32_t hi = *lo;
          if (chunk[0] == '-') {
            chunk.remove_prefix(1);
            auto h = GetEsc(chunk);
            if (!h) return Fail(h.error());
            hi = *h;
          }
          if (*lo <= r && r <= hi) match = true;
          ++nrange;
        }
        if (match == negated) failed = true;
        break;
      }
      case '?':
        if (!failed) {
          if (s[0] == '/') failed = true;
          s.remove_prefix(utf8::DecodeRune(s).size);
        }
        chunk.remove_prefix(1);
        break;
      case '\\':
        chunk.remove_prefix(1);
        if (chunk.empty()) return Fail(ErrBadPattern());
        [[fallthrough]];
      default:
        if (!failed) {
          if (chunk[0] != s[0]) failed = true;
          s.remove_prefix(1);
        }
        chunk.remove_prefix(1);
        break;
    }
  }
  if (failed) return ChunkMatch{false, {}};
  return ChunkMatch{true, s};
}

bool HasMeta(std::string_view p) { return p.find_first_of("*?[\\") != p.npos; }

// Appends the entries of `dir` that match `pattern`, in byte order.
Status GlobDir(const std::string& dir, std::string_view pattern, std::vector<std::string>& out) {
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};  // unreadable: skipped
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return {};
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    names.emplace_back(n);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) {
    auto m = Match(pattern, n);
    if (!m) return Fail(m.error());
    if (*m) out.push_back(Join(dir, n));
  }
  return {};
}

Result<std::vector<std::string>> GlobDepth(std::string_view pattern, int depth) {
  if (auto check = Match(pattern, ""); !check) return Fail(check.error());
  // Bounds the recursion on patterns made of thousands of separators.
  if (depth == 10000) return Fail(ErrBadPattern());
  std::vector<std::string> out;
  if (!HasMeta(pattern)) {
    struct stat st;
    const std::string p(pattern);
    if (::lstat(p.c_str(), &st) == 0) out.push_back(p);
    return out;
  }
  const SplitResult parts = Split(pattern);
  // The folder part without its trailing separator ("." when there is none, "/" kept).
  std::string_view dirPart = parts.dir;
  if (dirPart.size() > 1) dirPart.remove_suffix(1);
  const std::string dir = dirPart.empty() ? std::string(".") : std::string(dirPart);
  if (!HasMeta(dir)) {
    if (auto st = GlobDir(dir, parts.file, out); !st) return Fail(st.error());
    return out;
  }
  if (dir == pattern) return Fail(ErrBadPattern());
  auto dirs = GlobDepth(dir, depth + 1);
  if (!dirs) return Fail(dirs.error());
  for (const std::string& d : *dirs) {
    if (auto st = GlobDir(d, parts.file, out); !st) return Fail(st.error());
  }
  return out;
}

}  // namespace

Result<bool> Match(std::string_view pattern, std::string_view name) {
  while (!pattern.empty()) {
    const Chunk c = ScanChunk(pattern);
    pattern = c.rest;
    if (c.star && c.chunk.empty()) {
      // A trailing star matches the rest unless it holds a separator.
      return name.find('/') == name.npos;
    }
    auto m = MatchChunk(c.chunk, name);
    // The last chunk must use up the name; otherwise the star may still find a later start.
    if (m && m->ok && (m->rest.empty() || !pattern.empty())) {
      name = m->rest;
      continue;
    }
    if (!m) return Fail(m.error());
    bool advanced = false;
    if (c.star) {
      // Try the chunk at each later position; a star never spans a separator.
      for (std::size_t i = 0; i < name.size() && name[i] != '/'; ++i) {
        auto t = MatchChunk(c.chunk, name.substr(i + 1));
        if (t && t->ok) {
          if (pattern.empty() && !t->rest.empty()) continue;
          name = t->rest;
          advanced = true;
          break;
        }
        if (!t) return Fail(t.error());
      }
    }
    if (advanced) continue;
    // No match: the rest of the pattern must still be well formed.
    while (!pattern.empty()) {
      const Chunk rest = ScanChunk(pattern);
      pattern = rest.rest;
      if (auto check = MatchChunk(rest.chunk, ""); !check) return Fail(check.error());
    }
    return false;
  }
  return name.empty();
}

Result<std::vector<std::string>> Glob(std::string_view pattern) { return GlobDepth(pattern, 0); }

}  // namespace base::path
