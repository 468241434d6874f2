// RMJ chips and the companion microcontrollers of the Avnera back end: the RMJ bootloader road
// (queries, memory setup, sector erase, 4 KiB blocks, leave and reset), pairing two RMJ chips, the
// receiver's and the Xbox-variant base's microcontrollers from S19 files, and the S19 reader.
//
// RMJ reports are HID feature reports 0xFF of 64 bytes (data reports 0xE4 of 263), sent with 5
// retries; the microcontrollers take output reports 0x06 (20 and 31 bytes) and answer with input
// reports of the same size.
#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string>

#include "driver/devicelib/avnera/avnera_lib.h"
#include "driver/devicelib/clock.h"
#include "driver/devicelib/kve_cmd_lib.h"

namespace devicelib {

namespace {

constexpr uint32_t kRmjRetries = 5;
constexpr uint32_t kRmjReportBytes = 64;
constexpr uint32_t kRmjDataBytes = 263;
constexpr uint16_t kRmjBootVendorId = 0x170D;
constexpr uint16_t kRmjUsagePage = 0xFF00;
constexpr uint32_t kRmjUsage = 1;
constexpr uint32_t kRmjBlockBytes = 4096;
constexpr uint32_t kRmjChunkBytes = 256;
constexpr uint32_t kRxReportBytes = 20;
constexpr uint32_t kXbReportBytes = 31;

using RmjReport = std::array<uint8_t, kRmjReportBytes>;

RmjReport RmjMake(std::initializer_list<uint8_t> bytes) {
  RmjReport r{};
  std::copy(bytes.begin(), bytes.end(), r.begin());
  return r;
}

void RmjPut(uint8_t* p, uint32_t v, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint64_t RmjBigEndian64(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = v << 8 | p[i];
  return v;
}

// A shift of a 32-bit value by a count taken modulo 32.
uint32_t RmjShift(uint32_t v, uint32_t count) { return v << (count % 32); }

struct RmjBase {
  uint16_t a;
  uint16_t b;
};

// The base registers of a chip code and variant; false for a pair the road does not know.
bool RmjLookupBase(uint8_t c, uint8_t v, RmjBase* out) {
  if (c == 0x0C && v <= 1) *out = {0xC41B, 0xC756};
  else if (c == 0x0C && v == 2) *out = {0xC44A, 0xC764};
  else if (c == 0x0C && v == 3) *out = {0xC42D, 0xD312};
  else if (c == 0x0D && v == 2) *out = {0xC451, 0xC771};
  else if (c == 0x0D && v == 3) *out = {0xB53A, 0xBB5C};
  else return false;
  return true;
}

uint32_t RmjHexValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<uint32_t>(c - '0');
  if (c >= 'A' && c <= 'F') return static_cast<uint32_t>(c - 'A' + 10);
  if (c >= 'a' && c <= 'f') return static_cast<uint32_t>(c - 'a' + 10);
  return 0x100;
}

bool RmjHexByte(const std::string& line, size_t at, uint8_t* out) {
  if (at + 2 > line.size()) return false;
  const uint32_t hi = RmjHexValue(line[at]);
  const uint32_t lo = RmjHexValue(line[at + 1]);
  if (hi > 15 || lo > 15) return false;
  *out = static_cast<uint8_t>(hi << 4 | lo);
  return true;
}

bool RmjReadLine(std::FILE* file, std::string* line) {
  line->clear();
  int c = 0;
  while ((c = std::fgetc(file)) != EOF && c != '\n') line->push_back(static_cast<char>(c));
  if (c == EOF && line->empty()) return false;
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return true;
}

// Data bytes of an S19 data record by its first five characters; 0 for any other line.
uint32_t RmjS19DataBytes(const std::string& line) {
  const std::string head = line.substr(0, 5);
  if (head == "S3250") return 32;
  if (head == "S3210") return 28;
  if (head == "S3150") return 16;
  if (head == "S3110") return 12;
  return 0;
}

}  // namespace

bool readS19file(std::vector<uint8_t>* data, std::vector<uint8_t>* checksums, std::FILE* file, uint32_t start,
                 uint32_t length) {
  char key[16];
  std::snprintf(key, sizeof key, "S325%08X", start);
  std::string line;
  bool found = false;
  while (!found && RmjReadLine(file, &line)) found = line.compare(0, 12, key) == 0;
  if (!found) return false;
  if (length == 0) return true;
  uint64_t count = 0;
  do {
    if (line.rfind("S705", 0) == 0) return true;
    const uint32_t n = RmjS19DataBytes(line);
    // Other lines carry nothing for the chip and are not counted.
    if (n == 0) continue;
    uint8_t record[32] = {};
    for (uint32_t i = 0; i < n; ++i) {
      if (!RmjHexByte(line, 12 + 2 * i, &record[i])) return false;
    }
    uint8_t sum = 0;
    if (!RmjHexByte(line, 12 + 2 * n, &sum)) return false;
    data->insert(data->end(), record, record + 32);
    checksums->push_back(sum);
    count += 32;
  } while (count < length && RmjReadLine(file, &line));
  return count >= length;
}

uint32_t AvneraLib::getFileExt(const std::string& path) {
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || path.size() - dot - 1 < 2) return 0;
  const std::string ext = path.substr(dot + 1, 2);
  if (ext == "ef") return 2;
  if (ext == "ff") return 1;
  return 0;
}

