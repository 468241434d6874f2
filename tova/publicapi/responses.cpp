#include "tova/publicapi/responses.h"

#include "lib/base/json.h"
#include "lib/base/format.h"
#include "lib/base/log.h"

namespace tova::publicapi {

HandlerResult MakeResult(std::string key, base::JsonAny value, int status, std::optional<base::Error> err) {
  HandlerResult r;
  r.key = std::move(key);
  r.value = std::move(value);
  r.status = status;
  r.err = std::move(err);
  return r;
}

std::string errorBody(std::string_view text) { return "{\"error\": " + base::JsonQuote(text) + "}"; }

std::string errorPage() { return R"({"error": {"message": "Something bad happened"}})"; }

namespace {

std::string ValueBody(std::string_view key, const base::JsonAny& value) {
  if (!value.HasValue()) return "{}";
  if (!value.Encoded()) {
    base::LogDebug("JSON encoder failed to encode a handler value: %v", value.Encoded().error().Text());
    return errorPage();
  }
  std::string out = "{\"";
  out += key;
  out += "\": ";
  out += *value.Encoded();
  out += "}";
  return out;
}

}  // namespace

std::string handleResponse(std::string_view key, const base::JsonAny& value, const std::optional<base::Error>& err) {
  if (err) {
    base::LogDebug("Http endpoint error (JSON key %s): %v", key, err->Text());
    return errorBody(err->Text());
  }
  return ValueBody(key, value);
}

std::string handleResponseShowError(std::string_view key, const base::JsonAny& value,
                                    const std::optional<base::Error>& err, bool showError) {
  if (showError) return handleResponse(key, value, err);
  if (err) {
    base::LogDebug("Non-exposed error in publicly exposed handler with json key %s: %s", key, err->Text());
    return errorPage();
  }
  return ValueBody(key, value);
}

void jsonResponse(web::ResponseWriter& w, int status, std::string_view body) {
  w.Header().Set("Content-Type", "application/json");
  w.WriteHeader(status);
  w.Write(body);
}

std::map<std::string, std::string> trimParams(const std::map<std::string, std::vector<std::string>>& params) {
  std::map<std::string, std::string> out;
  for (const auto& [name, values] : params) {
    if (!values.empty()) out[name] = values.front();
  }
  return out;
}

}  // namespace tova::publicapi

#include "tova/publicapi/wrappers.h"

namespace tova::publicapi {

base::Result<int64_t> parseShortcutIndex(const std::string& text) {
  auto fail = [&](std::string_view why) {
    return base::Fail(base::Sprintf("strconv.Atoi: parsing %q: %s", text, why));
  };
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == text.size()) return fail("invalid syntax");
  uint64_t magnitude = 0;
  bool overflow = false;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return fail("invalid syntax");
    if (magnitude > (UINT64_MAX - 9) / 10) overflow = true;
    if (!overflow) magnitude = magnitude * 10 + static_cast<uint64_t>(c - '0');
  }
  uint64_t limit = negative ? (uint64_t{1} << 63) : (uint64_t{1} << 63) - 1;
  if (overflow || magnitude > limit) return fail("value out of range");
  if (negative) return magnitude == (uint64_t{1} << 63) ? INT64_MIN : -static_cast<int64_t>(magnitude);
  return static_cast<int64_t>(magnitude);
}

}  // namespace tova::publicapi
