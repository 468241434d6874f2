// The package download into the update folder: fresh, resumed with a range request, or reused;
// progress to the client; the cleanup of old packages; the verification (MD5, then the detached
// package signature `<package>.sig`, fetched beside the package).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <shared_mutex>

#include <re2/re2.h>

#include "lib/base/file.h"
#include "lib/base/format.h"
#include "lib/base/log.h"
#include "lib/base/path.h"
#include "lib/base/private_file.h"
#include "tova/app_update/app_update.h"
#include "tova/logger/logger.h"

namespace tova::app_update {
namespace {

// Old packages (and their signatures) in the update folder; searched anywhere in a name.
const RE2& CleanupPattern() {
  // Built once on first use and never destroyed. After the fixed prefix the version needs at least
  // two number parts: 1.2.3-arm64.pkg matches, 5.pkg does not. As the match may end before the
  // name does, 1.2.3.pkg.sig matches too.
  static const RE2* re = new RE2(R"(KelvaraTova([0-9]+(\.[0-9]+)+)[-\w\.]*(Setup\.exe|\.pkg))");
  return *re;
}

// The largest signature accepted beside a package.
constexpr std::size_t kMaxSignatureBytes = 1 << 20;

// Counts the body into the file and reports growing whole percentages.
struct updateDownloadProgressReader {
  // The descriptor is borrowed: the caller opens it, and closes it after the transfer.
  int fd = -1;
  std::int64_t totalSize = 0;
  // Bytes in the file so far; a resumed download starts it at the size of the partial file, so
  // that the limit and the percentage cover the whole package.
  std::int64_t currentSize = 0;
  std::uint64_t lastReportedProgress = 0;
  std::function<void(std::uint64_t)> progressFunc;
  // Holds the reason why Write refused a piece. Callers prefer it to the client's error, which
  // only follows from the refusal.
  std::optional<base::Error> failure;
  // Set when the service goes away: the transfer ends at its next piece, the partial file stays.
  const std::atomic<bool>* shuttingDown = nullptr;

