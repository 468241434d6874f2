#include "shared/framestream/framestream.h"

#include <cstring>
#include <string_view>

#include "lib/base/format.h"

namespace framestream {

using module_ipc::DeviceIdAndWriteBuffer;
using module_ipc::GlimSyncOutputBuffers;
using module_ipc::MultiWriteBufferWithProtocol;
using module_ipc::WriteBufferWithProtocol;

// Types that the file's classes hold as fields: named, so that those classes may keep them.
namespace framestream_wire {

constexpr uint8_t kFormatVersion = 1;
constexpr uint8_t kMsgDescription = 1;
constexpr uint8_t kMsgValue = 2;

enum Kind : uint8_t { kUint = 1, kSint = 2, kBool = 3, kBytes = 4, kString = 5, kRecord = 6, kList = 7 };

constexpr size_t kMaxTypes = 64;       // type numbers 1..63
constexpr size_t kMaxFields = 64;      // per record
constexpr size_t kMaxNameLength = 256;
constexpr int kMaxDepth = 8;

// The records this codec knows, in type-number order (nested first).
enum Local : int { kLocalWriteBuffer = 0, kLocalMultiWriteBuffer = 1, kLocalDeviceBuffer = 2, kLocalBatch = 3, kLocalCount = 4 };

struct LocalField {
  std::string_view name;
  Kind kind;
  Kind elem;   // list element kind
  int nested;  // local record of a record field or list element, else -1
};

struct LocalRecord {
  std::string_view name;
  std::vector<LocalField> fields;
};

const LocalRecord& LocalRecordOf(int id) {
  static const LocalRecord records[kLocalCount] = {
      {"WriteBufferWithProtocol", {{"Protocol", kUint, kUint, -1}, {"Buffer", kBytes, kUint, -1}}},
      {"MultiWriteBufferWithProtocol",
       {{"WriteBuffers", kList, kRecord, kLocalWriteBuffer},
        {"MixesReadAndWriteChunks", kBool, kUint, -1},
        {"NoPreempt", kBool, kUint, -1}}},
      {"DeviceIdAndWriteBuffer",
       {{"DeviceId", kSint, kUint, -1},
        {"WriteBuffers", kRecord, kUint, kLocalMultiWriteBuffer},
        {"RemoveDevice", kBool, kUint, -1}}},
      {"GlimSyncOutputBuffers", {{"Buffers", kList, kRecord, kLocalDeviceBuffer}}},
  };
  return records[id];
}

int LocalRecordByName(std::string_view name) {
  for (int i = 0; i < kLocalCount; ++i)
    if (LocalRecordOf(i).name == name) return i;
  return -1;
}

// ---- writing

void PutVarint(std::vector<uint8_t>& b, uint64_t v) {
  while (v >= 0x80) {
    b.push_back(uint8_t(v) | 0x80);
    v >>= 7;
  }
  b.push_back(uint8_t(v));
}

void PutString(std::vector<uint8_t>& b, std::string_view s) {
  PutVarint(b, s.size());
  b.insert(b.end(), s.begin(), s.end());
}

uint64_t ZigZag(int64_t v) { return (uint64_t(v) << 1) ^ uint64_t(v >> 63); }
int64_t UnZigZag(uint64_t v) { return int64_t(v >> 1) ^ -int64_t(v & 1); }

// Messages are built after a gap of kHeadroom bytes, so the length prefix can be put in front
// without moving the payload.
constexpr size_t kHeadroom = 10;

void BeginMessage(std::vector<uint8_t>& b, uint8_t kind) {
  b.assign(kHeadroom, 0);
  b.push_back(kind);
}

std::span<const uint8_t> FinishMessage(std::vector<uint8_t>& b) {
  uint64_t len = b.size() - kHeadroom;
  uint8_t prefix[10];
  size_t n = 0;
  while (len >= 0x80) {
    prefix[n++] = uint8_t(len) | 0x80;
    len >>= 7;
  }
  prefix[n++] = uint8_t(len);
  std::memcpy(b.data() + kHeadroom - n, prefix, n);
  return std::span<const uint8_t>(b.data() + kHeadroom - n, b.size() - kHeadroom + n);
}

bool IsZero(const MultiWriteBufferWithProtocol& m) {
  return m.WriteBuffers.empty() && !m.MixesReadAndWriteChunks && !m.NoPreempt;
}

void PutWriteBuffer(std::vector<uint8_t>& b, const WriteBufferWithProtocol& w) {
  bool hasBuffer = w.Buffer.Bytes.has_value() && !w.Buffer.Bytes->empty();
  PutVarint(b, (w.Protocol != 0) + hasBuffer);
  if (w.Protocol != 0) {
    PutVarint(b, 0);
    PutVarint(b, w.Protocol);
  }
  if (hasBuffer) {
    PutVarint(b, 1);
    PutVarint(b, w.Buffer.Bytes->size());
    b.insert(b.end(), w.Buffer.Bytes->begin(), w.Buffer.Bytes->end());
  }
}

void PutMultiWriteBuffer(std::vector<uint8_t>& b, const MultiWriteBufferWithProtocol& m) {
  PutVarint(b, !m.WriteBuffers.empty() + m.MixesReadAndWriteChunks + m.NoPreempt);
  if (!m.WriteBuffers.empty()) {
    PutVarint(b, 0);
    PutVarint(b, m.WriteBuffers.size());
    for (const auto& w : m.WriteBuffers) PutWriteBuffer(b, w);
  }
  if (m.MixesReadAndWriteChunks) {
    PutVarint(b, 1);
    b.push_back(1);
  }
  if (m.NoPreempt) {
    PutVarint(b, 2);
    b.push_back(1);
  }
}

void PutDeviceBuffer(std::vector<uint8_t>& b, const BatchEntry& d) {
  bool hasBuffers = d.WriteBuffers && !IsZero(*d.WriteBuffers);
  PutVarint(b, (d.DeviceId != 0) + hasBuffers + d.RemoveDevice);
  if (d.DeviceId != 0) {
    PutVarint(b, 0);
    PutVarint(b, ZigZag(d.DeviceId));
  }
  if (hasBuffers) {
    PutVarint(b, 1);
    PutMultiWriteBuffer(b, *d.WriteBuffers);
  }
  if (d.RemoveDevice) {
    PutVarint(b, 2);
    b.push_back(1);
  }
}

void PutDescription(std::vector<uint8_t>& b, int local) {
  const LocalRecord& rec = LocalRecordOf(local);
  BeginMessage(b, kMsgDescription);
  PutVarint(b, kFormatVersion);
  PutVarint(b, uint64_t(local) + 1);
  PutString(b, rec.name);
  PutVarint(b, rec.fields.size());
  for (const auto& f : rec.fields) {
    PutString(b, f.name);
    b.push_back(f.kind);
    if (f.kind == kList) b.push_back(f.elem);
    if (f.nested >= 0) PutVarint(b, uint64_t(f.nested) + 1);
  }
}

// ---- reading

struct Reader {
  const uint8_t* p;
  const uint8_t* end;

