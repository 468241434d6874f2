// The records service processes exchange as JSON bodies of inter-process requests and as
// payloads of event-socket messages: connected and disconnected devices, their lighting
// description, lighting frame batches and a few small option records.
//
// The JSON keys are a wire format between the hub, the core service and the lighting service;
// every field is always written, in declaration order. This target links no HTTPS client, so the
// lighting and device code can use the records alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/json.h"

namespace module_ipc {

// A byte list written as an array of numbers ([1,2,255]) instead of Base64 text; an absent list
// (std::nullopt) is written as null, an empty one as []. Read from the same forms, each element
// a whole number 0-255.
struct ByteSliceMarshaledAsArray {
  std::optional<std::vector<std::uint8_t>> Bytes;

  ByteSliceMarshaledAsArray() = default;
  ByteSliceMarshaledAsArray(std::vector<std::uint8_t> bytes) : Bytes(std::move(bytes)) {}  // NOLINT: a byte list is one
  bool IsNull() const { return !Bytes.has_value(); }
  bool operator==(const ByteSliceMarshaledAsArray&) const = default;

  base::Result<std::string> MarshalJSON() const;
  base::Status UnmarshalJSON(std::string_view text);
};

// One buffer to write to a device with the library protocol it is sent with.
struct WriteBufferWithProtocol {
  std::uint32_t Protocol = 0;
  ByteSliceMarshaledAsArray Buffer;
  bool operator==(const WriteBufferWithProtocol&) const = default;
  static base::JsonFields JsonDecl();
};

// A group of device writes.
struct MultiWriteBufferWithProtocol {
  std::vector<WriteBufferWithProtocol> WriteBuffers;
  bool MixesReadAndWriteChunks = false;
  bool NoPreempt = false;
  bool operator==(const MultiWriteBufferWithProtocol&) const = default;
  static base::JsonFields JsonDecl();
};

// One device's share of a lighting frame batch.
struct DeviceIdAndWriteBuffer {
  std::int64_t DeviceId = 0;
  MultiWriteBufferWithProtocol WriteBuffers;
  bool RemoveDevice = false;
  bool operator==(const DeviceIdAndWriteBuffer&) const = default;
  static base::JsonFields JsonDecl();
};

// One frame batch from the lighting service to the core service. It travels in the lighting
// frame stream, whose encoding is the stream's own; the JSON form serves events and tests.
struct GlimSyncOutputBuffers {
  std::vector<DeviceIdAndWriteBuffer> Buffers;
  bool operator==(const GlimSyncOutputBuffers&) const = default;
  static base::JsonFields JsonDecl();
};

// One lighting zone of a device.
struct GlimSyncZone {
  std::uint16_t X = 0;
  std::uint16_t Y = 0;
  std::uint8_t BitmapX = 0;
  std::uint8_t BitmapY = 0;
  std::uint8_t HidCode = 0;
  std::uint32_t RedByteOffset = 0;
  std::uint32_t GreenByteOffset = 0;
  std::uint32_t BlueByteOffset = 0;
  std::uint32_t BufferIndex = 0;
  std::uint8_t LinearIndex = 0;
  bool operator==(const GlimSyncZone&) const = default;
  static base::JsonFields JsonDecl();
};

// The actuation point of one key.
struct ActuationLevel {
  std::uint8_t HidCode = 0;
  std::uint16_t Level = 0;
  bool operator==(const ActuationLevel&) const = default;
  static base::JsonFields JsonDecl();
};

// How the lighting service drives a device's lighting.
struct DeviceConnectionGlimSyncData {
  bool HasGlimSyncData = false;
  bool Whitelisted = false;
  std::uint8_t CalculationOffset = 0;
  MultiWriteBufferWithProtocol CustomInitWriteBuffers;
  std::uint16_t StepMs = 0;
  std::vector<GlimSyncZone> Zones;
  MultiWriteBufferWithProtocol ZoneWriteBuffers;
  bool HasBitmapCoordinates = false;
  bool HasLinearIndexing = false;
  bool HasHidCodes = false;
  std::vector<ActuationLevel> Actuations;
  bool CanCoexistWithSequencer = false;
  std::string Region;
  std::uint8_t DefaultCoordinatePlane = 0;
  bool operator==(const DeviceConnectionGlimSyncData&) const = default;
  static base::JsonFields JsonDecl();
};

// The text name of a model-independent device property ("cpi", "eq_bt", ...).
using GenericDevicePropertyName = std::string;

// A device that has connected, as the core service announces it.
struct DeviceConnectionData {
  std::int64_t DeviceId = 0;
  std::int64_t DeviceType = 0;
  std::string DeviceName;
  std::string DeviceFullName;
  std::int64_t ConnectedProductId = 0;
  bool IsDeviceInBootloaderMode = false;
  bool Hidden = false;
  bool HideDeviceCard = false;
  DeviceConnectionGlimSyncData GlimSyncData;
  std::vector<GenericDevicePropertyName> GenericDevicePropertiesRead;
  std::vector<GenericDevicePropertyName> GenericDevicePropertiesWrite;
  std::vector<GenericDevicePropertyName> GenericDevicePropertiesStatus;
  bool operator==(const DeviceConnectionData&) const = default;
  static base::JsonFields JsonDecl();
};

// A device that has disconnected.
struct DeviceDisconnectionData {
  std::int64_t DeviceId = 0;
  std::int64_t DeviceType = 0;
  std::string DeviceName;
  std::string DeviceFullName;
  std::int64_t DisconnectedProductId = 0;
  bool Hidden = false;
  bool HideDeviceCard = false;
  std::vector<GenericDevicePropertyName> GenericDevicePropertiesRead;
  std::vector<GenericDevicePropertyName> GenericDevicePropertiesWrite;
  std::vector<GenericDevicePropertyName> GenericDevicePropertiesStatus;
  bool FullyDisconnected = false;
  bool operator==(const DeviceDisconnectionData&) const = default;
  static base::JsonFields JsonDecl();
};

// A device announced before it finishes connecting.
struct DevicePreConnectData {
  std::int64_t DeviceId = 0;
  std::string DeviceName;
  bool operator==(const DevicePreConnectData&) const = default;
  static base::JsonFields JsonDecl();
};

// Switches one kind of input-library event on or off.
struct KeyloomEventStateOptions {
  std::string EventType;
  bool Enabled = false;
  bool operator==(const KeyloomEventStateOptions&) const = default;
  static base::JsonFields JsonDecl();
};

struct MacroRecordingOptions {
  std::int64_t Timeout = 0;
  bool operator==(const MacroRecordingOptions&) const = default;
  static base::JsonFields JsonDecl();
};

struct ApplicationScanningOptions {
  bool ExtractIconsSynchronously = false;
  bool operator==(const ApplicationScanningOptions&) const = default;
  static base::JsonFields JsonDecl();
};

// Names a lighting configuration by its id.
struct GlimSyncV2ConfigChangeData {
  std::string Id;
  bool operator==(const GlimSyncV2ConfigChangeData&) const = default;
  static base::JsonFields JsonDecl();
};

}  // namespace module_ipc