uint8_t AvneraLib::getRMJData(std::FILE* file, bool* more) {
  unsigned char value = 0;
  if (std::fscanf(file, "%hhX", &value) != 1) {
    *more = false;
    return 0;
  }
  int c = 0;
  while ((c = std::fgetc(file)) != EOF && c != '\n') {
  }
  return value;
}

uint32_t AvneraLib::PrepareRMJDevice(uint32_t handle, const uint8_t* payload, uint32_t* bootloader) {
  HIDLibBase* hid = HID();
  if (!payload || !hid) return kAvneraRefused;
  DeviceInfo* device = frame_.FindDeviceByHandle(handle);
  const uint16_t vid = device ? static_cast<uint16_t>(device->vid) : 0;
  FreeDeviceInfoList(device);
  if (vid == kRmjBootVendorId) {
    *bootloader = handle;
    return 0;
  }
  uint32_t chip = 0;
  if (!hid->FindDeviceHandle(vid, static_cast<uint16_t>(LoadU32(payload)), kRmjUsage, kRmjUsagePage, &chip))
    return kAvneraRefused;
  RmjReport enter = RmjMake({0xFF, 0x02, 0x00, 0x0A});
  if (hid->Write(chip, HRT_HIDFEATURE, enter.data(), kRmjReportBytes, kRmjRetries) != 0) return kAvneraRefused;
  GetClock().SleepMs(1000);
  if (!FindWithin(kRmjBootVendorId, static_cast<uint16_t>(LoadU32(payload + 4)), kRmjUsage, kRmjUsagePage, 3000,
                  bootloader))
    return kAvneraRefused;
  GetClock().SleepMs(5000);
  return 0;
}

