// The binary operators of expressions.
#pragma once

#include <cstdint>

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
