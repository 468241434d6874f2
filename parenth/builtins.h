// The interpreter's own built-in families, registered by InitBuiltins in this fixed order.
// Each family lives in its own prim_<family>.cpp and registers its names through the
// registration operations.
#pragma once

namespace parenth {

void RegisterTypePredicateBuiltins();  // type predicates
void RegisterNumericBuiltins();  // numbers and the numeric constants
void RegisterBitwiseBuiltins();  // bitwise operations
void RegisterRelationalBuiltins();  // relational and logical operations
void RegisterSpecialFormBuiltins();  // special forms
void RegisterQuotationBuiltins();  // quotation and macro expansion
void RegisterMutatorBuiltins();  // mutators
void RegisterListManipulationBuiltins();  // list manipulation
void RegisterListAccessBuiltins();  // list access
void RegisterHigherOrderBuiltins();  // higher-order list functions
void RegisterListSetBuiltins();  // list sets
void RegisterAssociationListBuiltins();  // association lists
void RegisterSystemBuiltins();  // system
void RegisterByteArrayBuiltins();  // byte arrays
void RegisterStringBuiltins();  // strings
void RegisterDebugBuiltins();  // debugging
void RegisterFrameBuiltins();  // frames
void RegisterProcessBuiltins();  // processes and atomics
void RegisterEnvironmentBuiltins();  // environments
void RegisterPortBuiltins();  // ports and formatted output
void RegisterChannelBuiltins();  // channels

// Registers every family above, in order. Called once by InitLisp.
void InitBuiltins();

}  // namespace parenth