uint32_t AvneraLib::RMJSteps(uint32_t bl, const uint8_t* payload, std::FILE* file, uint32_t kind) {
  HIDLibBase* hid = HID();
  const bool resetFlag = (payload[8] & 1) != 0;
  auto send = [&](RmjReport& r) { return hid->Write(bl, HRT_HIDFEATURE, r.data(), kRmjReportBytes, kRmjRetries); };
  bool more = true;
  const uint8_t e = getRMJData(file, &more);
  const uint8_t f = getRMJData(file, &more);
  if (!more) return kAvneraFileFailed;

  // Identification: the variant, then the chip code.
  uint8_t answers[2] = {};
  for (int i = 0; i < 2; ++i) {
    RmjReport q = RmjMake({0xFF, 0x0A, 0x00, 0xFD, 0x04, 0x00, 0x00, 0x05, 0x81, static_cast<uint8_t>(i == 0 ? 0x02 : 0x04),
                           0xF0, 0x01, 0x00, 0x03});
    if (send(q) != 0) return kAvneraRefused;
    if (hid->Read(bl, HRT_HIDFEATURE, q.data(), kRmjReportBytes, kRmjRetries) != 0 || q[1] == 1) return kAvneraRefused;
    answers[i] = q[11];
  }
  const uint8_t v = answers[0];
  const uint8_t c = answers[1];
  RmjBase base{};
  if (!RmjLookupBase(c, v, &base)) return kAvneraRefused;

  const uint32_t p = RmjShift(0x80, (e & 0x0Fu) - 1);
  uint32_t q = 0;
  uint32_t r = 0;
  if (kind == 1) {
    q = (e >> 4) != 0 ? RmjShift(4, (e >> 4) - 1u) : 1;
    r = RmjShift(0x80, (f & 0x0Fu) - 1);
    // A sector size that shifted out to 0 would erase the same sector for ever.
    if (r == 0) return kAvneraFileFailed;
  } else {
    q = RmjShift(4, ((e >> 4) & 7u) - 1);
  }
  const uint8_t m = (f >> 4) & 3;

  RmjReport s1;
  if (kind == 1) s1 = RmjMake({0xFF, 0x0A, 0x00, 0xFF, 0x04, 0x00, 0x00, 0x05, 0x00, 0xE1, 0xF0, 0x50, 0x05});
  else if (c == 0x0C) s1 = RmjMake({0xFF, 0x0A, 0x00, 0xFF, 0x04, 0x00, 0x00, 0x05, 0x00, 0xE2, 0xF0, 0x0A});
  else s1 = RmjMake({0xFF, 0x0A, 0x00, 0xFF, 0x04, 0x00, 0x00, 0x05, 0x00, 0xE1, 0xF0, 0xA0});
  RmjReport s2 = RmjMake({0xFF, 0x0A, 0x00, 0xFF, 0x04, 0x00, 0x00, 0x05, 0x00});
  RmjPut(&s2[9], base.a, 2);
  s2[11] = static_cast<uint8_t>((v == 2 || v == 3) ? kind : kind - 1);
  RmjReport s3 = RmjMake({0xFF, 0x0D, 0x00, 0xFF, 0x04, 0x00, 0x00, 0x08, 0x00});
  RmjPut(&s3[9], base.a + 0x14u, 2);
  RmjPut(&s3[11], r, 4);
  RmjReport s4 = RmjMake({0xFF, 0x10, 0x00, 0xFF, 0x04, 0x00, 0x00, 0x0B, 0x00});
  RmjPut(&s4[9], base.a + 0x0Du, 2);
  RmjPut(&s4[11], p, 4);
  s4[15] = m;
  RmjPut(&s4[16], q, 2);
  RmjReport s5 = v < 2 ? RmjMake({0xFF, 0x0A, 0x00, 0xFF, 0x04, 0x00, 0x00, 0x05, 0x00, 0x42, 0xC5, 0x03})
                       : RmjMake({0xFF, 0x0A, 0x00, 0xFF, 0x04, 0x00, 0x00, 0x05, 0x00, 0xA7, 0xC0, 0x00});
  for (RmjReport* s : {&s1, &s2, &s3, &s4, &s5}) {
    if (send(*s) != 0) return kAvneraRefused;
  }
  GetClock().SleepMs(65);

  // The whole file, its header bytes included, is the image.
  std::rewind(file);
  std::vector<uint8_t> image;
  for (more = true;;) {
    const uint8_t b = getRMJData(file, &more);
    if (!more) break;
    image.push_back(b);
  }
  const uint32_t size = static_cast<uint32_t>(image.size());
  const uint32_t blocks = (size + kRmjBlockBytes - 1) / kRmjBlockBytes;
  StartProgress(progress_, blocks * (kind == 1 ? 52 : 20));

  if (kind == 1) {
    for (uint64_t offset = 0; offset < size; offset += r) {
      GetClock().SleepMs(20);
      RmjReport e1 = RmjMake({0xFF, 0x0D, 0x00, 0xFF, 0x04, 0x00, 0x00, 0x08, 0x00});
      RmjPut(&e1[9], base.a + 1u, 2);
      RmjPut(&e1[11], static_cast<uint32_t>(offset), 4);
      RmjReport e2 = RmjMake({0xFF, 0x0B, 0x00, 0xFF, 0x04, 0x00, 0x00, 0x06, 0x00});
      RmjPut(&e2[9], base.a + 7u, 2);
      e2[11] = 0x01;
      RmjPut(&e2[12], static_cast<uint32_t>(offset >> 8), 3);
      RmjReport e3 = RmjMake({0xFF, 0x07, 0x00, 0xFF, 0x04, 0x00, 0x00, 0x05, 0x0C});
      // Writing over a sector that was not erased would leave a corrupt image: stop here.
      if (send(e1) != 0 || send(e2) != 0) return kAvneraFlashFailed;
      if (send(e3) != 0) return kAvneraRefused;
      for (int i = 0; i < 16; ++i) {
        GetClock().SleepMs(250);
        NotifyFirmwareCallback();
      }
    }
  }

  uint32_t result = 0;
  for (uint32_t block = 0; block * kRmjBlockBytes < size; ++block) {
    for (int i = 0; i < (kind == 2 ? 4 : 20); ++i) {
      GetClock().SleepMs(250);
      NotifyFirmwareCallback();
    }
    bool last = false;
    for (uint32_t j = 0; j < 16; ++j) {
      std::array<uint8_t, kRmjDataBytes> d{};
      d[0] = 0xE4;
      d[2] = static_cast<uint8_t>(j);
      d[6] = 0x01;
      const uint64_t at = uint64_t{block} * kRmjBlockBytes + uint64_t{j} * kRmjChunkBytes;
      if (at < size) std::copy_n(image.begin() + at, std::min<uint64_t>(kRmjChunkBytes, size - at), d.begin() + 7);
      if (hid->Write(bl, HRT_HIDFEATURE, d.data(), kRmjDataBytes, kRmjRetries) != 0) {
        result = kAvneraFlashFailed;
        last = true;
      }
      NotifyFirmwareCallback();
    }
    GetClock().SleepMs(20);
    const bool endsImage = (uint64_t{block} + 1) * kRmjBlockBytes >= size;
    RmjReport t1 = RmjMake({0xFF, 0x0D, 0x00, 0xFF, 0x04, 0x00, 0x00, 0x08, 0x00});
    RmjPut(&t1[9], base.a + 1u, 2);
    t1[12] = static_cast<uint8_t>(16 * block);
    t1[13] = endsImage && resetFlag ? 0x01 : 0x00;
    RmjReport t2 = RmjMake({0xFF, 0x0B, 0x00, 0xFF, 0x04, 0x00, 0x00, 0x06, 0x00});
    RmjPut(&t2[9], base.a + 5u, 2);
    RmjPut(&t2[11], base.b, 2);
    RmjReport t3 = RmjMake({0xFF, 0x0B, 0x00, 0xFF, 0x04, 0x00, 0x00, 0x06, 0x00});
    RmjPut(&t3[9], base.a + 7u, 2);
    t3[11] = 0x00;
    t3[12] = 0x10;
    RmjReport t4 = RmjMake({0xFF, 0x07, 0x00, 0xFF, 0x04, 0x00, 0x00, 0x02, 0x03});
    for (RmjReport* t : {&t1, &t2, &t3, &t4}) {
      if (send(*t) != 0) return kAvneraFlashFailed;
    }
    GetClock().SleepMs(2);
    if (last) break;
  }
  return result;
}

