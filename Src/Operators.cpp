// The binary operators of expressions. The evaluator has already converted the operands
// to the operator's operand type and placed them in farg1/farg2, iarg1/iarg2 or
// sarg1/sarg2 with that type in targ; each handler leaves its result in fret, iret or sret
// and changes targ only when the result has another type.
//
// Integer arithmetic is done on the unsigned 64-bit patterns, so sums, differences,
// products and powers wrap modulo 2^64 as two's complement does, without relying on
// signed overflow.
#include "Operators.h"

#include <cerrno>
#include <cmath>
#include <cstring>

#include "Functions.h"
#include "Memory.h"
#include "Tarvik.h"

namespace {

// The pattern as a signed value: conversion modulo 2^64, well defined since C++20.
int64_t Wrap(uint64_t v) {
    return static_cast<int64_t>(v);
}
uint64_t Bits(int64_t v) {
    return static_cast<uint64_t>(v);
}

void Truth(bool b) {
    iret = b ? 1 : 0;
    targ = TYPE_INTEGER;
}

// 1 multiplied by the base exp times, modulo 2^64, by squaring: the product is the same
// whatever the grouping, because multiplication modulo 2^64 is associative.
uint64_t PowerWrapped(uint64_t base, uint64_t exp) {
    uint64_t r = 1;
    while (exp) {
        if (exp & 1) r *= base;
        base *= base;
        exp >>= 1;
    }
    return r;
}

}  // namespace

// Integers are compared as they are, never through a difference that could overflow.
int64_t compare(void) {
    int64_t r;
    if (targ == TYPE_FLOAT) {
        r = FloatOrder(farg1, farg2);
    } else if (targ == TYPE_INTEGER) {
        r = (iarg1 > iarg2) - (iarg1 < iarg2);
    } else {
        r = Mstrcmp(sarg1, sarg2);
    }
    targ = TYPE_INTEGER;
    return r;
}

void op_exp(void) {
    errno = 0;
    if (targ == TYPE_FLOAT) {
        fret = powf(farg1, farg2);
    } else if (iarg2 < 0) {
        fret = powf(static_cast<float>(iarg1), static_cast<float>(iarg2));
        targ = TYPE_FLOAT;
    } else {
        iret = Wrap(PowerWrapped(Bits(iarg1), Bits(iarg2)));
    }
    if (errno == ERANGE || errno == EDOM) error("Overflow");
}

void op_mul(void) {
    if (targ == TYPE_FLOAT) {
        fret = farg1 * farg2;
    } else {
        iret = Wrap(Bits(iarg1) * Bits(iarg2));
    }
}

void op_div(void) {
    if (farg2 == 0.0f) error("Divide by zero");
    fret = farg1 / farg2;
}

void op_divint(void) {
    if (iarg2 == 0) error("Divide by zero");
    iret = Quotient(iarg1, iarg2);
}

void op_mod(void) {
    if (iarg2 == 0) error("Divide by zero");
    iret = Remainder(iarg1, iarg2);
}

void op_add(void) {
    if (targ == TYPE_FLOAT) {
        fret = farg1 + farg2;
    } else if (targ == TYPE_INTEGER) {
        iret = Wrap(Bits(iarg1) + Bits(iarg2));
    } else {
        if (sarg1[0] + sarg2[0] > MAXSTRLEN) error("String too long");
        unsigned char *s = GetTempStrMemory();
        Mstrcpy(s, sarg1);
        Mstrcat(s, sarg2);
        sret = s;
    }
}

void op_subtract(void) {
    if (targ == TYPE_FLOAT) {
        fret = farg1 - farg2;
    } else {
        iret = Wrap(Bits(iarg1) - Bits(iarg2));
    }
}

void op_not(void) {
    error("Syntax error");
}

// Shift counts 0 to 63 move the 64-bit pattern; every other count, negative ones included
// (taken as huge unsigned counts), moves all bits out and gives 0.
void op_shiftleft(void) {
    iret = Bits(iarg2) < 64 ? Wrap(Bits(iarg1) << iarg2) : 0;
}

void op_shiftright(void) {
    iret = Bits(iarg2) < 64 ? Wrap(Bits(iarg1) >> iarg2) : 0;
}

void op_ne(void) {
    if (targ == TYPE_INTEGER) {
        Truth(iarg1 != iarg2);
    } else {
        Truth(compare() != 0);
    }
}

void op_equal(void) {
    if (targ == TYPE_INTEGER) {
        Truth(iarg1 == iarg2);
    } else {
        Truth(compare() == 0);
    }
}

void op_gte(void) {
    Truth(compare() >= 0);
}
void op_lte(void) {
    Truth(compare() <= 0);
}
void op_lt(void) {
    Truth(compare() < 0);
}
void op_gt(void) {
    Truth(compare() > 0);
}

void op_and(void) {
    iret = iarg1 & iarg2;
}
void op_or(void) {
    iret = iarg1 | iarg2;
}
void op_xor(void) {
    iret = iarg1 ^ iarg2;
}

// The separator keywords (FOR, THEN, TO, ...) are never operators between two values.
void op_invalid(void) {
    error("Syntax error");
}
