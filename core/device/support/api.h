// Device APIs: the commands and chunks that turn an API's `payload` into the device library's
// command packets, the let bindings and hook clauses evaluated around a write or read, the
// extraction of a reply's data and the read-chunk byte specifiers that reduce a reply.
//
// Command packet layout (all integers little-endian, one chunk after the other, no header):
//   0  4  command word; bit 31 set for a write-then-read chunk
//   4  4  declared payload length
//   8  n  payload, zero-padded to a multiple of 4
//
// Concurrency. An API's environment is shared by every user of the API: callers hold its
// `CalcMutex` while they bind `payload`, evaluate the lets and serialise. Reply reduction binds
// `loopcount` in a per-call environment below the API's, so concurrent reads of one API never
// see each other's loop state.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/device/support/declaration.h"
#include "lib/base/error.h"
#include "parenth/data.h"
#include "parenth/environment.h"

namespace core::device::support {

inline constexpr std::string_view kApiChunkTag = "ApiChunk";
inline constexpr std::string_view kApiChunkGroupTag = "ApiChunkGroup";

struct ApiLetBinding {
  parenth::DataPtr BindingName;  // a Symbol
  parenth::DataPtr Binding;
};
using LetBindings = std::vector<ApiLetBinding>;

struct ApiChunk {
  std::uint32_t DataType = 0;
  std::uint32_t DataSize = 0;
  parenth::DataPtr Code;
  parenth::Ref<parenth::SymbolTableFrame> Env;
  bool SetReadBit = false;

  // One serialised chunk; the buffer is returned with the error too (what was made so far).
  base::Result<std::vector<std::uint8_t>> Serialize(const LetBindings& lets) const;
};

struct ApiChunkGroup {
  std::vector<std::shared_ptr<ApiChunk>> Chunks;
  parenth::DataPtr LoopCount;  // null for a plain group
};

struct ApiCommand {
  std::uint32_t Protocol = 0;
  parenth::Ref<parenth::SymbolTableFrame> Env;
  std::vector<std::shared_ptr<ApiChunkGroup>> ChunkGroups;

  // The command packet of every group and pass; empty for a command without chunks.
  base::Result<std::vector<std::uint8_t>> SerializePayload(const LetBindings& lets) const;
  // The data of every chunk of a reply, without headers and padding.
  static base::Result<std::vector<std::uint8_t>> ExtractPayload(const std::vector<std::uint8_t>& reply);
};

struct ChunkBytesSpecifier {
  std::int64_t StartIndex = 0;
  std::int64_t NumBytes = 0;
  std::int64_t AdditionalZeroedBytes = 0;
  parenth::DataPtr DataVerificationFunc;
  std::int64_t FuncOutputSize = 0;
};

struct ChunkBytesSpecifierBlock {
  std::int64_t LoopCount = 1;
  std::vector<ChunkBytesSpecifier> ReadChunksByteSpecifiers;
};

// The device-library error of a failed API write (type 0) or read (type 1).
struct DeviceLibError {
  std::int32_t Type = 0;
  std::string Device;
  std::string Api;
  std::uint32_t ErrorCode = 0;

  std::string Text() const;
  base::Error ToError() const { return base::Error::WithPayload(Text(), *this); }
};

// Let bindings of `api` (its `payload` must be bound already). On an error the bindings made
// so far are lost with it; callers drop the write or read anyway.
base::Result<LetBindings> EvalLet(DeviceApi& api);
// Runs `forms` in a fresh environment below the API's holding `lets`.
base::Status ExecWithBindings(DeviceApi& api, parenth::Data* forms, const LetBindings& lets);
// The blocks of the API's read-chunks-byte-specifiers clause, evaluated now.
base::Result<std::vector<ChunkBytesSpecifierBlock>> EvaluateChunkByteSpecifiers(DeviceApi& api);
// The reply reduced to the chunks and bytes the specifiers select (again a command packet).
base::Result<std::vector<std::uint8_t>> ApplyReadChunkSpecifiersToBytes(DeviceApi& api,
                                                                        const std::vector<std::uint8_t>& reply);
// One byte per element, the low byte of its integer value.
std::vector<std::uint8_t> ListToByteArray(parenth::Data* list);

// A copy of `base` under `name`, in a new environment below the base's.
std::shared_ptr<DeviceApi> DeepCopyApi(const DeviceApi& base, const std::string& name);

// The api forms (api, api-read, api-write, the clauses, the chunk forms, derived-api).
void RegisterApiBuiltins();

}  // namespace core::device::support
