// The Holtek bootloader protocol and the code file reader.
//
// Sound limits of the tables: at most 100 partial-lock items and 16 check-ROM values are kept
// (longer lists are cut); a data record that does not lie within the 128 KiB code image or the
// 2048-byte option image fails the load (254) and is never written past them; the search for a
// chip's "[PARTIALLOCK]" line ends at the end of the file and leaves the table empty.
#include "driver/devicelib/isp/isp.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "driver/devicelib/clock.h"
#include "driver/devicelib/isp/hid_function.h"
#include "platform/distnotify/distnotify.h"

#ifndef KVE_HOLTEK_EFORMAT
// Turns a code file into memory images and moves them to the chip with 8-byte feature commands and
// output reports. LoadFile finds the chip in EFORMAT.ini, has MakeCodeBuffer fill the images and
// keeps sizes and lock data in one process-wide state, which the erase, write, verify and lock
// calls then read. ConnectToBootloader needs the ids from SetHwId and must succeed before any
// command can reach a device. After most commands the outcome is read back through the 8-byte
// device information, also kept in that state. Memory addresses and sizes count 16-bit words,
// while image lengths and offsets count bytes.
#define KVE_HOLTEK_EFORMAT "z3000/EFORMAT.ini"
#endif

namespace devicelib::isp {

namespace {

// pageSize, codeSize and bootloaderSize are in words; codeLength, optionLength and optionAddress
// are in bytes. The two images keep their full size, with zeros where nothing was loaded, so code
// may index past the lengths but not past the image sizes.
struct ISPState {
  uint16_t vendorId = 0;
  uint16_t productId = 0;
  bool connected = false;
  std::vector<uint8_t> code = std::vector<uint8_t>(kISPCodeImageBytes, 0);
  uint32_t codeLength = 0;
  std::vector<uint8_t> option = std::vector<uint8_t>(kISPOptionImageBytes, 0);
  uint32_t optionLength = 0;
  uint16_t pageSize = 32;
  uint32_t codeSize = 0;
  uint32_t bootloaderSize = 0;
  uint32_t lockProtectAddress = 0;
  uint32_t lockProtectMask = 0;
  _stPARTIALLOCK partialLock;
  _stCHECKROM checkRom;
  // The last device information read: byte 0 is the version, byte 1 the status and boot control
  // bits, bytes 2 to 5 are compared with "iap-", and bytes 6 and 7 hold an address, low byte
  // first.
  uint8_t info[8] = {};
  std::vector<uint8_t> fileBytes;  // the last code file read, for MakeCodeBuffer
  uint32_t optionAddress = 0;
};

// Process-wide, used under the firmware frame's lock.
ISPState& IspState() {
  // Built on first use and kept until the process ends, so a loaded file survives a Disconnect.
  static ISPState state;
  return state;
}

int SendISPCommand(std::initializer_list<uint8_t> bytes) {
  uint8_t cmd[8] = {};
  // Shorter commands are padded with zeros and longer ones cut at 8 bytes: {7} is sent as 7 and
  // seven zeros.
  std::copy_n(bytes.begin(), std::min<size_t>(bytes.size(), 8), cmd);
  return HIDFunction::HT_SetFeature(cmd, sizeof cmd) ? 0 : -1;
}

// Hardware commands carry "iap-hw" in bytes 2 to 7 and so fill the command exactly, leaving room
// for one value byte.
int SendISPHardwareCommand(uint8_t number, uint8_t value) {
  return SendISPCommand({number, value, 'i', 'a', 'p', '-', 'h', 'w'});
}

// Commands carry 16-bit fields low byte first, so 0x1234 is sent as 0x34, 0x12.
uint8_t IspLo(uint32_t v) { return static_cast<uint8_t>(v); }
uint8_t IspHi(uint32_t v) { return static_cast<uint8_t>(v >> 8); }

// Erasing and writing stand between a call with true and one with false.
int IspWriteEnable(bool on) { return SendISPCommand({4, static_cast<uint8_t>(on ? 1 : 0)}); }

// Type 0 addresses the code memory and type 1 the option memory, as in IspStartWrite.
int IspStartVerify(uint32_t address, uint32_t size, uint32_t type) {
  GetClock().SleepMs(10);
  return SendISPCommand({2, IspLo(address), IspHi(address), IspLo(size), IspHi(size), static_cast<uint8_t>(type)});
}

int IspStartWrite(uint32_t address, uint32_t size, uint32_t type) {
  GetClock().SleepMs(20);
  const int r = SendISPCommand({3, IspLo(address), IspHi(address), IspLo(size), IspHi(size), static_cast<uint8_t>(type)});
  // The second pause gives the device time before the first data report, which the callers send
  // right after this returns.
  GetClock().SleepMs(20);
  return r;
}

// Data as an output report with report number 0.
int SendISPData(const uint8_t* data, size_t n) {
  // One byte longer than the data: a 64-byte page becomes a 65-byte report whose byte 0 stays 0.
  std::vector<uint8_t> report(n + 1, 0);
  std::copy_n(data, n, report.begin() + 1);
  return HIDFunction::HT_WriteUSB(report.data(), report.size()) ? 0 : -1;
}

// Data after a start-write: reports of a page each, then the remainder, 10 ms after each; with
// `notify`, the position after each report.
int IspSendPages(const uint8_t* data, uint32_t byteCount, bool notify) {
  const uint32_t pageBytes = IspState().pageSize * 2u;
  // A page size of 0 would make every step 0 bytes long and the loop endless.
  if (pageBytes == 0) return -1;
  for (uint32_t sent = 0; sent < byteCount;) {
    // With 32-word pages, 150 bytes are sent as 64, 64 and 22, and the positions are 42, 85 and
    // 100.
    const uint32_t n = std::min(pageBytes, byteCount - sent);
    if (SendISPData(data + sent, n) != 0) return -1;
    GetClock().SleepMs(10);
    sent += n;
    if (notify) ISP::PostPositionChangeNotification(static_cast<int>(100ull * sent / byteCount));
  }
  return 0;
}

// Refreshes the stored information. IspInfoAddress and IspInfoBusy only look at that copy, so they
// are as old as the last call of this.
int IspReadInfo() { return ISP::GetDeviceInfoCmdWithoutOpen(IspState().info); }
uint16_t IspInfoAddress() { return static_cast<uint16_t>(IspState().info[6] | IspState().info[7] << 8); }
// Bit 7 of the status has two uses here: WriteCode waits for it to clear, while the verify and
// blank checks take it, once data has been sent, as a mismatch.
bool IspInfoBusy() { return (IspState().info[1] & 0x80) != 0; }

// Reads the device information up to 5 times until its address field shows the end address.
int IspProcessEnd(uint32_t endAddress) {
  for (int i = 0; i < 5; ++i) {
    if (IspReadInfo() != 0) return -1;
    // The device reports 16 bits, so the expected address is cut to match: 0x10200 compares as
    // 0x0200.
    if (IspInfoAddress() == static_cast<uint16_t>(endAddress)) return 0;
  }
  return -1;
}

// Runs a by-page operation over the pages that cover a word range of the code memory.
int IspByPages(uint32_t address, uint32_t length, uint32_t type, int (*byPage)(uint32_t, uint32_t, uint32_t)) {
  const uint16_t pageSize = IspState().pageSize;
  // Length 0 is refused because address + length - 1 below would wrap for address 0.
  if (type != 0 || length == 0 || pageSize == 0) return -1;
  const uint32_t first = address / pageSize;
  // Pages touched only in part count too: with 32-word pages, address 40 and length 100 end at
  // word 139, so pages 1 to 4 are handled.
  const uint32_t last = (address + length - 1) / pageSize;
  return byPage(first, last - first + 1, type);
}

uint32_t IspCodeAreaPages() {
  const ISPState& s = IspState();
  // Avoids dividing by zero and a wrapped subtraction. The callers take 0 pages as a failure.
  if (s.pageSize == 0 || s.codeSize < s.bootloaderSize) return 0;
  // A code size of 8192 words with a 512-word bootloader and 32-word pages gives 240 pages; a
  // partial page at the end is not counted.
  return (s.codeSize - s.bootloaderSize) / s.pageSize;
}

// ---- EFORMAT.ini ----

std::vector<std::string> IspIniLines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line, '\n');) {
    // The file is read in binary, so lines ending in CR LF still carry the CR, which would spoil
    // the comparisons.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

std::string IspTrim(std::string s) {
  const auto first = s.find_first_not_of(" \t");
  if (first == std::string::npos) return "";
  const auto last = s.find_last_not_of(" \t");
  return s.substr(first, last - first + 1);
}

std::vector<std::string> IspSplit(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::stringstream in(s);
  // An empty part in the middle is kept, so field numbers stay right, but one after a final
  // separator is not: "a,,b," gives "a", "" and "b".
  for (std::string part; std::getline(in, part, sep);) out.push_back(IspTrim(part));
  return out;
}

// Accepts hex with or without "0x", so "2000" gives 8192; text that is no number gives 0.
uint32_t IspHex(const std::string& s) { return static_cast<uint32_t>(std::strtoul(s.c_str(), nullptr, 16)); }

long IspSection(const std::vector<std::string>& lines, const char* name) {
  for (size_t i = 0; i < lines.size(); ++i)
    if (IspTrim(lines[i]) == name) return static_cast<long>(i);
  return -1;
}

// The "[Body]" entry count, from its "count=" line.
size_t IspBodyCount(const std::vector<std::string>& lines) {
  const long body = IspSection(lines, "[Body]");
  if (body < 0 || static_cast<size_t>(body) + 1 >= lines.size()) return 0;
  const std::string& line = lines[body + 1];
  const auto eq = line.find('=');
  // Only the line straight after "[Body]" is looked at; if it is not a "count=" line the count is
  // 0 and both entry look-ups come back empty.
  if (eq == std::string::npos || IspTrim(line.substr(0, eq)) != "count") return 0;
  return std::strtoul(line.c_str() + eq + 1, nullptr, 10);
}

// The "[Body]" count of lines that stand `skip` lines after a section's line (fewer at the end of
// the file; none without the section).
std::vector<std::string> IspEntries(const std::string& text, const char* section, size_t skip) {
  const auto lines = IspIniLines(text);
  const long at = IspSection(lines, section);
  std::vector<std::string> out;
  if (at < 0) return out;
  const size_t count = IspBodyCount(lines);
  // The walk does not stop at the next section's line, so foreign lines may come along; the
  // callers pick theirs by ids or chip name.
  for (size_t i = static_cast<size_t>(at) + skip; i < lines.size() && out.size() < count; ++i) out.push_back(lines[i]);
  return out;
}

bool IspReadText(const std::string& path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  *text = std::string(std::istreambuf_iterator<char>(in), {});
  return true;
}

}  // namespace