uint32_t AvneraLib::FlashFirmwareRMJ(uint32_t handle, const uint8_t* payload, const FirmwareProgress& progress) {
  StartProgress(progress, 0);
  uint32_t bl = 0;
  if (uint32_t r = PrepareRMJDevice(handle, payload, &bl)) return r;
  uint32_t result = kAvneraFileFailed;
  AvneraFile file;
  const std::string path = ReadFirmwarePath({payload + 12, 256});
  if (openFile({payload + 12, 256}, &file)) {
    const uint32_t kind = getFileExt(path);
    if (kind != 0) result = RMJSteps(bl, payload, file.get(), kind);
    file.reset();
  }
  // Whatever happened after the bootloader was reached, it is told to leave.
  HIDLibBase* hid = HID();
  RmjReport leave = RmjMake({0xFF, 0x02, 0x00, 0x05});
  (void)hid->Write(bl, HRT_HIDFEATURE, leave.data(), kRmjReportBytes, kRmjRetries);
  if ((payload[8] & 1) != 0) {
    GetClock().SleepMs(120);
    const std::pair<uint16_t, uint8_t> steps[] = {{0xF002, 0x01}, {0xF000, 0x03}, {0xF004, 0x01}, {0xC0C5, 0x01},
                                                  {0xF002, 0x01}, {0xF000, 0x03}, {0xF004, 0x01}};
    for (auto [reg, value] : steps) {
      RmjReport x = RmjMake({0xFF, 0x0A, 0x00, 0xFD, 0x04, 0x00, 0x00, 0x05, 0x81});
      RmjPut(&x[9], reg, 2);
      x[11] = value;
      x[12] = 0x00;
      x[13] = 0x03;
      x[14] = 0x03;
      (void)hid->Write(bl, HRT_HIDFEATURE, x.data(), kRmjReportBytes, kRmjRetries);
      GetClock().SleepMs(5);
    }
  }
  return result;
}

