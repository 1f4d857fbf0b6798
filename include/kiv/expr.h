/* Expressions: the evaluator of the `expr` box for plug-ins. An expression
 * is C-like arithmetic over 32-bit ints, single-precision floats, up to
 * nine variables ($i1 int, $f2 float, $s3 symbol, ...), functions and table
 * lookups; it is compiled once and evaluated as often as wanted. */
#ifndef KIV_EXPR_H
#define KIV_EXPR_H

#include "kiv/atoms.h"

KIV_BEGIN_DECLS

/* Compiles the expression the atoms form (as the `expr` box's arguments) into
 * a new expression object without inlets or outlets. types: nine atoms the
 * call fills, one per variable, with the variable's kind in the kind field
 * (0 unused, 1 $i, 2 $f, 3 $s, 4 $~) and 0 as value. NULL when the text does
 * not compile ("bad expression ..." and the reason are posted). The caller
 * owns the object and frees it with freeobject. Main thread. */
KIV_API void* expr_new(long argc, t_atom* argv, t_atom* types);
/* Evaluates the expression x with argv[N - 1] as the value of variable N: an
 * atom whose kind matches the variable's (A_LONG for $i, A_FLOAT for $f,
 * A_SYMBOL for $s) is stored, others are skipped (the variable keeps its
 * last value); variables beyond argc are set to 0. On success writes the
 * value (an A_LONG, A_FLOAT or A_SYMBOL atom) to *result and returns 1; on
 * failure (reported) returns 0. Allocates nothing. Any thread, one at a time
 * per object. */
KIV_API short expr_eval(void* x, long argc, t_atom* argv, t_atom* result);

KIV_END_DECLS

#endif