  size_t Remaining() const { return size_t(end - p); }
  bool Varint(uint64_t& v) {
    v = 0;
    for (int shift = 0; shift < 70; shift += 7) {
      if (p == end) return false;
      uint8_t c = *p++;
      if (shift == 63 && c > 1) return false;
      v |= uint64_t(c & 0x7f) << shift;
      if (!(c & 0x80)) return true;
    }
    return false;
  }
  bool Byte(uint8_t& v) {
    if (p == end) return false;
    v = *p++;
    return true;
  }
  bool Span(size_t n, const uint8_t*& out) {
    if (n > Remaining()) return false;
    out = p;
    p += n;
    return true;
  }
};

base::Error Bad(std::string_view what) { return base::Errorf("frame stream: %s", what); }

}  // namespace framestream_wire
using namespace framestream_wire;

struct WireField {
  std::string name;
  Kind kind = kUint;
  Kind elem = kUint;
  uint64_t typeNo = 0;  // of a record field or record list element
};

struct Decoder::WireType {
  std::string name;
  std::vector<WireField> fields;
  int local = -1;               // the local record of the same name, or -1
  std::vector<int> localField;  // per wire field: the local field of the same name, or -1
};

namespace {

bool ValidKind(uint8_t k) { return k >= kUint && k <= kList; }

class ValueReader {
 public:
  ValueReader(const std::vector<std::unique_ptr<Decoder::WireType>>& types, Reader& r) : types_(types), r_(r) {}