// ---- the receiver's microcontroller ----

uint32_t AvneraLib::PrepareRMJRXMCU(uint32_t handle, uint32_t* mcu) {
  HIDLibBase* hid = HID();
  if (!hid) return kAvneraRefused;
  DeviceInfo* device = frame_.FindDeviceByHandle(handle);
  if (!device) return kAvneraRefused;
  const uint16_t vid = static_cast<uint16_t>(device->vid);
  const uint16_t pid = static_cast<uint16_t>(device->pid);
  const uint32_t usage = device->usage;
  const uint16_t page = static_cast<uint16_t>(device->usagePage);
  FreeDeviceInfoList(device);
  auto send = [&](uint32_t h, std::initializer_list<uint8_t> bytes) {
    std::array<uint8_t, kRxReportBytes> r{};
    std::copy(bytes.begin(), bytes.end(), r.begin());
    return hid->Write(h, HRT_HIDIO, r.data(), kRxReportBytes);
  };
  for (int attempt = 0; attempt < 5; ++attempt) {
    uint32_t h = 0;
    GetClock().SleepMs(1100);
    if (!FindWithin(vid, pid, usage, page, 3000, &h)) continue;
    if (send(h, {0x06, 0xBB, 0x03}) != 0) continue;
    GetClock().SleepMs(1100);
    if (!FindWithin(vid, pid, usage, page, 3000, &h)) continue;
    GetClock().SleepMs(1100);
    if (send(h, {0x06, 0xBB, 0x02}) != 0) continue;
    GetClock().SleepMs(5000);
    std::array<uint8_t, kRxReportBytes> answer{};
    answer[0] = 0x06;
    if (hid->Read(h, HRT_HIDIO, answer.data(), kRxReportBytes) == 0 && answer[4] == 0 && answer[5] == 0) {
      *mcu = h;
      GetClock().SleepMs(60000);
      return 0;
    }
  }
  return kAvneraRefused;
}