std::string EFormatPath() {
  // A non-empty environment value wins over the built-in path.
  if (const char* env = std::getenv("KVE_HOLTEK_EFORMAT"); env && *env) return env;
  return KVE_HOLTEK_EFORMAT;
}

// ---- MemRecord ----

uint32_t MemRecord::GetRecLength(size_t pos) const {
  if (pos + 2 >= bytes_.size()) return 0;
  // A record is a kind byte, a 16-bit length with the low byte first, then that many bytes: 0x65,
  // 0x15, 0x00 announces 21 bytes.
  return bytes_[pos + 1] | bytes_[pos + 2] << 8;
}

uint32_t MemRecord::GetStartAddress(size_t pos) const {
  if (pos + 6 >= bytes_.size()) return 0;
  uint32_t v = 0;
  // The address takes the first four bytes after the length, low byte first.
  for (size_t i = 0; i < 4; ++i) v |= static_cast<uint32_t>(bytes_[pos + 3 + i]) << (8 * i);
  return v;
}

long MemRecord::GetOptionPos() const {
  const auto it = std::find(bytes_.begin(), bytes_.end(), 0x65);
  return it == bytes_.end() ? -1 : static_cast<long>(it - bytes_.begin());
}

uint16_t MemRecord::GetChecksum(size_t pos, size_t len) const {
  uint16_t sum = 0;
  // Adds modulo 65536; a range reaching past the end is cut there.
  for (size_t i = pos; i < std::min(bytes_.size(), pos + len); ++i) sum = static_cast<uint16_t>(sum + bytes_[i]);
  return sum;
}

