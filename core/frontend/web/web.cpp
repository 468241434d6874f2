// The core's route framework: tables, dispatch, static files and the TLS listener.
#include "core/frontend/web/web.h"

#include <re2/re2.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "lib/base/escape.h"
#include "lib/base/format.h"
#include "lib/base/log.h"
#include "lib/base/path.h"
#include "lib/base/stack_frames.h"
#include "lib/base/strings.h"
#include "lib/base/time.h"
#include "lib/web/router.h"

namespace core::frontend::web {

namespace {

constexpr std::string_view kServerName = "orvane-web";

std::mutex& exeMutex() {
  static std::mutex mu;
  return mu;
}
std::string& exePath() {
  static std::string path;
  return path;
}

bool hasMetacharacters(std::string_view pattern) {
  for (char c : pattern) {
    if (std::string_view("\\.+*?()|[]{}^$").find(c) != std::string_view::npos) return true;
  }
  return false;
}

// The first leftmost match must cover the whole path; fills the capture groups.
bool spanMatch(const re2::RE2& re, std::string_view path, std::vector<std::string>* groups) {
  int n = re.NumberOfCapturingGroups();
  std::vector<re2::StringPiece> subs(static_cast<size_t>(n) + 1);
  if (!re.Match(path, 0, path.size(), re2::RE2::UNANCHORED, subs.data(), n + 1)) return false;
  if (subs[0].data() != path.data() || subs[0].size() != path.size()) return false;
  if (groups) {
    groups->clear();
    for (int i = 1; i <= n; ++i) groups->emplace_back(subs[static_cast<size_t>(i)].data() ? std::string(subs[static_cast<size_t>(i)]) : std::string());
  }
  return true;
}

bool methodMatches(const std::string& routeMethod, const std::string& requestMethod) {
  return routeMethod == requestMethod || (requestMethod == "HEAD" && routeMethod == "GET");
}

std::string canonicalHeaderName(std::string_view name) {
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    c = upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c)))
              : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    upper = c == '-';
  }
  return out;
}

// The type of an extension the folder's files use; empty for one not listed (then sniffed).
std::string contentTypeFor(const std::string& path) {
  static const std::map<std::string, std::string, std::less<>> kTypes = {
      {".css", "text/css; charset=utf-8"},  {".gif", "image/gif"},
      {".htm", "text/html; charset=utf-8"}, {".html", "text/html; charset=utf-8"},
      {".ico", "image/x-icon"},             {".jpeg", "image/jpeg"},
      {".jpg", "image/jpeg"},               {".js", "text/javascript; charset=utf-8"},
      {".json", "application/json"},        {".mjs", "text/javascript; charset=utf-8"},
      {".mp3", "audio/mpeg"},               {".mp4", "video/mp4"},
      {".ogg", "audio/ogg"},                {".otf", "font/otf"},
      {".pdf", "application/pdf"},          {".png", "image/png"},
      {".svg", "image/svg+xml"},            {".ttf", "font/ttf"},
      {".txt", "text/plain; charset=utf-8"}, {".wasm", "application/wasm"},
      {".wav", "audio/wav"},                {".webm", "video/webm"},
      {".webp", "image/webp"},              {".woff", "font/woff"},
      {".woff2", "font/woff2"},             {".xml", "text/xml; charset=utf-8"},
  };
  std::string ext = base::strings::ToLower(std::string(base::path::Ext(path)));
  auto it = kTypes.find(ext);
  return it != kTypes.end() ? it->second : std::string();
}

bool startsWithFold(std::string_view data, std::string_view prefix) {
  if (data.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(data[i])) != static_cast<unsigned char>(prefix[i])) return false;
  }
  return true;
}

// Whether `data` begins with `pattern`, where each '?' in the pattern takes any byte.
bool startsWithMasked(std::string_view data, std::string_view pattern) {
  if (data.size() < pattern.size()) return false;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '?' && data[i] != pattern[i]) return false;
  }
  return true;
}

}  // namespace

