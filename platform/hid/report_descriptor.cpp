// Report descriptor walk: application collections, report sizes per report id and the fields of
// each report.
#include "platform/hid/report_descriptor.h"

#include <cstdio>
#include <map>

namespace platform::hid {

namespace {

struct Globals {
  uint32_t usagePage = 0;
  uint32_t reportSize = 0;
  uint32_t reportCount = 0;
  uint32_t reportId = 0;
  int32_t logicalMinimum = 0;
  int32_t logicalMaximum = 0;
  uint32_t logicalMaximumRaw = 0;  // as written, for a maximum that only makes sense unsigned
  size_t logicalMaximumBytes = 0;
};

// A local usage as written: 4-byte items carry their own page, shorter ones take the page in
// force at the main item.
struct LocalUsage {
  uint32_t data = 0;
  bool extended = false;
  uint32_t Resolve(uint32_t page) const { return extended ? data : (page << 16 | (data & 0xFFFF)); }
};

int32_t SignExtend(uint32_t data, size_t bytes) {
  if (bytes == 1) return static_cast<int8_t>(data);
  if (bytes == 2) return static_cast<int16_t>(data);
  return static_cast<int32_t>(data);
}

}  // namespace

uint32_t ReportField::VariableUsage(uint32_t index) const {
  if (index < usages.size()) return usages[index];
  if (hasUsageRange) {
    const uint64_t u = static_cast<uint64_t>(usageMinimum) + index;
    return u <= usageMaximum ? static_cast<uint32_t>(u) : usageMaximum;
  }
  return usages.empty() ? 0 : usages.back();
}

uint32_t ReportField::ArrayUsage(int64_t value) const {
  if (value < logicalMinimum || value > logicalMaximum) return 0;
  const uint64_t index = static_cast<uint64_t>(value - logicalMinimum);
  if (hasUsageRange) {
    const uint64_t u = static_cast<uint64_t>(usageMinimum) + index;
    return u <= usageMaximum ? static_cast<uint32_t>(u) : 0;
  }
  return index < usages.size() ? usages[index] : 0;
}

std::optional<int64_t> ReadFieldValue(const ReportField& field, uint32_t index, std::span<const uint8_t> data) {
  const uint64_t bit = field.bitOffset + static_cast<uint64_t>(index) * field.size;
  if (field.size == 0 || index >= field.count || bit + field.size > static_cast<uint64_t>(data.size()) * 8) {
    return std::nullopt;
  }
  if (field.size > 32) return 0;
  uint64_t v = 0;
  for (uint32_t k = 0; k < field.size; ++k) {
    const uint64_t b = bit + k;
    if ((data[b / 8] >> (b % 8)) & 1) v |= uint64_t{1} << k;
  }
  if (field.logicalMinimum < 0 && field.size < 64 && (v >> (field.size - 1)) & 1) {
    return static_cast<int64_t>(v) - (int64_t{1} << field.size);
  }
  return static_cast<int64_t>(v);
}

base::Result<ReportLayout> ParseReportLayout(std::span<const uint8_t> d) {
  ReportLayout layout;
  DescriptorSummary& out = layout.summary;
  Globals g;
  std::vector<Globals> stack;
  std::vector<LocalUsage> usages;
  LocalUsage usageMin, usageMax;
  bool haveUsageMin = false, haveUsageMax = false;
  int depth = 0;
  // bits per (main item kind, report id)
  std::map<uint32_t, uint64_t> bits[3];

  size_t i = 0;
  while (i < d.size()) {
    const uint8_t prefix = d[i];
    if (prefix == 0xFE) {  // long item: size, tag, data
      if (i + 3 > d.size()) return base::Fail("report descriptor: truncated long item");
      const size_t len = d[i + 1];
      if (i + 3 + len > d.size()) return base::Fail("report descriptor: truncated long item");
      i += 3 + len;
      continue;
    }
    size_t size = prefix & 3;
    if (size == 3) size = 4;
    if (i + 1 + size > d.size()) {
      return base::Fail("report descriptor: truncated item at offset " + std::to_string(i));
    }
    uint32_t data = 0;
    for (size_t k = 0; k < size; ++k) data |= static_cast<uint32_t>(d[i + 1 + k]) << (8 * k);
    const uint8_t type = (prefix >> 2) & 3;
    const uint8_t tag = prefix >> 4;
    i += 1 + size;

    if (type == 0) {  // main
      int kind = -1;
      if (tag == 0x8) kind = 0;       // Input
      else if (tag == 0x9) kind = 1;  // Output
      else if (tag == 0xB) kind = 2;  // Feature
      if (kind >= 0) {
        // Each product fits in 64 bits; their sum may not, and must not wrap to a small report.
        uint64_t& total = bits[kind][g.reportId];
        ReportField f;
        f.type = static_cast<ReportType>(kind);
        f.reportId = static_cast<uint8_t>(g.reportId);
        f.bitOffset = total;
        f.size = g.reportSize;
        f.count = g.reportCount;
        f.flags = data;
        f.logicalMinimum = g.logicalMinimum;
        f.logicalMaximum = g.logicalMaximum;
        // A maximum written with its top bit set over a non-negative minimum (0-255 in one byte)
        // is meant unsigned.
        if (g.logicalMinimum >= 0 && g.logicalMaximum < g.logicalMinimum && g.logicalMaximumBytes < 4) {
          f.logicalMaximum = static_cast<int32_t>(g.logicalMaximumRaw);
        }
        for (const auto& u : usages) f.usages.push_back(u.Resolve(g.usagePage));
        if (haveUsageMin && haveUsageMax) {
          f.hasUsageRange = true;
          f.usageMinimum = usageMin.Resolve(g.usagePage);
          f.usageMaximum = usageMax.Resolve(g.usagePage);
        }
        if (__builtin_add_overflow(total, static_cast<uint64_t>(g.reportSize) * g.reportCount, &total)) {
          return base::Fail("report descriptor: report too large");
        }
        layout.fields.push_back(std::move(f));
      } else if (tag == 0xA) {  // Collection
        if (data == 1 && depth == 0) {
          UsagePair pair{g.usagePage, 0};
          uint32_t u = 0;
          bool any = false;
          if (!usages.empty()) {
            u = usages[0].Resolve(g.usagePage);
            any = true;
          } else if (haveUsageMin) {
            u = usageMin.Resolve(g.usagePage);
            any = true;
          }
          if (any) pair = {u >> 16, u & 0xFFFF};
          out.applicationCollections.push_back(pair);
        }
        ++depth;
      } else if (tag == 0xC) {  // End Collection
        if (depth > 0) --depth;
      }
      usages.clear();
      haveUsageMin = haveUsageMax = false;
    } else if (type == 1) {  // global
      switch (tag) {
        case 0x0: g.usagePage = data; break;
        case 0x1: g.logicalMinimum = SignExtend(data, size); break;
        case 0x2:
          g.logicalMaximum = SignExtend(data, size);
          g.logicalMaximumRaw = data;
          g.logicalMaximumBytes = size;
          break;
        case 0x7: g.reportSize = data; break;
        case 0x8:
          g.reportId = data;
          out.numberedReports = true;
          break;
        case 0x9: g.reportCount = data; break;
        case 0xA: stack.push_back(g); break;
        case 0xB:
          if (stack.empty()) return base::Fail("report descriptor: Pop without Push");
          g = stack.back();
          stack.pop_back();
          break;
        default: break;
      }
    } else if (type == 2) {  // local
      if (tag == 0x0) {
        usages.push_back({data, size == 4});
      } else if (tag == 0x1) {
        usageMin = {data, size == 4};
        haveUsageMin = true;
      } else if (tag == 0x2) {
        usageMax = {data, size == 4};
        haveUsageMax = true;
      }
    }
  }

  uint32_t* sizes[3] = {&out.maxInputReportSize, &out.maxOutputReportSize, &out.maxFeatureReportSize};
  for (int k = 0; k < 3; ++k) {
    for (const auto& [id, b] : bits[k]) {
      if (b == 0) continue;
      const uint64_t bytes = b / 8 + (b % 8 != 0 ? 1 : 0) + (out.numberedReports ? 1 : 0);
      if (bytes > 0xFFFFFFFFULL) return base::Fail("report descriptor: report too large");
      *sizes[k] = std::max(*sizes[k], static_cast<uint32_t>(bytes));
    }
  }
  return layout;
}

base::Result<DescriptorSummary> ParseReportDescriptor(std::span<const uint8_t> d) {
  auto layout = ParseReportLayout(d);
  if (!layout) return base::Fail(layout.error());
  return std::move(layout->summary);
}

uint64_t LocationIdFor(uint32_t busNumber, const std::string& devpath) {
  uint64_t loc = static_cast<uint64_t>(busNumber & 0xFF) << 24;
  int shift = 20;
  uint32_t port = 0;
  bool any = false;
  auto flush = [&] {
    if (any && shift >= 0) {
      loc |= static_cast<uint64_t>(port & 0xF) << shift;
      shift -= 4;
    }
    port = 0;
    any = false;
  };
  for (char c : devpath) {
    if (c >= '0' && c <= '9') {
      port = port * 10 + static_cast<uint32_t>(c - '0');
      any = true;
    } else if (c == '.') {
      flush();
    }
  }
  flush();
  return loc;
}

bool ParseHidId(const std::string& text, uint32_t& vendorId, uint32_t& productId) {
  unsigned bus = 0, vid = 0, pid = 0;
  char tail = 0;
  if (std::sscanf(text.c_str(), "%x:%x:%x%c", &bus, &vid, &pid, &tail) != 3) return false;
  vendorId = vid & 0xFFFF;
  productId = pid & 0xFFFF;
  return true;
}

base::Result<DeviceProperties> BuildProperties(const HidrawNodeInfo& node, std::span<const uint8_t> descriptor) {
  auto summary = ParseReportDescriptor(descriptor);
  if (!summary) return base::Fail(base::Error::Wrap(node.devnode, summary.error()));
  DeviceProperties p;
  p.product = Utf8ToUtf16(node.product);
  p.vendorId = node.vendorId;
  p.productId = node.productId;
  p.interfaceNumber = node.interfaceNumber;
  p.versionNumber = node.versionNumber;
  p.usagePairs = summary->applicationCollections;
  if (!p.usagePairs.empty()) {
    p.primaryUsagePage = p.usagePairs[0].usagePage;
    p.primaryUsage = p.usagePairs[0].usage;
  }
  p.maxInputReportSize = summary->maxInputReportSize;
  p.maxOutputReportSize = summary->maxOutputReportSize;
  p.maxFeatureReportSize = summary->maxFeatureReportSize;
  p.numberedReports = summary->numberedReports;
  p.locationId = LocationIdFor(node.busNumber, node.devpath);
  p.path = node.devnode;
  p.reportDescriptor.assign(descriptor.begin(), descriptor.end());
  return p;
}

}  // namespace platform::hid
