// duktape is C and reports script errors by longjmp, which would skip C++ destructors: every
// duktape call that may throw runs inside duk_safe_call or duk_pcall with no C++ object alive
// between the protected boundary and the throw.
#include "glimSync/config_migration/javascript.h"

#include <duktape.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include "lib/base/log.h"

namespace glimSync::config_migration {

struct Interpreter::Impl {
  duk_context* ctx = nullptr;
  std::vector<Registrar> registrars;
  std::optional<base::Error> registrarError;  // the first, since the current Run began
  uint32_t nextFunction = 0;
};

namespace {

constexpr const char* kSelfKey = "\xFF" "kvSelf";
constexpr const char* kIndexKey = "\xFF" "kvIndex";
constexpr const char* kFunctionsKey = "\xFF" "kvFunctions";

void Fatal(void*, const char* msg) {
  // duktape's own last resort (an error outside any protected call): nothing can go on.
  std::fprintf(stderr, "JavaScript interpreter failed: %s\n", msg ? msg : "(no message)");
  std::abort();
}

// The text of the error at the top of the stack, popped.
base::Error PopError(duk_context* ctx) {
  base::Error err(duk_safe_to_string(ctx, -1));
  duk_pop(ctx);
  return err;
}

// [function, text] -> [result text]
duk_ret_t CallWithJson(duk_context* ctx, void*) {
  duk_json_decode(ctx, -1);
  duk_call(ctx, 1);
  duk_json_encode(ctx, -1);
  return 1;
}

// [source, name] -> [function result]
duk_ret_t CompileAndRun(duk_context* ctx, void*) {
  duk_compile(ctx, 0);
  duk_call(ctx, 0);
  return 1;
}

duk_ret_t RegistrarTrampoline(duk_context* ctx) {
  // Arguments are checked first, while no C++ object is alive (these throw).
  double number = duk_require_number(ctx, 0);
  duk_require_function(ctx, 1);
  duk_push_current_function(ctx);
  duk_get_prop_string(ctx, -1, kSelfKey);
  auto* impl = static_cast<Interpreter::Impl*>(duk_get_pointer(ctx, -1));
  duk_get_prop_string(ctx, -2, kIndexKey);
  auto registrar = static_cast<size_t>(duk_get_uint(ctx, -1));
  duk_pop_3(ctx);
  // Keep the script function reachable from the stash under a number of its own.
  uint32_t index = impl->nextFunction++;
  duk_push_global_stash(ctx);
  if (!duk_get_prop_string(ctx, -1, kFunctionsKey)) {
    duk_pop(ctx);
    duk_push_array(ctx);
    duk_dup_top(ctx);
    duk_put_prop_string(ctx, -3, kFunctionsKey);
  }
  duk_dup(ctx, 1);
  duk_put_prop_index(ctx, -2, index);
  duk_pop_2(ctx);
  {
    duk_context* c = ctx;
    Interpreter::ScriptFunction fn = [c, index](const nlohmann::json& in) -> base::Result<nlohmann::json> {
      std::string text = in.dump();
      duk_push_global_stash(c);
      duk_get_prop_string(c, -1, kFunctionsKey);
      duk_get_prop_index(c, -1, index);
      duk_remove(c, -2);
      duk_remove(c, -2);
      duk_push_lstring(c, text.data(), text.size());
      if (duk_safe_call(c, CallWithJson, nullptr, 2, 1) != DUK_EXEC_SUCCESS) return base::Fail(PopError(c));
      duk_size_t n = 0;
      const char* out = duk_get_lstring(c, -1, &n);
      if (!out) {
        duk_pop(c);
        return base::Fail("the script function returned no value");
      }
      std::string result(out, n);
      duk_pop(c);
      auto parsed = nlohmann::json::parse(result, nullptr, false);
      if (parsed.is_discarded()) return base::Fail("the script function returned no JSON value");
      return parsed;
    };
    if (auto st = impl->registrars.at(registrar)(number, std::move(fn)); !st && !impl->registrarError)
      impl->registrarError = st.error();
  }
  return 0;
}

}  // namespace

Interpreter::Interpreter() : impl_(std::make_unique<Impl>()) {
  impl_->ctx = duk_create_heap(nullptr, nullptr, nullptr, nullptr, Fatal);
  if (!impl_->ctx) Fatal(nullptr, "cannot create a heap");
}

Interpreter::~Interpreter() { duk_destroy_heap(impl_->ctx); }

base::Status Interpreter::Run(std::string_view name, std::string_view text) {
  duk_context* ctx = impl_->ctx;
  impl_->registrarError.reset();
  duk_push_lstring(ctx, text.data(), text.size());
  duk_push_lstring(ctx, name.data(), name.size());
  if (duk_safe_call(ctx, CompileAndRun, nullptr, 2, 1) != DUK_EXEC_SUCCESS) return base::Fail(PopError(ctx));
  duk_pop(ctx);
  if (impl_->registrarError) return base::Fail(*impl_->registrarError);
  return {};
}

void Interpreter::DefineRegistrar(const std::string& name, Registrar fn) {
  duk_context* ctx = impl_->ctx;
  impl_->registrars.push_back(std::move(fn));
  duk_push_c_function(ctx, RegistrarTrampoline, 2);
  duk_push_pointer(ctx, impl_.get());
  duk_put_prop_string(ctx, -2, kSelfKey);
  duk_push_uint(ctx, static_cast<duk_uint_t>(impl_->registrars.size() - 1));
  duk_put_prop_string(ctx, -2, kIndexKey);
  duk_put_global_string(ctx, name.c_str());
}

void Interpreter::SetUndefined(const std::string& name) {
  duk_push_undefined(impl_->ctx);
  duk_put_global_string(impl_->ctx, name.c_str());
}

}  // namespace glimSync::config_migration