std::string sniffContentType(std::string_view data) {
  using namespace std::string_view_literals;
  if (data.size() > 512) data = data.substr(0, 512);
  // Mark-up first, after leading white space, as the browsers' sniffing does.
  std::string_view text = data;
  while (!text.empty() && std::string_view("\t\n\f\r ").find(text.front()) != std::string_view::npos) text.remove_prefix(1);
  for (std::string_view tag : {"<!DOCTYPE HTML"sv, "<HTML"sv, "<HEAD"sv, "<SCRIPT"sv, "<IFRAME"sv, "<H1"sv, "<DIV"sv,
                               "<FONT"sv, "<TABLE"sv, "<A"sv, "<STYLE"sv, "<TITLE"sv, "<B"sv, "<BODY"sv, "<BR"sv, "<P"sv,
                               "<!--"sv}) {
    if (startsWithFold(text, tag) && text.size() > tag.size() && (text[tag.size()] == ' ' || text[tag.size()] == '>')) {
      return "text/html; charset=utf-8";
    }
  }
  if (base::strings::HasPrefix(text, "<?xml")) return "text/xml; charset=utf-8";
  struct Signature {
    std::string_view pattern;
    const char* type;
  };
  static constexpr Signature kSignatures[] = {
      {"%PDF-"sv, "application/pdf"},
      {"%!PS-Adobe-"sv, "application/postscript"},
      {"\xFE\xFF"sv, "text/plain; charset=utf-16be"},
      {"\xFF\xFE"sv, "text/plain; charset=utf-16le"},
      {"\xEF\xBB\xBF"sv, "text/plain; charset=utf-8"},
      {"\x00\x00\x01\x00"sv, "image/x-icon"},
      {"\x00\x00\x02\x00"sv, "image/x-icon"},
      {"BM"sv, "image/bmp"},
      {"GIF87a"sv, "image/gif"},
      {"GIF89a"sv, "image/gif"},
      {"RIFF????WEBPVP"sv, "image/webp"},
      {"\x89PNG\r\n\x1A\n"sv, "image/png"},
      {"\xFF\xD8\xFF"sv, "image/jpeg"},
      {"FORM????AIFF"sv, "audio/aiff"},
      {"ID3"sv, "audio/mpeg"},
      {"OggS\x00"sv, "application/ogg"},
      {"MThd\x00\x00\x00\x06"sv, "audio/midi"},
      {"RIFF????AVI "sv, "video/avi"},
      {"RIFF????WAVE"sv, "audio/wave"},
      {"????ftyp"sv, "video/mp4"},
      {"\x1A\x45\xDF\xA3"sv, "video/webm"},
      {"OTTO"sv, "font/otf"},
      {"ttcf"sv, "font/collection"},
      {"wOFF"sv, "font/woff"},
      {"wOF2"sv, "font/woff2"},
      {"\x00\x01\x00\x00"sv, "font/ttf"},
      {"\x1F\x8B\x08"sv, "application/x-gzip"},
      {"PK\x03\x04"sv, "application/zip"},
      {"Rar!\x1A\x07\x00"sv, "application/x-rar-compressed"},
      {"Rar!\x1A\x07\x01\x00"sv, "application/x-rar-compressed"},
      {"\x00" "asm"sv, "application/wasm"},
  };
  for (const Signature& sig : kSignatures) {
    if (startsWithMasked(data, sig.pattern)) return sig.type;
  }
  // Text unless a byte no text holds shows up.
  for (unsigned char c : data) {
    if (c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F)) return "application/octet-stream";
  }
  return "text/plain; charset=utf-8";
}

std::optional<base::Time> parseHttpTime(std::string_view text) {
  for (std::string_view layout : {"Mon, 02 Jan 2006 15:04:05 GMT", "Monday, 02-Jan-06 15:04:05 MST",
                                  "Mon Jan _2 15:04:05 2006"}) {
    if (auto t = base::ParseTime(layout, text)) return *t;
  }
  return std::nullopt;
}

