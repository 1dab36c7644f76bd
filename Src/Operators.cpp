// The binary operators of expressions.
#include "Operators.h"

#include "Tarvik.h"

void op_add(void) { NotBuilt("+"); }
void op_and(void) { NotBuilt("AND"); }
void op_div(void) { NotBuilt("/"); }
void op_divint(void) { NotBuilt("\\"); }
void op_equal(void) { NotBuilt("="); }
void op_exp(void) { NotBuilt("^"); }
void op_gt(void) { NotBuilt(">"); }
void op_gte(void) { NotBuilt(">="); }
void op_invalid(void) { NotBuilt("FOR"); }
void op_lt(void) { NotBuilt("<"); }
void op_lte(void) { NotBuilt("<="); }
void op_mod(void) { NotBuilt("MOD"); }
void op_mul(void) { NotBuilt("*"); }
void op_ne(void) { NotBuilt("<>"); }
void op_not(void) { NotBuilt("NOT"); }
void op_or(void) { NotBuilt("OR"); }
void op_shiftleft(void) { NotBuilt("<<"); }
void op_shiftright(void) { NotBuilt(">>"); }
void op_subtract(void) { NotBuilt("-"); }
void op_xor(void) { NotBuilt("XOR"); }
