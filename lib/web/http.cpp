/*
 * Implements header storage, request accessors and the response helpers built on Write and
 * WriteHeader. Header fields stay in a list in insertion order and are matched by name without
 * regard to case. In a buffered response a status_ of 0 means none is chosen yet, and the first
 * choice stays.
 */
#include "lib/web/http.h"

#include <unistd.h>

#include <algorithm>

#include "lib/base/strings.h"
#include "lib/web/websocket.h"

namespace web {

std::string Headers::Get(std::string_view name) const {
  // The first match wins; an absent field and an empty one both give "", so callers use Has to
  // tell them apart.
  for (const auto& [k, v] : fields_) {
    if (base::strings::EqualFold(k, name)) return v;
  }
  return {};
}

bool Headers::Has(std::string_view name) const {
  for (const auto& f : fields_) {
    if (base::strings::EqualFold(f.first, name)) return true;
  }
  return false;
}

void Headers::Set(std::string name, std::string value) {
  // Must come before the moves below, which would leave name empty for the comparison.
  Del(name);
  fields_.emplace_back(std::move(name), std::move(value));
}

void Headers::Add(std::string name, std::string value) { fields_.emplace_back(std::move(name), std::move(value)); }

void Headers::Del(std::string_view name) {
  std::erase_if(fields_, [&](const auto& f) { return base::strings::EqualFold(f.first, name); });
}

std::string Request::PathVar(std::string_view name) const {
  auto it = pathVars.find(std::string(name));
  return it == pathVars.end() ? std::string() : it->second;
}

base::url::Values Request::Query() const { return base::url::ParseQuery(rawQuery); }

// Leaves the query out, since it can carry the key as "token".
std::string Request::URLForLog() const { return base::strings::Excerpt(path); }

void BufferedResponse::WriteHeader(int status) {
  if (status_ == 0) status_ = status;
}

// Takes ownership of fd and closes it at the end. A length of 150000 goes out as 65536, 65536 and
// 18928 bytes.
void ResponseWriter::WriteFile(int fd, std::uint64_t offset, std::uint64_t length) {
  std::string chunk(std::min<std::uint64_t>(length, 64 * 1024), '\0');
  for (std::uint64_t done = 0; done < length;) {
    const ssize_t n = ::pread(fd, chunk.data(), std::min<std::uint64_t>(chunk.size(), length - done),
                              static_cast<off_t>(offset + done));
    if (n <= 0) break;  // the file shrank under us: what it still had
    Write(std::string_view(chunk.data(), static_cast<size_t>(n)));
    done += static_cast<std::uint64_t>(n);
  }
  ::close(fd);
}

void BufferedResponse::Write(std::string_view bytes) {
  if (status_ == 0) status_ = 200;
  body_.append(bytes);
}

base::Result<std::shared_ptr<WebSocketConn>> BufferedResponse::UpgradeWebSocket(const WebSocketAcceptOptions&) {
  return base::Fail("websocket: this answer cannot be upgraded");
}

void WritePlainText(ResponseWriter& w, int status, std::string_view text) {
  w.Header().Set("Content-Type", "text/plain; charset=utf-8");
  // Has to precede Write, which would otherwise settle a buffered response on 200.
  w.WriteHeader(status);
  w.Write(text);
}

bool ConstantTimeEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  // Gathers the differences of all bytes instead of stopping at the first, so the time does not
  // tell where two strings of equal length differ.
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace web