// Walks the records in file order and returns false only when fn stopped it. The length comes
// straight from the file and may reach past its end, so fn has to check before it reads the
// contents.
bool MemRecord::ForEachRecord(const std::function<bool(size_t, uint8_t, uint32_t)>& fn) const {
  for (size_t pos = 0; pos + 2 < bytes_.size();) {
    const uint8_t kind = bytes_[pos];
    if (kind != 0x65 && kind != 0x88 && kind != 0xC0) {
      // A byte that starts no known record is skipped singly, until one of the three kinds turns
      // up.
      ++pos;
      continue;
    }
    const uint32_t length = GetRecLength(pos);
    if (!fn(pos, kind, length)) return false;
    // The 3 are the kind and length bytes, so a record of length 0 still moves the walk on.
    pos += length + 3;
  }
  return true;
}

// Gives the bootloader size in words. Each 0x88 record can overwrite the result, so the last one
// that sets a size counts; 0 means none did.
uint32_t MemRecord::GetBootloadSize() const {
  uint32_t size = 0;
  ForEachRecord([&](size_t pos, uint8_t kind, uint32_t) {
    if (kind != 0x88 || pos + 7 >= bytes_.size()) return true;
    if (bytes_[pos + 4] == 20) size = bytes_[pos + 6] | bytes_[pos + 7] << 8;
    if (bytes_[pos + 4] == 18 && (bytes_[pos + 5] == 0x65 || bytes_[pos + 5] == 0x66)) size = 512;
    if (bytes_[pos + 4] == 18 && (bytes_[pos + 5] == 0x71 || bytes_[pos + 5] == 0x72)) size = 1024;
    return true;
  });
  return size;
}

bool MemRecord::HasKind20() const {
  // The callback returns false at the first match and ends the walk, hence the negation.
  return !ForEachRecord([&](size_t pos, uint8_t kind, uint32_t) {
    return !(kind == 0x88 && pos + 4 < bytes_.size() && bytes_[pos + 4] == 20);
  });
}

bool MemRecord::LookUpBody(const std::string& iniText, uint16_t vendorId, uint16_t chipId, _stBODYINFO* body) {
  // The entries follow the section's line and its "count=" line.
  for (const std::string& line : IspEntries(iniText, "[Body]", 2)) {
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const auto v = IspSplit(line.substr(eq + 1), ',');
    // The highest field used is 13, so an entry needs at least 14. Ids are compared as hex
    // numbers, so case and leading zeros do not matter, and the first match wins.
    if (v.size() < 14 || IspHex(v[2]) != vendorId || IspHex(v[3]) != chipId) continue;
    body->vendorId = vendorId;
    body->chipId = chipId;
    body->name = v[0];
    body->value4 = IspHex(v[4]);
    body->codeSize = IspHex(v[5]);
    body->optionAddress = IspHex(v[6]);
    body->value7 = IspHex(v[7]);
    body->lockProtectAddress = IspHex(v[12]);
    body->lockProtectMask = IspHex(v[13]);
    return true;
  }
  return false;
}