uint32_t AvneraLib::FlashFirmwareRMJRXMCU(uint32_t handle, const uint8_t* payload, const FirmwareProgress& progress) {
  StartProgress(progress, 0);
  std::vector<uint8_t> data, sums;
  {
    AvneraFile file;
    if (!openFile({payload + 12, 256}, &file)) return kAvneraFileFailed;
    if (!readS19file(&data, &sums, file.get(), 0x2400, 0xD800)) return kAvneraFileFailed;
  }
  uint32_t mcu = 0;
  if (uint32_t r = PrepareRMJRXMCU(handle, &mcu)) return r;
  HIDLibBase* hid = HID();
  total_ = static_cast<uint32_t>(data.size() / 8);
  uint64_t sum = 0;
  std::array<uint8_t, kRxReportBytes> r{};
  for (size_t at = 0; at + 8 <= data.size(); at += 8) {
    r.fill(0);
    r[0] = 0x06;
    r[1] = 0xBB;
    r[2] = 0x06;
    std::copy_n(data.begin() + at, 8, r.begin() + 3);
    if (hid->Write(mcu, HRT_HIDIO, r.data(), kRxReportBytes) != 0) return kAvneraRefused;
    NotifyFirmwareCallback();
    GetClock().SleepMs(15);
    sum ^= RmjBigEndian64(&data[at]);
  }
  r.fill(0);
  r[0] = 0x06;
  r[1] = 0xBB;
  r[2] = 0x03;
  r[3] = 0x02;
  if (hid->Write(mcu, HRT_HIDIO, r.data(), kRxReportBytes) != 0) return kAvneraRefused;
  GetClock().SleepMs(100);
  std::array<uint8_t, kRxReportBytes> answer{};
  answer[0] = 0x06;
  if (hid->Read(mcu, HRT_HIDIO, answer.data(), kRxReportBytes) != 0) return kAvneraRefused;
  const bool same = RmjBigEndian64(&answer[3]) == sum;
  r.fill(0);
  r[0] = 0x06;
  r[1] = 0xBB;
  r[2] = 0x03;
  r[3] = 0x04;
  r[4] = same ? 0x01 : 0x00;
  const uint32_t sent = hid->Write(mcu, HRT_HIDIO, r.data(), kRxReportBytes);
  if (!same) return kAvneraRefused;
  return sent == 0 ? 0 : kAvneraRefused;
}

// ---- the Xbox-variant base's microcontroller ----

uint32_t AvneraLib::PrepareXBOXMCU(uint32_t handle) {
  HIDLibBase* hid = HID();
  if (!hid) return kAvneraRefused;
  std::array<uint8_t, kXbReportBytes> steps[2] = {{0x06, 0x38, 0x00}, {0x06, 0xAA, 0xDD, 0x01, 0x00}};
  for (auto& r : steps) {
    if (hid->Write(handle, HRT_HIDIO, r.data(), kXbReportBytes) != 0) return kAvneraRefused;
    GetClock().SleepMs(3000);
  }
  return 0;
}

uint32_t AvneraLib::FlashFirmwareXBOXMCU(uint32_t handle, const uint8_t* payload, const FirmwareProgress& progress) {
  HIDLibBase* hid = HID();
  if (!hid) return kAvneraRefused;
  StartProgress(progress, 0);
  std::vector<uint8_t> data, sums;
  {
    AvneraFile file;
    if (!openFile({payload + 12, 256}, &file)) return kAvneraFileFailed;
    if (!readS19file(&data, &sums, file.get(), 0x08004000, 0x84C0)) return kAvneraFileFailed;
  }
  if (uint32_t r = PrepareXBOXMCU(handle)) return r;
  total_ = static_cast<uint32_t>(data.size() / 16);
  for (size_t at = 0; at + 16 <= data.size();) {
    std::array<uint8_t, kXbReportBytes> r{};
    r[0] = 0x06;
    r[1] = 0xAA;
    r[2] = 0xCC;
    uint8_t sum = 0;
    for (size_t i = 0; i < 16; ++i) {
      r[3 + i] = data[at + i];
      sum = static_cast<uint8_t>(sum + data[at + i]);
    }
    r[19] = sum;
    int busy = 0;
    for (;;) {
      std::array<uint8_t, kXbReportBytes> send = r;
      if (hid->Write(handle, HRT_HIDIO, send.data(), kXbReportBytes) != 0) return kAvneraRefused;
      std::array<uint8_t, kXbReportBytes> answer{};
      answer[0] = 0x06;
      if (hid->Read(handle, HRT_HIDIO, answer.data(), kXbReportBytes) != 0) return kAvneraRefused;
      GetClock().SleepMs(10);
      if (answer[4] != 3) break;
      // The microcontroller asks for the packet again; five refusals in a row end the update.
      if (++busy == 5) return kAvneraFlashFailed;
    }
    NotifyFirmwareCallback();
    at += 16;
  }
  std::array<uint8_t, kXbReportBytes> done{};
  done[0] = 0x06;
  done[1] = 0xAA;
  done[2] = 0xDD;
  done[3] = 0x02;
  if (hid->Write(handle, HRT_HIDIO, done.data(), kXbReportBytes) != 0) return kAvneraRefused;
  GetClock().SleepMs(5000);
  return 0;
}

