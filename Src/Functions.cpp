// The built-in arithmetic, string and conversion functions.
#include "Functions.h"

#include "Tarvik.h"

#include <cmath>
#include <cstring>

// ---- Number and string conversions ---------------------------------------------------------

namespace {

int Clamp(int v, int lo, int hi) {
    return v < lo ? lo : v > hi ? hi : v;
}

// Writes text right-aligned in a field of width characters, filled on the left with pad; a
// longer text is written whole. Returns the position of the terminator.
char *Field(char *p, const char *text, char pad, int width) {
    int len = static_cast<int>(std::strlen(text));
    for (int i = len; i < width; i++) *p++ = pad;
    std::memcpy(p, text, len + 1);
    return p + len;
}

// The exact decimal digits of a whole float of 0 or more (39 at most). Above the 64-bit range
// the value is its 24-bit mantissa times a power of two; the doubling is done on base-10^9
// limbs, up to 29 bits at a time so that a limb times the factor fits 64 bits.
void WholeDigits(char *out, float a) {
    if (a < 9223372036854775808.0f) {
        IntToStr(out, static_cast<int64_t>(a), 10);
        return;
    }
    constexpr uint32_t LIMB = 1000000000;
    int exp;
    uint32_t limb[5] = {static_cast<uint32_t>(ldexpf(frexpf(a, &exp), 24))};  // least first
    int n = 1;
    for (exp -= 24; exp > 0;) {
        int k = exp < 29 ? exp : 29;
        exp -= k;
        uint64_t carry = 0;
        for (int i = 0; i < n; i++) {
            uint64_t v = (static_cast<uint64_t>(limb[i]) << k) + carry;
            limb[i] = static_cast<uint32_t>(v % LIMB);
            carry = v / LIMB;
        }
        if (carry) limb[n++] = static_cast<uint32_t>(carry);
    }
    IntToStr(out, limb[--n], 10);
    while (n) {
        out += std::strlen(out);
        uint32_t v = limb[--n];
        for (int i = 8; i >= 0; i--, v /= 10) out[i] = static_cast<char>('0' + v % 10);
        out[9] = 0;
    }
}

// x with n decimals after an integer part right-aligned in |width| characters filled with
// pad (a negative width puts '+' before a value of 0 or more). Each step is single-precision
// arithmetic: the digits are those of the float operations, not of the exact value. Returns
// the position of the terminator.
char *PlainForm(char *p, float x, int n, int width, char pad, bool strip) {
    float h = n == 0 ? 0.5f : 0.5f / powf(10.0f, static_cast<float>(n));
    if (x > 0.0f) {
        x = x + h;
    } else if (x < 0.0f) {
        x = x - h;
    }
    float whole = truncf(x);
    char text[48];
    char *t = text;
    if (width < 0 && x >= 0.0f) *t++ = '+';
    if (x < 0.0f) *t++ = '-';
    if (whole == 0.0f && x < 0.0f) {
        std::strcpy(t, "0");
    } else {
        WholeDigits(t, fabsf(whole));
    }
    p = Field(p, text, pad, width < 0 ? -width : width);
    x = fabsf(x);
    if (n > 0) {
        *p++ = '.';
        x = x - floorf(x);
        for (int i = 0; i < n; i++) {
            x = x * 10.0f;  // the product is also floorf's argument, so it is never fused
            float d = floorf(x);
            *p++ = static_cast<char>('0' + Clamp(static_cast<int>(d), 0, 9));
            x = x - d;
        }
        if (strip) {
            while (p[-1] == '0') p--;
            if (p[-1] == '.') p--;
        }
    }
    *p = 0;
    return p;
}

}  // namespace