_stPARTIALLOCK MemRecord::LookUpPartialLock(const std::string& iniText, const std::string& chip) {
  _stPARTIALLOCK lock;
  for (const std::string& line : IspEntries(iniText, "[PARTIALLOCK]", 1)) {
    const std::string trimmed = IspTrim(line);
    // The chip name ends at the first blank, tab or "=", so the whole name has to match and a
    // longer one that starts the same does not.
    if (trimmed.substr(0, trimmed.find_first_of(" \t=")) != chip) continue;
    const auto eq = line.find('=');
    if (eq == std::string::npos) break;
    // Commas inside the braces split an item as well: "0x12.3{a,b},0x13.4{c}" gives "0x12.3{a",
    // "b}" and "0x13.4{c}". The middle piece has no "0x" and is skipped, leaving 12/3 and 13/4.
    for (const std::string& item : IspSplit(line.substr(eq + 1), ',')) {
      if (lock.count == kISPPartialLockItems) break;
      // "0x" then a number, ".", a second number and "{": both read as decimal.
      if (item.rfind("0x", 0) != 0) continue;
      char* end = nullptr;
      const unsigned long first = std::strtoul(item.c_str() + 2, &end, 10);
      if (*end != '.') continue;
      const unsigned long second = std::strtoul(end + 1, &end, 10);
      if (*end != '{') continue;
      lock.first[lock.count] = static_cast<uint32_t>(first);
      lock.second[lock.count] = static_cast<uint32_t>(second);
      ++lock.count;
    }
    // The first line with the chip's name decides; later ones are not added.
    break;
  }
  return lock;
}

_stCHECKROM MemRecord::LookUpCheckRom(const std::string& iniText) {
  _stCHECKROM rom;
  const auto lines = IspIniLines(iniText);
  const long at = IspSection(lines, "[CheckRom]");
  if (at < 0 || static_cast<size_t>(at) + 1 >= lines.size()) return rom;
  const std::string& line = lines[at + 1];
  const auto eq = line.find('=');
  if (eq == std::string::npos) return rom;
  for (const std::string& v : IspSplit(line.substr(eq + 1), ',')) {
    // An empty value ends the list: "1,2,,3" keeps two values.
    if (rom.count == kISPCheckRomValues || v.empty()) break;
    rom.values[rom.count++] = IspHex(v);
  }
  return rom;
}

// ---- ISP ----

void ISP::SetHwId(uint16_t productId, uint16_t vendorId) {
  IspState().productId = productId;
  IspState().vendorId = vendorId;
}

int ISP::GetDeviceInfoCmdWithoutOpen(uint8_t info[8]) {
  // One byte for the report id and 8 of information; info is written only on success.
  uint8_t report[9] = {};
  if (!HIDFunction::HT_GetFeature(report, 8)) return -1;
  std::copy_n(report + 1, 8, info);
  return 0;
}

int ISP::EnterDownloadMode() {
  if (IspReadInfo() != 0) return -1;
  // 254 tells a device that answered without the mark from one that could not be read, which gives
  // -1.
  if (std::memcmp(IspState().info + 2, "iap-", 4) != 0) return 254;
  return SendISPCommand({7});
}

int ISP::ConnectToBootloader() {
  ISPState& s = IspState();
  if (!HIDFunction::HT_EnumrateDevice(s.vendorId, s.productId)) {
    // Clearing the flag makes the next call open the device afresh once it is back. While the flag
    // is set, a call only checks that the device is still listed.
    s.connected = false;
    return -1;
  }
  if (!s.connected) {
    // Releases the old device before the search, because HT_FindHidFirstDevice would otherwise
    // hold both open for a moment.
    HIDFunction::HT_CloseDevice();
    if (!HIDFunction::HT_FindHidFirstDevice(s.vendorId, s.productId, nullptr)) return -1;
    // A device that does not read "iap-" counts as connected without download mode.
    (void)EnterDownloadMode();
    s.connected = true;
  }
  return 0;
}

void ISP::Disconnect() {
  HIDFunction::HT_CloseDevice();
  IspState().connected = false;
}

