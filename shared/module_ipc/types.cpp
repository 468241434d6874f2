// Field tables of the inter-process payload records and the byte-array form of byte lists.
#include "shared/module_ipc/types.h"

#include <nlohmann/json.hpp>

#include "lib/base/format.h"
#include "lib/base/json.h"

namespace module_ipc {

// Builds the text by hand: {1,2,255} becomes [1,2,255], the comma going before each element but
// the first so none trails. A present but empty list skips the loop and leaves [], which keeps it
// apart from the null of an absent one.
base::Result<std::string> ByteSliceMarshaledAsArray::MarshalJSON() const {
  if (!Bytes) return std::string("null");
  std::string out = "[";
  for (size_t i = 0; i < Bytes->size(); ++i) {
    if (i > 0) out += ',';
    // to_string promotes the byte to int and yields its digits; appending the byte itself would
    // add a raw character.
    out += std::to_string((*Bytes)[i]);
  }
  out += ']';
  return out;
}

// Bytes changes only on success: elements gather in a local list that is moved in at the end, so a
// bad third element leaves the earlier content untouched.
base::Status ByteSliceMarshaledAsArray::UnmarshalJSON(std::string_view text) {
  // The range check below goes by the stored number kind, so integers have to stay integers; held
  // as doubles, even 1 would be refused.
  auto value = base::JsonParse(text, base::JsonNumbers::kExact);
  if (!value) return base::Fail(value.error());
  if (value->is_null()) {
    // Null clears a list left from before, so a reused record does not keep stale bytes.
    Bytes.reset();
    return {};
  }
  if (!value->is_array()) {
    return base::Fail(base::Sprintf("json: cannot unmarshal %s into Go value of type []uint8",
                                    value->is_object() ? "object" : value->is_string() ? "string" : "number"));
  }
  std::vector<std::uint8_t> bytes;
  bytes.reserve(value->size());
  for (const auto& element : *value) {
    // The kind is tested before get, which would otherwise cut 1.5 down to 1 and throw on a
    // string. 255 passes; 256 is over the limit, -1 is an integer below 0, and 1.5 is no integer
    // kind at all.
    bool fits = (element.is_number_unsigned() && element.get<std::uint64_t>() <= 255) ||
                (element.is_number_integer() && element.get<std::int64_t>() >= 0 && element.get<std::int64_t>() <= 255);
    if (!fits) {
      return base::Fail(base::Sprintf("json: cannot unmarshal %s into Go value of type uint8", base::NlohmannDump(element)));
    }
    bytes.push_back(static_cast<std::uint8_t>(element.get<std::int64_t>()));
  }
  Bytes = std::move(bytes);
  return {};
}

using base::JsonField;

// Buffer brings its own MarshalJSON and UnmarshalJSON, which is what gives it the number-array
// form and lets it be null.
base::JsonFields WriteBufferWithProtocol::JsonDecl() {
  return {"WriteBufferWithProtocol",
          {JsonField<&WriteBufferWithProtocol::Protocol>("protocol"),
           JsonField<&WriteBufferWithProtocol::Buffer>("buffer")}};
}

// WriteBuffers is a plain vector, so an empty group is written as [] and not as null.
base::JsonFields MultiWriteBufferWithProtocol::JsonDecl() {
  return {"MultiWriteBufferWithProtocol",
          {JsonField<&MultiWriteBufferWithProtocol::WriteBuffers>("write_buffers"),
           JsonField<&MultiWriteBufferWithProtocol::MixesReadAndWriteChunks>("mixes_read_and_write_chunks"),
           JsonField<&MultiWriteBufferWithProtocol::NoPreempt>("no_preempt")}};
}

// removeDevice is camel case beside two snake-case keys; keys must match the other side exactly,
// so the mix has to stay.
base::JsonFields DeviceIdAndWriteBuffer::JsonDecl() {
  return {"DeviceIdAndWriteBuffer",
          {JsonField<&DeviceIdAndWriteBuffer::DeviceId>("device_id"),
           JsonField<&DeviceIdAndWriteBuffer::WriteBuffers>("write_buffers"),
           JsonField<&DeviceIdAndWriteBuffer::RemoveDevice>("removeDevice")}};
}

base::JsonFields GlimSyncOutputBuffers::JsonDecl() {
  return {"GlimSyncOutputBuffers", {JsonField<&GlimSyncOutputBuffers::Buffers>("buffers")}};
}

// The members' widths set the accepted ranges: x and y go up to 65535, the bitmap positions,
// hid_code and linear_index up to 255, and the offsets and buffer_index take 32 bits.
base::JsonFields GlimSyncZone::JsonDecl() {
  return {"GlimSyncZone",
          {JsonField<&GlimSyncZone::X>("x"), JsonField<&GlimSyncZone::Y>("y"),
           JsonField<&GlimSyncZone::BitmapX>("bitmap_x"), JsonField<&GlimSyncZone::BitmapY>("bitmap_y"),
           JsonField<&GlimSyncZone::HidCode>("hid_code"),
           JsonField<&GlimSyncZone::RedByteOffset>("red_byte_offset"),
           JsonField<&GlimSyncZone::GreenByteOffset>("green_byte_offset"),
           JsonField<&GlimSyncZone::BlueByteOffset>("blue_byte_offset"),
           JsonField<&GlimSyncZone::BufferIndex>("buffer_index"),
           JsonField<&GlimSyncZone::LinearIndex>("linear_index")}};
}

// HidCode goes under hid here but under hid_code in GlimSyncZone, so the two keys must not be
// unified.
base::JsonFields ActuationLevel::JsonDecl() {
  return {"ActuationLevel",
          {JsonField<&ActuationLevel::HidCode>("hid"), JsonField<&ActuationLevel::Level>("level")}};
}

// Nests the write groups, zones and actuation levels through their own tables. A field added to
// the struct reaches the JSON only once it is listed here as well.
base::JsonFields DeviceConnectionGlimSyncData::JsonDecl() {
  using D = DeviceConnectionGlimSyncData;
  return {"DeviceConnectionGlimSyncData",
          {JsonField<&D::HasGlimSyncData>("has_glim_sync"), JsonField<&D::Whitelisted>("whitelisted"),
           JsonField<&D::CalculationOffset>("calculation_offset"),
           JsonField<&D::CustomInitWriteBuffers>("custom_init_write_buffers"),
           JsonField<&D::StepMs>("step_ms"), JsonField<&D::Zones>("zones"),
           JsonField<&D::ZoneWriteBuffers>("zone_write_buffers"),
           JsonField<&D::HasBitmapCoordinates>("has_bitmap_coordinates"),
           JsonField<&D::HasLinearIndexing>("has_linear_indexing"), JsonField<&D::HasHidCodes>("has_hid_codes"),
           JsonField<&D::Actuations>("actuation_level"),
           JsonField<&D::CanCoexistWithSequencer>("can_coexist_with_sequencer"),
           JsonField<&D::Region>("region"), JsonField<&D::DefaultCoordinatePlane>("defaultCoordinatePlane")}};
}

// The entries' order is the order of the written text, so moving one changes the output even
// though the record stays equal.
base::JsonFields DeviceConnectionData::JsonDecl() {
  using D = DeviceConnectionData;
  return {"DeviceConnectionData",
          {JsonField<&D::DeviceId>("id"), JsonField<&D::DeviceType>("type"), JsonField<&D::DeviceName>("name"),
           JsonField<&D::DeviceFullName>("fullName"), JsonField<&D::ConnectedProductId>("connected_product_id"),
           JsonField<&D::IsDeviceInBootloaderMode>("is_in_bootloader_mode"), JsonField<&D::Hidden>("hidden"),
           JsonField<&D::HideDeviceCard>("hide_device_card"), JsonField<&D::GlimSyncData>("glim_sync_data"),
           JsonField<&D::GenericDevicePropertiesRead>("genericDevicePropertiesRead"),
           JsonField<&D::GenericDevicePropertiesWrite>("genericDevicePropertiesWrite"),
           JsonField<&D::GenericDevicePropertiesStatus>("genericDevicePropertiesStatus")}};
}

// Shares its keys with DeviceConnectionData apart from disconnected_product_id and
// fully_disconnected, and has no lighting description or bootloader flag.
base::JsonFields DeviceDisconnectionData::JsonDecl() {
  using D = DeviceDisconnectionData;
  return {"DeviceDisconnectionData",
          {JsonField<&D::DeviceId>("id"), JsonField<&D::DeviceType>("type"), JsonField<&D::DeviceName>("name"),
           JsonField<&D::DeviceFullName>("fullName"),
           JsonField<&D::DisconnectedProductId>("disconnected_product_id"), JsonField<&D::Hidden>("hidden"),
           JsonField<&D::HideDeviceCard>("hide_device_card"),
           JsonField<&D::GenericDevicePropertiesRead>("genericDevicePropertiesRead"),
           JsonField<&D::GenericDevicePropertiesWrite>("genericDevicePropertiesWrite"),
           JsonField<&D::GenericDevicePropertiesStatus>("genericDevicePropertiesStatus"),
           JsonField<&D::FullyDisconnected>("fully_disconnected")}};
}

// Uses deviceId and deviceName where the connection records use id and name, so the payloads are
// not interchangeable.
base::JsonFields DevicePreConnectData::JsonDecl() {
  return {"DevicePreConnectData",
          {JsonField<&DevicePreConnectData::DeviceId>("deviceId"),
           JsonField<&DevicePreConnectData::DeviceName>("deviceName")}};
}

base::JsonFields KeyloomEventStateOptions::JsonDecl() {
  return {"KeyloomEventStateOptions",
          {JsonField<&KeyloomEventStateOptions::EventType>("eventType"),
           JsonField<&KeyloomEventStateOptions::Enabled>("enabled")}};
}

base::JsonFields MacroRecordingOptions::JsonDecl() {
  return {"MacroRecordingOptions", {JsonField<&MacroRecordingOptions::Timeout>("timeout")}};
}

base::JsonFields ApplicationScanningOptions::JsonDecl() {
  return {"ApplicationScanningOptions",
          {JsonField<&ApplicationScanningOptions::ExtractIconsSynchronously>("extract_icons_synchronously")}};
}

base::JsonFields GlimSyncV2ConfigChangeData::JsonDecl() {
  return {"GlimSyncV2ConfigChangeData", {JsonField<&GlimSyncV2ConfigChangeData::Id>("id")}};
}

}  // namespace module_ipc