std::optional<ByteRange> parseSingleByteRange(std::string_view header, std::uint64_t size, bool* unsatisfiable) {
  *unsatisfiable = false;
  auto refuse = [&] {
    *unsatisfiable = true;
    return std::nullopt;
  };
  if (!base::strings::HasPrefix(header, "bytes=")) return refuse();
  std::string_view spec = base::strings::TrimSpace(header.substr(6));
  if (spec.find(',') != std::string_view::npos) return refuse();
  auto [first, last, dash] = base::strings::Cut(spec, "-");
  if (!dash) return refuse();
  first = base::strings::TrimSpace(first);
  last = base::strings::TrimSpace(last);
  auto number = [](std::string_view digits) -> std::optional<std::uint64_t> {
    if (digits.empty() || digits.size() > 19) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return v;
  };
  if (first.empty()) {
    // The last n bytes; a suffix longer than the file is the whole file.
    auto n = number(last);
    if (!n || *n == 0 || size == 0) return refuse();
    const std::uint64_t length = std::min(*n, size);
    return ByteRange{size - length, length};
  }
  auto start = number(first);
  if (!start || *start >= size) return refuse();
  std::uint64_t end = size - 1;
  if (!last.empty()) {
    auto e = number(last);
    if (!e || *e < *start) return refuse();
    end = std::min(*e, size - 1);
  }
  return ByteRange{*start, end - *start + 1};
}

namespace {

// Serves one regular file, read from the file as it is sent: its content type (by extension,
// else sniffed from its first 512 bytes), length and modification time; 304 when it was not
// modified after If-Modified-Since; a single byte range (206, or 416 when it cannot be met or
// names several ranges) unless If-Range names another version; no body for HEAD.
void serveFile(Context& ctx, const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) ::close(fd);
    ctx.Abort(404, "404 page not found");
    return;
  }
  struct Closer {
    int fd;
    ~Closer() {
      if (fd >= 0) ::close(fd);
    }
  } file{fd};
  const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  const std::int64_t modified = st.st_mtime;  // whole seconds, as the header carries them
  ctx.SetHeader("Last-Modified", webTime(base::Time::FromUnix(modified)), true);

  const ::web::Headers& asked = ctx.Request.headers;
  if (auto since = parseHttpTime(asked.Get("If-Modified-Since")); since && modified <= since->Unix()) {
    ctx.Header().Del("Content-Type");
    ctx.Header().Del("Content-Length");
    ctx.WriteHeader(304);
    return;
  }

  std::string type = contentTypeFor(path);
  if (type.empty()) {
    char head[512];
    const ssize_t n = ::pread(fd, head, sizeof head, 0);
    type = sniffContentType(std::string_view(head, n > 0 ? static_cast<size_t>(n) : 0));
  }
  ctx.SetHeader("Content-Type", type, true);
  ctx.SetHeader("Accept-Ranges", "bytes", true);

  // A range counts only for the version If-Range names (a date equal to the file's; an entity
  // tag never matches, as none is sent).
  std::string range = asked.Get("Range");
  if (!range.empty() && asked.Has("If-Range")) {
    auto version = parseHttpTime(asked.Get("If-Range"));
    if (!version || version->Unix() != modified) range.clear();
  }
  int status = 200;
  ByteRange part{0, size};
  if (!range.empty()) {
    bool unsatisfiable = false;
    auto r = parseSingleByteRange(range, size, &unsatisfiable);
    if (!r) {
      ctx.SetHeader("Content-Range", "bytes */" + std::to_string(size), true);
      ctx.Header().Del("Accept-Ranges");
      ctx.Abort(416, "invalid range: failed to overlap");
      return;
    }
    part = *r;
    status = 206;
    ctx.SetHeader("Content-Range", "bytes " + std::to_string(part.offset) + "-" +
                                       std::to_string(part.offset + part.length - 1) + "/" + std::to_string(size),
                  true);
  }
  ctx.SetHeader("Content-Length", std::to_string(part.length), true);
  ctx.WriteHeader(status);
  if (ctx.Request.method == "HEAD" || part.length == 0) return;
  ctx.WriteFile(std::exchange(file.fd, -1), part.offset, part.length);
}

// One debug line per frame of the guard's call stack; the frames are looked up only when debug
// lines are written.
__attribute__((noinline)) void logGuardFrames() {
  if (!base::DefaultLogger().Enabled(base::LogLevel::kDebug)) return;
  for (const base::StackFrameLocation& frame : base::LocateStackFrames(base::CurrentStackFrames(1))) {
    base::LogDebug("%s:%d\r\n", frame.function, frame.offset);
  }
}

template <class F>
bool safelyCall(bool recover, F&& fn) {
  if (!recover) {
    fn();
    return true;
  }
  try {
    fn();
    return true;
  } catch (const std::exception& e) {
    base::LogError("Handler crashed with error: %v\r\n", std::string(e.what()));
  } catch (...) {
    base::LogError("Handler crashed with error: %v\r\n", std::string("unknown failure"));
  }
  logGuardFrames();
  return false;
}

}  // namespace