int ISP::LoadFile(const std::string& path, uint8_t* programBuf, uint32_t* programSize, uint8_t* optionBuf,
                  uint32_t* optionSize, _stBODYINFO* body) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return 254;
  MemRecord file{std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {})};
  ISPState& s = IspState();
  // Runs once the file has opened: a file refused in the chip search leaves empty images, whereas
  // a path that cannot be opened leaves the previous load as it was.
  std::fill(s.option.begin(), s.option.end(), 0);
  std::fill(s.code.begin(), s.code.end(), 0);
  s.codeLength = 0;
  s.optionLength = 0;
  const std::vector<uint8_t>& bytes = file.Bytes();

  // The chip first, wherever its record stands: data records are placed by its option address.
  _stBODYINFO chip;
  bool haveChip = false;
  bool haveBootloader = false;
  std::string ini;
  const bool iniRead = IspReadText(EFormatPath(), &ini);
  const bool placed = file.ForEachRecord([&](size_t pos, uint8_t kind, uint32_t) {
    if (kind == 0x88) haveBootloader = true;
    if (kind != 0xC0) return true;
    // The ids reach up to byte 22 of the record. Returning false, here or for an unknown chip,
    // stops the walk and fails the load.
    if (pos + 22 >= bytes.size() || !iniRead) return false;
    const uint16_t vendorId = static_cast<uint16_t>(bytes[pos + 3] | bytes[pos + 4] << 8);
    const uint16_t chipId = static_cast<uint16_t>(bytes[pos + 21] | bytes[pos + 22] << 8);
    haveChip = MemRecord::LookUpBody(ini, vendorId, chipId, &chip);
    return haveChip;
  });
  if (!placed || !haveChip || !haveBootloader) return 254;

  s.fileBytes = bytes;
  // MakeCodeBuffer works from fileBytes and optionAddress, so both must be set before it is
  // called.
  s.optionAddress = chip.optionAddress;
  if (ISP::MakeCodeBuffer() != 0) return 254;
  s.partialLock = MemRecord::LookUpPartialLock(ini, chip.name);
  s.checkRom = MemRecord::LookUpCheckRom(ini);
  s.codeSize = chip.codeSize;
  // In words: up to 8192 words of code means 64-byte pages, above that 128-byte pages.
  s.pageSize = chip.codeSize <= 8192 ? 32 : 64;
  s.lockProtectAddress = chip.lockProtectAddress;
  s.lockProtectMask = chip.lockProtectMask;

  chip.pageSize = s.pageSize;
  chip.partialLock = s.partialLock;
  chip.partialLockCount = s.partialLock.count;
  chip.codeLength = s.codeLength;
  chip.optionLength = s.optionLength;
  chip.bootloaderSize = s.bootloaderSize;
  if (body) *body = chip;
  // Copies the whole image, not just the loaded length, so programBuf needs kISPCodeImageBytes and
  // optionBuf below kISPOptionImageBytes.
  if (programBuf) std::copy(s.code.begin(), s.code.end(), programBuf);
  if (programSize) *programSize = s.codeLength;
  if (optionBuf) std::copy(s.option.begin(), s.option.end(), optionBuf);
  if (optionSize) *optionSize = s.optionLength;
  return 0;
}

int ISP::ErasePage(uint32_t page, uint32_t type) {
  // The device takes word addresses: page 3 of 32 words starts at 96.
  const uint32_t address = page * IspState().pageSize;
  if (IspWriteEnable(true) != 0) return -1;
  if (SendISPCommand({1, IspLo(address), IspHi(address), 0, 0, static_cast<uint8_t>(type)}) != 0) return -1;
  return IspWriteEnable(false);
}

int ISP::EraseByPage(uint32_t page, uint32_t count, uint32_t type) {
  const uint32_t pages = IspCodeAreaPages();
  if (type != 0 || count == 0 || page >= pages) return -1;
  // Cannot wrap, because page < pages was checked above; a count that runs past the code area is
  // cut to its end.
  count = std::min(count, pages - page);
  for (uint32_t i = 0; i < count; ++i) {
    if (ErasePage(page + i, type) != 0) return -1;
    // Three pages report 33, 66 and 100.
    PostPositionChangeNotification(static_cast<int>(100 * (i + 1) / count));
  }
  return 0;
}

int ISP::EraseByAddr(uint32_t address, uint32_t length, uint32_t type) {
  return IspByPages(address, length, type, &ISP::EraseByPage);
}

int ISP::PartialBlankCheck(uint32_t sizeWords) {
  const ISPState& s = IspState();
  if (sizeWords == 0 || s.pageSize == 0) return -1;
  if (IspStartVerify(0, sizeWords, 0) != 0) return -1;
  const uint32_t bytes = sizeWords * 2;
  const uint32_t pageBytes = s.pageSize * 2u;
  // An erased word reads as 0 for this check, so the device is given pages of zeros to compare its
  // memory with.
  const std::vector<uint8_t> zeros(pageBytes, 0);
  uint32_t done = 0;
  auto one = [&](uint32_t n, int busy) {
    if (SendISPData(zeros.data(), n) != 0) return -1;
    GetClock().SleepMs(8);
    if (IspReadInfo() != 0) return -1;
    GetClock().SleepMs(8);
    // The flag now means that the memory differs. The caller gets 44 when a full page differs, 1
    // when the shorter rest does, and -1 when a transfer failed.
    if (IspInfoBusy()) return busy;
    done += n;
    // done counts bytes and sizeWords words, hence 50 and not 100: after 64 bytes of a 100-word
    // check the position is 32.
    PostPositionChangeNotification(static_cast<int>(50ull * done / sizeWords));
    return 0;
  };
  while (bytes - done >= pageBytes) {
    if (const int r = one(pageBytes, 44); r != 0) return r;
  }
  if (bytes > done) {
    if (const int r = one(bytes - done, 1); r != 0) return r;
  }
  PostPositionChangeNotification(100);
  return 0;
}

std::vector<uint8_t> ISP::OptionImageWithCheckRom() {
  const ISPState& s = IspState();
  // Works on a copy, so the loaded option image keeps its own bits and repeated calls give the
  // same result.
  std::vector<uint8_t> image(s.option.begin(), s.option.begin() + s.optionLength);
  for (uint32_t i = 0; i < s.checkRom.count && 2 * i + 1 < image.size(); ++i) {
    // Puts the low 6 bits of each check-ROM value into the high byte of its option word and keeps
    // that byte's top 2 bits: 0xC5 with the value 0x1A becomes 0xDA.
    image[2 * i + 1] = static_cast<uint8_t>((image[2 * i + 1] & 0xC0) | (s.checkRom.values[i] & 0x3F));
  }
  return image;
}

