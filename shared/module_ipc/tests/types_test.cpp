/*
 * Pins the JSON text of the inter-process records and the way that text is read back. FullDevice
 * builds one filled-in device record, Json turns a record into text, and the tests compare that
 * text character by character with a literal, so a renamed key, a changed key order or a lost
 * field fails here. The reading tests go the other way and check ranges, null against empty lists,
 * and that a record survives a trip through a generic JSON value.
 */
#include "shared/module_ipc/types.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace module_ipc {
namespace shared_module_ipc_types_test {

// Reports a marshalling failure and then returns an empty string, so the caller's comparison fails
// as well. EXPECT is used because gtest's ASSERT macros return without a value and so need a void
// function.
template <class T>
std::string Json(const T& value) {
  auto text = base::JsonMarshal(value);
  EXPECT_TRUE(text) << text.error().Text();
  return text.value_or("");
}

// Fields mostly hold values other than their defaults, so one dropped on the way shows up as a
// mismatch. Those left at false, such as HasLinearIndexing, show that false is written too.
DeviceConnectionData FullDevice() {
  DeviceConnectionData d;
  d.DeviceId = 12;
  d.DeviceType = 3;
  d.DeviceName = "Apex";
  d.DeviceFullName = "Apex Pro";
  // Hex here but decimal in the JSON: 0x1038 * 65536 + 0x161c = 272105472 + 5660 = 272111132.
  d.ConnectedProductId = 0x1038161c;
  d.IsDeviceInBootloaderMode = true;
  d.Hidden = false;
  d.HideDeviceCard = true;
  auto& g = d.GlimSyncData;
  g.HasGlimSyncData = true;
  g.Whitelisted = true;
  g.CalculationOffset = 7;
  g.CustomInitWriteBuffers.WriteBuffers = {{1, std::vector<std::uint8_t>{1, 2, 255}}};
  g.CustomInitWriteBuffers.NoPreempt = true;
  g.StepMs = 40;
  // 65535 and 255 are the largest values of the 16-bit X and the 8-bit LinearIndex; the numbers
  // between differ from one another, so two swapped keys would change the text.
  g.Zones = {{65535, 2, 3, 4, 5, 6, 7, 8, 9, 255}};
  // The first buffer is present but empty and the second is absent, which must come out as [] and
  // null.
  g.ZoneWriteBuffers.WriteBuffers = {{2, std::vector<std::uint8_t>{}}, {3, ByteSliceMarshaledAsArray()}};
  g.ZoneWriteBuffers.MixesReadAndWriteChunks = true;
  g.HasBitmapCoordinates = true;
  g.HasHidCodes = true;
  g.Actuations = {{4, 300}};
  g.CanCoexistWithSequencer = true;
  g.Region = "US";
  g.DefaultCoordinatePlane = 1;
  d.GenericDevicePropertiesRead = {"cpi"};
  d.GenericDevicePropertiesWrite = {"cpi", "eq_bt"};
  d.GenericDevicePropertiesStatus = {"batteryLevels"};
  return d;
}

TEST(PayloadRecords, ByteListsAreArraysOfNumbers) {
  EXPECT_EQ(Json(WriteBufferWithProtocol{3, std::vector<std::uint8_t>{0, 16, 255}}),
            R"({"protocol":3,"buffer":[0,16,255]})");
  EXPECT_EQ(Json(ByteSliceMarshaledAsArray(std::vector<std::uint8_t>{1, 2, 255})), "[1,2,255]");
  EXPECT_EQ(Json(ByteSliceMarshaledAsArray(std::vector<std::uint8_t>{})), "[]");
  EXPECT_EQ(Json(ByteSliceMarshaledAsArray()), "null");

  struct Case {
    const char* text;
    std::optional<std::vector<std::uint8_t>> want;  // nullopt with ok: null
    bool ok;
  };
  const Case cases[] = {
      {"[1,2,255]", std::vector<std::uint8_t>{1, 2, 255}, true},
      {"[]", std::vector<std::uint8_t>{}, true},
      {"null", std::nullopt, true},
      {"[256]", std::nullopt, false},
      {"[-1]", std::nullopt, false},
      {"[1.5]", std::nullopt, false},
      {"\"AQI=\"", std::nullopt, false},  // Base64 text is not the array form
  };
  for (const auto& c : cases) {
    // Starts with values no case supplies, so a 5 in Protocol proves the field was read, and an
    // absent Buffer after null proves the old 42 was cleared.
    WriteBufferWithProtocol w{9, std::vector<std::uint8_t>{42}};
    auto status = base::JsonUnmarshal(std::string(R"({"protocol":5,"buffer":)") + c.text + "}", w);
    EXPECT_EQ(status.has_value(), c.ok) << c.text;
    EXPECT_EQ(w.Protocol, 5u) << c.text;  // the other fields still fill
    // The buffer is compared only on success; its content after a refused list is not pinned here.
    if (c.ok) {
      EXPECT_EQ(w.Buffer.Bytes, c.want) << c.text;
    }
  }
}

TEST(PayloadRecords, ConnectionDataGoldenText) {
  EXPECT_EQ(Json(FullDevice()),
            R"({"id":12,"type":3,"name":"Apex","fullName":"Apex Pro","connected_product_id":272111132,)"
            R"("is_in_bootloader_mode":true,"hidden":false,"hide_device_card":true,"glim_sync_data":{)"
            R"("has_glim_sync":true,"whitelisted":true,"calculation_offset":7,"custom_init_write_buffers":{)"
            R"("write_buffers":[{"protocol":1,"buffer":[1,2,255]}],"mixes_read_and_write_chunks":false,)"
            R"("no_preempt":true},"step_ms":40,"zones":[{"x":65535,"y":2,"bitmap_x":3,"bitmap_y":4,)"
            R"("hid_code":5,"red_byte_offset":6,"green_byte_offset":7,"blue_byte_offset":8,"buffer_index":9,)"
            R"("linear_index":255}],"zone_write_buffers":{"write_buffers":[{"protocol":2,"buffer":[]},)"
            R"({"protocol":3,"buffer":null}],"mixes_read_and_write_chunks":true,"no_preempt":false},)"
            R"("has_bitmap_coordinates":true,"has_linear_indexing":false,"has_hid_codes":true,)"
            R"("actuation_level":[{"hid":4,"level":300}],"can_coexist_with_sequencer":true,"region":"US",)"
            R"("defaultCoordinatePlane":1},"genericDevicePropertiesRead":["cpi"],)"
            R"("genericDevicePropertiesWrite":["cpi","eq_bt"],"genericDevicePropertiesStatus":["batteryLevels"]})");

  // Empty lists are written as [], never left out.
  EXPECT_EQ(Json(DeviceConnectionData{}),
            R"({"id":0,"type":0,"name":"","fullName":"","connected_product_id":0,"is_in_bootloader_mode":false,)"
            R"("hidden":false,"hide_device_card":false,"glim_sync_data":{"has_glim_sync":false,)"
            R"("whitelisted":false,"calculation_offset":0,"custom_init_write_buffers":{"write_buffers":[],)"
            R"("mixes_read_and_write_chunks":false,"no_preempt":false},"step_ms":0,"zones":[],)"
            R"("zone_write_buffers":{"write_buffers":[],"mixes_read_and_write_chunks":false,"no_preempt":false},)"
            R"("has_bitmap_coordinates":false,"has_linear_indexing":false,"has_hid_codes":false,)"
            R"("actuation_level":[],"can_coexist_with_sequencer":false,"region":"","defaultCoordinatePlane":0},)"
            R"("genericDevicePropertiesRead":[],"genericDevicePropertiesWrite":[],)"
            R"("genericDevicePropertiesStatus":[]})");
}

TEST(PayloadRecords, ConnectionDataFromAnEventPayloadKeepsEveryKey) {
  // An event's payload arrives as a generic value (numbers as doubles) and is mapped onto the record.
  auto payload = base::JsonParse(Json(FullDevice()));
  // Stops here on failure, because the next step dereferences payload.
  ASSERT_TRUE(payload);
  DeviceConnectionData back;
  ASSERT_TRUE(base::JsonFromValue(*payload, back));
  // Equality covers the nested records and tells a null buffer from an empty one, so both must
  // survive the trip.
  EXPECT_EQ(back, FullDevice());
  EXPECT_TRUE(back.GlimSyncData.ZoneWriteBuffers.WriteBuffers[1].Buffer.IsNull());

  // Values that do not fit their width are refused.
  GlimSyncZone zone;
  // LinearIndex is 8 bits wide, so 256 is one past its top and must fail rather than wrap to 0.
  EXPECT_FALSE(base::JsonUnmarshal(R"({"linear_index":256})", zone));
  ActuationLevel level;
  // 65535 is the top of the 16-bit Level and must still be accepted.
  ASSERT_TRUE(base::JsonUnmarshal(R"({"hid":1,"level":65535})", level));
  EXPECT_EQ(level.Level, 65535);
}

TEST(PayloadRecords, SmallRecordsGoldenText) {
  DeviceDisconnectionData gone;
  gone.DeviceId = 4;
  gone.DeviceType = 1;
  gone.DeviceName = "Rival";
  gone.DeviceFullName = "Rival 3";
  gone.DisconnectedProductId = 99;
  gone.GenericDevicePropertiesWrite = {"cpi"};
  gone.FullyDisconnected = true;
  EXPECT_EQ(Json(gone),
            R"({"id":4,"type":1,"name":"Rival","fullName":"Rival 3","disconnected_product_id":99,"hidden":false,)"
            R"("hide_device_card":false,"genericDevicePropertiesRead":[],"genericDevicePropertiesWrite":["cpi"],)"
            R"("genericDevicePropertiesStatus":[],"fully_disconnected":true})");
  EXPECT_EQ(Json(DevicePreConnectData{7, "Arctis"}), R"({"deviceId":7,"deviceName":"Arctis"})");
  EXPECT_EQ(Json(KeyloomEventStateOptions{"keyboard", true}), R"({"eventType":"keyboard","enabled":true})");
  EXPECT_EQ(Json(MacroRecordingOptions{30}), R"({"timeout":30})");
  EXPECT_EQ(Json(ApplicationScanningOptions{true}), R"({"extract_icons_synchronously":true})");
  EXPECT_EQ(Json(GlimSyncV2ConfigChangeData{"cfg-1"}), R"({"id":"cfg-1"})");

  GlimSyncOutputBuffers batch;
  // Braces from the outside in: device 5, then its write group with one buffer (protocol 8, byte
  // 1), MixesReadAndWriteChunks false and NoPreempt true, and last RemoveDevice true.
  batch.Buffers.push_back({5, {{{{8, std::vector<std::uint8_t>{1}}}}, false, true}, true});
  EXPECT_EQ(Json(batch),
            R"({"buffers":[{"device_id":5,"write_buffers":{"write_buffers":[{"protocol":8,"buffer":[1]}],)"
            R"("mixes_read_and_write_chunks":false,"no_preempt":true},"removeDevice":true}]})");
}

}  // namespace shared_module_ipc_types_test
}  // namespace module_ipc