  const Decoder::WireType* Type(uint64_t no) const {
    return no < types_.size() ? types_[no].get() : nullptr;
  }

  base::Status Skip(Kind kind, Kind elem, uint64_t typeNo, int depth) {
    if (depth > kMaxDepth) return base::Fail(Bad("nesting too deep"));
    uint64_t v;
    const uint8_t* s;
    uint8_t byte;
    switch (kind) {
      case kUint:
      case kSint:
        if (!r_.Varint(v)) return base::Fail(Bad("truncated number"));
        return {};
      case kBool:
        if (!r_.Byte(byte)) return base::Fail(Bad("truncated flag"));
        return {};
      case kBytes:
      case kString:
        if (!r_.Varint(v) || !r_.Span(v, s)) return base::Fail(Bad("truncated bytes"));
        return {};
      case kRecord: {
        const Decoder::WireType* t = Type(typeNo);
        if (!t) return base::Fail(Bad("record of an undescribed type"));
        uint64_t n;
        if (!r_.Varint(n) || n > t->fields.size()) return base::Fail(Bad("bad field count"));
        for (uint64_t i = 0; i < n; ++i) {
          uint64_t idx;
          if (!r_.Varint(idx) || idx >= t->fields.size()) return base::Fail(Bad("bad field index"));
          const WireField& f = t->fields[idx];
          if (auto st = Skip(f.kind, f.elem, f.typeNo, depth + 1); !st) return st;
        }
        return {};
      }
      case kList: {
        uint64_t n;
        if (!r_.Varint(n) || n > r_.Remaining()) return base::Fail(Bad("bad list length"));
        for (uint64_t i = 0; i < n; ++i)
          if (auto st = Skip(elem, kUint, typeNo, depth + 1); !st) return st;
        return {};
      }
    }
    return base::Fail(Bad("unknown wire kind"));
  }

  // Whether wire field `f` carries what local field `lf` holds.
  bool Compatible(const WireField& f, const LocalField& lf) const {
    if (f.kind != lf.kind) return false;
    if (lf.kind == kList && f.elem != lf.elem) return false;
    if (lf.nested >= 0) {
      const Decoder::WireType* t = Type(f.typeNo);
      return t && t->local == lf.nested;
    }
    return true;
  }

  // Reads one record body of wire type `t` (whose local record is `t.local`) into `out`.
  template <class Rec>
  base::Status Record(const Decoder::WireType& t, Rec& out, int depth) {
    if (depth > kMaxDepth) return base::Fail(Bad("nesting too deep"));
    uint64_t n;
    if (!r_.Varint(n) || n > t.fields.size()) return base::Fail(Bad("bad field count"));
    const LocalRecord& lr = LocalRecordOf(t.local);
    for (uint64_t i = 0; i < n; ++i) {
      uint64_t idx;
      if (!r_.Varint(idx) || idx >= t.fields.size()) return base::Fail(Bad("bad field index"));
      const WireField& f = t.fields[idx];
      int lfi = t.localField[idx];
      if (lfi < 0 || !Compatible(f, lr.fields[lfi])) {
        if (auto st = Skip(f.kind, f.elem, f.typeNo, depth + 1); !st) return st;
        continue;
      }
      if (auto st = Field(f, lfi, out, depth); !st) return st;
    }
    return {};
  }

 private:
  base::Status Uint(uint64_t& v) {
    if (!r_.Varint(v)) return base::Fail(Bad("truncated number"));
    return {};
  }
  base::Status Flag(bool& b) {
    uint8_t c;
    if (!r_.Byte(c)) return base::Fail(Bad("truncated flag"));
    b = c != 0;
    return {};
  }
  template <class Elem>
  base::Status RecordList(const WireField& f, std::vector<Elem>& out, int depth) {
    uint64_t n;
    if (!r_.Varint(n) || n > r_.Remaining()) return base::Fail(Bad("bad list length"));
    const Decoder::WireType* t = Type(f.typeNo);
    out.resize(n);
    for (uint64_t i = 0; i < n; ++i)
      if (auto st = Record(*t, out[i], depth + 1); !st) return st;
    return {};
  }

