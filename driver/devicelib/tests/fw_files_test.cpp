// The firmware file readers: Intel HEX files made by objcopy and record texts by hand, QCC DFU
// files written here (well-formed and damaged), S37 files made by srec_cat and lines in memory,
// down to the gathered image's bytes.
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "driver/devicelib/fw_files/ihex.h"
#include "driver/devicelib/fw_files/qccdfu.h"
#include "driver/devicelib/fw_files/s37.h"
#include "driver/devicelib/tests/test_support.h"

namespace fw_files_test {

namespace dl = devicelib;
using dl::testing::DfuPartitionBody;
using dl::testing::DfuSection;
using dl::testing::RunTool;
using dl::testing::TempPath;
using dl::testing::WriteFile;

std::string Bytes(size_t n, uint8_t seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i * 7);
  return s;
}

std::string ReplaceAll(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size()) s.replace(at, from.size(), to);
  return s;
}

std::vector<std::string> IhexRecordsOf(const std::string& text) {
  const std::string path = TempPath("records.hex");
  WriteFile(path, text);
  std::vector<std::string> records{"left over"};
  dl::ihex::read_ihex_file(path.c_str(), records);
  return records;
}

// ---- Intel HEX ----

TEST(FwFilesIhex, AnObjcopyImageReadsBackByteForByte) {
  const std::string image = Bytes(300, 0x11);
  const std::string bin = TempPath("image.bin"), hex = TempPath("image.hex");
  WriteFile(bin, image);
  ASSERT_TRUE(RunTool("objcopy", {"-I", "binary", "-O", "ihex", bin, hex}));
  std::vector<std::string> records;
  dl::ihex::read_ihex_file(hex.c_str(), records);
  ASSERT_GE(records.size(), 2u);
  std::string rebuilt(image.size(), '\0');
  size_t covered = 0;
  for (size_t i = 0; i + 1 < records.size(); ++i) {
    auto r = dl::ihex::from_record_string(records[i]);
    ASSERT_TRUE(r) << records[i];
    ASSERT_TRUE(r->data) << records[i];
    ASSERT_LE(r->data->address + r->data->bytes.size(), image.size());
    std::copy(r->data->bytes.begin(), r->data->bytes.end(), rebuilt.begin() + r->data->address);
    covered += r->data->bytes.size();
  }
  EXPECT_EQ(covered, image.size());
  EXPECT_EQ(rebuilt, image);
  auto last = dl::ihex::from_record_string(records.back());
  ASSERT_TRUE(last);
  ASSERT_TRUE(last->endOfFile);
  EXPECT_EQ(last->endOfFile->checksum, 0xFF);
}

// One digit changed in a data record of a real image: the record is refused, not decoded to a
// wrong byte.
TEST(FwFilesIhex, AnObjcopyRecordWithOneDigitChangedIsRefused) {
  const std::string bin = TempPath("image.bin"), hex = TempPath("image.hex");
  WriteFile(bin, Bytes(64, 0x21));
  ASSERT_TRUE(RunTool("objcopy", {"-I", "binary", "-O", "ihex", bin, hex}));
  std::vector<std::string> records;
  dl::ihex::read_ihex_file(hex.c_str(), records);
  ASSERT_GE(records.size(), 2u);
  ASSERT_TRUE(dl::ihex::from_record_string(records[0]));
  std::string changed = records[0];
  changed[12] = changed[12] == '0' ? '1' : '0';  // a digit of the third data byte
  EXPECT_FALSE(dl::ihex::from_record_string(changed)) << changed;
}

TEST(FwFilesIhex, LineEndsBlankLinesAndStrayTextSplitAtColons) {
  const std::string lf = ":0400000001020304F2\n:00000001FF\n";
  const std::vector<std::string> expected = {"0400000001020304F2", "00000001FF"};
  for (const std::string& text : {lf, ReplaceAll(lf, "\n", "\r\n"), ReplaceAll(lf, "\n", "\n\n \t\n"),
                                  "\r\n" + ReplaceAll(lf, "\n", "\r\n\r\n")}) {
    EXPECT_EQ(IhexRecordsOf(text), expected) << text;
  }
  // The piece before the first colon counts; leading white space of a piece stays.
  EXPECT_EQ(IhexRecordsOf("junk \n: 00000001FF  \n:00000001FF"),
            (std::vector<std::string>{"junk", " 00000001FF", "00000001FF"}));
  EXPECT_EQ(IhexRecordsOf(""), std::vector<std::string>{});
  std::vector<std::string> records{"left over"};
  dl::ihex::read_ihex_file("/nonexistent/image.hex", records);
  EXPECT_TRUE(records.empty());
}

