// The built-in arithmetic, string and conversion functions.
#include "Functions.h"

#include "Tarvik.h"

#include <cstring>

// ---- Number and string conversions ---------------------------------------------------------

void IntToStr(char *strr, int64_t nbr, unsigned int base) {
    char digits[72];
    int n = 0;
    bool negative = base == 10 && nbr < 0;
    uint64_t v = negative ? 0 - static_cast<uint64_t>(nbr) : static_cast<uint64_t>(nbr);
    do {
        unsigned d = static_cast<unsigned>(v % base);
        digits[n++] = static_cast<char>(d < 10 ? '0' + d : 'A' + d - 10);
        v /= base;
    } while (v);
    if (negative) *strr++ = '-';
    while (n) *strr++ = digits[--n];
    *strr = 0;
}

void fun_abs(void) { NotBuilt("ABS"); }
void fun_acos(void) { NotBuilt("ACOS"); }
void fun_asc(void) { NotBuilt("ASC"); }
void fun_asin(void) { NotBuilt("ASIN"); }
void fun_atan2(void) { NotBuilt("ATAN2"); }
void fun_atn(void) { NotBuilt("ATN"); }
void fun_bin(void) { NotBuilt("BIN$"); }
void fun_chr(void) { NotBuilt("CHR$"); }
void fun_cint(void) { NotBuilt("CINT"); }
void fun_cos(void) { NotBuilt("COS"); }
void fun_deg(void) { NotBuilt("DEG"); }
void fun_errmsg(void) { NotBuilt("VQ.ERRMSG$"); }
void fun_errno(void) { NotBuilt("VQ.ERRNO"); }
void fun_eval(void) { NotBuilt("EVAL"); }
void fun_exp(void) { NotBuilt("EXP"); }
void fun_field(void) { NotBuilt("FIELD$"); }
void fun_fix(void) { NotBuilt("FIX"); }
void fun_hex(void) { NotBuilt("HEX$"); }
void fun_inkey(void) { NotBuilt("INKEY$"); }
void fun_instr(void) { NotBuilt("INSTR"); }
void fun_int(void) { NotBuilt("INT"); }
void fun_lcase(void) { NotBuilt("LCASE$"); }
void fun_left(void) { NotBuilt("LEFT$"); }
void fun_len(void) { NotBuilt("LEN"); }
void fun_log(void) { NotBuilt("LOG"); }
void fun_max(void) { NotBuilt("MAX"); }
void fun_mid(void) { NotBuilt("MID$"); }
void fun_min(void) { NotBuilt("MIN"); }
void fun_oct(void) { NotBuilt("OCT$"); }
void fun_pi(void) { NotBuilt("PI"); }
void fun_pos(void) { NotBuilt("POS"); }
void fun_rad(void) { NotBuilt("RAD"); }
void fun_right(void) { NotBuilt("RIGHT$"); }
void fun_rnd(void) { NotBuilt("RND"); }
void fun_sgn(void) { NotBuilt("SGN"); }
void fun_sin(void) { NotBuilt("SIN"); }
void fun_space(void) { NotBuilt("SPACE$"); }
void fun_sqr(void) { NotBuilt("SQR"); }
void fun_str(void) { NotBuilt("STR$"); }
void fun_string(void) { NotBuilt("STRING$"); }
void fun_tab(void) { NotBuilt("TAB"); }
void fun_tan(void) { NotBuilt("TAN"); }
void fun_ucase(void) { NotBuilt("UCASE$"); }
void fun_val(void) { NotBuilt("VAL"); }
void fun_version(void) { NotBuilt("VQ.VER"); }