  base::Status Field(const WireField&, int lfi, WriteBufferWithProtocol& out, int) {
    uint64_t v;
    if (lfi == 0) {
      if (auto st = Uint(v); !st) return st;
      if (v > UINT32_MAX) return base::Fail(Bad("protocol out of range"));
      out.Protocol = uint32_t(v);
      return {};
    }
    const uint8_t* s;
    if (!r_.Varint(v) || !r_.Span(v, s)) return base::Fail(Bad("truncated bytes"));
    // No bytes read as none, as the encoder writes an empty buffer: a batch reads the same
    // after it is sent on again.
    if (v == 0) out.Buffer.Bytes.reset();
    else out.Buffer.Bytes.emplace(s, s + v);
    return {};
  }
  base::Status Field(const WireField& f, int lfi, MultiWriteBufferWithProtocol& out, int depth) {
    if (lfi == 0) return RecordList(f, out.WriteBuffers, depth);
    return Flag(lfi == 1 ? out.MixesReadAndWriteChunks : out.NoPreempt);
  }
  base::Status Field(const WireField& f, int lfi, DeviceIdAndWriteBuffer& out, int depth) {
    if (lfi == 0) {
      uint64_t v;
      if (auto st = Uint(v); !st) return st;
      out.DeviceId = UnZigZag(v);
      return {};
    }
    if (lfi == 1) return Record(*Type(f.typeNo), out.WriteBuffers, depth + 1);
    return Flag(out.RemoveDevice);
  }
  base::Status Field(const WireField& f, int, GlimSyncOutputBuffers& out, int depth) {
    return RecordList(f, out.Buffers, depth);
  }

