// A small writer of the binary app cache, for tests that need such files.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/hash.h"

namespace app_info_writer {

inline constexpr uint32_t k27 = 0x07564427, k28 = 0x07564428, k29 = 0x07564429;

template <class T>
void Put(std::string& out, T v) {
  char b[sizeof(T)];
  std::memcpy(b, &v, sizeof(T));
  out.append(b, sizeof(T));  // the machines we build for are little-endian
}

// Items of a binary table, written with string keys or with indexes into a key table.
class tableWriter {
 public:
  tableWriter(bool indexed, std::vector<std::string>* keys) : indexed_(indexed), keys_(keys) {}

  tableWriter& Key(uint8_t type, const std::string& key) {
    out_ += char(type);
    if (indexed_) {
      uint32_t index = 0;
      for (; index < keys_->size() && (*keys_)[index] != key; ++index) {
      }
      if (index == keys_->size()) keys_->push_back(key);
      Put(out_, index);
    } else {
      out_ += key;
      out_ += '\0';
    }
    return *this;
  }
  tableWriter& Str(const std::string& key, const std::string& v) {
    Key(1, key);
    out_ += v;
    out_ += '\0';
    return *this;
  }
  tableWriter& Int(const std::string& key, int32_t v) {
    Key(2, key);
    Put(out_, v);
    return *this;
  }
  tableWriter& Float(const std::string& key, float v) {
    Key(3, key);
    Put(out_, v);
    return *this;
  }
  tableWriter& U64(const std::string& key, uint64_t v) {
    Key(7, key);
    Put(out_, v);
    return *this;
  }
  tableWriter& I64(const std::string& key, int64_t v) {
    Key(10, key);
    Put(out_, v);
    return *this;
  }
  tableWriter& Open(const std::string& key) {
    Key(0, key);
    return *this;
  }
  tableWriter& Close() {
    out_ += char(8);
    return *this;
  }
  tableWriter& Raw(std::string_view bytes) {
    out_ += bytes;
    return *this;
  }
  std::string Bytes() const { return out_; }

 private:
  bool indexed_;
  std::vector<std::string>* keys_;
  std::string out_;
};

struct entry {
  uint32_t appId;
  std::string data;  // one binary table, its end byte included
};

// An appinfo.vdf of `version` holding `entries`; `keys` is the key table of version 29.
inline std::string WriteAppInfo(uint32_t version, const std::vector<entry>& entries, const std::vector<std::string>& keys,
                         bool endMark = true) {
  std::string out;
  Put(out, version);
  Put(out, uint32_t(1));
  size_t offsetAt = out.size();
  if (version == k29) Put(out, int64_t(0));
  for (const entry& e : entries) {
    std::string body(4 + 4 + 8 + 20 + 4, 'h');
    if (version != k27) body += base::hash::SHA1(e.data);
    body += e.data;
    Put(out, e.appId);
    Put(out, uint32_t(body.size()));
    out += body;
  }
  if (endMark) Put(out, uint32_t(0));
  if (version == k29) {
    int64_t offset = int64_t(out.size());
    std::memcpy(out.data() + offsetAt, &offset, 8);
    Put(out, uint32_t(keys.size()));
    for (const std::string& k : keys) {
      out += k;
      out += '\0';
    }
  }
  return out;
}

}  // namespace app_info_writer
