// Serialisation of API commands into command packets, reply extraction and reduction, and the
// let and hook evaluation around them.
#include "core/device/support/api.h"

#include "lib/base/format.h"
#include "lib/base/log.h"
#include "parenth/debug_hooks.h"
#include "parenth/parenth.h"

namespace core::device::support {

namespace {

using parenth::Data;
using parenth::DataPtr;
using parenth::SymbolTableFrame;

std::uint32_t Round4(std::uint32_t n) { return (n + 3u) & ~3u; }

void PutLE32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint32_t GetLE32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

base::Status BindAll(SymbolTableFrame* env, const LetBindings& lets) {
  for (const auto& b : lets) {
    if (auto r = env->BindLocallyTo(b.BindingName.get(), b.Binding); !r) return std::unexpected(r.error());
  }
  return {};
}

bool IsInteger(const Data* d) { return d != nullptr && d->Type == parenth::IntegerType; }

bool Tracing() { return parenth::Debugger().DebugLogging(); }

// The bytes of a value that device code (named by `what` in the errors) must return as a byte
// array.
base::Result<std::vector<std::uint8_t>> ReturnedBytes(const Data* v, std::string_view what) {
  if (v == nullptr || v->Type != parenth::BoxedObjectType) {
    return std::unexpected(base::Errorf("%s should return a wrapped object.", what));
  }
  parenth::ByteArray* ba = parenth::ByteArrayValue(v);
  if (ba == nullptr) {
    return std::unexpected(
        base::Errorf("%s should return []byte but returned %s.", what, std::string(parenth::ObjectType(v))));
  }
  return ba->Bytes();
}

// "[0x1 0x1f ]" and the builder's whole text as one debug entry.
void DumpByteArray(std::string& builder, const std::vector<std::uint8_t>& bytes) {
  builder += "[";
  for (std::uint8_t b : bytes) builder += base::Sprintf("0x%x ", b);
  builder += "]\n";
  base::LogDebug("%s", builder);
}

}  // namespace

std::string DeviceLibError::Text() const {
  const char* what = Type == 0 ? "writing to" : Type == 1 ? "reading from" : "";
  return base::Sprintf("Error %s %s(%s) via SendCommand: 0x%08x.", what, Device, Api, ErrorCode);
}

base::Result<std::vector<std::uint8_t>> ApiChunk::Serialize(const LetBindings& lets) const {
  std::vector<std::uint8_t> buf(8 + Round4(DataSize), 0);
  PutLE32(buf, 0, SetReadBit ? (DataType | 0x80000000u) : (DataType & 0x7FFFFFFFu));
  PutLE32(buf, 4, DataSize);
  parenth::Ref<SymbolTableFrame> local;
  SymbolTableFrame* env = Env.get();
  if (!lets.empty()) {
    local = parenth::NewSymbolTableFrameBelow(Env.get(), "chunk");
    if (auto st = BindAll(local.get(), lets); !st) return std::unexpected(st.error());
    env = local.get();
  }
  if (Tracing()) base::LogDebug("ApiChunk::Serialize - evaluating chunk: %s", parenth::String(Code.get()));
  auto v = parenth::Eval(Code.get(), env);
  if (!v) return std::unexpected(v.error());
  auto returned = ReturnedBytes(*v, "API chunk code");
  if (!returned) return std::unexpected(returned.error());
  std::vector<std::uint8_t> bytes = std::move(*returned);
  auto n = static_cast<std::uint32_t>(bytes.size());
  if (n == 0) return std::unexpected(base::Error("No bytes of data generated."));
  if (n > DataSize) {
    return std::unexpected(base::Errorf("Expected no more than %d bytes of data, but got %d.", DataSize, n));
  }
  std::copy(bytes.begin(), bytes.end(), buf.begin() + 8);
  if (Tracing()) {
    const std::uint32_t rounding = Round4(DataSize) - DataSize;
    std::string b = "------------------------\nApiChunk::Serialize\n";
    b += base::Sprintf("  - bytearray len: %d\n  - padding needed: %d\n  - extra padding : %d\n", n, rounding, DataSize - n);
    b += base::Sprintf("  - total padding : %d\n  - bytearray size: %d\n  - raw bytearray : ", rounding + DataSize - n,
                       buf.size());
    DumpByteArray(b, buf);
  }
  return buf;
}

base::Result<std::vector<std::uint8_t>> ApiCommand::SerializePayload(const LetBindings& lets) const {
  std::vector<std::uint8_t> out;
  if (Tracing()) base::LogDebug("\nApiCommand::Serialize\nself: ApiCommand{Protocol:0x%x, ChunkGroups:%d}\n", Protocol, ChunkGroups.size());
  Data* loopcountSym = parenth::Intern("loopcount");
  for (const auto& group : ChunkGroups) {
    std::int64_t count = 1;
    if (group->LoopCount) {
      parenth::Ref<SymbolTableFrame> local;
      SymbolTableFrame* env = Env.get();
      if (!lets.empty()) {
        local = parenth::NewSymbolTableFrameBelow(Env.get(), "chunk-loop");
        if (auto st = BindAll(local.get(), lets); !st) return std::unexpected(st.error());
        env = local.get();
      }
      auto v = parenth::Eval(group->LoopCount.get(), env);
      if (!v) return std::unexpected(v.error());
      std::string first = parenth::String(parenth::Nth(group->LoopCount.get(), 1));
      if (!IsInteger(*v)) return std::unexpected(base::Errorf("chunk-loop: expected an integer, got %s", first));
      count = parenth::IntegerValue(*v);
      if (count < 0) {
        return std::unexpected(
            base::Errorf("chunk-loop expects a loop count that's not negative, got %s (%d)", first, count));
      }
    }
    for (std::int64_t l = 0; l < count; ++l) {
      (void)Env->BindLocallyTo(loopcountSym, parenth::IntegerWithValue(l));
      for (const auto& chunk : group->Chunks) {
        auto b = chunk->Serialize(lets);
        if (!b) return std::unexpected(b.error());
        out.insert(out.end(), b->begin(), b->end());
      }
    }
  }
  if (Tracing()) {
    std::string b = "\n  - payload: ";
    DumpByteArray(b, out);
  }
  return out;
}

base::Result<std::vector<std::uint8_t>> ApiCommand::ExtractPayload(const std::vector<std::uint8_t>& reply) {
  if (reply.size() < 8) return std::unexpected(base::Error("payload data chunk not found"));
  std::vector<std::uint8_t> out;
  std::size_t off = 0;
  while (off + 8 < reply.size()) {
    std::uint32_t len = GetLE32(reply, off + 4);
    if (static_cast<std::uint64_t>(off) + 8 + len > reply.size()) {
      return std::unexpected(base::Errorf("payload chunk at offset %d claims %d bytes but only %d remain", off, len,
                                          reply.size() - off - 8));
    }
    out.insert(out.end(), reply.begin() + static_cast<std::ptrdiff_t>(off + 8),
               reply.begin() + static_cast<std::ptrdiff_t>(off + 8 + len));
    off += 8 + ((static_cast<std::uint64_t>(len) + 3) & ~std::uint64_t{3});
  }
  return out;
}

base::Result<LetBindings> EvalLet(DeviceApi& api) {
  LetBindings out;
  if (parenth::NilP(api.Let.get())) return out;
  parenth::Ref<SymbolTableFrame> local;
  SymbolTableFrame* env = api.Env.get();
  if (api.LetStar) {
    local = parenth::NewSymbolTableFrameBelow(api.Env.get(), "api-let");
    env = local.get();
  }
  for (const DataPtr& pair : parenth::ToArray(api.Let.get())) {
    if (!parenth::IsConsKind(pair.get())) {
      return std::unexpected(base::Error("api-let requires a list of bindings (which are pairs) as it's first argument"));
    }
    Data* sym = parenth::Car(pair.get());
    if (sym == nullptr || sym->Type != parenth::SymbolType) {
      return std::unexpected(base::Error("First part of a let binding pair must be a symbol"));
    }
    auto v = parenth::Eval(parenth::Cadr(pair.get()), env);
    if (!v) return std::unexpected(v.error());
    out.push_back({DataPtr(sym), *v});
    if (api.LetStar) {
      if (auto r = env->BindLocallyTo(sym, *v); !r) return std::unexpected(r.error());
    }
  }
  return out;
}

base::Status ExecWithBindings(DeviceApi& api, Data* forms, const LetBindings& lets) {
  if (parenth::NilP(forms)) return {};
  parenth::Ref<SymbolTableFrame> local;
  SymbolTableFrame* env = api.Env.get();
  if (!lets.empty()) {
    local = parenth::NewSymbolTableFrameBelow(api.Env.get(), "exec-with-bindings");
    if (auto st = BindAll(local.get(), lets); !st) return st;
    env = local.get();
  }
  for (const DataPtr& f : parenth::ToArray(forms)) {
    if (auto r = parenth::Eval(f.get(), env); !r) return std::unexpected(r.error());
  }
  return {};
}

namespace {

base::Result<ChunkBytesSpecifier> FormatReadChunksByteSpecifier(Data* sub, SymbolTableFrame* env) {
  std::int64_t n = parenth::NilP(sub) ? 0 : parenth::Length(sub);
  if ((!parenth::NilP(sub) && !parenth::IsConsKind(sub)) || (n != 3 && n != 5)) {
    return std::unexpected(base::Error(
        "read-chunks-byte-specifiers sublists must contain three integers, and optionally a data verification "
        "function and function output size"));
  }
  Data* a = parenth::Nth(sub, 1);
  Data* b = parenth::Nth(sub, 2);
  Data* c = parenth::Nth(sub, 3);
  if (!IsInteger(a) || !IsInteger(b) || !IsInteger(c)) {
    return std::unexpected(base::Error(
        "read-chunks-byte-specifiers sublists must contain at least three integers for start index, number of bytes "
        "to read, additional zeroed bytes to append"));
  }
  ChunkBytesSpecifier s{parenth::IntegerValue(a), parenth::IntegerValue(b), parenth::IntegerValue(c), nullptr, 0};
  // Negative numbers would index before the chunk's data.
  if (s.StartIndex < 0 || s.NumBytes < 0 || s.AdditionalZeroedBytes < 0) {
    return std::unexpected(base::Error("read-chunks-byte-specifiers values must not be negative"));
  }
  if (n == 5) {
    auto fn = parenth::Eval(parenth::Nth(sub, 4), env);
    if (!fn) return std::unexpected(fn.error());
    parenth::Function* f = parenth::FunctionValue(*fn);
    if (f == nullptr) return std::unexpected(base::Error("read-chunk-byte-specifiers sublist fourth value must be a function"));
    if (f->RequiredArgCount != 1) {
      return std::unexpected(base::Error("read-chunk-byte-specifiers data verification function must take one parameter"));
    }
    Data* size = parenth::Nth(sub, 5);
    if (!IsInteger(size)) {
      return std::unexpected(base::Error("read-chunks-byte-specifiers data verification function output size must be an integer"));
    }
    s.DataVerificationFunc = *fn;
    s.FuncOutputSize = parenth::IntegerValue(size);
  }
  return s;
}

base::Result<std::vector<ChunkBytesSpecifierBlock>> EvaluateSpecifiersIn(DeviceApi& api, SymbolTableFrame* env) {
  std::vector<ChunkBytesSpecifierBlock> blocks;
  auto v = parenth::Eval(parenth::Car(api.ReadChunksByteSpecifierFunc.get()), env);
  if (!v) return std::unexpected(v.error());
  Data* list = *v;
  if (list != nullptr && !parenth::IsConsKind(list)) {
    return std::unexpected(base::Error("read-chunks-byte-specifiers must take a list of lists"));
  }
  std::vector<ChunkBytesSpecifier> gathered;
  Data* repeat = parenth::Intern("repeat");
  for (const DataPtr& el : parenth::ToArray(list)) {
    if (parenth::IsConsKind(el.get()) && parenth::Car(el.get()) == repeat) {
      std::int64_t count = parenth::IntegerValue(parenth::Nth(el.get(), 2));
      if (count <= 0) return std::unexpected(base::Error("repeat blocks must have a positive integer for the loop count"));
      if (!gathered.empty()) blocks.push_back({1, std::move(gathered)});
      gathered.clear();
      ChunkBytesSpecifierBlock block{count, {}};
      for (const DataPtr& s : parenth::ToArray(parenth::Cddr(el.get()))) {
        auto spec = FormatReadChunksByteSpecifier(s.get(), env);
        if (!spec) return std::unexpected(spec.error());
        block.ReadChunksByteSpecifiers.push_back(std::move(*spec));
      }
      if (!block.ReadChunksByteSpecifiers.empty()) blocks.push_back(std::move(block));
      continue;
    }
    auto spec = FormatReadChunksByteSpecifier(el.get(), env);
    if (!spec) return std::unexpected(spec.error());
    gathered.push_back(std::move(*spec));
  }
  if (!gathered.empty()) blocks.push_back({1, std::move(gathered)});
  return blocks;
}

}  // namespace

base::Result<std::vector<ChunkBytesSpecifierBlock>> EvaluateChunkByteSpecifiers(DeviceApi& api) {
  return EvaluateSpecifiersIn(api, api.Env.get());
}

base::Result<std::vector<std::uint8_t>> ApplyReadChunkSpecifiersToBytes(DeviceApi& api,
                                                                        const std::vector<std::uint8_t>& reply) {
  // `loopcount` lives in an environment of this call, so that two reads of the API running at
  // once each see their own pass.
  parenth::Ref<SymbolTableFrame> env = parenth::NewSymbolTableFrameBelow(api.Env.get(), "read-chunks");
  auto blocks = EvaluateSpecifiersIn(api, env.get());
  if (!blocks) return std::unexpected(blocks.error());
  Data* loopcountSym = parenth::Intern("loopcount");
  std::vector<std::uint8_t> out;
  std::size_t off = 0;
  const auto size = static_cast<std::int64_t>(reply.size());
  for (std::size_t i = 0; i < blocks->size(); ++i) {
    const auto& block = (*blocks)[i];
    for (std::int64_t j = 0; j < block.LoopCount; ++j) {
      (void)env->BindLocallyTo(loopcountSym, parenth::IntegerWithValue(j));
      for (std::size_t k = 0; k < block.ReadChunksByteSpecifiers.size(); ++k) {
        const auto& s = block.ReadChunksByteSpecifiers[k];
        const auto o = static_cast<std::int64_t>(off);
        if (o + 8 + s.StartIndex + s.NumBytes > size) {
          return std::unexpected(base::Errorf(
              "Not enough data to read when applying read chunk specifiers.  Specifier %d loop %d expected %d bytes "
              "from index %d:%d:%d, only %d left",
              i, j, k, s.StartIndex, s.NumBytes, s.AdditionalZeroedBytes, size - o - 8));
        }
        std::uint32_t len = GetLE32(reply, off + 4);
        if (static_cast<std::int64_t>(len) < s.StartIndex + s.NumBytes) {
          return std::unexpected(base::Errorf(
              "Chunk too small when applying read chunk specifiers.  Specifier %d loop %d expected %d bytes from index "
              "%d:%d:%d, only %d bytes in chunk",
              i, j, k, s.StartIndex, s.NumBytes, s.AdditionalZeroedBytes, len));
        }
        std::int64_t h = (s.DataVerificationFunc && s.FuncOutputSize != 0) ? s.FuncOutputSize
                                                                            : s.NumBytes + s.AdditionalZeroedBytes;
        if (h > 0) {
          auto first = reply.begin() + static_cast<std::ptrdiff_t>(off + 8 + s.StartIndex);
          std::vector<std::uint8_t> data(first, first + static_cast<std::ptrdiff_t>(s.NumBytes));
          if (s.DataVerificationFunc) {
            DataPtr args = parenth::InternalMakeList(parenth::ByteArrayWithValue(data));
            auto r = parenth::ApplyWithoutEval(s.DataVerificationFunc.get(), args.get(), env.get());
            if (!r) return std::unexpected(r.error());
            auto returned = ReturnedBytes(*r, "Data verification function");
            if (!returned) return std::unexpected(returned.error());
            data = std::move(*returned);
            if (static_cast<std::int64_t>(data.size()) != s.FuncOutputSize) {
              return std::unexpected(base::Errorf(
                  "Data verification function output size does not match output size specifier (expected %d, got %d).",
                  s.FuncOutputSize, data.size()));
            }
          }
          std::vector<std::uint8_t> chunk(8 + Round4(static_cast<std::uint32_t>(h)), 0);
          std::copy(reply.begin() + static_cast<std::ptrdiff_t>(off), reply.begin() + static_cast<std::ptrdiff_t>(off + 4),
                    chunk.begin());
          PutLE32(chunk, 4, static_cast<std::uint32_t>(h));
          std::copy_n(data.begin(), std::min<std::size_t>(data.size(), static_cast<std::size_t>(h)), chunk.begin() + 8);
          out.insert(out.end(), chunk.begin(), chunk.end());
        }
        off += 8 + Round4(len);
      }
    }
  }
  return out;
}

std::vector<std::uint8_t> ListToByteArray(Data* list) {
  std::vector<std::uint8_t> out;
  for (const DataPtr& el : parenth::ToArray(list)) out.push_back(static_cast<std::uint8_t>(parenth::IntegerValue(el.get())));
  return out;
}

namespace {

std::shared_ptr<ApiCommand> CopyCommand(const ApiCommand* c, const parenth::Ref<SymbolTableFrame>& env) {
  if (c == nullptr) return nullptr;
  auto copy = std::make_shared<ApiCommand>();
  copy->Protocol = c->Protocol;
  copy->Env = env;
  for (const auto& g : c->ChunkGroups) {
    auto group = std::make_shared<ApiChunkGroup>();
    group->LoopCount = g->LoopCount;
    for (const auto& ch : g->Chunks) {
      auto chunk = std::make_shared<ApiChunk>(*ch);
      chunk->Code = parenth::Copy(ch->Code.get());
      chunk->Env = env;
      group->Chunks.push_back(std::move(chunk));
    }
    copy->ChunkGroups.push_back(std::move(group));
  }
  return copy;
}

}  // namespace

std::shared_ptr<DeviceApi> DeepCopyApi(const DeviceApi& base, const std::string& name) {
  auto api = std::make_shared<DeviceApi>();
  api->Name = name;
  api->Env = parenth::NewSymbolTableFrameBelow(base.Env.get(), name);
  api->Let = base.Let;
  api->LetStar = base.LetStar;
  api->OnReadSuccess = base.OnReadSuccess;
  api->OnWriteSuccess = base.OnWriteSuccess;
  api->OnReadFailure = base.OnReadFailure;
  api->OnWriteFailure = base.OnWriteFailure;
  api->Finally = base.Finally;
  api->CacheExempt = base.CacheExempt;
  api->MixesReadAndWriteChunks = base.MixesReadAndWriteChunks;
  api->IsFirmwareUpdate = base.IsFirmwareUpdate || name == "fw_update";
  api->Unblockable = base.Unblockable;
  api->NoPreempt = base.NoPreempt;
  api->ReadChunksByteSpecifierFunc = base.ReadChunksByteSpecifierFunc;
  api->ReadbackErrorByte = base.ReadbackErrorByte;
  api->Read = CopyCommand(base.Read.get(), api->Env);
  for (const auto& w : base.Write) api->Write.push_back(CopyCommand(w.get(), api->Env));
  return api;
}

}  // namespace core::device::support