void IntToStr(char *strr, int64_t nbr, unsigned int base) {
    if (base < 2 || base > 36) base = 10;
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

// A negative pad character with the value 0 writes a negative zero ("-0") padded with the
// opposite character; with any other value it simply stands for the opposite character.
void IntToStrPad(char *p, int64_t nbr, signed char padch, int maxch, int radix) {
    bool negzero = padch < 0 && nbr == 0;
    char pad = static_cast<char>(padch < 0 ? -padch : padch);
    maxch = Clamp(maxch, -MAXFIELDWIDTH, MAXFIELDWIDTH);
    char text[72];
    char *t = text;
    if (maxch < 0 && nbr >= 0 && !negzero) *t++ = '+';
    if (negzero) {
        std::strcpy(t, "-0");
    } else {
        IntToStr(t, nbr, static_cast<unsigned>(radix));
    }
    Field(p, text, pad, maxch < 0 ? -maxch : maxch);
}

// m is the width of the integer part (negative: '+' before values of 0 or more), n the
// number of decimals (999: the general format with 7 significant digits; negative: exponent
// form with -n decimals), ch the pad character. Infinities and NaN, which arithmetic can
// reach but the algorithm cannot take apart, are written as "inf", "-inf" and "nan".
void FloatToStr(char *p, float f, int m, int n, unsigned char ch) {
    char pad = static_cast<char>(ch & 0x7F);
    m = Clamp(m, -MAXFIELDWIDTH, MAXFIELDWIDTH);
    if (n != 999) n = Clamp(n, -MAXDECIMALS, MAXDECIMALS);
    if (std::isnan(f) || std::isinf(f)) {
        const char *text = std::isnan(f) ? "nan" : f < 0.0f ? "-inf" : m < 0 ? "+inf" : "inf";
        Field(p, text, pad, m < 0 ? -m : m);
        return;
    }
    int e = 0;
    bool plainRange = true;
    if (f != 0.0f) {
        float a = fabsf(f);
        e = static_cast<int>(floorf(log10f(a)));
        // Against the exact decimal bounds: the float nearest 0.0001 lies just below it.
        plainRange = !(static_cast<double>(a) < 0.0001 || a >= 1000000.0f);
    }
    if (n < 0 || (n == 999 && !plainRange)) {
        int decimals = n < 0 ? -n : 6;
        p = PlainForm(p, f / powf(10.0f, static_cast<float>(e)), decimals, m, pad, false);
        *p++ = 'e';
        *p++ = e < 0 ? '-' : '+';
        char digits[8];
        IntToStr(digits, e < 0 ? -e : e, 10);
        if (digits[1] == 0) *p++ = '0';
        std::strcpy(p, digits);
    } else if (n == 999) {
        PlainForm(p, f, e < 6 ? 6 - e : 0, m, pad, true);
    } else {
        PlainForm(p, f, n, m, pad, false);
    }
}

// Rounding is done in double precision, where adding 0.5 to a float is exact, so a value
// just below a half is never rounded up. NaN is outside every range.
int FloatToInt32(float x) {
    double d = x;
    if (!(d >= -2147483648.5 && d <= 2147483647.5)) error("Number too large");
    d = d >= 0.0 ? d + 0.5 : d - 0.5;
    return static_cast<int>(d);
}

int64_t FloatToInt64(float x) {
    double d = x;
    if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) error("Number too large");
    d = d >= 0.0 ? d + 0.5 : d - 0.5;
    return static_cast<int64_t>(d);
}

unsigned char *CtoM(unsigned char *p) {
    size_t len = std::strlen(reinterpret_cast<char *>(p));
    if (len > MAXSTRLEN) error("String too long");
    std::memmove(p + 1, p, len);
    p[0] = static_cast<unsigned char>(len);
    return p;
}

char *MtoC(unsigned char *p) {
    int len = p[0];
    std::memmove(p, p + 1, len);
    p[len] = 0;
    return reinterpret_cast<char *>(p);
}

void Mstrcpy(unsigned char *dest, const unsigned char *src) {
    std::memmove(dest, src, src[0] + 1);
}

// Callers check the 255 limit first; a join that would pass it is cut at 255 bytes rather
// than writing beyond the 256-byte string.
void Mstrcat(unsigned char *dest, const unsigned char *src) {
    int len = dest[0];
    int add = src[0] < MAXSTRLEN - len ? src[0] : MAXSTRLEN - len;
    std::memmove(dest + 1 + len, src + 1, add);
    dest[0] = static_cast<unsigned char>(len + add);
}

// Unsigned byte order over the shorter length; then the shorter string is the smaller.
int Mstrcmp(const unsigned char *s1, const unsigned char *s2) {
    int n = s1[0] < s2[0] ? s1[0] : s2[0];
    for (int i = 1; i <= n; i++) {
        if (s1[i] != s2[i]) return s1[i] < s2[i] ? -1 : 1;
    }
    return s1[0] < s2[0] ? -1 : s1[0] > s2[0] ? 1 : 0;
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
