// Configuration published in DNS: the TXT record of a name, read through the system's resolver
// at every call, as "key=value" entries.
//
// Each TXT resource record is one entry (its character strings joined, as a long value is split
// into pieces of 255 bytes). Keys are compared in lower case; the first occurrence of a key
// wins; an entry without "=" gives its key the empty value; an entry with an empty key is
// ignored.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"

namespace dynamic_config {

using Entries = std::map<std::string, std::string>;

Entries ParseEntries(const std::vector<std::string>& texts);

// The TXT records of `name`; the resolver's failure as an error ("lookup <name>: <reason>").
base::Result<std::vector<std::string>> LookupTXT(std::string_view name);

// Logs "Fetching dynamic config from %s" (info), looks the record up and parses it; a lookup
// error is returned unchanged.
base::Result<Entries> FetchDynamicConfig(std::string_view recordName);

// Tests: ask this name server (IPv4 address, UDP port) instead of the system's; an empty
// address restores the system's. Process-wide.
void SetNameServer(std::string address, uint16_t port);

}  // namespace dynamic_config