struct Server::route {
  std::string r;
  std::unique_ptr<re2::RE2> cr;
  std::string method;
  RouteHandler handler;
  bool literal = false;
  // For a literal route: the earlier regular-expression routes that also take its path.
  std::vector<size_t> shadowedBy;
};

struct Server::handlerFunction {
  std::string r;
  std::unique_ptr<re2::RE2> cr;
  ::web::Handler handler;
  bool literal = false;  // the pattern has no metacharacters: it takes exactly its own path
};

struct Server::Listener {
  std::mutex mu;
  std::shared_ptr<::web::HttpServer> http;
  bool closed = false;
};

void SetExecutablePath(std::string_view argv0) {
  std::string p = base::path::Clean(argv0);
  if (!base::path::IsAbs(p)) {
    char buf[4096];
    if (::getcwd(buf, sizeof buf)) p = base::path::Join(std::string_view(buf), std::string_view(p));
  }
  std::lock_guard<std::mutex> lock(exeMutex());
  exePath() = p;
}

std::string defaultStaticDir() {
  std::lock_guard<std::mutex> lock(exeMutex());
  return base::path::Join(base::path::Dir(exePath()), std::string_view("static"));
}

std::string webTime(const base::Time& t) {
  std::string s = t.Format("Mon, 02 Jan 2006 15:04:05 MST");
  if (base::strings::HasSuffix(s, "UTC")) s = s.substr(0, s.size() - 3) + "GMT";
  return s;
}

namespace {

// The "Date" of an answer made now: the text changes once a second, so each serving thread keeps
// the last one.
const std::string& nowWebTime() {
  thread_local std::int64_t second = -1;
  thread_local std::string text;
  const base::Time now = base::Time::NowUTC();
  if (now.Unix() != second) {
    second = now.Unix();
    text = webTime(now);
  }
  return text;
}

}  // namespace

std::string canonicalPath(std::string_view path) { return ::web::CleanPath(path); }

bool fileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

void Context::SetHeader(std::string_view name, std::string value, bool unique) {
  std::string canonical = canonicalHeaderName(name);
  if (unique) {
    writer_.Header().Set(std::move(canonical), std::move(value));
  } else {
    writer_.Header().Add(std::move(canonical), std::move(value));
  }
}

void Context::Abort(int status, std::string_view body) {
  WriteHeader(status);
  Write(body);
}

RouteHandler ContextHandler(std::function<RouteAnswer(Context&)> fn) {
  return RouteHandler{true, 0, [fn = std::move(fn)](Context* ctx, const std::vector<std::string>&) {
                        return std::optional<RouteAnswer>(fn(*ctx));
                      }};
}

RouteHandler TextHandler(int textParams, std::function<RouteAnswer(const std::vector<std::string>&)> fn) {
  return RouteHandler{false, textParams, [fn = std::move(fn)](Context*, const std::vector<std::string>& args) {
                        return std::optional<RouteAnswer>(fn(args));
                      }};
}

RouteHandler ContextTextHandler(int textParams,
                                std::function<RouteAnswer(Context&, const std::vector<std::string>&)> fn) {
  return RouteHandler{true, textParams, [fn = std::move(fn)](Context* ctx, const std::vector<std::string>& args) {
                        return std::optional<RouteAnswer>(fn(*ctx, args));
                      }};
}

Server::Server() : listener_(std::make_shared<Listener>()) {}
Server::~Server() {
  Close();
  // Requests still running use this server's tables: wait for them (bounded).
  std::shared_ptr<::web::HttpServer> http;
  {
    std::lock_guard<std::mutex> lock(listener_->mu);
    http = listener_->http;
  }
  if (http) (void)http->Shutdown(std::chrono::seconds(10));
}

void Server::addRoute(std::string pattern, std::string method, RouteHandler handler) {
  auto re = std::make_unique<re2::RE2>(pattern, re2::RE2::Quiet);
  if (!re->ok()) {
    base::LogError("Error in route regex %q\r\n", pattern);
    return;
  }
  auto entry = std::make_unique<route>();
  entry->literal = !hasMetacharacters(pattern);
  if (entry->literal) {
    for (size_t i = 0; i < routes_.size(); ++i) {
      if (!routes_[i]->literal && spanMatch(*routes_[i]->cr, pattern, nullptr)) entry->shadowedBy.push_back(i);
    }
    exact_[pattern].push_back(routes_.size());
  }
  entry->r = std::move(pattern);
  entry->cr = std::move(re);
  entry->method = std::move(method);
  entry->handler = std::move(handler);
  routes_.push_back(std::move(entry));
}