TEST(FwFilesIhex, RecordTypesFillTheirOwnPart) {
  auto parts = [](const dl::ihex::IhexRecord& r) {
    std::string s;
    s += r.data ? "d" : "";
    s += r.endOfFile ? "e" : "";
    s += r.extendedSegmentAddress ? "s" : "";
    s += r.startSegmentAddress ? "c" : "";
    s += r.extendedLinearAddress ? "l" : "";
    s += r.startLinearAddress ? "a" : "";
    return s;
  };
  auto decode = [](const char* text) {
    auto r = dl::ihex::from_record_string(text);
    EXPECT_TRUE(r) << text;
    return r ? *r : dl::ihex::IhexRecord{};
  };
  const auto data = decode("0412340001020304ac");
  EXPECT_EQ(parts(data), "d");
  EXPECT_EQ(data.data->address, 0x1234);
  EXPECT_EQ(data.data->bytes, (std::vector<uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(data.data->checksum, 0xAC);
  const auto eof = decode("00000001FF");
  EXPECT_EQ(parts(eof), "e");
  EXPECT_EQ(eof.endOfFile->checksum, 0xFF);
  const auto seg = decode("020000021200EA");
  EXPECT_EQ(parts(seg), "s");
  EXPECT_EQ(seg.extendedSegmentAddress->segment, 0x1200);
  EXPECT_EQ(seg.extendedSegmentAddress->checksum, 0xEA);
  const auto start = decode("04000003001234565D");
  EXPECT_EQ(parts(start), "c");
  EXPECT_EQ(start.startSegmentAddress->cs, 0x0012);
  EXPECT_EQ(start.startSegmentAddress->ip, 0x3456);
  const auto linear = decode("020000040800F2");
  EXPECT_EQ(parts(linear), "l");
  EXPECT_EQ(linear.extendedLinearAddress->upper, 0x0800);
  const auto entry = decode("040000050800019559");
  EXPECT_EQ(parts(entry), "a");
  EXPECT_EQ(entry.startLinearAddress->address, 0x08000195u);
  EXPECT_EQ(parts(decode("0100000600F9")), "");  // an unknown type: no part
  // Characters between the data and the checksum are not read.
  EXPECT_EQ(decode("010000007FXX80").data->bytes, (std::vector<uint8_t>{0x7F}));
}

TEST(FwFilesIhex, TextsThatAreNoRecordFail) {
  for (const char* text : {
           "",                    // nothing
           "00000001F",           // shorter than its fields
           "0400000001020304",    // the checksum is missing
           "04000000010203F2",    // fewer data characters than its count
           "01000004AAF2",        // an extended linear address needs two bytes
           "0200000300AAF2",      // a start segment address needs four
           "0300000500AABBF2",    // so does a start linear address
           "0G00000001FF",        // not hexadecimal: count
           "00000Z01FF",          // load offset
           "01000000zzFF",        // data
           "00000001FG",          // checksum
           " 00000001FF",         // leading white space is part of the text
           "0412340001020304AB",  // a checksum that does not match its bytes
           "00000001FE",
       }) {
    EXPECT_FALSE(dl::ihex::from_record_string(text)) << '"' << text << '"';
  }
}

// ---- QCC DFU ----

std::optional<dl::qccdfu::DfuFile> Dfu(const std::string& bytes) {
  const std::string path = TempPath("upgrade.dfu");
  WriteFile(path, bytes);
  return dl::qccdfu::parse_dfu_file(path.c_str());
}

std::string AsText(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

TEST(FwFilesQccDfu, SectionsGiveVariantPartitionsAndFooter) {
  using dl::qccdfu::APP_HEADER, dl::qccdfu::PART_DATA, dl::qccdfu::APPUP_FTR;
  const auto file = Dfu(DfuSection(APP_HEADER, "VARIANT1rest of header") + DfuSection(PART_DATA, DfuPartitionBody(0x0102, 0x0A0B, "first")) +
                        DfuSection(PART_DATA, DfuPartitionBody(0, 0x0100, "")) + DfuSection(APPUP_FTR, "foot"));
  ASSERT_TRUE(file);
  EXPECT_EQ(std::string(file->variant.begin(), file->variant.end()), "VARIANT1");
  ASSERT_EQ(file->partitions.size(), 2u);
  EXPECT_EQ(file->partitions[0].prefix, 0x0102);
  EXPECT_EQ(file->partitions[0].partition, 0x0A0B);
  EXPECT_EQ(AsText(file->partitions[0].data), "first");
  EXPECT_EQ(file->partitions[1].partition, 0x0100);
  EXPECT_TRUE(file->partitions[1].data.empty());  // a section of length 4
  EXPECT_EQ(AsText(file->footer), "foot");
}

TEST(FwFilesQccDfu, LaterSectionsReplaceAndUnknownTagsStepTwelveBytes) {
  using dl::qccdfu::APP_HEADER, dl::qccdfu::PART_DATA, dl::qccdfu::APPUP_FTR;
  const std::string part = DfuSection(PART_DATA, DfuPartitionBody(1, 2, "xy"));
  // An unknown head whose stated length is ignored: the partition right after it is read.
  const auto file = Dfu(DfuSection(APP_HEADER, "AAAAAAAA") + DfuSection(APPUP_FTR, "one") + DfuSection("PARTDATX", "", 5000) +
                        part + DfuSection(APP_HEADER, "BBBBBBBB") + DfuSection(APPUP_FTR, "two"));
  ASSERT_TRUE(file);
  EXPECT_EQ(std::string(file->variant.begin(), file->variant.end()), "BBBBBBBB");
  EXPECT_EQ(AsText(file->footer), "two");
  ASSERT_EQ(file->partitions.size(), 1u);
  EXPECT_EQ(AsText(file->partitions[0].data), "xy");

  const auto headerless = Dfu(part);
  ASSERT_TRUE(headerless);
  EXPECT_EQ(headerless->variant, (std::array<uint8_t, 8>{}));
  EXPECT_TRUE(headerless->footer.empty());
}

TEST(FwFilesQccDfu, FilesWithoutAWholePartitionAreAbsent) {
  using dl::qccdfu::APP_HEADER, dl::qccdfu::PART_DATA, dl::qccdfu::APPUP_FTR;
  const std::string header = DfuSection(APP_HEADER, "VARIANT1");
  const std::string good = DfuSection(PART_DATA, DfuPartitionBody(1, 7, "data"));
  struct Case {
    const char* name;
    std::string bytes;
    size_t partitions;  // 0: absent
  };
  const std::vector<Case> cases = {
      {"header and footer only", header + DfuSection(APPUP_FTR, "foot"), 0},
      {"empty file", "", 0},
      {"a partition that runs past the file", header + DfuSection(PART_DATA, DfuPartitionBody(1, 2, "abc"), 100), 0},
      {"a partition shorter than its head", header + DfuSection(PART_DATA, "abc"), 0},
      {"a head cut short", header + std::string(PART_DATA).substr(0, 6), 0},
      {"damage after a whole partition keeps it", good + DfuSection(PART_DATA, "ab") + good, 1},
      {"a footer past the file after a partition", good + DfuSection(APPUP_FTR, "x", 10), 1},
      {"a stray tail after a partition", good + "12345", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = Dfu(c.bytes);
    if (c.partitions == 0) {
      EXPECT_FALSE(file);
    } else {
      ASSERT_TRUE(file);
      EXPECT_EQ(file->partitions.size(), c.partitions);
      EXPECT_EQ(AsText(file->partitions[0].data), "data");
    }
  }
  EXPECT_FALSE(dl::qccdfu::parse_dfu_file("/nonexistent/upgrade.dfu"));
}

// ---- S37 ----

// An S3 record of `data` at `address` with its checksum.
std::string S3(uint32_t address, const std::string& data) {
  const uint32_t count = static_cast<uint32_t>(data.size()) + 5;
  uint32_t sum = count;
  char buf[16];
  std::snprintf(buf, sizeof buf, "S3%02X%08X", count, address);
  std::string line = buf;
  for (int shift : {24, 16, 8, 0}) sum += address >> shift & 0xFF;
  for (unsigned char c : data) {
    std::snprintf(buf, sizeof buf, "%02X", c);
    line += buf;
    sum += c;
  }
  std::snprintf(buf, sizeof buf, "%02X", ~sum & 0xFF);
  return line + buf;
}

uint32_t CheckLines(const std::vector<std::string>& lines, uint32_t flags = 0, dl::S37Image* image = nullptr,
                    uint32_t imageSize = sizeof(dl::S37Image)) {
  std::vector<const char*> p;
  for (const auto& l : lines) p.push_back(l.c_str());
  return dl::HandleS37Records(flags, nullptr, p.data(), static_cast<uint32_t>(p.size()), image, imageSize);
}

std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

uint32_t CheckFile(const std::string& path, uint32_t flags = 0, dl::S37Image* image = nullptr) {
  const std::wstring wide = Wide(path);
  return dl::HandleS37Records(flags, wide.c_str(), nullptr, 0, image, image ? sizeof *image : 0);
}

// The descriptor's fields, out of their packed record.
struct Descriptor {
  uint8_t* buffer;
  uint8_t* end;
  uint32_t capacity;
  uint32_t nextAddress;
  uint32_t blockCount;
  uint8_t* lastBlock;
};

// Owns a handed-out image buffer.
struct OwnedImage {
  dl::S37Image image{};
  ~OwnedImage() { std::free(image.buffer); }
  Descriptor Fields() const {
    return {image.buffer, image.end, image.capacity, image.nextAddress, image.blockCount, image.lastBlock};
  }
};

TEST(FwFilesS37, ASrecCatFileGathersIntoBlocksWithHeadsFillAndMarkers) {
  const std::string a = Bytes(40, 0x20), b = Bytes(3, 0x90);
  const std::string binA = TempPath("a.bin"), binB = TempPath("b.bin"), s37 = TempPath("image.s37");
  WriteFile(binA, a);
  WriteFile(binB, b);
  ASSERT_TRUE(RunTool("srec_cat", {binA, "-binary", "-offset", "0x1000", binB, "-binary", "-offset", "0x2000",
                                   "-execution-start-address=0x1000", "-o", s37, "-motorola", "-address-length=4",
                                   "-disable=header", "-disable=data-count", "-obs=16"}));
  EXPECT_EQ(CheckFile(s37), dl::kS37Ok);

  OwnedImage owned;
  ASSERT_EQ(CheckFile(s37, dl::kS37Gather, &owned.image), dl::kS37Ok);
  const Descriptor img = owned.Fields();
  ASSERT_NE(img.buffer, nullptr);
  EXPECT_EQ(img.capacity, 262144u);
  EXPECT_EQ(img.blockCount, 2u);
  EXPECT_EQ(img.nextAddress, 0x2003u);
  const auto blocks = dl::S37ImageBlocks(owned.image);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].address, 0x1000u);
  EXPECT_EQ(std::string(blocks[0].data.begin(), blocks[0].data.end()), a);
  EXPECT_EQ(blocks[1].address, 0x2000u);
  EXPECT_EQ(std::string(blocks[1].data.begin(), blocks[1].data.end()), b);
  // Layout: 16-byte head, 40 data bytes, marker; then the second head, 3 bytes, 1 fill, marker.
  const uint8_t* buf = img.buffer;
  EXPECT_EQ(std::memcmp(buf + 56, dl::kS37EndMarker, 4), 0);
  EXPECT_EQ(img.lastBlock, buf + 60);
  EXPECT_EQ(std::memcmp(buf + 60 + 16 + 4, dl::kS37EndMarker, 4), 0);
  EXPECT_EQ(img.end, buf + 84);
  const uint8_t* next = nullptr;
  std::memcpy(&next, buf, sizeof next);
  EXPECT_EQ(next, buf + 60);
  std::memcpy(&next, buf + 60, sizeof next);
  EXPECT_EQ(next, nullptr);
}

TEST(FwFilesS37, ContiguousRecordsShareABlockAndAGapStartsOne) {
  const std::string first = Bytes(16, 1), second = Bytes(16, 2), third = Bytes(3, 3);
  OwnedImage owned;
  ASSERT_EQ(CheckLines({S3(0x1000, first), S3(0x1010, second) + "\n", "S70500001000EA", S3(0x2000, third)},
                       dl::kS37Gather, &owned.image),
            dl::kS37Ok);
  const auto blocks = dl::S37ImageBlocks(owned.image);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].address, 0x1000u);
  EXPECT_EQ(std::string(blocks[0].data.begin(), blocks[0].data.end()), first + second);
  EXPECT_EQ(blocks[1].address, 0x2000u);
  EXPECT_EQ(blocks[1].data.size(), 3u);
  // The second block: head at 52, data 68-70, one fill byte, the marker at 72.
  const Descriptor img = owned.Fields();
  EXPECT_EQ(img.lastBlock, img.buffer + 52);
  EXPECT_EQ(std::memcmp(img.buffer + 72, dl::kS37EndMarker, 4), 0);
  EXPECT_EQ(img.end, img.buffer + 76);
}

