// The GIF effect downloader: fetches a picture the user chose for an overlay effect into the
// clip service's static-assets folder under a new name "<uuid>.mp4" and returns its path.
// Only http and https addresses are fetched, redirects included: any other scheme ("file:")
// would copy a local file into the folder. An effect is a small picture: an answer of more than
// kMaxEffectBytes is refused as it arrives, and a failed download leaves no file. The file is
// the user's alone (0600). Downloads may overlap; each writes its own file.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "lib/base/error.h"
#include "lib/base/time.h"

namespace web {
class HttpClient;
}

namespace core::models::reelmark::reelmark_effects_downloadgif {

class Logger {
 public:
  virtual ~Logger() = default;
  virtual void LogError(const std::string& line) = 0;
};
// Writes to the process log at error level.
std::shared_ptr<Logger> DefaultLogger();

inline constexpr base::Duration kDownloadTimeout = 10 * base::kSecond;
inline constexpr size_t kMaxEffectBytes = 8 * 1024 * 1024;

class service {
 public:
  // `client` null: a client of its own with the 10-second time-out. `maxBytes`: the size bound.
  service(std::shared_ptr<Logger> logger, std::string staticFilesPath, std::shared_ptr<web::HttpClient> client = nullptr,
          size_t maxBytes = kMaxEffectBytes);
  // The local path of the downloaded picture.
  base::Result<std::string> Download(const std::string& url);
  base::Status downloadFile(const std::string& url, const std::string& path);

 private:
  std::shared_ptr<Logger> logger_;
  std::string staticFilesPath_;
  std::shared_ptr<web::HttpClient> client_;
  size_t maxBytes_;
};

// The downloader's client options: the time-out, http and https only (also after redirects).
std::shared_ptr<web::HttpClient> NewDownloadClient();

}  // namespace core::models::reelmark::reelmark_effects_downloadgif
