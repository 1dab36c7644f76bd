// The built-in arithmetic, string and conversion functions.
#pragma once

#include <cstdint>

// Number and string conversions.
// Field widths beyond MAXFIELDWIDTH (either sign) and decimal counts beyond MAXDECIMALS
// (either sign; 999 is the general format) are narrowed to those limits, so the text of
// IntToStrPad fits INTSTR_SIZE bytes and that of FloatToStr FLOATSTR_SIZE bytes, terminator
// included. IntToStr needs at most 65 bytes (64 binary digits and the terminator).
constexpr int MAXFIELDWIDTH = 128;
constexpr int MAXDECIMALS = 20;
constexpr int INTSTR_SIZE = MAXFIELDWIDTH + 1;
constexpr int FLOATSTR_SIZE = MAXFIELDWIDTH + 1 + MAXDECIMALS + 4 + 1;  // field . digits e-45
void IntToStr(char *strr, int64_t nbr, unsigned int base);
void IntToStrPad(char *p, int64_t nbr, signed char padch, int maxch, int radix);
void FloatToStr(char *p, float f, int m, int n, unsigned char ch);
int FloatToInt32(float x);
int64_t FloatToInt64(float x);
unsigned char *CtoM(unsigned char *p);
char *MtoC(unsigned char *p);
void Mstrcpy(unsigned char *dest, const unsigned char *src);
void Mstrcat(unsigned char *dest, const unsigned char *src);
int Mstrcmp(const unsigned char *s1, const unsigned char *s2);

// Statement, function and operator handlers.
void fun_abs(void);
void fun_acos(void);
void fun_asc(void);
void fun_asin(void);
void fun_atan2(void);
void fun_atn(void);
void fun_bin(void);
void fun_chr(void);
void fun_cint(void);
void fun_cos(void);
void fun_deg(void);
void fun_errmsg(void);
void fun_errno(void);
void fun_eval(void);
void fun_exp(void);
void fun_field(void);
void fun_fix(void);
void fun_hex(void);
void fun_inkey(void);
void fun_instr(void);
void fun_int(void);
void fun_lcase(void);
void fun_left(void);
void fun_len(void);
void fun_log(void);
void fun_max(void);
void fun_mid(void);
void fun_min(void);
void fun_oct(void);
void fun_pi(void);
void fun_pos(void);
void fun_rad(void);
void fun_right(void);
void fun_rnd(void);
void fun_sgn(void);
void fun_sin(void);
void fun_space(void);
void fun_sqr(void);
void fun_str(void);
void fun_string(void);
void fun_tab(void);
void fun_tan(void);
void fun_ucase(void);
void fun_val(void);
void fun_version(void);