TEST(FwFilesS37, RecordRules) {
  const std::string good = S3(0x00001000, "\x01\x02\x03");
  std::string badSum = good;
  badSum.back() = badSum.back() == '0' ? '1' : '0';
  std::string lower = good;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  struct Case {
    const char* name;
    std::string line;
    uint32_t code;
  };
  const std::vector<Case> cases = {
      {"S3", good, dl::kS37Ok},
      {"with LF", good + "\n", dl::kS37Ok},
      {"with CR", good + "\r", dl::kS37Ok},
      {"lower case", lower, dl::kS37Ok},
      {"S7 only", "S70500001000EA", dl::kS37Ok},
      {"lower s7", "s7", dl::kS37Ok},
      {"CR LF", good + "\r\n", dl::kS37BadRecord},
      {"S0 header", "S0030000FC", dl::kS37BadRecord},
      {"S1 record", "S1050000AABB95", dl::kS37BadRecord},
      {"blank", "", dl::kS37BadRecord},
      {"blank line", "\n", dl::kS37BadRecord},
      {"count 04", "S30400001000EB", dl::kS37BadRecord},
      {"bad checksum", badSum, dl::kS37BadRecord},
      {"characters after", good + "00", dl::kS37BadRecord},
      {"cut short", good.substr(0, good.size() - 3), dl::kS37BadRecord},
      {"not hexadecimal", "S30800001000GG020300", dl::kS37BadRecord},
      {"a sign in the count", "S3+500001000FF", dl::kS37BadRecord},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CheckLines({c.line}), c.code);
    const std::string path = TempPath("one.s37");
    WriteFile(path, c.line);
    EXPECT_EQ(CheckFile(path), c.line.empty() ? dl::kS37Ok : c.code);  // an empty file has no line
  }
  // A line of 525 characters in a file is read as 524 and then 1, which is malformed; in memory
  // it is refused.
  const std::string longLine = good + std::string(525 - good.size(), '0');
  const std::string path = TempPath("long.s37");
  WriteFile(path, S3(0, "a") + "\n" + longLine + "\n");
  EXPECT_EQ(CheckFile(path), dl::kS37BadRecord);
  EXPECT_EQ(CheckLines({longLine}), dl::kS37BadArguments);
  // The first failure ends the reading: nothing is handed out.
  dl::S37Image untouched{};
  std::memset(&untouched, 0x5A, sizeof untouched);
  const dl::S37Image before = untouched;
  EXPECT_EQ(CheckLines({good, "S0030000FC", good}, dl::kS37Gather, &untouched), dl::kS37BadRecord);
  EXPECT_EQ(std::memcmp(&untouched, &before, sizeof before), 0);
}

