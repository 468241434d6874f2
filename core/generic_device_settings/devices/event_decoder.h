// The strict record reader for device events and global settings maps.
//
// Device events arrive as string-keyed maps of decoded JSON values (numbers usually as doubles)
// and models read them into small records of optional sub-records. The rules:
//   - a key picks a field by its exact key, else by its key ignoring case; other keys ("id",
//     "productId" ...) are ignored;
//   - null counts as absent: an optional field stays empty, any other field keeps its zero value;
//   - every number is taken as an integer, its fraction dropped towards zero (42.9 reads as 42,
//     -1.5 as -1), so records read this way hold integers, texts and records only, never floats;
//   - a value of the wrong kind (a text for an integer, a number for a text, anything but an
//     object for a record) fails the whole decoding; so does a number beyond 64 bits.
// The reading itself is lib/base's record reader; where that reader would go on filling the other
// fields after a wrong-typed one, this one refuses the record and returns the reader's first
// report ("json: cannot unmarshal string into Go struct field ...").
//
// Stateless; any task may call it.
#pragma once

#include "core/generic_device_settings/devices/device.h"
#include "lib/base/error.h"
#include "lib/base/json.h"

namespace core::generic_device_settings::devices {

// The map's canonical JSON text with every number made an integer as above.
base::Result<std::string> EventRecordText(const JSONMap& event);

// `event` read into a new T (a record with a JsonDecl) by the rules above.
template <class T>
base::Result<T> DecodeEventRecord(const JSONMap& event) {
  base::Result<std::string> text = EventRecordText(event);
  if (!text) return std::unexpected(text.error());
  T out{};
  if (base::Status read = base::JsonUnmarshal(*text, out); !read) return std::unexpected(read.error());
  return out;
}

}  // namespace core::generic_device_settings::devices
