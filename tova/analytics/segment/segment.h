// The analytics client configuration of the hub's destinations, on the shared tracking-protocol
// client: batch size 1 unless told otherwise, the hub's default context, and the client's log
// lines in the hub log (normal lines at DEBUG, error lines at INFO).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "lib/base/error.h"
#include "lib/base/log.h"
#include "lib/base/time.h"
#include "shared/segment/segment.h"

namespace tova::analytics::segment {

using Client = ::segment::Client;
using Context = ::segment::Context;

struct OSInfo {
  std::string name;
  std::string version;
};

// The context of every message: app name and version, the operating system, the locale and
// the abbreviation of the local time zone at `now` (left out when empty).
Context NewContext(const std::string& appName, const std::string& version, const OSInfo& os,
                   const std::string& locale, const base::Time& now);
// "tova", version "UNKNOWN", this machine's operating system, no locale, the time zone now.
Context DefaultContext();

// An empty endpoint or write key fails with "config invalid"; a batch size of 0 becomes 1; no
// context means DefaultContext(); no logger means the process-wide one. `trustedCertificate`,
// when given, is the only certificate the client trusts (test runs).
base::Result<std::shared_ptr<Client>> NewWithConfig(const std::string& endpoint, const std::string& writeKey,
                                                    int batchSize, std::optional<Context> context,
                                                    base::Logger* logger,
                                                    std::optional<std::string> trustedCertificate = std::nullopt);

}  // namespace tova::analytics::segment
