// The constant tables of the device language.
#include "core/device/support/constants.h"

#include <string>
#include <vector>

#include "driver/devicelib/kvedevice.h"
#include "parenth/environment.h"

namespace core::device::support {

namespace {

constexpr IntegerConstant kErrorConstants[] = {
    {"DLEC_OK", 0},
    {"HLER_OK", 0},
    {"DLEC_NODEVICES", 0x00090DE5},
    {"DLEC_BADCHUNKTYPE", 0x000BADC7},
    {"DLEC_INVALIDARG", 0x00BADAF6},
    {"DLEC_HIDERROR", 0x01DEFF0F},
    {"HLER_OPENFAILED", 0x09E9FA11},
    {"DLEC_DEVICEALREADYOPENOTHER", 0x0A1109E9},
    {"DLEC_BADSIZE", 0x0BAD512E},
    {"HLER_BADBUFSIZE", 0x0BAD512E},
    {"DLEC_BADFILE", 0x0BADF11E},
    {"DLEC_DEVICENOTFOUND", 0x0DE90F9D},
    {"DLEC_ONEWIREFAIL", 0x1000FA11},
    {"DLEC_MMDEVICEINSTNULL", 0x111111DE},
    {"DLEC_ISPINSTNULL", 0x15900000},
    {"HLER_WRITEFAILED", 0x3F17FA11},
    {"DLEC_TOOMANYST", 0x51000483},
    // The device library's own codes for a missing library instance.
    {"DLEC_TM2INSTNULL", DLEC_TM2INSTNULL},
    {"HLER_PIPESTALL", 0x91957A11},
    {"DLEC_DEVICEALREADYCLOSED", 0xA11C105E},
    {"DLEC_DRIVERNOTINSTALLED", 0xBAAAAAAA},
    {"DLEC_HOLTEKERR", 0xBAD017EC},
    {"DLEC_KVECMDLIBINSTNULL", DLEC_KVECMDLIBINSTNULL},
    {"HLER_ERROR", 0xBEEFBEEF},
    {"DLEC_BUFFERTOOSMALL", 0xBFF253A1},
    {"HLER_CLOSEFAILED", 0xC105FA11},
    {"DLEC_DEVICEDISCONNECTED", 0xD15C09C7},
    {"DLEC_STDFUFAIL", 0xDF11FA11},
    {"DLEC_FWFLASHFAILED", 0xF1A5FA11},
    {"HLER_READTIMEDOUT", 0xFEAD7007},
    {"HLER_READFAILED", 0xFEADFA11},
};

constexpr IntegerConstant kProtocolConstants[] = {
    {"HID", 0},      {"CNXT", 1},   {"KVE", 2},         {"READCONST", 3},      {"CNXT_DTSHPX", 4},  {"MMDEVICECMD", 6},
    {"AVNERA", 8},   {"DORVIK", 9}, {"KVHZ_DTSHPX", 10}, {"KVHZ_DTSHPXV2", 11}, {"PROGRAM", 123},
};

constexpr IntegerConstant kKVECommandChunkTypeConstants[] = {
    {"DRIVERCMD", 1},
    {"KVECOMMAND_SLEEP", 2},
    {"KVFW", 3},
    {"CLEARMACROS", 5},
    {"MOUSEACCELDECEL", 6},
    {"MOUSESMOOTHING", 7},
    {"CPIVALUES", 8},
    {"ACTIVECPI", 9},
    {"CPITOGGLEBUTTONMASK", 10},
    {"CLEARKVECOMMANDS", 11},
    {"KVFWLEGACY", 13},
    {"KVFWEX", 15},
    {"GAMEPADANALOGSTICK", 17},
    {"BUTTON", 18},
    {"GAMEPADTRIGGER", 19},
    {"HOLTEKFW", 21},
    {"KVFWGENERIC", 22},
    {"KVFWQDR", 23},
    {"SETWINDOWSCPI", 25},
    {"KVFWQDRV2", 27},
    {"FAKEWRITE", 28},
    {"KVFWY4", 29},
    {"KVFWWITHMODE", 30},
    {"KVFWSPRIG", 31},
    {"KVFWWEXLEYPLUS", 32},
    {"KVFWVELTRAVERUDEDUDUDMCUTX", 33},
    {"KVFWVELTRAVERUDEDUDUDDSP", 34},
    {"KVFWVELTRAVERUDEDUDUDMCURX", 35},
    {"KVFWVELTRAVERUDEDUDUDQCC", 36},
    {"KVFWSPRIGWITHMODE", 37},
    {"KVFWVOCANE", 38},
    {"KVFWSPRIGFEATURE", 39},
    {"KVFWHALVERNVELTRA7GEN2", 40},
    {"XYCPIVALUES", 41},
    {"KVFWBATCHSPRIG", 42},
    {"MOUSEROTATION", 43},
    {"MOUSEACCELV2", 44},
};

constexpr IntegerConstant kHIDCommandChunkTypeConstants[] = {
    {"HIDIO", 0},         {"HIDFEATURE", 1},     {"HIDNOW", 2},
    {"HIDREADONLY", 3},   {"HIDSLEEP", 4},       {"HIDCONFIG", 5},
    {"HIDFEATUREREADONLY", 7}, {"CNXT_OWB_WRITE", 8}, {"CNXT_OWB_READ", 9},
    {"KVFWSTATUS", 10},   {"HIDIONOFAIL", 11},   {"KV_OWB_WRITE", 12},
    {"HIDFEATUREOUTINPUTIN", 14}, {"HIDFEATUREOUTFEATUREIN", 15}, {"HIDOUTPUTFEATUREIN", 16},
};

constexpr IntegerConstant kDeviceFileAccessConstants[] = {{"FA_READONLY", 1}, {"FA_WRITEONLY", 2}, {"FA_READWRITE", 3}};

constexpr IntegerConstant kFirmwareConstants[] = {{"FW_STARTED", 0}, {"FW_PROGRESS", 1}, {"FW_FINISHED", 2}, {"FW_FAILED", 3}};

constexpr IntegerConstant kHPXCommandChunkTypeConstants[] = {
    {"DTSHPXONOFF", 0},         {"DTSHPXMODE", 1},          {"DTSHPX_SLEEP", 2},
    {"DTSHPXV2_STEREOMODE", 1}, {"DTSHPXV2_ROOMMODEL", 2}, {"DTSHPXV2_BASSENHANCEMENT", 3},
    {"DTSHPXV2_DIALOGUEENHANCEMENT", 4},
};

constexpr IntegerConstant kHPXV2Constants[] = {
    {"DTSHPXV2_STEREOMODE", 1},
    {"DTSHPXV2_ROOMMODEL", 2},
    {"DTSHPXV2_BASSENHANCEMENT", 3},
    {"DTSHPXV2_DIALOGUEENHANCEMENT", 4},
    {"DTSHPXV2_STEREOMODE_FRONT", 1},
    {"DTSHPXV2_STEREOMODE_WIDE", 2},
    {"DTSHPXV2_STEREOMODE_TRADITIONAL", 3},
    {"DTSHPXV2_ROOMMODEL_ENTERTAINMENT", 0},
    {"DTSHPXV2_ROOMMODEL_GAME", 1},
    {"DTSHPXV2_ROOMMODEL_SPORTS", 2},
    {"DTSHPXV2_OPMODE_OFF", 0},
    {"DTSHPXV2_OPMODE_GAME", 1},
};

constexpr IntegerConstant kCNXTCommandChunkTypeConstants[] = {
    {"CNXTCMD", 0}, {"FWFILE", 1}, {"V2FWFILE", 2}, {"CX2089XFWFILENAME", 3}, {"CNXT_SLEEP", 4}, {"FWWITHDEVINFO", 5},
};

constexpr IntegerConstant kDeviceEventTypeConstants[] = {
    {"DISPATCHTOUI", 1}, {"PROCESSINCORE", 2}, {"PROCESSINCOREASYNC", 4}, {"SYNC_DATA", 8},
    {"UPDATE_GENERIC_STATUS_PROPERTIES", 16},
};

constexpr IntegerConstant kMMDeviceCommandConstants[] = {
    {"QUERYDEVICE", 1}, {"MMDEVICE_RENDER", 0}, {"MMDEVICE_CAPTURE", 1}, {"MMDEVICE_ALL", 2},
};

constexpr IntegerConstant kAvneraCommandChunkTypeConstants[] = {
    {"LIGHTXDEBUG", 0}, {"LIGHTXFW", 1}, {"LIGHTXRECOVER", 2}, {"LIGHTXIO", 3},
    {"RMJFW", 4},       {"RMJPAIR", 5},  {"RMJRXMCU", 6},      {"XBOXMCU", 7},
};

constexpr IntegerConstant kAvneraLightXIOTypeConstants[] = {
    {"AVIOREAD", 0}, {"AVIOWRITE", 1}, {"AVIOLONGREAD", 2}, {"AVIOLONGWRITE", 3},
};

constexpr IntegerConstant kDorvikCommandChunkTypeConstants[] = {{"DORVIKFW", 0}};

constexpr IntegerConstant kDorvikChipIdConstants[] = {
    {"DORVIKUSB", 0}, {"DORVIKDSP1", 1}, {"DORVIKDSP2", 2}, {"DORVIKMCU1", 3}, {"DORVIKMCU2", 4}, {"DORVIKMCU3", 5},
};

constexpr IntegerConstant kDevicePackageConstants[] = {{"CIETYPENONE", 0}, {"CIETYPECPIONLY", 1}, {"CIETYPEALWAYS", 2}};

constexpr IntegerConstant kDeviceSupportConstants[] = {{"FAKE_DUAL_ACTUATION_PAGE", 252}, {"FAKE_META_LAYER_PAGE", 254}};

constexpr TextConstant kPlatformConstants[] = {{"__PLATFORM__", "MACOS"}};

constexpr TextConstant kMMDeviceInfoServiceConstants[] = {
    {"MM_DEVICE_FEATURE_SOFTWARE_CHATMIX_FINITE", "SOFTWARE_CHATMIX_FINITE"},
    {"MM_DEVICE_FEATURE_SOFTWARE_CHATMIX_INFINITE", "SOFTWARE_CHATMIX_INFINITE"},
    {"MM_DEVICE_FEATURE_DEVICE_FEATURE_MURMEL_FW_UPDATE_REQUIRED", "MURMEL_FW_UPDATE_REQUIRED"},
    {"MM_DEVICE_FEATURE_DEVICE_FEATURE_MURMEL_BALVOR", "MURMEL_BALVOR"},
    {"MM_DEVICE_FEATURE_DEVICE_FEATURE_MURMEL_TREMLE", "MURMEL_TREMLE"},
    {"MM_DEVICE_FEATURE_DEVICE_FEATURE_MURMEL_MOSKEL", "MURMEL_MOSKEL"},
    {"MM_DEVICE_FEATURE_MURMEL_INTEGRATED_DEVICE", "DEVICE_FEATURE_MURMEL_INTEGRATED_DEVICE"},
};

// Constants are process-lifetime cells: immortal, so reading them costs no counting.
void Bind(std::span<const IntegerConstant> table) {
  parenth::SymbolTableFrame* global = parenth::GlobalEnvironment();
  if (global == nullptr) return;
  for (const auto& c : table) {
    // 32-bit codes are stored zero-extended: every value is non-negative.
    global->BindToProtected(parenth::Intern(c.Name), parenth::MakeImmortal(parenth::IntegerWithValue(std::int64_t{c.Value})));
  }
}

void Bind(std::span<const TextConstant> table) {
  parenth::SymbolTableFrame* global = parenth::GlobalEnvironment();
  if (global == nullptr) return;
  for (const auto& c : table) {
    global->BindToProtected(parenth::Intern(c.Name), parenth::MakeImmortal(parenth::StringWithValue(std::string(c.Value))));
  }
}

template <std::size_t... N>
std::vector<IntegerConstant> Concat(const IntegerConstant (&... tables)[N]) {
  std::vector<IntegerConstant> out;
  (out.insert(out.end(), std::begin(tables), std::end(tables)), ...);
  return out;
}

}  // namespace

void InitErrorConstants() { Bind(kErrorConstants); }
void InitProtocolConstants() { Bind(kProtocolConstants); }
void InitKVECommandChunkTypeConstants() { Bind(kKVECommandChunkTypeConstants); }
void InitHIDCommandChunkTypeConstants() { Bind(kHIDCommandChunkTypeConstants); }
void InitDeviceFileAccessConstants() { Bind(kDeviceFileAccessConstants); }
void InitFirmwareConstants() { Bind(kFirmwareConstants); }
void InitHPXCommandChunkTypeConstants() { Bind(kHPXCommandChunkTypeConstants); }
void InitHPXV2Constants() { Bind(kHPXV2Constants); }
void InitCNXTCommandChunkTypeConstants() { Bind(kCNXTCommandChunkTypeConstants); }
void InitPlatformConstants() { Bind(kPlatformConstants); }
void InitDeviceEventTypeConstants() { Bind(kDeviceEventTypeConstants); }
void InitMMDeviceCommandConstants() { Bind(kMMDeviceCommandConstants); }
void InitAvneraCommandChunkTypeConstants() { Bind(kAvneraCommandChunkTypeConstants); }
void InitAvneraLightXIOTypeConstants() { Bind(kAvneraLightXIOTypeConstants); }
void InitDorvikCommandChunkTypeConstants() { Bind(kDorvikCommandChunkTypeConstants); }
void InitDorvikChipIdConstants() { Bind(kDorvikChipIdConstants); }
void InitDevicePackageConstants() { Bind(kDevicePackageConstants); }
void InitDeviceSupportConstants() { Bind(kDeviceSupportConstants); }
void InitMMDeviceInfoServiceConstants() { Bind(kMMDeviceInfoServiceConstants); }

void InitDeviceConstants() {
  InitErrorConstants();
  InitProtocolConstants();
  InitKVECommandChunkTypeConstants();
  InitHIDCommandChunkTypeConstants();
  InitDeviceFileAccessConstants();
  InitFirmwareConstants();
  InitHPXCommandChunkTypeConstants();
  InitHPXV2Constants();
  InitCNXTCommandChunkTypeConstants();
  InitPlatformConstants();
  InitDeviceEventTypeConstants();
  InitMMDeviceCommandConstants();
  InitAvneraCommandChunkTypeConstants();
  InitAvneraLightXIOTypeConstants();
  InitDorvikCommandChunkTypeConstants();
  InitDorvikChipIdConstants();
  InitDevicePackageConstants();
  InitDeviceSupportConstants();
  InitMMDeviceInfoServiceConstants();
}

std::span<const IntegerConstant> AllIntegerConstants() {
  static const std::vector<IntegerConstant> all =
      Concat(kErrorConstants, kProtocolConstants, kKVECommandChunkTypeConstants, kHIDCommandChunkTypeConstants,
             kDeviceFileAccessConstants, kFirmwareConstants, kHPXCommandChunkTypeConstants, kHPXV2Constants,
             kCNXTCommandChunkTypeConstants, kDeviceEventTypeConstants, kMMDeviceCommandConstants,
             kAvneraCommandChunkTypeConstants, kAvneraLightXIOTypeConstants, kDorvikCommandChunkTypeConstants,
             kDorvikChipIdConstants, kDevicePackageConstants, kDeviceSupportConstants);
  return all;
}

std::span<const TextConstant> AllTextConstants() {
  static const std::vector<TextConstant> all = [] {
    std::vector<TextConstant> v(std::begin(kPlatformConstants), std::end(kPlatformConstants));
    v.insert(v.end(), std::begin(kMMDeviceInfoServiceConstants), std::end(kMMDeviceInfoServiceConstants));
    return v;
  }();
  return all;
}

}  // namespace core::device::support
