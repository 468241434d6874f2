// TXT lookups with glibc's resolver (res_nquery on a resolver state of our own, so the
// process-wide state is never touched) and the entries' parsing.
#include "shared/dynamic_config/dynamic_config.h"

#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <netinet/in.h>
#include <netdb.h>
#include <resolv.h>

#include <cctype>
#include <mutex>

#include "lib/base/format.h"
#include "lib/base/log.h"

namespace dynamic_config {
namespace {

std::mutex nameServerMu;  // guards nameServerAddress, nameServerPort
std::string nameServerAddress;
uint16_t nameServerPort = 0;

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

void SetNameServer(std::string address, uint16_t port) {
  std::lock_guard lock(nameServerMu);
  nameServerAddress = std::move(address);
  nameServerPort = port;
}

Entries ParseEntries(const std::vector<std::string>& texts) {
  Entries entries;
  for (const auto& text : texts) {
    const auto eq = text.find('=');
    const std::string key = Lower(std::string_view(text).substr(0, eq));
    if (key.empty()) continue;
    const std::string value = eq == std::string::npos ? std::string() : text.substr(eq + 1);
    entries.emplace(key, value);  // the first occurrence stays
  }
  return entries;
}

base::Result<std::vector<std::string>> LookupTXT(std::string_view name) {
  const std::string host(name);
  struct __res_state state {};
  if (::res_ninit(&state) != 0) return base::Fail(base::Sprintf("lookup %s: resolver unavailable", host));
  struct Closer {
    struct __res_state* s;
    ~Closer() { ::res_nclose(s); }
  } closer{&state};
  {
    std::lock_guard lock(nameServerMu);
    if (!nameServerAddress.empty()) {
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_port = htons(nameServerPort);
      if (::inet_pton(AF_INET, nameServerAddress.c_str(), &addr.sin_addr) != 1) {
        return base::Fail(base::Sprintf("lookup %s: bad name server %s", host, nameServerAddress));
      }
      state.nsaddr_list[0] = addr;
      state.nscount = 1;
      state.retrans = 1;
      state.retry = 1;
    }
  }
  unsigned char answer[8192];
  const int n = ::res_nquery(&state, host.c_str(), ns_c_in, ns_t_txt, answer, sizeof answer);
  if (n < 0) return base::Fail(base::Sprintf("lookup %s: %s", host, ::hstrerror(state.res_h_errno)));
  ns_msg msg;
  if (::ns_initparse(answer, n, &msg) != 0) return base::Fail(base::Sprintf("lookup %s: malformed answer", host));
  std::vector<std::string> texts;
  const int count = ns_msg_count(msg, ns_s_an);
  for (int i = 0; i < count; ++i) {
    ns_rr rr;
    if (::ns_parserr(&msg, ns_s_an, i, &rr) != 0) return base::Fail(base::Sprintf("lookup %s: malformed answer", host));
    if (ns_rr_type(rr) != ns_t_txt) continue;
    const unsigned char* p = ns_rr_rdata(rr);
    const unsigned char* end = p + ns_rr_rdlen(rr);
    std::string text;
    while (p < end) {
      const size_t len = *p++;
      if (len > static_cast<size_t>(end - p)) return base::Fail(base::Sprintf("lookup %s: malformed answer", host));
      text.append(reinterpret_cast<const char*>(p), len);
      p += len;
    }
    texts.push_back(std::move(text));
  }
  return texts;
}

base::Result<Entries> FetchDynamicConfig(std::string_view recordName) {
  base::LogInfo("Fetching dynamic config from %s", recordName);
  auto texts = LookupTXT(recordName);
  if (!texts) return base::Fail(texts.error());
  return ParseEntries(*texts);
}

}  // namespace dynamic_config