  // Returning false ends the transfer. The size check comes before the write, so a piece that
  // would cross the limit is dropped whole: at 990 of 1000 bytes, a piece of 20 leaves the file at
  // 990.
  bool Write(std::string_view chunk) {
    if (shuttingDown && *shuttingDown) {
      failure = base::Error("download stopped: the self-update service is shutting down");
      return false;
    }
    // A body past the announced size is not the package; stop before the disk fills.
    if (totalSize > 0 && currentSize + static_cast<std::int64_t>(chunk.size()) > totalSize) {
      failure = base::Error(base::Sprintf("download exceeds the expected size of %d bytes", totalSize));
      return false;
    }
    while (!chunk.empty()) {
      // write may take less than it was given, so the rest is offered again until the piece is
      // used up.
      ssize_t n = ::write(fd, chunk.data(), chunk.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        failure = base::Error(base::Sprintf("write: %s", base::ErrnoText(errno)));
        return false;
      }
      currentSize += n;
      chunk.remove_prefix(static_cast<std::size_t>(n));
    }
    // Without a known size no share can be computed: only the final 100 is sent.
    if (totalSize > 0) {
      // Whole percent, rounded down, and sent only when it grows: of 1000 bytes, 339 still gives
      // 33 and sends nothing new, 340 gives 34. A download resumed at 600 makes its first report
      // at 60 or more.
      auto percent = static_cast<std::uint64_t>(currentSize * 100 / totalSize);
      if (percent > lastReportedProgress) {
        progressFunc(percent);
        lastReportedProgress = percent;
      }
    }
    return true;
  }
  // Marks the end of the transfer, before the package is verified. With a known size the last
  // piece may already have sent 100, so the client can get it twice.
  void End() { progressFunc(100); }
};

// Uses lstat, so a link under the package's name counts as not regular and gives an error instead
// of the size of its target.
base::Result<std::int64_t> FileSizeAt(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return base::Fail(base::PathError("lstat", path, errno));
  if (!S_ISREG(st.st_mode)) return base::Fail(base::Sprintf("%s is not a regular file", path));
  return static_cast<std::int64_t>(st.st_size);
}

}  // namespace

void appUpdateService::sendProgress(std::uint64_t percent) {
  eventDistributor_->BroadcastToGroup(kFrontendGroup, "EVENT_APP_UPDATE_DOWNLOAD_PROGRESS",
                                      base::JsonAny(UpdateDownloadProgress{percent}));
}

// Takes what follows the last slash: a/b/x.pkg gives x.pkg. A URL ending in a slash gives an empty
// name, which getInstallerFullPath refuses; a query text would stay part of the name.
std::string appUpdateService::getFileNameFromMetadata(const AppUpdateMetadata& m) const {
  size_t slash = m.Url.rfind('/');
  return slash == std::string::npos ? m.Url : m.Url.substr(slash + 1);
}

// The flag has to be checked before the path is used: a refused name still comes back joined to
// the folder, which lets verifyInstaller show it in its error.
std::pair<std::string, bool> appUpdateService::getInstallerFullPath(const AppUpdateMetadata& m) const {
  std::string name = getFileNameFromMetadata(m);
  if (name.empty()) return {"", false};
  // One file name inside the update folder: "." and ".." are no package names.
  auto joined = base::path::JoinWithin(serviceConfig_.updateDir, name, base::path::NameRule::kSingleElement);
  if (!joined) return {base::path::Join(serviceConfig_.updateDir, name), false};
  return {*joined, true};
}

// Removes what matches CleanupPattern and leaves other names alone. Failures are logged and do not
// stop the download. startDownload calls this with downloadMutex_ held, so it cannot remove a
// package that another download here is writing.
void appUpdateService::cleanUpdateDir() {
  const std::string& dir = serviceConfig_.updateDir;
  base::LogDebug("appUpdateService: cleanUpdateDir: Cleaning update directory %s", dir);
  DIR* d = ::opendir(dir.c_str());
  if (!d) {
    base::LogError("appUpdateService: cleanUpdateDir: Failed cleaning up update directory: %s",
                   base::PathError("open", dir, errno));
    return;
  }
  // The names are collected first, so the folder is not changed while readdir walks through it.
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  ::closedir(d);
  for (const auto& name : names) {
    if (!RE2::PartialMatch(name, CleanupPattern())) continue;
    base::LogDebug("appUpdateService: cleanUpdateDir: Removing update file: %s", name);
    std::string path = base::path::Join(dir, name);
    if (::unlink(path.c_str()) != 0) {
      base::LogError("appUpdateService: cleanUpdateDir: Error removing file %s - %s", name,
                     base::PathError("remove", path, errno));
    }
  }
}

// Fetches `<Url>.sig` into `<path>.sig`; a missing or refused signature is left to the check.
static void FetchSignature(web::HttpClient& client, const std::string& userAgentText, const std::string& url,
                           const std::string& path) {
  std::string sigPath = path + ".sig";
  // O_TRUNC drops an earlier signature, so an old one cannot be left beside a newly fetched
  // package.
  int fd = ::open(sigPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, base::kPrivateFileMode);
  if (fd < 0) {
    base::LogError("appUpdateService: could not write the package signature: %s", base::PathError("open", sigPath, errno));
    return;
  }
  std::size_t written = 0;
  bool ok = true;
  web::HttpRequest req = NewRequest("GET", url + ".sig", {{"User-Agent", userAgentText}});
  req.acceptStatus = [](long status) { return status == 200; };
  req.bodySink = [&](std::string_view chunk) {
    // Counted before writing: exactly 1048576 bytes are accepted, and the piece that goes past
    // that is refused unwritten.
    written += chunk.size();
    if (written > kMaxSignatureBytes) return false;
    while (!chunk.empty()) {
      ssize_t n = ::write(fd, chunk.data(), chunk.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return false;
      chunk.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  };
  auto resp = client.Do(req);
  ::close(fd);
  if (!resp || resp->status != 200) ok = false;
  // The file is removed on failure, so that no empty or partial signature remains.
  // startOrResumeDownload tests for the file's presence and can then fetch it again on a later
  // run.
  if (!ok) {
    base::LogError("appUpdateService: could not fetch the package signature: %v",
                   resp ? base::Error(base::Sprintf("status %d", resp->status)) : resp.error());
    ::unlink(sigPath.c_str());
  }
}

// Fetches the package from its first byte, then its signature, verifies both and hands over to
// afterVerifiedDownload. The mutex is held to the end, and a second caller is refused at once
// instead of queued. That check comes first, so even a call without an available update fails
// while a download runs.
base::Status appUpdateService::startDownload(const AppUpdateMetadata& m) {
  std::unique_lock<std::mutex> download(downloadMutex_, std::try_to_lock);
  if (!download.owns_lock()) return base::Fail("startDownload: Cannot start download - download already in progress");
  if (!m.UpdateAvailable) return {};
  cleanUpdateDir();
  isStartupAppUpdateCheck_ = false;
  base::LogInfo("appUpdateService: startDownload: Starting Download using data: %#v", m);

  const std::string& dir = serviceConfig_.updateDir;
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) {
    if (errno != ENOENT) {
      return base::Fail(base::Errorf("startDownload: Error returned from os.Stat(updateDir): %w",
                                     base::PathError("stat", dir, errno)));
    }
    // Creates one level only, so a missing parent folder is an error. EEXIST is accepted because
    // the folder may have appeared since the lstat.
    if (::mkdir(dir.c_str(), base::kPrivateFolderMode) != 0 && errno != EEXIST) {
      return base::Fail(base::Errorf("startDownload: Error returned from os.Mkdir(updateDir): %w",
                                     base::PathError("mkdir", dir, errno)));
    }
  } else if (S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 077) != 0) {
    // An earlier version made it open to everyone: it is the user's alone, like the data folder.
    (void)::chmod(dir.c_str(), base::kPrivateFolderMode);
  }
  auto [path, valid] = getInstallerFullPath(m);
  if (!valid) return base::Fail(base::Sprintf("startDownload: Local path not valid for download using data: %#v", m));
  // A link planted under the package's name is not written through.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, base::kPrivateFileMode);
  if (fd < 0) return base::Fail(base::PathError("open", path, errno));
  (void)base::KeepPrivate(fd, path);

  updateDownloadProgressReader reader;
  reader.fd = fd;
  reader.totalSize = m.FileSize;
  reader.progressFunc = [this](std::uint64_t p) { sendProgress(p); };
  reader.shuttingDown = &shuttingDown_;
  web::HttpRequest req = NewRequest("GET", m.Url, {{"User-Agent", userAgent("startDownload")}});
  req.bodySink = [&](std::string_view chunk) { return reader.Write(chunk); };
  auto resp = downloadClient_->Do(req);
  ::close(fd);
  // The partial file is kept, and startOrResumeDownload can continue it from its size.
  if (!resp) return base::Fail(reader.failure ? *reader.failure : resp.error());
  reader.End();
  FetchSignature(*downloadClient_, userAgent("startDownload"), m.Url, path);

  // A package that fails the check does not fail the call: handleValidationFailed takes over and
  // the caller gets success.
  if (auto ok = verifyInstaller(m); !ok) {
    base::LogError("appUpdateService: startDownload: Error calling a.verifyInstaller: %s", ok.error());
    handleValidationFailed(m);
    return {};
  }
  return afterVerifiedDownload(m);
}

// Common end of the fresh and the resumed download. Call it only after verifyInstaller has
// succeeded, since it may install the package straight away.
base::Status appUpdateService::afterVerifiedDownload(const AppUpdateMetadata& m) {
  if (shouldInstallSilentUpdateNow()) return installUpdateWithFlags(false, true, true, m);
  notifyDownloadAndInstallReady(m);
  return {};
}

// Appends the missing rest to a partial package. The first value of the pair tells the caller to
// start afresh. This method cannot call startDownload itself: it still holds downloadMutex_, which
// is not recursive.
std::pair<bool, base::Status> appUpdateService::resumeDownload(const std::string& path, std::int64_t currentSize,
                                                               const AppUpdateMetadata& m) {
  std::unique_lock<std::mutex> download(downloadMutex_, std::try_to_lock);
  if (!download.owns_lock()) {
    return {false, base::Fail("resumeDownload: Cannot resume download - download already in progress")};
  }
  base::LogInfo("appUpdateService: resumeDownload: Resuming download using data: %#v, path: %s, fileInfo: %#v", m,
                path, currentSize);
  // Neither O_CREAT nor O_TRUNC: the bytes already there are kept, and O_APPEND puts each piece
  // behind them. currentSize must therefore be the file's real size.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return {false, base::Fail(base::PathError("open", path, errno))};

  updateDownloadProgressReader reader;
  reader.fd = fd;
  reader.totalSize = m.FileSize;
  reader.currentSize = currentSize;
  reader.progressFunc = [this](std::uint64_t p) { sendProgress(p); };
  reader.shuttingDown = &shuttingDown_;
  bool refusedStatus = false;
  web::HttpRequest req = NewRequest("GET", m.Url, {{"User-Agent", userAgent("getResumeDownloadResponse")},
                                   {"Range", base::Sprintf("bytes=%d-%d", currentSize, m.FileSize)}});
  // Only 206 carries the requested range. A 200 would bring the package from its first byte, and
  // appending that to the partial file would spoil it. The flag lets the code below tell a refused
  // status from a broken connection.
  req.acceptStatus = [&](long status) {
    refusedStatus = status != 206;
    return !refusedStatus;
  };
  req.bodySink = [&](std::string_view chunk) { return reader.Write(chunk); };
  auto resp = downloadClient_->Do(req);
  ::close(fd);
  // Tested before the general failure, because a refused status can also arrive as an error in
  // resp. This is the one outcome that asks for a restart.
  if (refusedStatus || (resp && resp->status != 206)) {
    base::Error err(
        "getResumeDownloadResponse: Error resuming download - Resumed downloads require a status of 206 (partial "
        "content) for success");
    base::LogError("appUpdateService: resumeDownload: Error calling a.getResumeDownloadResponse: %s", err);
    return {true, base::Fail(err)};
  }
  if (!resp) {
    // A set failure means that Write stopped the transfer: shutdown, too many bytes or a write
    // error. Otherwise the request itself failed. Neither asks for a restart, so the partial file
    // stays for another attempt.
    if (reader.failure) {
      base::LogError("appUpdateService: resumeDownload: Error calling io.Copy(file, progressReader): %s", *reader.failure);
      return {false, base::Fail(*reader.failure)};
    }
    base::LogError("appUpdateService: resumeDownload: Error calling a.getResumeDownloadResponse: %s", resp.error());
    return {false, base::Fail(resp.error())};
  }
  reader.End();
  FetchSignature(*downloadClient_, userAgent("getResumeDownloadResponse"), m.Url, path);
  if (auto ok = verifyInstaller(m); !ok) {
    base::LogError("appUpdateService: resumeDownload: Error calling a.verifyInstaller: %s", ok.error());
    handleValidationFailed(m);
    return {false, {}};
  }
  return {false, afterVerifiedDownload(m)};
}

// Chooses by the size on disk. With an announced size of 1000: no file means a fresh download, 400
// bytes are resumed, 1000 are verified without a new transfer, and 1200 are replaced by a fresh
// download.
base::Status appUpdateService::startOrResumeDownload(const AppUpdateMetadata& m) {
  base::LogInfo("appUpdateService: startOrResumeDownload: Starting or resuming download in %s using data: %#v",
                serviceConfig_.updateDir, m);
  if (!m.UpdateAvailable) return {};
  auto [path, valid] = getInstallerFullPath(m);
  if (!valid) return base::Fail(base::Sprintf("startOrResumeDownload: Local path not valid for update using data: %#v", m));
  auto size = FileSizeAt(path);
  // Also taken when the name belongs to a link or a folder, which FileSizeAt reports as an error.
  if (!size) return startDownload(m);
  if (*size == m.FileSize) {
    // A complete package from an earlier run may lack its signature.
    if (::access((path + ".sig").c_str(), F_OK) != 0) FetchSignature(*downloadClient_, userAgent("startDownload"), m.Url, path);
    if (auto ok = verifyInstaller(m); !ok) {
      base::LogInfo("appUpdateService: startOrResumeDownload: Failed to verify downloaded installer: %s", ok.error());
      handleValidationFailed(m);
      return {};
    }
    // This path does not pass through startDownload, which clears the startup flag, so the flag
    // can still be set here. Both conditions are needed for the silent installation; otherwise the
    // client is told that the package is ready.
    if (isStartupAppUpdateCheck_ && tovaConfig_->IsAutoStartup()) return installUpdateWithFlags(false, true, true, m);
    base::LogInfo("appUpdateService: startOrResumeDownload: Download skipped - file already downloaded");
    notifyDownloadAndInstallReady(m);
    return {};
  }
  if (*size < m.FileSize) {
    auto [restart, st] = resumeDownload(path, *size, m);
    // A true st is success. Success and failures without the restart request end here; a refused
    // range goes on to startDownload, which can take the mutex because resumeDownload released it
    // on return.
    if (st || !restart) return st;
    return startDownload(m);
  }
  return startDownload(m);
}

// Works out the path from the metadata again, as the download did, and succeeds only if both the
// checksum and the signature check pass. A signature that could not be fetched was merely logged
// by FetchSignature, so this is where it counts.
base::Status appUpdateService::verifyInstaller(const AppUpdateMetadata& m) {
  auto [path, valid] = getInstallerFullPath(m);
  if (!valid) {
    return base::Fail(base::Sprintf("appUpdateService: verifyInstaller: Could not verify installer - invalid path (=\"%s\")", path));
  }
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    return base::Fail(base::Sprintf("appUpdateService: verifyInstaller: file does not exist at path (=\"%s\")", path));
  }
  if (auto ok = checksum_->CheckMD5(path, m.Checksum); !ok) {
    std::string text = base::Sprintf("%s : Failed a.checksum.CheckMD5(path, metadata.Checksum) with error [%s]",
                                     tova::logger::Trace(), ok.error());
    base::LogError("%s", text);
    return base::Fail(text);
  }
  // Reached only with a matching MD5, so a truncated or damaged package is reported as a checksum
  // error and not as a signature error.
  if (auto ok = verifyExecutable_->VerifyInstaller(path, false); !ok) {
    std::string text = base::Sprintf("%s : Failed a.verifyExecutable.VerifyInstaller(path, false) with error [%s]",
                                     tova::logger::Trace(), ok.error());
    base::LogError("%s", text);
    return base::Fail(text);
  }
  return {};
}

}  // namespace tova::app_update
