// 32-bit integer arithmetic with a defined result for every operand, shared
// by the operator objects (operators.cpp) and expressions (expr_lang.cpp),
// so that `/ 0` and `expr $i1/0` give the same answers. Private to
// objects/.
//
// - + - * wrap in 32 bits (two's complement);
// - division truncates toward zero; -2147483648 / -1 is -2147483648 (the
//   wrapped quotient) and -2147483648 % -1 is 0; the callers replace a
//   divisor 0 by 1 before dividing;
// - shifts take the count modulo 32; << drops the bits shifted out, >>
//   fills with the sign;
// - a float becomes an int as the kernel's inlets convert it
//   (float_to_long: toward zero, NaN 0, saturating at the 32-bit limits).
#pragma once

#include "kernel/kernel.h"

#include <cstdint>

namespace kiv::objects {

inline int32_t wrap32(uint32_t v) {
    return static_cast<int32_t>(v);
}
inline int32_t int_add(int32_t l, int32_t r) {
    return wrap32(static_cast<uint32_t>(l) + static_cast<uint32_t>(r));
}
inline int32_t int_sub(int32_t l, int32_t r) {
    return wrap32(static_cast<uint32_t>(l) - static_cast<uint32_t>(r));
}
inline int32_t int_mul(int32_t l, int32_t r) {
    return wrap32(static_cast<uint32_t>(l) * static_cast<uint32_t>(r));
}
inline int32_t int_neg(int32_t v) {
    return wrap32(0u - static_cast<uint32_t>(v));
}
// r must not be 0.
inline int32_t int_div(int32_t l, int32_t r) {
    if (r == -1) return int_neg(l);
    return l / r;
}
// r must not be 0.
inline int32_t int_mod(int32_t l, int32_t r) {
    if (r == -1) return 0;
    return l % r;
}
inline int32_t int_shl(int32_t l, int32_t r) {
    return wrap32(static_cast<uint32_t>(l) << (static_cast<uint32_t>(r) & 31u));
}
inline int32_t int_shr(int32_t l, int32_t r) {
    return l >> (static_cast<uint32_t>(r) & 31u);
}
inline int32_t float_to_int32(double v) {
    return static_cast<int32_t>(float_to_long(v));
}

} // namespace kiv::objects