int ISP::Program(uint32_t what) {
  const ISPState& s = IspState();
  if (what == 1) {
    const auto image = OptionImageWithCheckRom();
    return WriteOption(static_cast<uint32_t>(image.size()), image.data());
  }
  if (what != 0 || s.codeSize < s.bootloaderSize) return -1;
  // Covers the whole code area, not only the loaded length; the zeros behind the program are
  // written too.
  const uint32_t bytes = (s.codeSize - s.bootloaderSize) * 2;
  // Keeps WriteCode from reading past the code image.
  if (bytes > kISPCodeImageBytes) return -1;
  return WriteCode(0, bytes, s.code.data(), true);
}

int ISP::WriteCode(uint32_t address, uint32_t byteCount, const uint8_t* data, bool notify) {
  if (IspReadInfo() != 0) return -1;
  bool ready = false;
  for (int attempt = 0; attempt < 100 && !ready; ++attempt) {
    // Clears the two low control bits, waits for the busy bit to drop, then looks at the same
    // reading to see whether they really are 0. If not, the request is repeated, at most 100
    // times.
    if (SetBCTL(0, 3) != 0) return -1;
    bool idle = false;
    for (int poll = 0; poll < 99 && !idle; ++poll) {
      if (IspReadInfo() != 0) return -1;
      idle = !IspInfoBusy();
    }
    if (!idle) return -1;
    ready = (IspState().info[1] & 0x03) == 0;
  }
  if (!ready) return -1;
  if (IspWriteEnable(true) != 0) return -1;
  if (IspStartWrite(address, byteCount, 0) != 0) return -1;
  if (IspSendPages(data, byteCount, notify) != 0) return -1;
  if (IspProcessEnd(address + byteCount / 2 + 512) != 0) return -1;
  return IspWriteEnable(false);
}

int ISP::WriteOption(uint32_t byteCount, const uint8_t* data) {
  // Shorter than WriteCode: no control-bit handshake and no end-address check. VerifyByPage with
  // type 1 is the way to compare the result.
  if (IspWriteEnable(true) != 0) return -1;
  if (IspStartWrite(0, byteCount, 1) != 0) return -1;
  if (IspSendPages(data, byteCount, false) != 0) return -1;
  return IspWriteEnable(false);
}

int ISP::VerifyPro(uint32_t address, uint32_t byteCount, const uint8_t* data) {
  if (IspStartVerify(address, byteCount, 0) != 0) return -1;
  // The data goes out as a single report, so callers pass one page at a time.
  if (SendISPData(data, byteCount) != 0) return -1;
  // The reported address counts from the start of memory, bootloader included: page 2 of 32 words
  // behind a 512-word bootloader ends at 64 + 32 + 512 = 608. The information read here also
  // supplies the mismatch flag below.
  if (IspProcessEnd(address + byteCount / 2 + IspState().bootloaderSize) != 0) return -1;
  return IspInfoBusy() ? 1 : 0;
}

int ISP::OptVerify(uint32_t byteCount, const uint8_t* data) {
  // Each of the 16 option words four times over in one 128-byte report.
  std::vector<uint8_t> report(128, 0);
  for (uint32_t w = 0; w < 16; ++w) {
    for (uint32_t k = 0; k < 4; ++k) {
      // Word 1 (data bytes 2 and 3) fills report bytes 8 to 15. Words beyond the given data stay
      // 0, and input past 32 bytes is not compared.
      if (2 * w + 1 < byteCount) {
        report[8 * w + 2 * k] = data[2 * w];
        report[8 * w + 2 * k + 1] = data[2 * w + 1];
      }
    }
  }
  if (IspStartVerify(0, 128, 1) != 0) return -1;
  if (SendISPData(report.data(), report.size()) != 0) return -1;
  if (IspReadInfo() != 0) return -1;
  const bool mismatch = IspInfoBusy();
  // Sent on a match and a mismatch alike; the answer was saved above and is returned only
  // afterwards.
  if (IspStartVerify(0, 0, 1) != 0) return -1;
  return mismatch ? 1 : 0;
}

int ISP::VerifyByPage(uint32_t page, uint32_t count, uint32_t type) {
  // For the option memory page and count are ignored and the whole image is checked.
  if (type == 1) {
    const auto image = OptionImageWithCheckRom();
    return OptVerify(static_cast<uint32_t>(image.size()), image.data());
  }
  const uint32_t pages = IspCodeAreaPages();
  if (type != 0 || count == 0 || page >= pages) return -1;
  count = std::min(count, pages - page);
  const ISPState& s = IspState();
  const uint32_t pageBytes = s.pageSize * 2u;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t address = (page + i) * s.pageSize;
    // The address is in words and the image offset in bytes, hence the factor 2. The first page
    // that differs or fails ends the run.
    if (const int r = VerifyPro(address, pageBytes, s.code.data() + address * 2); r != 0) return r;
  }
  return 0;
}