// ---- pairing ----

void AvneraLib::PairRMJDevices(uint32_t first, uint32_t second) {
  HIDLibBase* hid = HID();
  auto code = [&]() -> uint32_t {
    if (!hid) return 0xFF;
    uint32_t a = 0, b = 0;
    if (!FindWithin(static_cast<uint16_t>(first >> 16), static_cast<uint16_t>(first), kRmjUsage, kRmjUsagePage, 300, &a))
      return 0x104;
    if (!FindWithin(static_cast<uint16_t>(second >> 16), static_cast<uint16_t>(second), kRmjUsage, kRmjUsagePage, 300,
                    &b))
      return 0x108;
    auto send = [&](uint32_t h, RmjReport r) { return hid->Write(h, HRT_HIDFEATURE, r.data(), kRmjReportBytes, kRmjRetries); };
    // The status of a chip's answer: byte 11 of the report read back; 0x100 when the read fails.
    auto status = [&](uint32_t h) -> uint32_t {
      RmjReport r{};
      r[0] = 0xFF;
      if (hid->Read(h, HRT_HIDFEATURE, r.data(), kRmjReportBytes, kRmjRetries) != 0) return 0x100;
      return r[11];
    };
    const RmjReport secondQuery = RmjMake({0xFF, 0x09, 0x00, 0xFD, 0x04, 0x00, 0x00, 0x05, 0x81, 0xAA, 0xC6, 0x01});
    if (send(a, RmjMake({0xFF, 0x09, 0x00, 0xFD, 0x04, 0x00, 0x00, 0x05, 0x81, 0x02, 0xF0, 0x01})) != 0) return 0x106;
    GetClock().SleepMs(30);
    if (status(a) != 3) return 0x105;
    GetClock().SleepMs(30);
    if (send(a, RmjMake({0xFF, 0x02, 0x00, 0x17, 0x01})) != 0) return 0x206;
    GetClock().SleepMs(1000);
    if (send(a, RmjMake({0xFF, 0x09, 0x00, 0xFD, 0x04, 0x00, 0x00, 0x05, 0x81, 0x98, 0xB7, 0x01})) != 0) return 0x406;
    GetClock().SleepMs(200);
    if (status(a) != 3) return 0x405;
    if (send(b, secondQuery) != 0) return 0x40A;
    GetClock().SleepMs(30);
    if (status(b) != 3) return 0x409;
    GetClock().SleepMs(30);
    if (send(a, RmjMake({0xFF, 0x01, 0x00, 0x40})) != 0) return 0x806;
    GetClock().SleepMs(30);
    if (send(b, RmjMake({0xFF, 0x01, 0x00, 0x40})) != 0) return 0x80A;
    int failedSends = 0;
    for (int i = 0; i < 21; ++i) {
      GetClock().SleepMs(500);
      if (send(b, secondQuery) != 0) {
        if (++failedSends == 5) return 0x100A;
        continue;
      }
      GetClock().SleepMs(30);
      if (status(b) == 1) break;
    }
    return 0;
  }();
  KVEReturnCallback(AVNERA_PAIR, code);
}

}  // namespace devicelib
