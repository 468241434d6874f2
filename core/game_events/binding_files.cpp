// Hax0r and custom game binding files, handler text, and the stored binding file of a game.
#include "core/game_events/binding_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>

#include "core/game_events/dispatch.h"
#include "core/game_events/internal.h"
#include "core/game_events/sandbox.h"
#include "lib/base/atomic_file.h"
#include "lib/base/format.h"
#include "lib/base/glob.h"
#include "lib/base/log.h"
#include "lib/base/path.h"
#include "lib/base/private_file.h"
#include "lib/base/strings.h"
#include "parenth/reader.h"
#include "shared/panicprotection/panicprotection.h"

namespace core::game_events {
namespace {

namespace fs = std::filesystem;

// kSkipFolder only matters for a folder: Walk then leaves its children unvisited and goes on with
// the next sibling. Stopping the whole walk takes an error instead.
enum class Step { kContinue, kSkipFolder };

// One walk step: go on, skip the folder, or stop with an error.
using StepFn = std::function<base::Result<Step>(const fs::path& path, const fs::directory_entry* entry,
                                                const std::optional<base::Error>& walkError)>;

// Calls step for a path before reading its children, so a folder can be skipped unread. The root
// comes with a null entry. The first error from a step travels up through the recursion and ends
// the walk.
std::optional<base::Error> Walk(const fs::path& path, const fs::directory_entry* entry, const StepFn& step) {
  auto r = step(path, entry, std::nullopt);
  if (!r) return r.error();
  std::error_code ec;
  const bool isDir = entry != nullptr ? entry->is_directory(ec) : fs::is_directory(path, ec);
  if (!isDir || *r == Step::kSkipFolder) return std::nullopt;
  std::vector<fs::directory_entry> children;
  fs::directory_iterator it(path, ec), end;
  if (ec) {
    // A folder that cannot be listed is reported by a second call of step for the same path, now
    // with walkError set. If the step answers without an error, the walk goes on after that
    // folder.
    auto again = step(path, entry, base::Error(ec.message()));
    if (!again) return again.error();
    return std::nullopt;
  }
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    children.push_back(*it);
  }
  // directory_iterator gives no fixed order, so sorting by name makes the load order repeatable.
  // The comparison is by bytes: B.lsp comes before a.lsp.
  std::sort(children.begin(), children.end(),
            [](const auto& a, const auto& b) { return a.path().filename().string() < b.path().filename().string(); });
  for (const auto& child : children) {
    if (auto err = Walk(child.path(), &child, step)) return err;
  }
  return std::nullopt;
}

// Runs the walk of one loader; the root must exist.
void LoadFolder(const std::string& root, const char* stepName, const char* failureFormat, const StepFn& perFile) {
  std::error_code ec;
  if (!fs::exists(root, ec)) {
    base::Error err(base::Sprintf("lstat %s: no such file or directory", root));
    base::LogError(failureFormat, err);
    return;
  }
  StepFn guarded = [&](const fs::path& path, const fs::directory_entry* entry,
                       const std::optional<base::Error>& walkError) -> base::Result<Step> {
    // Stays kContinue if the protected call comes back before the assignment is made; the walk
    // then moves on to the next entry.
    base::Result<Step> result = Step::kContinue;
    panicprotection::CallWithPanicProtection([&] { result = perFile(path, entry, walkError); },
                                             base::Sprintf(stepName, path.string()), false);
    return result;
  };
  if (auto err = Walk(root, nullptr, guarded)) base::LogError(failureFormat, *err);
}

// Steps 1 to 3 of both loaders: (file size) when the entry is a binding file to load.
base::Result<std::optional<std::uintmax_t>> Candidate(const fs::path& path, const std::optional<base::Error>& walkError,
                                                      Step& step) {
  // There are three outcomes: an error ends the walk, an empty optional means there is nothing to
  // load and the caller returns step, and a size means the caller loads the file.
  step = Step::kContinue;
  if (walkError) return std::unexpected(*walkError);
  std::error_code ec;
  const std::string name = path.filename().string();
  if (fs::is_directory(path, ec)) {
    if (name == "lib") step = Step::kSkipFolder;
    return std::optional<std::uintmax_t>();
  }
  auto matches = base::path::Match("*.lsp", name);
  if (!matches || !*matches) return std::optional<std::uintmax_t>();
  // A dangling link named x.lsp passes the folder and name tests and fails here, which ends the
  // load instead of skipping the entry.
  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec) return base::Fail(ec.message());
  return std::optional<std::uintmax_t>(size);
}