int ISP::VerifyByAddr(uint32_t address, uint32_t length, uint32_t type) {
  return IspByPages(address, length, type, &ISP::VerifyByPage);
}

// Writes the whole control byte, while the two-argument form changes only the masked bits.
// SetBCTLS sends the same command and differs only in its failure code, 1 instead of 254.
int ISP::SetBCTL(uint8_t value) { return SendISPHardwareCommand(6, value) == 0 ? 0 : 254; }
int ISP::SetBCTLS(uint8_t value) { return SendISPHardwareCommand(6, value) == 0 ? 0 : 1; }

int ISP::SetBCTL(uint8_t bits, uint8_t mask) {
  if (IspReadInfo() != 0) return -1;
  // With 0x0B read back, bits 0 and mask 3 give 0x08: bits outside the mask keep their value,
  // which is why the byte is read first.
  const uint8_t value = static_cast<uint8_t>((IspState().info[1] & ~mask) | (bits & mask));
  return SendISPHardwareCommand(6, value);
}

int ISP::SetBCTL_HSBS(uint8_t bootSelect) {
  if (IspReadInfo() != 0) return -1;
  // Replaces the low four bits and keeps the upper four, the same as SetBCTL(bootSelect, 0x0F).
  const uint8_t value = static_cast<uint8_t>((IspState().info[1] & 0xF0) | (bootSelect & 0x0F));
  return SendISPHardwareCommand(6, value);
}

int ISP::ExecuteProgramFrom(uint32_t where) {
  const bool big = IspState().bootloaderSize == 1024;
  uint8_t select;
  switch (where) {
    // A 1024-word bootloader uses selections 0 to 2 directly, any other size uses 4 to 6: where =
    // 1 gives 1 or 5. Case 3 is 8 for both.
    case 0: case 1: case 2: select = static_cast<uint8_t>(big ? where : where + 4); break;
    case 3: select = 8; break;
    default: return -1;
  }
  return SetBCTL_HSBS(select);
}

int ISP::SwitchToUserProgram() { return SendISPCommand({8}); }

int ISP::BootloaderVersion() { return IspReadInfo() == 0 ? IspState().info[0] : -1; }

int ISP::EnableHWSTP(uint8_t value) {
  const int r = SendISPHardwareCommand(4, value);
  // The pause follows even a failed command; the result was saved before it.
  GetClock().SleepMs(5);
  return r;
}

void ISP::SetLockInfo(const _stPARTIALLOCK& lock) { IspState().partialLock = lock; }

void ISP::SetPageSize(uint16_t pageSize, uint32_t codeLength, uint32_t optionLength, const uint8_t* code,
                      const uint8_t* option, uint32_t bootSize) {
  ISPState& s = IspState();
  // Takes images from the caller instead of a file. codeSize is left alone, so page counts still
  // rest on the last LoadFile.
  s.pageSize = pageSize;
  s.codeLength = static_cast<uint32_t>(std::min<size_t>(codeLength, kISPCodeImageBytes));
  s.optionLength = static_cast<uint32_t>(std::min<size_t>(optionLength, kISPOptionImageBytes));
  // Only the given length is overwritten; bytes behind it keep what an earlier load put there.
  if (code) std::copy_n(code, s.codeLength, s.code.begin());
  if (option) std::copy_n(option, s.optionLength, s.option.begin());
  s.bootloaderSize = bootSize;
}

_stCHECKROM ISP::GetCheckRomInfo() { return IspState().checkRom; }

int ISP::MakeCodeBuffer() {
  ISPState& s = IspState();
  const MemRecord file{s.fileBytes};
  const std::vector<uint8_t>& bytes = file.Bytes();
  std::fill(s.option.begin(), s.option.end(), 0);
  std::fill(s.code.begin(), s.code.end(), 0);
  s.codeLength = 0;
  s.optionLength = 0;
  const bool filled = file.ForEachRecord([&](size_t pos, uint8_t kind, uint32_t length) {
    if (kind != 0x65) return true;
    // The length counts 4 address bytes, the data and one more byte, so 21 means 16 data bytes
    // starting at pos + 7. Anything under 5 would wrap the subtraction.
    if (length < 5 || pos + 7 + (length - 5) > bytes.size()) return false;
    const uint32_t address = file.GetStartAddress(pos);
    const size_t n = length - 5;
    const uint8_t* data = bytes.data() + pos + 7;
    if (address < s.optionAddress) {
      // Compares n with the space left instead of adding, so a huge address cannot wrap. The first
      // test keeps that subtraction from going below 0.
      if (address > kISPCodeImageBytes || n > kISPCodeImageBytes - address) return false;
      std::copy_n(data, n, s.code.begin() + address);
      // Records may come in any order, so the length is the highest end seen, and gaps stay 0.
      s.codeLength = std::max<uint32_t>(s.codeLength, static_cast<uint32_t>(address + n));
    } else if (address == s.optionAddress) {
      if (n > kISPOptionImageBytes) return false;
      std::copy_n(data, n, s.option.begin());
      s.optionLength = static_cast<uint32_t>(n);
    }
    return true;
  });
  if (!filled) return -1;
  s.bootloaderSize = file.GetBootloadSize();
  if (!file.HasKind20()) {
    // The image holds the bootloader first: the code area begins after it.
    const size_t drop = std::min<size_t>(s.bootloaderSize * 2, kISPCodeImageBytes);
    std::copy(s.code.begin() + drop, s.code.end(), s.code.begin());
    std::fill(s.code.end() - drop, s.code.end(), 0);
    s.codeLength = s.codeLength > drop ? static_cast<uint32_t>(s.codeLength - drop) : 0;
  }
  return 0;
}