TEST(FwFilesS37, OnlyEndRecordsGiveAnEmptyImage) {
  OwnedImage owned;
  ASSERT_EQ(CheckLines({"S70500001000EA", "S70500000000FA"}, dl::kS37Gather, &owned.image), dl::kS37Ok);
  const Descriptor img = owned.Fields();
  EXPECT_NE(img.buffer, nullptr);
  EXPECT_EQ(img.blockCount, 0u);
  EXPECT_EQ(img.lastBlock, nullptr);
  EXPECT_EQ(img.end, img.buffer);
  EXPECT_TRUE(dl::S37ImageBlocks(owned.image).empty());
}

TEST(FwFilesS37, ArgumentsFilesAndLimits) {
  const char* one[] = {"S70500001000EA"};
  EXPECT_EQ(dl::HandleS37Records(0, nullptr, nullptr, 0, nullptr, 0), dl::kS37BadArguments);
  EXPECT_EQ(dl::HandleS37Records(0, nullptr, one, 0, nullptr, 0), dl::kS37BadArguments);
  const char* withNull[] = {"S70500001000EA", nullptr};
  EXPECT_EQ(dl::HandleS37Records(0, nullptr, withNull, 2, nullptr, 0), dl::kS37BadArguments);
  EXPECT_EQ(CheckFile("/nonexistent/image.s37"), dl::kS37OpenFailed);
  // A name of 256 bytes is refused before anything is opened; 255 bytes is tried.
  const std::string dir = std::filesystem::path(TempPath("x")).parent_path().string() + "/";
  EXPECT_EQ(CheckFile(dir + std::string(256 - dir.size(), 'n')), dl::kS37BadArguments);
  EXPECT_EQ(CheckFile(dir + std::string(255 - dir.size(), 'n')), dl::kS37OpenFailed);
  // Non-ASCII characters count by their UTF-8 bytes: 2 each.
  const std::wstring wideName = Wide(dir) + std::wstring(128, L'\u00E9');
  EXPECT_EQ(dl::HandleS37Records(0, wideName.c_str(), nullptr, 0, nullptr, 0), dl::kS37BadArguments);
  const std::string utf8Path = dir + "\xC3\xA9.s37";
  WriteFile(utf8Path, "S70500001000EA\n");
  const std::wstring utf8Wide = Wide(dir) + L"\u00E9.s37";
  EXPECT_EQ(dl::HandleS37Records(0, utf8Wide.c_str(), nullptr, 0, nullptr, 0), dl::kS37Ok);
  EXPECT_EQ(dl::HandleS37Records(0, Wide(dir).c_str(), nullptr, 0, nullptr, 0), dl::kS37ReadFailed);  // a folder

  // Part of the descriptor: as many bytes as the caller has room for.
  dl::S37Image partial{};
  std::memset(&partial, 0x5A, sizeof partial);
  const std::string line = S3(0x10, "abc");
  const char* lines[] = {line.c_str()};
  ASSERT_EQ(dl::HandleS37Records(dl::kS37Gather, nullptr, lines, 1, &partial, 8), dl::kS37Ok);
  uint8_t* buffer = partial.buffer;
  EXPECT_NE(buffer, nullptr);
  EXPECT_EQ(uint32_t{partial.capacity}, 0x5A5A5A5Au);
  std::free(buffer);
  // Without the flag nothing is handed out.
  std::memset(&partial, 0x5A, sizeof partial);
  ASSERT_EQ(dl::HandleS37Records(0, nullptr, lines, 1, &partial, sizeof partial), dl::kS37Ok);
  EXPECT_EQ(uint32_t{partial.capacity}, 0x5A5A5A5Au);
}

