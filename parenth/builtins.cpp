// Registration of the interpreter's built-in families, in their fixed order.
#include "parenth/builtins.h"

namespace parenth {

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
}

}  // namespace parenth