// Lower-casing gives one file for spellings that differ only in case: Tetris and TETRIS both lead
// to tetris.lsp, which GameForBindingFile turns back into TETRIS when it is loaded.
base::Result<std::string> StoredFilePath(const std::string& game) {
  auto s = detail::Services()->settings;
  const std::string folder = s ? s->CustomGameBindingsPath() : std::string();
  if (folder.empty()) return base::Fail("no folder for custom game bindings is configured");
  // The name itself must be one file name ("", "." and ".." are not), and so must the file's.
  const std::string lower = base::strings::ToLower(game);
  // Checking only the full file name would let the game name .. through, since ...lsp is an
  // ordinary file name.
  if (auto st = base::path::JoinWithin(folder, lower, base::path::NameRule::kSingleElement); !st) return st;
  return base::path::JoinWithin(folder, lower + ".lsp", base::path::NameRule::kSingleElement);
}

// Writes `text` to a temporary file beside `path` and renames it into place.

}  // namespace

std::string GameForBindingFile(const std::string& path) {
  std::string base = base::path::Base(path);
  const std::string ext(base::path::Ext(path));
  // An empty ext would be found at position 0 each time, and the loop below would not end.
  if (!ext.empty()) {
    // The search restarts at the front after each erase, so an extension formed by joining the
    // remains goes too: a.l.lspsp.lsp becomes a.lsp.lsp, then a.lsp, then a, and the game is A.
    for (std::size_t at; (at = base.find(ext)) != std::string::npos;) base.erase(at, ext.size());
  }
  return base::strings::ToUpper(base);
}

void loadHax0rBindings() {
  auto s = detail::Services()->settings;
  const std::string root = s ? s->Hax0rBindingsPath() : std::string();
  LoadFolder(root, "Loading hax0r binding file %s", "Error loading hax0r binding files: %#v",
             [](const fs::path& path, const fs::directory_entry*, const std::optional<base::Error>& walkError) -> base::Result<Step> {
               Step step;
               auto size = Candidate(path, walkError, step);
               if (!size) return std::unexpected(size.error());
               if (!*size) return step;
               const std::string name = path.string();
               // A file of exactly 1048576 bytes still loads. A larger one is an error, not a
               // skip: files that come after it in the walk are not loaded.
               if (**size > kMaxBindingFileBytes) {
                 base::Error err(base::Sprintf("Hax0r bindings file '%s' is too large, cannot be larger than %d bytes but is %d", name,
                                               kMaxBindingFileBytes, **size));
                 base::LogError("%s", err.Text());
                 return base::Fail(err);
               }
               const std::string game = GameForBindingFile(name);
               auto sb = GetSandboxForGame(game);
               // A sandbox failure is put into r so that it takes the same path as an evaluation
               // failure: one log line with the outcome, then the error that ends the walk.
               base::Result<parenth::DataPtr> r = sb ? base::Result<parenth::DataPtr>() : std::unexpected(sb.error());
               if (sb) {
                 // In this mode DefaultLevel returns Hax0rLevel for the handlers the file binds.
                 // The block ends both guards before the logging.
                 LoadingModeScope mode(LoadingModeScope::kHax0r);
                 BoundedGameEvaluation bound(**sb);
                 r = parenth::ProcessFileInEnvironment(name, (*sb)->Env.get());
               }
               base::LogInfo("Hax0r bindings file: %s loaded into environment %s. err: %#v", name, game,
                             r ? std::string("<nil>") : r.error().Text());
               if (!r) {
                 base::Error err(base::Sprintf("Error loading hax0r bindings file: '%s': %s", name, r.error().Text()));
                 base::LogError("%s", err.Text());
                 return base::Fail(err);
               }
               return Step::kContinue;
             });
}

