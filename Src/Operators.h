// The binary operators of expressions.
#pragma once

#include <cstdint>

// Arithmetic that the handlers share with the evaluator's own path for the common
// operators, so that both give the same results.
// The integer quotient and remainder of a by b (not 0): the most negative integer divided
// by -1 does not fit, so the quotient wraps to itself and the remainder is 0, where the
// division itself would be undefined.
inline int64_t Quotient(int64_t a, int64_t b) {
    return b == -1 ? static_cast<int64_t>(0 - static_cast<uint64_t>(a)) : a / b;
}
inline int64_t Remainder(int64_t a, int64_t b) { return b == -1 ? 0 : a % b; }
// Float order is the sign of the single-precision difference, so equality is exact (the
// difference of two unequal floats is never rounded to zero).
inline int FloatOrder(float a, float b) {
    float d = a - b;
    return d > 0.0f ? 1 : d < 0.0f ? -1 : 0;
}

// The order shared by the comparison operators: negative, zero or positive as the left
// operand (farg1, iarg1 or sarg1 by targ) is below, equal to or above the right one.
// Sets targ to TYPE_INTEGER.
int64_t compare(void);

// Statement, function and operator handlers.
void op_add(void);
void op_and(void);
void op_div(void);
void op_divint(void);
void op_equal(void);
void op_exp(void);
void op_gt(void);
void op_gte(void);
void op_invalid(void);
void op_lt(void);
void op_lte(void);
void op_mod(void);
void op_mul(void);
void op_ne(void);
void op_not(void);
void op_or(void);
void op_shiftleft(void);
void op_shiftright(void);
void op_subtract(void);
void op_xor(void);