void Server::addHandlerFunction(std::string pattern, ::web::Handler handler) {
  auto re = std::make_unique<re2::RE2>(pattern, re2::RE2::Quiet);
  if (!re->ok()) {
    base::LogError("Error in handler function regex %q\r\n", pattern);
    return;
  }
  const bool literal = !hasMetacharacters(pattern);
  handlerFunctions_.push_back(
      std::make_unique<handlerFunction>(handlerFunction{std::move(pattern), std::move(re), std::move(handler), literal}));
}

void Server::addLoggingSuppression(std::string path) { suppressedLogs_.insert(std::move(path)); }

std::string Server::staticDir() const { return Config.StaticDir.empty() ? defaultStaticDir() : Config.StaticDir; }

const Server::route* Server::findRoute(const std::string& method, const std::string& path) const {
  if (auto it = exact_.find(path); it != exact_.end()) {
    for (size_t index : it->second) {
      const route& candidate = *routes_[index];
      if (!methodMatches(candidate.method, method)) continue;
      bool shadowed = false;
      for (size_t earlier : candidate.shadowedBy) shadowed = shadowed || methodMatches(routes_[earlier]->method, method);
      if (!shadowed) return &candidate;
      break;  // an earlier regular-expression route may win: fall back to the ordered scan
    }
  }
  for (const auto& candidate : routes_) {
    if (methodMatches(candidate->method, method) && spanMatch(*candidate->cr, path, nullptr)) return candidate.get();
  }
  return nullptr;
}

std::vector<Server::RouteEntry> Server::RouteTable() const {
  std::vector<RouteEntry> out;
  out.reserve(routes_.size());
  for (const auto& r : routes_) out.push_back({r->method, r->r});
  return out;
}

std::vector<std::string> Server::HandlerFunctionPatterns() const {
  std::vector<std::string> out;
  for (const auto& h : handlerFunctions_) out.push_back(h->r);
  return out;
}

std::string_view Server::MatchedPattern(const std::string& method, const std::string& path) const {
  const route* found = findRoute(method, path);
  return found ? std::string_view(found->r) : std::string_view();
}

void Server::ServeHTTP(::web::ResponseWriter& w, ::web::Request& r) {
  std::string canonical = canonicalPath(r.path);
  if (canonical != r.path) {
    std::string location = canonical;
    if (!r.rawQuery.empty()) location += "?" + r.rawQuery;
    w.Header().Set("Location", location);
    w.Header().Set("Content-Type", "text/html; charset=utf-8");
    w.WriteHeader(301);
    if (r.method == "GET") w.Write("<a href=\"" + base::html::EscapeString(location) + "\">Moved Permanently</a>.\n\n");
    return;
  }
  routeHandler(w, r);
}

