// Registration of the interpreter's built-in families, in their fixed order.
#include "parenth/builtins.h"
#include "parenth/internal/analysed.h"

namespace parenth {

// Runs the family registrations declared in builtins.h one after another, none returning a status
// to act on, and calls internal::RecordStandardForms last, so that it starts only when every
// family has registered; a call for a new family therefore goes above it.
void InitBuiltins() {
  RegisterTypePredicateBuiltins();
  RegisterNumericBuiltins();
  RegisterBitwiseBuiltins();
  RegisterRelationalBuiltins();
  RegisterSpecialFormBuiltins();
  RegisterQuotationBuiltins();
  RegisterMutatorBuiltins();
  RegisterListManipulationBuiltins();
  RegisterListAccessBuiltins();
  RegisterHigherOrderBuiltins();
  RegisterListSetBuiltins();
  RegisterAssociationListBuiltins();
  RegisterSystemBuiltins();
  RegisterByteArrayBuiltins();
  RegisterStringBuiltins();
  RegisterDebugBuiltins();
  RegisterFrameBuiltins();
  RegisterProcessBuiltins();
  RegisterEnvironmentBuiltins();
  RegisterPortBuiltins();
  RegisterChannelBuiltins();
  internal::RecordStandardForms();
}

}  // namespace parenth
