#include "lib/base/json.h"
#include "shared/eventing/message.h"

namespace eventing {

base::Result<std::string> BuildMessage(std::string_view event, const base::JsonAny& payload) {
  std::string out = "{\"event\":";
  base::AppendJsonQuoted(out, event);
  out += ",\"data\":";
  if (!payload.HasValue()) {
    out += "null";
  } else if (!payload.Encoded()) {
    return std::unexpected(payload.Encoded().error());
  } else {
    out += *payload.Encoded();
  }
  out += "}";
  return out;
}

base::Result<Message> ParseMessage(std::string_view frame) {
  auto value = base::JsonParse(frame);
  if (!value) return std::unexpected(value.error());
  if (!value->is_object()) return base::Fail("json: cannot unmarshal " + std::string(value->type_name()) + " into Go value of type eventing.Message");
  Message m;
  if (auto status = base::JsonUnmarshal(frame, m); !status) return std::unexpected(status.error());
  return m;
}

}  // namespace eventing
