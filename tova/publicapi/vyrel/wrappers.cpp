#include "tova/publicapi/vyrel/wrappers.h"

#include <algorithm>
#include <cctype>

#include "lib/base/escape.h"
#include "lib/base/log.h"

namespace tova::publicapi::vyrel {

namespace {

constexpr const char* kParseParamsError =
    "Could not parse request params. Either submit form params or supply JSON in request body with "
    "\"application/json\" set in Content-Type field.";
constexpr const char* kNoParamsError =
    "No form params found.  Either submit form params or supply JSON in request body with \"application/json\" set "
    "in Content-Type field.";

bool IsFormBody(const std::string& contentType) {
  std::string media = contentType.substr(0, contentType.find(';'));
  media.erase(std::remove_if(media.begin(), media.end(), [](unsigned char c) { return std::isspace(c); }), media.end());
  std::transform(media.begin(), media.end(), media.begin(), [](unsigned char c) { return std::tolower(c); });
  return media == "application/x-www-form-urlencoded";
}

}  // namespace

bool corsPrelude(web::ResponseWriter& w, const web::Request& r) {
  w.Header().Set("Access-Control-Allow-Origin", "*");
  w.Header().Set("Access-Control-Allow-Headers", "Content-Type");
  if (r.method != "OPTIONS") return false;
  w.WriteHeader(200);
  return true;
}

void writeShowError(web::ResponseWriter& w, const HandlerResultShowError& result, bool show) {
  jsonResponse(w, result.status, handleResponseShowError(result.key, result.value, result.err, show));
}

void writeBadRequest(web::ResponseWriter& w, const std::string& message) {
  base::LogDebug("Http endpoint error (JSON key generic): %s", message);
  jsonResponse(w, 400, errorBody(message));
}

std::optional<std::string> decodeRequest(const web::Request& r,
                                         const std::function<base::Status(std::string_view)>& decode) {
  std::string contentType = r.headers.Get("Content-Type");
  if (contentType.find("application/json") != std::string::npos) {
    if (!decode(r.body)) return "Could not decode JSON in request";
    return std::nullopt;
  }
  std::optional<base::Error> parseError;
  base::url::Values body;
  if (IsFormBody(contentType)) body = base::url::ParseQuery(r.body, &parseError);
  base::url::Values query = base::url::ParseQuery(r.rawQuery, parseError ? nullptr : &parseError);
  if (parseError) return kParseParamsError;
  // A body value comes before a query value of the same name.
  nlohmann::json form = nlohmann::json::object();
  for (const auto* values : {&body, &query}) {
    for (const auto& [name, list] : *values) {
      if (!list.empty() && !form.contains(name)) form[name] = list.front();
    }
  }
  size_t filled = 0;
  for (const auto& [name, value] : form.items()) {
    if (!value.get<std::string>().empty()) ++filled;
  }
  if (filled == 0) return kNoParamsError;
  auto encoded = base::JsonMarshal(form);
  if (!encoded) return "Could not marshal form params";
  if (!decode(*encoded)) return "Could not unmarshal JSON in request";
  return std::nullopt;
}

web::Handler valveGameHandler(std::string game, std::function<HandlerResultShowError(const std::string&)> fn) {
  return [game = std::move(game), fn = std::move(fn)](web::ResponseWriter& w, web::Request& r) {
    if (corsPrelude(w, r)) return;
    auto lock = GameEventLocks().Lock(game);
    // The server has read the whole body before the handler runs.
    writeShowError(w, fn(r.body), true);
  };
}

web::Handler genericCorsHandler(std::function<HandlerResultShowError()> fn) {
  return [fn = std::move(fn)](web::ResponseWriter& w, web::Request& r) {
    if (corsPrelude(w, r)) return;
    writeShowError(w, fn(), true);
  };
}

web::Handler idHandlerSuppressInternalErrors(std::function<HandlerResultShowError(const std::string&)> fn) {
  return [fn = std::move(fn)](web::ResponseWriter& w, web::Request& r) {
    if (corsPrelude(w, r)) return;
    HandlerResultShowError result = fn(r.PathVar("id"));
    writeShowError(w, result, result.status >= 400 && result.status < 500);
  };
}

web::Handler noParamsHandler(std::function<HandlerResultShowError()> fn) {
  return [fn = std::move(fn)](web::ResponseWriter& w, web::Request&) { writeShowError(w, fn(), true); };
}

}  // namespace tova::publicapi::vyrel
