// The main API's answer forms and the handler result, shared with the public game-event API.
//
// Bodies, byte for byte:
//   value form  {"key": <value as JSON>}   (one blank after the colon; the key is not escaped)
//   empty form  {}
//   error form  {"error": "<error text as a JSON string>"}
//   fixed form  {"error": {"message": "Something bad happened"}}   (errorPage)
// The status always comes from the handler.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/json_any.h"
#include "lib/web/http.h"

namespace tova::publicapi {

// What a handler returns: the JSON key, the value (none: the empty form), the status and the
// error (which wins over the value).
struct HandlerResult {
  std::string key;
  base::JsonAny value;
  int status = 200;
  std::optional<base::Error> err;
};

// A handler result in one expression.
HandlerResult MakeResult(std::string key, base::JsonAny value = {}, int status = 200,
                         std::optional<base::Error> err = std::nullopt);

// The public game-event API's handlers also say whether an error's text may be shown.
struct HandlerResultShowError : HandlerResult {
  bool showError = false;
};

std::string handleResponse(std::string_view key, const base::JsonAny& value, const std::optional<base::Error>& err);
std::string handleResponseShowError(std::string_view key, const base::JsonAny& value,
                                    const std::optional<base::Error>& err, bool showError);
std::string errorPage();
// "Content-Type: application/json", the status, the body.
void jsonResponse(web::ResponseWriter& w, int status, std::string_view body);
// Each parameter's first value.
std::map<std::string, std::string> trimParams(const std::map<std::string, std::vector<std::string>>& params);

// The error form alone.
std::string errorBody(std::string_view text);

}  // namespace tova::publicapi
