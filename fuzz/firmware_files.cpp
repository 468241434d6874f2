// Fuzz target: the firmware file readers. The first byte picks the reader: Intel HEX (split into
// records, each decoded), QCC DFU upgrade files, or S-record files (each line checked, then the
// lines gathered into an image whose blocks are walked); the rest is the file.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "driver/devicelib/fw_files/ihex.h"
#include "driver/devicelib/fw_files/qccdfu.h"
#include "driver/devicelib/fw_files/s37.h"

namespace {

// The readers of Intel HEX and DFU files open a path: the input as a file only this process sees.
template <class F>
void WithFile(std::string_view content, F&& read) {
  const int fd = memfd_create("fuzz-firmware", MFD_CLOEXEC);
  if (fd < 0) return;
  size_t written = 0;
  while (written < content.size()) {
    const ssize_t n = write(fd, content.data() + written, content.size() - written);
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  read(path.c_str());
  close(fd);
}

void IntelHex(std::string_view content) {
  WithFile(content, [](const char* path) {
    std::vector<std::string> records;
    devicelib::ihex::read_ihex_file(path, records);
    for (const std::string& r : records) {
      auto record = devicelib::ihex::from_record_string(r);
      if (record && record->data) (void)record->data->bytes.size();
    }
  });
}

void Dfu(std::string_view content) {
  WithFile(content, [](const char* path) {
    auto file = devicelib::qccdfu::parse_dfu_file(path);
    if (!file) return;
    size_t total = file->footer.size();
    for (const auto& p : file->partitions) total += p.data.size();
    (void)total;
  });
}

void SRecords(std::string_view content) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < content.size()) {
    size_t end = content.find('\n', start);
    if (end == std::string_view::npos) end = content.size() - 1;
    // Each line keeps its line end, as the file reader hands lines over.
    lines.emplace_back(content.substr(start, end - start + 1));
    start = end + 1;
  }
  std::vector<const char*> texts;
  for (const std::string& l : lines) {
    bool isEnd = false;
    devicelib::S37Record record;
    (void)devicelib::ParseS37Line(l, &isEnd, &record);
    texts.push_back(l.c_str());
  }
  if (texts.empty()) return;
  devicelib::S37Image image{};
  const uint32_t rc = devicelib::HandleS37Records(devicelib::kS37Gather, nullptr, texts.data(),
                                                  static_cast<uint32_t>(texts.size()), &image, sizeof image);
  if (rc != devicelib::kS37Ok || image.buffer == nullptr) return;
  size_t total = 0;
  for (const auto& block : devicelib::S37ImageBlocks(image)) total += block.data.size();
  (void)total;
  std::free(image.buffer);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view content(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      IntelHex(content);
      break;
    case 1:
      Dfu(content);
      break;
    default:
      SRecords(content);
      break;
  }
  return 0;
}
