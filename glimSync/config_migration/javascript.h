// The JavaScript interpreter the configuration migrations run in (duktape, kept inside
// javascript.cpp). Values cross between C++ and scripts as JSON text, so a script sees plain
// objects, lists, texts, numbers, flags and null, and hands the same back.
//
// Not safe for concurrent use: the owner serialises every call (the migration service holds
// one mutex across each). A script error or a thrown value comes back as an Error holding the
// interpreter's text of it ("Error: ...").
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/base/error.h"

namespace glimSync::config_migration {

class Interpreter {
 public:
  // A script function taken from a host call: object in, object out; a throw is the error.
  using ScriptFunction = std::function<base::Result<nlohmann::json>(const nlohmann::json&)>;
  // A host function called by scripts with a number and a function. Its error stops the script
  // that called it once that script's run returns (Run gives it back).
  using Registrar = std::function<base::Status(double number, ScriptFunction fn)>;

  Interpreter();
  ~Interpreter();
  Interpreter(const Interpreter&) = delete;
  Interpreter& operator=(const Interpreter&) = delete;

  // Compiles and runs `text` as the script `name`.
  base::Status Run(std::string_view name, std::string_view text);
  // Defines the global `name` as a host function of (number, function).
  void DefineRegistrar(const std::string& name, Registrar fn);
  void SetUndefined(const std::string& name);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace glimSync::config_migration