int ISP::PartialProgram(uint32_t address, uint32_t length) {
  const ISPState& s = IspState();
  const uint32_t pages = IspCodeAreaPages();
  if (length == 0 || s.pageSize == 0) return -1;
  const uint32_t first = address / s.pageSize;
  // Cuts the range to the last page; the 0 only keeps pages - 1 from wrapping, and the next line
  // refuses that case. With 240 pages of 32 words, address 7670 and length 100 would end on page
  // 242, so 239 is used.
  const uint32_t last = std::min((address + length - 1) / s.pageSize, pages ? pages - 1 : 0);
  if (first >= pages) return -1;
  const uint32_t pageBytes = s.pageSize * 2u;
  for (uint32_t page = first; page <= last; ++page) {
    // Each page is erased just before it is written. A result of 40 means the erase failed, -1
    // anything else.
    if (ErasePage(page, 0) != 0) return 40;
    if (WriteCode(page * s.pageSize, pageBytes, s.code.data() + page * pageBytes, false) != 0) return -1;
  }
  return 0;
}

int ISP::BlankCheck(uint32_t what) {
  const ISPState& s = IspState();
  if (what == 0) {
    if (s.codeSize < s.bootloaderSize) return -1;
    return PartialBlankCheck(s.codeSize - s.bootloaderSize);
  }
  if (what != 1) return -1;
  auto image = OptionImageWithCheckRom();
  // The expected option image includes the page-zero lock bit; it is set in this copy only.
  SetLockPageZero(image);
  const int r = OptVerify(static_cast<uint32_t>(image.size()), image.data());
  PostPositionChangeNotification(100);
  return r;
}

namespace {

int IspLockWholeCodeArea() {
  const ISPState& s = IspState();
  // Word address to byte offset: address 5 means bytes 10 and 11.
  const size_t at = 2 * static_cast<size_t>(s.lockProtectAddress);
  if (at + 1 >= kISPOptionImageBytes) return -1;
  std::vector<uint8_t> image = ISP::OptionImageWithCheckRom();
  if (at + 1 >= image.size()) image.resize(at + 2, 0);
  uint16_t word = static_cast<uint16_t>(image[at] | image[at + 1] << 8);
  // Only sets bits, so locks already in the option word stay.
  word = static_cast<uint16_t>(word | s.lockProtectMask);
  image[at] = ISP::GetLOByte(word);
  image[at + 1] = ISP::GetHIByte(word);
  return ISP::WriteOption(static_cast<uint32_t>(image.size()), image.data());
}

}  // namespace

int ISP::LockByPage(uint32_t page, uint32_t count) {
  const uint32_t pages = IspCodeAreaPages();
  // The lock covers the whole code area at once, so a request for part of it is refused, not
  // rounded up.
  if (pages == 0 || page != 0 || count < pages) return -1;
  return IspLockWholeCodeArea();
}

int ISP::LockByAddr(uint32_t address, uint32_t length) {
  const ISPState& s = IspState();
  if (s.codeSize <= s.bootloaderSize || address != 0 || length < s.codeSize - s.bootloaderSize) return -1;
  return IspLockWholeCodeArea();
}

void ISP::SetLockPageZero(std::vector<uint8_t>& option) {
  const _stPARTIALLOCK& lock = IspState().partialLock;
  // Without table entries the image stays as it is; a bit number above 15 does not fit a 16-bit
  // word.
  if (lock.count == 0 || lock.second[0] > 15) return;
  const size_t at = 2 * static_cast<size_t>(lock.first[0]);
  if (at + 1 >= option.size()) option.resize(at + 2, 0);
  uint16_t word = static_cast<uint16_t>(option[at] | option[at + 1] << 8);
  // The first table item names the word and the bit: 2 and 3 set 0x08 in byte 4.
  word = static_cast<uint16_t>(word | 1u << lock.second[0]);
  option[at] = GetLOByte(word);
  option[at + 1] = GetHIByte(word);
}

int ISP::LockPageZero() {
  std::vector<uint8_t> option(IspState().option.begin(), IspState().option.begin() + 64);
  SetLockPageZero(option);
  // SetLockPageZero may have lengthened the vector; the write below sends exactly 64 bytes.
  option.resize(64);
  return WriteOption(64, option.data());
}

// Listeners match on these strings, so changing one silently cuts off the progress display.
void ISP::PostPositionChangeNotification(int percent) {
  ::platform::distnotify::DefaultCenter().Post({"Z3000APP", "PositionChange", {{"PositionNumber", percent}}});
}

// In words, like the two sizes below; multiply by 2 for bytes.
uint16_t ISP::PageSize() { return IspState().pageSize; }
uint32_t ISP::CodeSize() { return IspState().codeSize; }
uint32_t ISP::BootloaderSize() { return IspState().bootloaderSize; }

}  // namespace devicelib::isp