void Server::routeHandler(::web::ResponseWriter& w, ::web::Request& r) {
  Context ctx(r, w, *this);

  // Request log text; the path only (a query may hold a key), and a "token" parameter's value
  // is never written. Made only when it is written. Only the query's parameters are shown: a
  // form body is a request body, and bodies may hold secrets (the typed text of a text macro).
  const bool logged = base::DefaultLogger().Enabled(base::LogLevel::kDebug) && !suppressedLogs_.count(r.path);
  base::url::Values form = base::url::ParseQuery(r.rawQuery, &ctx.FormError);
  std::map<std::string, std::string> shown;
  if (logged) {
    for (const auto& [k, v] : form) {
      if (!v.empty()) shown[base::strings::Excerpt(k)] = base::strings::Excerpt(v.front());
    }
  }
  bool formBody = (r.method == "POST" || r.method == "PUT" || r.method == "PATCH") &&
                  base::strings::HasPrefix(r.headers.Get("Content-Type"), "application/x-www-form-urlencoded");
  if (formBody) {
    std::optional<base::Error> bodyError;
    base::url::Values bodyValues = base::url::ParseQuery(r.body, &bodyError);
    if (bodyError) ctx.FormError = std::move(bodyError);
    r.body.clear();  // consumed, as the form parser does
    // Body values come first, as the form parser orders them.
    for (auto& [k, v] : form) bodyValues[k].insert(bodyValues[k].end(), v.begin(), v.end());
    form = std::move(bodyValues);
  }
  for (const auto& [k, v] : form) {
    if (!v.empty()) ctx.Params[k] = v.front();
  }
  if (logged) {
    std::string log = "\x1b[32;1m" + r.method + " " + r.URLForLog() + "\x1b[0m";
    if (!shown.empty()) {
      if (shown.count("token")) shown["token"] = "<hidden>";
      log += base::Sprintf("\nParams: \x1b[37;1m%v\x1b[0m\n", shown);
    }
    base::LogDebug("%s\r\n", log);
  }

  ctx.SetHeader("Server", std::string(kServerName), true);
  ctx.SetHeader("Date", nowWebTime(), true);

  // The method first: a POST never costs a look-up in the file system.
  const bool readsFiles = r.method == "GET" || r.method == "HEAD";
  if (readsFiles) {
    std::string folder = staticDir();
    std::string candidate = base::path::Join(std::string_view(folder), std::string_view(r.path));
    if (base::path::IsWithin(folder, candidate) && fileExists(candidate)) {
      serveFile(ctx, candidate);
      return;
    }
  }

  ctx.SetHeader("Content-Type", "text/html; charset=utf-8", true);

  for (const auto& hf : handlerFunctions_) {
    if (hf->literal ? hf->r != r.path : !spanMatch(*hf->cr, r.path, nullptr)) continue;
    if (!safelyCall(Config.RecoverPanic, [&] { hf->handler(w, r); })) ctx.Abort(500, "Server Error");
    return;
  }

  if (const route* found = findRoute(r.method, r.path)) {
    // A literal route has no groups to fill.
    std::vector<std::string> groups;
    if (!found->literal) (void)spanMatch(*found->cr, r.path, &groups);
    std::optional<RouteAnswer> answer;
    bool ok = safelyCall(Config.RecoverPanic, [&] {
      if (static_cast<int>(groups.size()) != found->handler.textParams) {
        throw std::runtime_error(base::Sprintf("reflect: Call with %d input arguments, want %d",
                                               groups.size(), found->handler.textParams));
      }
      answer = found->handler.invoke(found->handler.requiresContext ? &ctx : nullptr, groups);
    });
    if (!ok) {
      ctx.Abort(500, "Server Error");
      return;
    }
    if (answer) {
      ctx.SetHeader("Content-Length", std::to_string(answer->body.size()), true);
      if (answer->status != 200) {
        ctx.Abort(answer->status, answer->body);
        return;
      }
      ctx.Write(answer->body);
    }
    return;
  }

  const std::string folder = staticDir();
  for (std::string_view index : {"index.html", "index.htm"}) {
    std::string file = base::path::Join(std::string_view(folder), std::string_view(r.path), index);
    if (base::path::IsWithin(folder, file) && fileExists(file)) {
      serveFile(ctx, file);
      return;
    }
  }
  ctx.Abort(404, "Page not found");
}

void Server::RunTLS(std::string_view address, ::web::ServerOptions options) {
  base::LogDebug("Serving core UI API on %s", std::string(address));
  auto http = ::web::HttpServer::Listen(address, [this](::web::ResponseWriter& w, ::web::Request& r) { ServeHTTP(w, r); },
                                        std::move(options));
  if (!http) {
    base::LogError("ListenAndServe: %v\r\n", http.error());
    return;
  }
  {
    std::lock_guard<std::mutex> lock(listener_->mu);
    if (listener_->closed) return;
    listener_->http = *http;
  }
  (void)(*http)->Serve();
  (void)(*http)->CloseListener();
}

void Server::Close() {
  std::shared_ptr<::web::HttpServer> http;
  {
    std::lock_guard<std::mutex> lock(listener_->mu);
    listener_->closed = true;
    http = listener_->http;
  }
  // New connections are refused; requests still running go on to their end.
  if (http) (void)http->Shutdown(std::chrono::nanoseconds(0));
}

uint16_t Server::Port() const {
  std::lock_guard<std::mutex> lock(listener_->mu);
  return listener_->http ? listener_->http->Port() : 0;
}

}  // namespace core::frontend::web
