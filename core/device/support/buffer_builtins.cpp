// Write-batch and byte-merging built-ins: an API's write commands serialised without sending
// (serialize-api-to-bytearray), batches joined (merge-multi-write-buffers), and lists of bytes
// patched into a copy of a report at computed offsets (merge-lists-with-offsets-over-bytearray).
#include <limits>

#include "core/device/driver/write_buffers.h"
#include "core/device/support/api.h"
#include "core/device/support/builtin_args.h"
#include "core/device/support/builtins.h"
#include "core/device/support/declaration.h"
#include "core/device/support/write.h"
#include "lib/base/format.h"
#include "parenth/json.h"
#include "parenth/parenth.h"

namespace core::device::support {

using driver::MultiWriteBufferWithProtocol;
using parenth::Data;
using parenth::DataPtr;
using parenth::SymbolTableFrame;

namespace {

bool ListOrNil(const Data* d) { return parenth::NilP(d) || parenth::IsConsKind(d); }

base::Result<DataPtr> SerializeApiToByteArray(Data* args, SymbolTableFrame* env) {
  constexpr std::string_view kName = "serialize-api-to-bytearray";
  if (!IsIntegerCell(parenth::Car(args))) return FormError(base::Sprintf("%s: First argument must be a device PID", kName), env);
  const std::uint32_t id = CoercedId(parenth::Car(args));
  auto json = parenth::Eval(parenth::Cadr(args), env);
  if (!json) return FormError(base::Sprintf("%s: Error evaluating json: %s", kName, json.error().Text()), env);
  if (!IsStringCell(*json)) return FormError(base::Sprintf("%s: Second argument must be a json string", kName), env);
  auto settings = parenth::JsonStringToLisp(parenth::StringValue(*json));
  if (!settings) return FormError(base::Sprintf("%s: Error evaluating json: %s", kName, settings.error().Text()), env);
  std::shared_ptr<DeviceDeclaration> decl = GetDeviceWithPIDUnsafe(id);
  if (!decl) return FormError(base::Sprintf("%s: Cannot find device with PID: %d", kName, id), env);
  std::vector<DataPtr> pairs = parenth::IsConsKind(*settings) ? parenth::ToArray(*settings) : std::vector<DataPtr>{};
  if (pairs.size() != 1 || !parenth::IsConsKind(pairs[0])) {
    return FormError(base::Sprintf("%s: JSON passed in must contain one and only one API to serialize", kName), env);
  }
  const std::string api = TextArg(parenth::Car(pairs[0]));
  auto running = decl->ApiSequenceRunning.find(api);
  // The bare name "_sequence" is an ordinary API name; only a longer one names a sequence API.
  if ((api.size() > 9 && api.ends_with("_sequence")) || (running != decl->ApiSequenceRunning.end() && running->second)) {
    return FormError(base::Sprintf("%s: Cannot serialize a sequence api to bytes directly", kName), env);
  }
  auto serialized = SerializeToBytes(*decl, api, parenth::Cdr(pairs[0]));
  if (!serialized) return std::unexpected(serialized.error());
  if (serialized->Commands.empty()) return FormError(base::Sprintf("%s: No write commands in API", kName), env);
  auto out = std::make_shared<MultiWriteBufferWithProtocol>();
  for (std::size_t i = 0; i < serialized->Commands.size() && i < serialized->Payloads.size(); ++i) {
    out->WriteBuffers.push_back({serialized->Commands[i]->Protocol, serialized->Payloads[i]});
  }
  if (serialized->Api) {
    out->MixesReadAndWriteChunks = serialized->Api->MixesReadAndWriteChunks;
    out->NoPreempt = serialized->Api->NoPreempt;
  }
  return parenth::ObjectWithTypeAndValue(std::string(driver::kMultiWriteBufferTag), std::move(out));
}

base::Result<DataPtr> MergeMultiWriteBuffers(Data* args, SymbolTableFrame* env) {
  // The arguments' flags are not carried over: a merged batch has both false.
  auto out = std::make_shared<MultiWriteBufferWithProtocol>();
  for (const Data* a = args; parenth::NotNilP(a); a = parenth::Cdr(a)) {
    auto batch = parenth::ObjectValueAs<MultiWriteBufferWithProtocol>(parenth::Car(a), driver::kMultiWriteBufferTag);
    if (!batch) return FormError("Every argument to merge-multi-write-buffers must be a multi write buffer", env);
    out->WriteBuffers.insert(out->WriteBuffers.end(), batch->WriteBuffers.begin(), batch->WriteBuffers.end());
  }
  return parenth::ObjectWithTypeAndValue(std::string(driver::kMultiWriteBufferTag), std::move(out));
}

// Runs once per pair on game events, so the lists are walked in place rather than copied.
base::Result<DataPtr> MergeListsWithOffsetsOverByteArray(Data* args, SymbolTableFrame* env) {
  constexpr std::string_view kName = "merge-lists-with-offsets-over-bytearray";
  auto fail = [&](std::string text) { return FormError(base::Sprintf("%s %s", kName, text), env); };
  const parenth::ByteArray* base = parenth::ByteArrayValue(parenth::Car(args));
  if (!base) return fail("expects a bytearray for its first argument");
  Data* indices = parenth::Cadr(args);
  Data* values = parenth::Caddr(args);
  if (!ListOrNil(indices)) return fail("expects a list for its second argument");
  if (!ListOrNil(values)) return fail("expects a list for its third argument");
  Data* rest = parenth::Cdddr(args);
  Data* mapArg = parenth::Car(rest);
  Data* sizeArg = parenth::Cadr(rest);

  std::vector<std::uint8_t> mapBytes;
  bool haveMap = false;
  if (parenth::NotNilP(mapArg)) {
    if (const parenth::ByteArray* m = parenth::ByteArrayValue(mapArg)) {
      mapBytes = m->Bytes();
    } else if (parenth::IsConsKind(mapArg)) {
      mapBytes = ListToByteArray(mapArg);
    } else {
      return fail("expects a list or bytearray for its fourth argument");
    }
    haveMap = true;
  }
  std::int64_t offsetSize = 1;
  if (parenth::NotNilP(sizeArg)) {
    if (!IsIntegerCell(sizeArg)) return fail("expects an integer for its fifth argument");
    offsetSize = parenth::IntegerValue(sizeArg);
    if (offsetSize <= 0) return fail("expects a positive offset size");
  }

  std::vector<std::uint8_t> out = base->Bytes();
  const auto max = static_cast<std::int64_t>(out.size());
  for (Data *i = indices, *v = values; parenth::NotNilP(i) || parenth::NotNilP(v); i = parenth::Cdr(i), v = parenth::Cdr(v)) {
    Data* indexCell = parenth::Car(i);
    Data* value = parenth::Car(v);
    if (!IsIntegerCell(indexCell)) return fail("was given a non-number index");
    std::int64_t index = parenth::IntegerValue(indexCell);
    if (index < 0) return fail("was given a negative index");
    if (haveMap) {
      if (index >= static_cast<std::int64_t>(mapBytes.size())) {
        return fail(base::Sprintf("was given an index past the end of its index map (index %d, map size %d)", index,
                                  mapBytes.size()));
      }
      index = mapBytes[static_cast<std::size_t>(index)];
    }
    if (index == 255) continue;
    const parenth::ByteArray* valueBytes = parenth::ByteArrayValue(value);
    if (!valueBytes && !ListOrNil(value)) return fail("was given a non-list or bytearray for bytes");
    const std::int64_t count = valueBytes ? static_cast<std::int64_t>(valueBytes->Size()) : parenth::Length(value);
    // Checked arithmetic: a huge index must fail the bounds test, not wrap past it.
    std::int64_t offset = 0, end = 0;
    bool overflow = __builtin_mul_overflow(index, offsetSize, &offset);
    if (overflow) offset = std::numeric_limits<std::int64_t>::max();
    if (overflow || __builtin_add_overflow(offset, count, &end) || end > max) {
      return fail(base::Sprintf("tried to write out of bounds (offset %d, bytes %d, max %d)", offset, count, max));
    }
    auto at = out.begin() + offset;
    if (valueBytes) {
      std::vector<std::uint8_t> src = valueBytes->Bytes();
      std::copy(src.begin(), src.end(), at);
      continue;
    }
    for (Data* e = value; parenth::NotNilP(e); e = parenth::Cdr(e), ++at) {
      Data* b = parenth::Car(e);
      if (!IsIntegerCell(b)) return fail("tried to write a non-number value");
      std::int64_t n = parenth::IntegerValue(b);
      if (n < 0 || n > 255) return fail("tried to write a number that's not a byte");
      *at = static_cast<std::uint8_t>(n);
    }
  }
  return parenth::ByteArrayWithValue(std::move(out));
}

}  // namespace

void RegisterBufferBuiltins() {
  parenth::MakePrimitiveFunction("merge-multi-write-buffers", "*", MergeMultiWriteBuffers);
  parenth::MakePrimitiveFunction("merge-lists-with-offsets-over-bytearray", "3|4|5", MergeListsWithOffsetsOverByteArray);
}

void RegisterServiceBufferBuiltins() {
  parenth::MakePrimitiveFunction("serialize-api-to-bytearray", "2", SerializeApiToByteArray);
}

}  // namespace core::device::support
