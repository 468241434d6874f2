// The lighting frame stream: a self-describing binary stream of `GlimSyncOutputBuffers`
// batches, one message per request body.
//
// Message: a varint length of what follows, a kind byte (1 description, 2 value), the payload.
// Description: format version, type number, record name, and per field its name and wire kind
// (a record kind names its type number, a list its element kind). Type numbers are given in
// first-use order from 1, nested records first, once per encoder. Value: the type number and
// the record's non-zero fields as (field index, value) pairs; nested records and list elements
// carry their fields the same way, without a type number.
//
// The decoder matches fields by name against the records it knows, skips unknown fields and
// fields of another kind, reads missing fields as zero, and replaces a held description when
// the same type number is described again, so a reader that already holds the descriptions goes
// on decoding after the writer's reset. Every length and count is checked against the bytes
// present, nesting and the type table are capped: a bad body fails, never over-reads or
// over-allocates. Descriptions read from a failing body are not kept.
//
// An Encoder or Decoder belongs to one task at a time (the frame output holds its device lock
// around every use).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "lib/base/error.h"
#include "shared/module_ipc/types.h"

namespace framestream {

// Receives each message as one whole body.
class Writer {
 public:
  virtual ~Writer() = default;
  // The number of bytes taken, or the failure.
  virtual base::Result<size_t> Write(std::span<const uint8_t> message) = 0;
};

// One device's share of a batch, referring to buffers the caller keeps alive during Encode:
// the frame output sends its buffers as they stand, without copying them.
struct BatchEntry {
  int64_t DeviceId = 0;
  const module_ipc::MultiWriteBufferWithProtocol* WriteBuffers = nullptr;  // null: empty
  bool RemoveDevice = false;
};

class Encoder {
 public:
  explicit Encoder(Writer& writer);

  // Writes the descriptions not yet written (a description counts once its write succeeded),
  // then the batch. The first failing write ends the call with its error.
  base::Status Encode(const module_ipc::GlimSyncOutputBuffers& batch);
  // The same batch, from entries that refer to the buffers.
  base::Status Encode(std::span<const BatchEntry> batch);

 private:
  Writer& writer_;
  bool described_[4] = {false, false, false, false};
  std::vector<uint8_t> buf_;  // reused for every message
};

class Decoder {
 public:
  Decoder();
  ~Decoder();
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  // Reads every message of `body` in turn; the last must be a batch, which fills `out`
  // (cleared first). A body holding only descriptions keeps them and fails with
  // "frame stream body holds no value".
  base::Status Decode(std::span<const uint8_t> body, module_ipc::GlimSyncOutputBuffers& out);

  struct WireType;

 private:
  std::vector<std::unique_ptr<WireType>> types_;  // index = type number; null: not held
};

}  // namespace framestream