void loadCustomGameBindings() {
  auto s = detail::Services()->settings;
  const std::string root = s ? s->CustomGameBindingsPath() : std::string();
  LoadFolder(root, "Loading custom game binding file %s", "Error loading custom game binding files: %#v",
             [](const fs::path& path, const fs::directory_entry*, const std::optional<base::Error>& walkError) -> base::Result<Step> {
               Step step;
               auto size = Candidate(path, walkError, step);
               if (!size) return std::unexpected(size.error());
               if (!*size) return step;
               const std::string name = path.string();
               auto fail = [](base::Error err) -> base::Result<Step> {
                 base::LogError("%s", err.Text());
                 return base::Fail(err);
               };
               if (**size > kMaxBindingFileBytes) {
                 return fail(base::Error(base::Sprintf(
                     "Custom game bindings file '%s' is too large, cannot be larger than %d bytes but is %d", name, kMaxBindingFileBytes, **size)));
               }
               auto text = parenth::ReadFile(name);
               if (!text) return fail(base::Error(base::Sprintf("Error loading custom game bindings file: '%s': %s", name, text.error().Text())));
               const std::string game = GameForBindingFile(name);
               // Takes the same way as text posted for a game, so loading a file also stops the
               // game's running tasks and deinitialises it.
               auto st = LoadParenthGameHandlers(game, *text);
               base::LogInfo("Custom game bindings file: %s loaded into environment %s. err: %#v", name, game,
                             st ? std::string("<nil>") : st.error().Text());
               if (!st) return fail(base::Error(base::Sprintf("Error loading custom game bindings file: '%s': %s", name, st.error().Text())));
               return Step::kContinue;
             });
}

base::Status LoadParenthGameHandlers(const std::string& game, const std::string& text) {
  auto sb = GetSandboxForGame(game);
  if (!sb) return std::unexpected(sb.error());
  // Tested before anything is changed, so oversized text leaves the running tasks alone. Once
  // StopAll has run, text that fails to evaluate does not bring them back.
  if (text.size() > kMaxBindingFileBytes) {
    return base::Fail(base::Sprintf("Parenth handlers can only be %d bytes, got %d", kMaxBindingFileBytes, text.size()));
  }
  // New handler text replaces the game's code: the tasks the old code started end first.
  (*sb)->Tasks->StopAll();
  {
    // While this mode is on, InEitherMode is true: handler-with-level, load-in-game-sandbox and
    // eval-in-game-sandbox refuse, and handler binds at BuiltinGameSpecificLevel.
    LoadingModeScope mode(LoadingModeScope::kHandlerText);
    BoundedGameEvaluation bound(**sb);
    auto r = parenth::ParseAndEvalAllInEnvironment(text, (*sb)->Env.get());
    if (!r) return std::unexpected(r.error());
  }
  // Runs after the block, so neither the loading mode nor the evaluation bound is active during
  // deinitialisation. Text that fails returns earlier and does not get here.
  return DeinitializeGame(game);
}

base::Status CreateCustomGameBindingsFile(const std::string& game, const std::string& text) {
  auto path = StoredFilePath(game);
  if (!path) return std::unexpected(path.error());
  // Handler text is game code the user's programs sent: the user's alone, like the rest of the
  // data folder.
  if (auto made = base::MakePrivateFolders(base::path::Dir(*path)); !made) return made;
  return base::WriteFileAtomic(*path, text, base::kPrivateFileMode);
}

// Removes only the file that loadCustomGameBindings would read; handlers already bound in the
// game's sandbox stay as they are.
base::Status RemoveGameParenth(const std::string& game) {
  auto path = StoredFilePath(game);
  if (!path) return std::unexpected(path.error());
  // ENOENT also covers a missing folder, so removing the text of a game that never stored any
  // succeeds.
  if (::unlink(path->c_str()) != 0 && errno != ENOENT) return base::Fail(base::Sprintf("remove %s: %s", *path, std::strerror(errno)));
  return {};
}

}  // namespace core::game_events