  const std::vector<std::unique_ptr<Decoder::WireType>>& types_;
  Reader& r_;
};

base::Result<std::pair<uint64_t, std::unique_ptr<Decoder::WireType>>> ReadDescription(Reader& r) {
  uint64_t version, typeNo, nameLen, fieldCount;
  const uint8_t* s;
  if (!r.Varint(version) || version != kFormatVersion) return base::Fail(Bad("unknown format version"));
  if (!r.Varint(typeNo) || typeNo == 0 || typeNo >= kMaxTypes) return base::Fail(Bad("type number out of range"));
  auto t = std::make_unique<Decoder::WireType>();
  if (!r.Varint(nameLen) || nameLen > kMaxNameLength || !r.Span(nameLen, s)) return base::Fail(Bad("bad record name"));
  t->name.assign(reinterpret_cast<const char*>(s), nameLen);
  if (!r.Varint(fieldCount) || fieldCount > kMaxFields || fieldCount > r.Remaining())
    return base::Fail(Bad("bad field count"));
  t->local = LocalRecordByName(t->name);
  for (uint64_t i = 0; i < fieldCount; ++i) {
    WireField f;
    uint8_t kind, elem = kUint;
    if (!r.Varint(nameLen) || nameLen > kMaxNameLength || !r.Span(nameLen, s)) return base::Fail(Bad("bad field name"));
    f.name.assign(reinterpret_cast<const char*>(s), nameLen);
    if (!r.Byte(kind) || !ValidKind(kind)) return base::Fail(Bad("bad field kind"));
    f.kind = Kind(kind);
    if (f.kind == kList) {
      if (!r.Byte(elem) || !ValidKind(elem) || elem == kList) return base::Fail(Bad("bad list element kind"));
      f.elem = Kind(elem);
    }
    if (f.kind == kRecord || (f.kind == kList && f.elem == kRecord)) {
      if (!r.Varint(f.typeNo) || f.typeNo == 0 || f.typeNo >= kMaxTypes) return base::Fail(Bad("bad nested type number"));
    }
    int lf = -1;
    if (t->local >= 0) {
      const LocalRecord& lr = LocalRecordOf(t->local);
      for (size_t j = 0; j < lr.fields.size(); ++j)
        if (lr.fields[j].name == f.name) lf = int(j);
    }
    t->localField.push_back(lf);
    t->fields.push_back(std::move(f));
  }
  if (r.Remaining() != 0) return base::Fail(Bad("trailing bytes in a description"));
  return std::make_pair(typeNo, std::move(t));
}

}  // namespace

Encoder::Encoder(Writer& writer) : writer_(writer) { buf_.reserve(4096); }

base::Status Encoder::Encode(const GlimSyncOutputBuffers& batch) {
  std::vector<BatchEntry> entries;
  entries.reserve(batch.Buffers.size());
  for (const auto& d : batch.Buffers) entries.push_back({d.DeviceId, &d.WriteBuffers, d.RemoveDevice});
  return Encode(entries);
}

base::Status Encoder::Encode(std::span<const BatchEntry> batch) {
  for (int local = 0; local < kLocalCount; ++local) {
    if (described_[local]) continue;
    PutDescription(buf_, local);
    auto written = writer_.Write(FinishMessage(buf_));
    if (!written) return base::Fail(written.error());
    described_[local] = true;
  }
  BeginMessage(buf_, kMsgValue);
  PutVarint(buf_, uint64_t(kLocalBatch) + 1);
  PutVarint(buf_, batch.empty() ? 0 : 1);
  if (!batch.empty()) {
    PutVarint(buf_, 0);
    PutVarint(buf_, batch.size());
    for (const auto& d : batch) PutDeviceBuffer(buf_, d);
  }
  auto written = writer_.Write(FinishMessage(buf_));
  if (!written) return base::Fail(written.error());
  return {};
}

Decoder::Decoder() = default;
Decoder::~Decoder() = default;

base::Status Decoder::Decode(std::span<const uint8_t> body, GlimSyncOutputBuffers& out) {
  out.Buffers.clear();
  Reader r{body.data(), body.data() + body.size()};
  bool lastIsValue = false;
  if (r.Remaining() == 0) return base::Fail(Bad("empty body"));
  // Pending descriptions are applied over a copy of the table so values in the same body see
  // them; the table itself changes only on success.
  std::vector<std::unique_ptr<WireType>> table;
  bool tableCopied = false;
  auto workTable = [&]() -> std::vector<std::unique_ptr<WireType>>& {
    if (!tableCopied) {
      table.resize(kMaxTypes);
      for (size_t i = 0; i < types_.size(); ++i)
        if (types_[i]) table[i] = std::make_unique<WireType>(*types_[i]);
      tableCopied = true;
    }
    return table;
  };
  while (r.Remaining() > 0) {
    uint64_t len;
    const uint8_t* msg;
    if (!r.Varint(len) || len == 0 || !r.Span(len, msg)) return base::Fail(Bad("truncated message"));
    Reader m{msg + 1, msg + len};
    if (msg[0] == kMsgDescription) {
      auto d = ReadDescription(m);
      if (!d) return base::Fail(d.error());
      workTable()[d->first] = std::move(d->second);
      lastIsValue = false;
    } else if (msg[0] == kMsgValue) {
      const auto& types = tableCopied ? table : types_;
      uint64_t typeNo;
      if (!m.Varint(typeNo)) return base::Fail(Bad("truncated value"));
      const WireType* t = typeNo < types.size() ? types[typeNo].get() : nullptr;
      if (!t) return base::Fail(Bad("value of an undescribed type"));
      if (t->local != kLocalBatch) return base::Fail(base::Errorf("frame stream: value of type %q is not a batch", t->name));
      out.Buffers.clear();
      ValueReader vr(types, m);
      if (auto st = vr.Record(*t, out, 0); !st) return st;
      if (m.Remaining() != 0) return base::Fail(Bad("trailing bytes in a value"));
      lastIsValue = true;
    } else {
      return base::Fail(Bad("unknown message kind"));
    }
  }
  if (tableCopied) types_ = std::move(table);
  if (!lastIsValue) return base::Fail(base::Error("frame stream body holds no value"));
  return {};
}

}  // namespace framestream
