// The frame: initialisation, the packet walks, the callback table, the firmware relay and the
// diagnostic name tables.
#include "driver/devicelib/device_lib.h"

#include "driver/devicelib/isp/hid_function.h"
#include "driver/devicelib/isp/isp_lib.h"
#include "driver/devicelib/avnera/avnera_lib.h"
#include "driver/devicelib/dorvik_lib.h"
#include "driver/devicelib/kve_cmd_lib.h"
#include "driver/devicelib/power_events.h"
#include "driver/devicelib/tm2_lib.h"

#include <cstdio>
#include <cstring>

namespace devicelib {

namespace {

// What a library type answers while its family's back end is not part of the library.
constexpr uint32_t kAvneraMissing = 0xA111AA11;
constexpr uint32_t kDorvikMissing = 0xAEA84922;

uint32_t MissingHandlerCode(uint32_t type) {
  switch (type) {
    case DEVICELIB_TYPE_CNXT: return DLEC_TM2INSTNULL;
    case DEVICELIB_TYPE_KVE: return DLEC_KVECMDLIBINSTNULL;
    case DEVICELIB_TYPE_AVNERA: return kAvneraMissing;
    case DEVICELIB_TYPE_DORVIK: return kDorvikMissing;
    default: return DLEC_OK;
  }
}

uint64_t NextChunkOffset(uint64_t offset, uint32_t payloadLength) {
  uint64_t next = offset + 8 + payloadLength;
  if (next % 4 != 0) next += 4 - next % 4;
  return next;
}

}  // namespace

uint32_t LoadU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

void StoreU32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

std::mutex DeviceLib::instanceMutex_;
DeviceLib* DeviceLib::_instance = nullptr;
DeviceLibFactory* DeviceLib::_factory = nullptr;

DeviceLib* DeviceLibFactory::NewDeviceLib() {
  // Destroyed by the process-exit handlers, which shut the HID layer down.
  static DeviceLib lib;
  return &lib;
}

DeviceLib& DeviceLib::Instance() {
  std::lock_guard lock(instanceMutex_);
  if (!_instance) {
    if (!_factory) _factory = new DeviceLibFactory();
    _instance = _factory->NewDeviceLib();
  }
  return *_instance;
}

DeviceLib::DeviceLib() = default;

DeviceLib::~DeviceLib() {
  SetCurrentFirmwareDevice(nullptr);
  // The command library first: its listener reads the device list of the HID layer.
  if (ownsKveCmdLib_) {
    SetLibraryHandler(DEVICELIB_TYPE_KVE, nullptr);
    SetCommandBindingSource(nullptr);
    KVECmdLib::Shutdown();
    (void)isp::ISPLib::Shutdown();
    isp::SetHidApi(nullptr);  // its layer form uses the HID layer
  }
  if (ownsHid_) {
    hid_ = nullptr;
    HIDLib::Shutdown();
  }
}

uint32_t DeviceLib::Initialize() {
  HIDLib* hid = HIDLib::Instance();
  ownsHid_ = true;
  const uint32_t code = InitializeWith(hid);
  // Library type 2 right after the HID layer: the command library and its binding listener.
  KVECmdLib* kve = KVECmdLib::Instance();
  ownsKveCmdLib_ = true;
  SetLibraryHandler(DEVICELIB_TYPE_KVE, kve);
  SetCommandBindingSource(kve);
  kve->Initialize();
  // Commands 25 and 26: the system's pointer settings, whose back end is chosen at their first use
  // (probing GNOME runs a program, which start-up need not wait for).
  kve->SetPointerSettings(platform::pointer::NewSystemPointerSettings(
      [](const std::string& note) { std::fprintf(stderr, "DeviceLib: pointer: %s\n", note.c_str()); }));
  // Library type 1: the TM2 controller library, which listens for removals through the HID layer.
  SetLibraryHandler(DEVICELIB_TYPE_CNXT, TM2Lib::Instance());
  // The Holtek programming library, and its HID library over the same back end as the HID layer.
  isp::ISPLib::Instance(hid);
  if (hid->BackendName() == "sim") isp::SetHidApi(isp::NewHIDLayerApi(*hid));
  else isp::SetHidApi(isp::NewHidrawApi());
  // The wireless-audio families (types 8 and 9): no threads, made and bound here.
  AvneraLib* avnera = AvneraLib::Instance();
  SetLibraryHandler(DEVICELIB_TYPE_AVNERA, avnera);
  SetLibraryHandler(DEVICELIB_TYPE_DORVIK, DorvikLib::Instance());
  // The multimedia query (type 6) over the sound server's endpoints; the connection opens on the
  // first query.
  SetAudioServiceSource([]() -> base::Result<std::vector<AudioService>> {
    return AudioServicesOf(platform::audio::System());
  });
  // Last: the power listener's thread. Its result is not examined either; a library without
  // power notices still works.
  std::string note;
  (void)PowerEventListener::Instance().StartListening(&note);
  for (std::size_t at = 0; at < note.size();) {
    const std::size_t end = std::min(note.find('\n', at), note.size());
    std::fprintf(stderr, "DeviceLib: power: %s\n", note.substr(at, end - at).c_str());
    at = end + 1;
  }
  return code;
}

uint32_t DeviceLib::InitializeWith(HIDLibBase* hid) {
  // Order: the back ends' singletons, then the HID layer, then the rest. Results of the starts are
  // not examined: a library whose HID back end failed still answers every export.
  PS2Lib& ps2 = PS2Lib::Instance();
  DeviceLib_MMDeviceManager::Instance();
  hid_ = hid;
  if (hid) hid->Initialize();
  ps2.Initialize();
  return DLEC_OK;
}

uint32_t DeviceLib::RunChunk(uint32_t handle, uint32_t type, DeviceChunk& chunk) {
  switch (type) {
    case DEVICELIB_TYPE_HID: return HandleHIDCmd(handle, chunk);
    case DEVICELIB_TYPE_CNXT_DTSHPX: return HandleCnxtDTSHPXCmd(handle, chunk);
    case DEVICELIB_TYPE_MMDEVICECMD: return HandleMMDeviceCmd(chunk);
    case DEVICELIB_TYPE_PS2ATTACH:
      if (chunk.commandId != 0) return DLEC_NOTSUPPORTED;
      return PS2Lib::Instance().AttachDevice(chunk.payload, chunk.payloadLength);
    case DEVICELIB_TYPE_CNXT:
    case DEVICELIB_TYPE_KVE:
    case DEVICELIB_TYPE_AVNERA:
    case DEVICELIB_TYPE_DORVIK: {
      LibraryHandler* h = handlers_[type].load();
      return h ? h->HandleChunk(handle, chunk) : MissingHandlerCode(type);
    }
    default: return DLEC_OK;
  }
}

uint32_t DeviceLib::SendCommand(uint32_t handle, uint32_t type, uint8_t* packet, uint32_t length) {
  if (length == 0) return DLEC_OK;
  if (type == DEVICELIB_TYPE_KVHZ_DTSHPX || type == DEVICELIB_TYPE_KVHZ_DTSHPXV2) return DLEC_NOTSUPPORTED;
  // Types without a handler succeed without looking at the packet at all.
  if (type == DEVICELIB_TYPE_READCONST || type == 5 || type >= 12) return DLEC_OK;
  if (!packet) return DLEC_INVALIDARG;
  uint32_t result = DLEC_OK;
  for (uint64_t offset = 0; offset < length;) {
    // A chunk's header and payload must lie inside the packet before either is read.
    if (offset + 8 > length) return DLEC_BUFFERTOOSMALL;
    uint8_t* at = packet + offset;
    const uint32_t payloadLength = LoadU32(at + 4);
    if (offset + 8 + payloadLength > length) return DLEC_BUFFERTOOSMALL;
    DeviceChunk chunk{LoadU32(at), at, payloadLength, at + 4, at + 8};
    result = RunChunk(handle, type, chunk);
    if (result != DLEC_OK) return result;
    offset = NextChunkOffset(offset, payloadLength);
  }
  return result;
}

uint32_t DeviceLib::ReadWrite(uint32_t handle, uint32_t type, uint8_t* packet, uint32_t length, bool read) {
  if (length == 0) return DLEC_OK;
  if (!packet) return DLEC_INVALIDARG;
  for (uint64_t offset = 0; offset < length;) {
    if (offset + 8 > length) return DLEC_BUFFERTOOSMALL;
    uint8_t* at = packet + offset;
    const uint32_t payloadLength = LoadU32(at + 4);
    if (offset + 8 + payloadLength > length) return DLEC_BUFFERTOOSMALL;
    const uint32_t id = LoadU32(at);
    StoreU32(at, read ? (id | DEVICELIB_READ_BIT) : (id & ~DEVICELIB_READ_BIT));
    const uint32_t r = SendCommand(handle, type, at, 8 + payloadLength);
    if (r != DLEC_OK) return r;
    offset = NextChunkOffset(offset, payloadLength);
  }
  return DLEC_OK;
}

uint32_t DeviceLib::Read(uint32_t handle, uint32_t type, uint8_t* packet, uint32_t length) {
  return ReadWrite(handle, type, packet, length, true);
}

uint32_t DeviceLib::Write(uint32_t handle, uint32_t type, uint8_t* packet, uint32_t length) {
  return ReadWrite(handle, type, packet, length, false);
}

uint32_t DeviceLib::SetCallback(uint32_t type, DeviceLibCallback fn) {
  HIDLibBase* hid = hid_.load();
  switch (type) {
    case DEVICELIB_CB_CONNECTION: {
      if (!hid) return DLEC_HIDERROR;
      std::lock_guard lock(callbackMutex_);
      if (DeviceLibCallback old = connectionCallback_.exchange(nullptr)) hid->UnregisterConnectionCallback(old);
      // Registering replays the known devices to fn and then fires the all-listened callbacks.
      if (fn) hid->RegisterConnectionCallback(fn);
      connectionCallback_ = fn;
      return DLEC_OK;
    }
    case DEVICELIB_CB_ALLDEVICESLISTENED: {
      if (!hid) return DLEC_HIDERROR;
      std::lock_guard lock(callbackMutex_);
      if (DeviceLibCallback old = allListenedCallback_.exchange(nullptr)) hid->UnregisterAllListenedCallback(old);
      if (fn) hid->RegisterAllListenedCallback(fn);
      allListenedCallback_ = fn;
      return DLEC_OK;
    }
    case DEVICELIB_CB_CMDINTERFACE:
      if (!hid) return DLEC_HIDERROR;
      hid->SetCmdInterfaceCallback(fn);
      return DLEC_OK;
    case DEVICELIB_CB_FIRMWARE:
    case DEVICELIB_CB_FIRMWARE2:
      firmwareCallback_ = fn;
      return DLEC_OK;
    case DEVICELIB_CB_COMMANDBINDING:
      if (CommandBindingSource* kve = kveCmdLib_.load()) kve->SetCommandBindingCallback(fn);
      return DLEC_OK;
    default:
      return DLEC_OK;
  }
}

uint32_t DeviceLib::GetDevices(DeviceInfo** devices) {
  HIDLibBase* hid = hid_.load();
  if (!hid || !devices) return DLEC_OK;
  *devices = hid->GetDevices();
  return DLEC_OK;
}

uint32_t DeviceLib::FreeDevices(DeviceInfo* devices) {
  if (HIDLibBase* hid = hid_.load()) hid->FreeDevices(devices);
  else FreeDeviceInfoList(devices);
  return DLEC_OK;
}

uint32_t DeviceLib::ActivateCommandInterfaceEventCallback() {
  if (HIDLibBase* hid = hid_.load()) hid->SetCmdInterfaceCallbackActive(true);
  return DLEC_OK;
}

uint32_t DeviceLib::SetKVERetCallback(DeviceLibKVERetCallback fn) {
  kveRetCallback_ = fn;
  return DLEC_OK;
}

DeviceInfo* DeviceLib::FindDeviceByHandle(uint32_t handle) {
  HIDLibBase* hid = hid_.load();
  if (!hid) return nullptr;
  DeviceInfo* list = hid->GetDevices();
  DeviceInfo* copy = nullptr;
  for (DeviceInfo* d = list; d; d = d->next) {
    if (d->handle == handle) {
      copy = CloneDeviceInfo(*d);
      break;
    }
  }
  hid->FreeDevices(list);
  return copy;
}

void DeviceLib::ReportFirmwareStatus(DeviceInfo* device, uint32_t status, uint32_t value) {
  DeviceLibCallback fn = firmwareCallback_.load();
  if (!fn) return;
  DeviceLibFirmwareStatus s{status, value};
  CallSafely(fn, device, &s);
}

void DeviceLib::FirmwareCallback(uint32_t value) {
  std::lock_guard lock(firmwareDeviceMutex_);
  ReportFirmwareStatus(currentFirmwareDevice_, FW_PROGRESS, value);
}

void DeviceLib::SetCurrentFirmwareDevice(DeviceInfo* device) {
  std::lock_guard lock(firmwareDeviceMutex_);
  FreeDeviceInfoList(std::exchange(currentFirmwareDevice_, device));
}

void DeviceLib::SetLibraryHandler(uint32_t type, LibraryHandler* handler) {
  if (type < handlers_.size()) handlers_[type] = handler;
}

void DeviceLib::SetCommandBindingSource(CommandBindingSource* source) { kveCmdLib_ = source; }

void DeviceLib::SetAudioServiceSource(std::function<base::Result<std::vector<AudioService>>()> source) {
  std::lock_guard lock(audioMutex_);
  audioServices_ = std::move(source);
}

// ---- diagnostic names ----

namespace {
constexpr const wchar_t* kUntranslated = L"UNTRANSLATED TYPE";

const wchar_t* Lookup(const wchar_t* const* table, size_t size, uint32_t id) {
  if (id >= size || table[id] == nullptr) return kUntranslated;
  return table[id];
}
}  // namespace

const wchar_t* GetDLHTIDString(uint32_t id) {
  static const wchar_t* const table[] = {
      L"DLHTID_HIDIO", L"DLHTID_HIDFEATURE", L"DLHTID_HIDIONOW", L"DLHTID_HIDREADONLY", nullptr,
      L"DLHTID_HIDCONFIGURE", nullptr, L"DLHTID_HIDFEATUREREADONLY", L"DLHTID_CNXT_OWB_WRITE",
      L"DLHTID_CNXT_OWB_READ", L"DLHTID_KVFWSTATUS", nullptr, nullptr, nullptr,
      L"DLHTID_HIDFEATURE_OUT_INPUT_IN", L"DLHTID_HIDFEATURE_OUT_FEATURE_IN", L"DLHTID_HIDOUTPUT_FEATURE_IN",
  };
  return Lookup(table, std::size(table), id);
}

const wchar_t* GetDLKTIDString(uint32_t id) {
  static const wchar_t* table[46] = {};
  static const bool filled = [] {
    const std::pair<uint32_t, const wchar_t*> names[] = {
        {0, L"DLKTID_DEVICEINFO"}, {1, L"DLKTID_DRIVERCMD"}, {2, L"DLKTID_SLEEP"},
        {3, L"DLKTID_KVFWFILENAME"}, {4, L"DLKTID_ADDMACRO"}, {5, L"DLKTID_CLEARMACROS"},
        {6, L"DLKTID_SETMOUSEACCELDECEL"}, {7, L"DLKTID_SETMOUSESMOOTHING"}, {8, L"DLKTID_SETCPIVALUES"},
        {9, L"DLKTID_SETACTIVECPI"}, {10, L"DLKTID_SETCPITOGGLEBUTTONMASK"}, {11, L"DLKTID_CLEARKVECOMMANDS"},
        {12, L"DLKTID_ADDKVECOMMAND"}, {13, L"DLKTID_KVFWFILENAMELEGACY"}, {14, L"DLKTID_RESTOREDRIVERDEFAULTS"},
        {16, L"DLKTID_PLAYMACRO"}, {17, L"DLKTID_GAMEPADANALOGSTICKCONFIG"}, {19, L"DLKTID_GAMEPADTRIGGERCONFIG"},
        {22, L"DLKTID_KVFWFILENAMEGENERIC"}, {23, L"DLKTID_KVFWFILENAMEQDR"}, {30, L"DLKTID_KVFWUPDATEWITHMODE"},
        {41, L"DLKTID_SETXYCPIVALUES"}, {43, L"DLKTID_SETMOUSEROTATION"}, {44, L"DLKTID_SETMOUSEACCELV2"},
        {45, L"DLKTID_MAX"},
    };
    for (const auto& [i, n] : names) table[i] = n;
    return true;
  }();
  (void)filled;
  return Lookup(table, std::size(table), id);
}

const wchar_t* GetDLCTIDString(uint32_t id) {
  static const wchar_t* const table[] = {L"DLCTID_CNXTCMD", L"DLCTID_CNXTFWFILENAME", L"DLCTID_TARNOWV2FWFILENAME"};
  return Lookup(table, std::size(table), id);
}

}  // namespace devicelib
