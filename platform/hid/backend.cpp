// Back-end selection and the helpers the back ends share.
#include "platform/hid/backend.h"

#include <cstdlib>

#include "platform/hid/hidraw_backend.h"
#include "platform/hid/sim_backend.h"

#include <nlohmann/json.hpp>

namespace platform::hid {

std::u16string Utf8ToUtf16(std::string_view s) {
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    uint32_t c = static_cast<uint8_t>(s[i]);
    const size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    bool ok = n != 0 && i + n <= s.size();
    for (size_t k = 1; ok && k < n; ++k) ok = (static_cast<uint8_t>(s[i + k]) & 0xC0) == 0x80;
    if (!ok) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    if (n > 1) {
      c &= (0x7F >> n);
      for (size_t k = 1; k < n; ++k) c = c << 6 | (static_cast<uint8_t>(s[i + k]) & 0x3F);
    }
    i += n;
    if (c >= 0x10000) {
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

base::Result<std::shared_ptr<SimBackend>> SimBackendFromEnvironment(SimOptions options) {
  const char* file = std::getenv(kEnvSimFile);
  const char* kind = std::getenv(kEnvBackend);
  const std::string k = kind ? kind : "";
  if ((file && *file) || k == "sim") {
    if (const char* trace = std::getenv(kEnvSimTrace)) options.tracePath = trace;
    if (!file || !*file) return SimBackend::FromJson(nlohmann::json::object(), options);
    return SimBackend::FromFile(file, options);
  }
  if (!k.empty() && k != "hidraw") return base::Fail("unknown HID back end \"" + k + "\"");
  return std::shared_ptr<SimBackend>();
}

base::Result<std::shared_ptr<Backend>> NewBackendFromEnvironment() {
  auto sim = SimBackendFromEnvironment();
  if (!sim) return base::Fail(sim.error());
  if (*sim) return std::shared_ptr<Backend>(*sim);
  return std::shared_ptr<Backend>(NewHidrawBackend());
}

}  // namespace platform::hid
