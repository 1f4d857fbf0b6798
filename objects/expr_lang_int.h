// The expression language of `expr` and `if`: compiling text into a program
// and running it. Private to objects/ (the classes are in expr.cpp and
// if.cpp; plug-ins reach the same code through expr_new and expr_eval).
//
// Compiling: the text is tokenized, groups are matched, and the token
// sequence is parsed into postfix code (operands first, then their
// operator). Every name is resolved once, here: functions become entries of
// the function table, variables slot numbers, table names symbols. Parsing
// is iterative within a sequence and recursive only into groups
// (parentheses, brackets, argument lists), at most kMaxDepth deep, so no
// text can exhaust the stack; the number of terms is bounded only by
// memory.
//
// Running: a loop over the code with a stack of values whose height was
// computed when compiling. Nothing is looked up by name and nothing is
// allocated; errors are posted and make the run fail (no result).
//
// Values are 32-bit ints, single-precision floats or symbols, typed per
// value: an operator's result type follows from its operands (see the
// "Expressions" section of docs/architecture.md for every rule, including
// the defined results of division by zero, overflow, shifts and float to
// int conversion).
//
// Threads: compiling on the main thread (box creation); running on the
// thread that sends to the object, with no locks of its own.
#pragma once

#include "objects/objects_int.h"

#include <cstddef>
#include <cstdint>

namespace kiv::objects::exprlang {

constexpr int kSlots = 9;      // variables $?1 .. $?9
constexpr int kMaxDepth = 256; // groups nested inside each other

// A variable's declared kind; the numbers are what expr_new reports.
enum VarKind : uint8_t { kUnused = 0, kVarInt = 1, kVarFloat = 2, kVarSymbol = 3, kVarSignal = 4 };

// A value's type; the numbers are the atom kinds of the same types, and
// are printed in diagnostics.
enum ValueType : uint8_t { kNone = 0, kInt = A_LONG, kFloat = A_FLOAT, kSymbol = A_SYMBOL };

struct Value {
    ValueType type;
    union {
        int32_t i;
        float f;
        t_symbol* s;
    };
};

struct Program;

// Compiles length bytes of text. Fills kinds[0..8] with the variables'
// declared kinds. On failure posts the reason (and, for errors of the
// expression's structure, its tokens) and returns null. The caller owns
// the program (free_program).
Program* compile(const char* text, size_t length, VarKind kinds[kSlots]);
void free_program(Program* p);

// Runs the program with the variables' values (slots[N - 1] for variable
// N; a symbol variable without a value is kNone). True with *result set,
// or false (reported) when the evaluation failed.
bool run(const Program* p, const Value slots[kSlots], Value* result);

// The text an expression's atoms stand for: ints as "%ld ", floats as
// "%f ", symbols followed by a blank, separators as "; " and ", ", dollar
// atoms as "$ ". Returns a block from newptr holding *length bytes and a
// NUL (the caller frees it with freeptr), or null when memory ran out.
char* atoms_text(long argc, const t_atom* argv, size_t* length);

} // namespace kiv::objects::exprlang
