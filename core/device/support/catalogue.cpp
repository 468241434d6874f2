// The device built-in catalogue.
#include "core/device/support/catalogue.h"

#include "core/device/support/api.h"
#include "core/device/support/applications.h"
#include "core/device/support/builtins.h"
#include "core/device/support/constants.h"
#include "core/device/support/forms.h"
#include "core/device/support/loading.h"
#include "core/device/support/sequences.h"
#include "core/device/support/write.h"
#include "lib/base/format.h"
#include "parenth/debug_hooks.h"
#include "parenth/parenth.h"

namespace core::device::support {

namespace {

using parenth::Data;
using parenth::DataPtr;
using parenth::SymbolTableFrame;

std::string NameOf(Data* d) {
  if (d != nullptr && d->Type == parenth::SymbolType) return parenth::SymbolName(d);
  return parenth::StringValue(d);
}

// (stop-sequence id template) and (resume-sequence id template): the id is evaluated, the
// template name is taken as written.
parenth::PrimitiveBody SequenceSwitch(base::Status (*op)(std::uint32_t, const std::string&)) {
  return [op](Data* args, SymbolTableFrame* env) -> base::Result<DataPtr> {
    auto id = parenth::Eval(parenth::Car(args), env);
    if (!id) return std::unexpected(id.error());
    if (auto st = op(static_cast<std::uint32_t>(parenth::IntegerValue(*id)), NameOf(parenth::Cadr(args))); !st) {
      return parenth::ProcessError(st.error().Text(), env);
    }
    return DataPtr();
  };
}

// What the package adds to the device language: the include, API and application forms and the
// sequence built-ins. None of their names is a form or constant of the language, so they may
// come after it.
void RegisterPackageBuiltins() {
  RegisterLoadingBuiltins();
  RegisterApiBuiltins();
  RegisterApplicationBuiltins();
  RegisterIoBuiltins();
  RegisterByteBuiltins();
  RegisterBufferBuiltins();
  RegisterBindingBuiltins();
  RegisterCapabilityBuiltins();
  RegisterPlatformBuiltins();
  RegisterSettingsBuiltins();
  parenth::MakeSpecialForm("stop-sequence", "2", SequenceSwitch(&StopSequence));
  parenth::MakeSpecialForm("resume-sequence", "2", SequenceSwitch(&ResumeSequence));
}

}  // namespace

void RegisterDeviceBuiltins() {
  RegisterDeclarationBuiltins();
  RegisterStructureBuiltins();
  RegisterPackageBuiltins();
}

void InitDevicePackage() {
  InitSequencerBuiltins();
  InitDeviceLanguage();
  RegisterPackageBuiltins();
  SetSequenceWriter(WriteSequence);
}

}  // namespace core::device::support