TEST(FwFilesS37, AnImageThatWouldPassTheBufferIsRefused) {
  // One block of 250-byte records: 1048 of them fill 262000 bytes, with head and marker 262020.
  const std::string data = Bytes(250, 4);
  std::vector<std::string> lines;
  for (uint32_t i = 0; i < 1048; ++i) lines.push_back(S3(i * 250, data));
  OwnedImage fits;
  ASSERT_EQ(CheckLines(lines, dl::kS37Gather, &fits.image), dl::kS37Ok);
  EXPECT_EQ(fits.Fields().end, fits.Fields().buffer + 262020);
  lines.push_back(S3(1048 * 250, data));
  dl::S37Image refused{};
  EXPECT_EQ(CheckLines(lines, dl::kS37Gather, &refused), dl::kS37NoMemory);
  EXPECT_EQ(static_cast<uint8_t*>(refused.buffer), nullptr);
  EXPECT_EQ(CheckLines(lines), dl::kS37Ok);  // checking alone needs no image

  // Many one-byte blocks: 24 bytes each, so 10922 fit and the 10923rd does not.
  std::vector<std::string> scattered;
  for (uint32_t i = 0; i < 10922; ++i) scattered.push_back(S3(i * 2, "z"));
  OwnedImage many;
  ASSERT_EQ(CheckLines(scattered, dl::kS37Gather, &many.image), dl::kS37Ok);
  EXPECT_EQ(many.Fields().blockCount, 10922u);
  EXPECT_EQ(many.Fields().end, many.Fields().buffer + 10922 * 24);
  scattered.push_back(S3(10922 * 2, "z"));
  EXPECT_EQ(CheckLines(scattered, dl::kS37Gather, &refused), dl::kS37NoMemory);
}

}  // namespace fw_files_test
