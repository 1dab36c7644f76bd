// The built-in arithmetic, string and conversion functions.
#include "Functions.h"

#include "Tarvik.h"
#include "main.h"

#include <cmath>
#include <cstdlib>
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

// ---- Built-in functions --------------------------------------------------------------------
//
// Each handler finds its argument text in ep, evaluates it, and returns through fret, iret
// or sret with the result type in targ. String results are new temporary strings.

namespace {

// The banner's version 5.05.07 as a number: 5 + 05 / 100 + 07 / 10000.
constexpr float VERSION_NUMBER = static_cast<float>(5 + 5 / 100.0 + 7 / 10000.0);
constexpr float PI_FLOAT = 3.1415927f;
constexpr float DEGREES_PER_RADIAN = 57.29578f;
// Room in the item list for every argument a call can have (the items between them are the
// commas), so that the functions which report a wrong count report it for any count.
constexpr int ANY_ITEMS = 2 * MAX_ARG_COUNT - 1;

// The generator behind RND; switched on by its first use.
RNG_HandleTypeDef hrng;

void ReturnFloat(float f) {
    fret = f;
    targ = TYPE_FLOAT;
}

void ReturnInteger(int64_t i) {
    iret = i;
    targ = TYPE_INTEGER;
}

// A new temporary string of len bytes, which the caller writes.
unsigned char *NewResult(int len) {
    unsigned char *s = GetTempStrMemory();
    s[0] = static_cast<unsigned char>(len);
    sret = s;
    targ = TYPE_STRING;
    return s;
}

// len bytes of text as a new temporary string.
void ReturnText(const unsigned char *text, int len) {
    std::memcpy(NewResult(len) + 1, text, static_cast<size_t>(len));
}

// n copies of the byte c as a new temporary string.
void ReturnRepeated(int c, int n) { std::memset(NewResult(n) + 1, c, static_cast<size_t>(n)); }

// A numeric argument of either type, as it turns out to be.
struct Number {
    bool isFloat;
    float f;
    int64_t i;
};

Number GetNumberOfEitherType(unsigned char *p) {
    float f;
    int64_t i;
    unsigned char *s;
    int t = 0;
    evaluate(p, &f, &i, &s, &t, 0);
    if (t == TYPE_STRING) error("Expected a number");
    return {t == TYPE_FLOAT, f, i};
}

bool Holds(const unsigned char *set, unsigned char c) {
    return std::memchr(set + 1, c, set[0]) != nullptr;
}

// x from -1 to 1 (NaN is outside), as 2 * arctangent(x / (1 + root(1 - x^2))): the root in
// single precision, the division in double.
float Arcsine(float x) {
    if (!(x >= -1.0f && x <= 1.0f)) error("Number out of bounds");
    if (x == 1.0f) return PI_FLOAT / 2.0f;
    if (x == -1.0f) return -PI_FLOAT / 2.0f;
    float root = sqrtf(1.0f - x * x);
    return static_cast<float>(2.0 * atan(static_cast<double>(x) / (1.0 + root)));
}

// BIN$, OCT$ and HEX$: n as its 64-bit pattern in base 2, 8 or 16, with leading zeros up to the
// given count of digits.
void RadixText(unsigned base) {
    getfunargs(3);
    if (argc != 1 && argc != 3) error("Syntax");
    int64_t n = getinteger(argv[0]);
    int digits = argc == 3 ? static_cast<int>(getint(argv[2], 0, MAXSTRLEN)) : 0;
    char text[72];
    IntToStr(text, n, base);
    int len = static_cast<int>(std::strlen(text));
    unsigned char *s = GetTempStrMemory();
    int zeros = digits > len ? digits - len : 0;
    std::memset(s + 1, '0', static_cast<size_t>(zeros));
    std::memcpy(s + 1 + zeros, text, static_cast<size_t>(len));
    s[0] = static_cast<unsigned char>(zeros + len);
    sret = s;
    targ = TYPE_STRING;
}

void MaxOrMin(bool max) {
    getfunargs(ANY_ITEMS);
    if ((argc & 1) == 0) error("Syntax");
    float r = getnumber(argv[0]);
    for (int i = 2; i < argc; i += 2) {
        float v = getnumber(argv[i]);
        if (max ? v > r : v < r) r = v;
    }
    ReturnFloat(r);
}

// LEFT$ and RIGHT$: the string and the count of characters.
void SliceArguments(unsigned char **s, int *n) {
    getfunargs(ANY_ITEMS);
    if (argc != 3) error("Argument count");
    *s = getstring(argv[0]);
    *n = static_cast<int>(getint(argv[2], 0, MAXSTRLEN));
    if (*n > (*s)[0]) *n = (*s)[0];
}

void ChangeCase(bool upper) {
    unsigned char *s = getstring(ep);
    unsigned char text[STRINGSIZE];
    for (int i = 1; i <= s[0]; i++) {
        unsigned char c = s[i];
        if (upper && c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
        if (!upper && c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
        text[i - 1] = c;
    }
    ReturnText(text, s[0]);
}

// The length of the decimal floating-point number at the start of text (after the white
// space that strtod skips): sign, digits with an optional point, an exponent only when
// digits follow it. 0 when there is none. Unlike strtod it takes no hexadecimal numbers,
// infinities or NaNs.
int DecimalLength(const char *text) {
    const char *p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) p++;
    if (*p == '+' || *p == '-') p++;
    const char *mantissa = p;
    while (IsDigit(*p)) p++;
    bool digits = p > mantissa;
    if (*p == '.') {
        p++;
        while (IsDigit(*p)) {
            p++;
            digits = true;
        }
    }
    if (!digits) return 0;
    if (*p == 'e' || *p == 'E') {
        const char *e = p + 1;
        if (*e == '+' || *e == '-') e++;
        if (IsDigit(*e)) {
            while (IsDigit(*e)) e++;
            p = e;
        }
    }
    return static_cast<int>(p - text);
}

// The text after '&': H, O or B and digits, read as the evaluator reads such a literal (bits
// shifted out of the top are lost); any other letter gives 0.
int64_t RadixValue(const char *p) {
    int shift;
    switch (*p | 0x20) {
    case 'h': shift = 4; break;
    case 'o': shift = 3; break;
    case 'b': shift = 1; break;
    default: return 0;
    }
    uint64_t a = 0;
    for (p++;; p++) {
        int lower = *p | 0x20;
        int d = 16;  // not a digit
        if (IsDigit(*p)) d = *p - '0';
        if (shift == 4 && lower >= 'a' && lower <= 'f') d = lower - 'a' + 10;
        if (d >= (1 << shift)) break;
        a = (a << shift) | static_cast<uint64_t>(d);
    }
    return static_cast<int64_t>(a);
}

// The position (1-based) of the first separator of s at or after pos, or one past its end. A
// character of quotes opens a part that runs to the next occurrence of the same character.
int NextSeparator(const unsigned char *s, int pos, const unsigned char *delims,
                  const unsigned char *quotes) {
    int len = s[0];
    for (; pos <= len; pos++) {
        unsigned char c = s[pos];
        if (Holds(delims, c)) return pos;
        if (Holds(quotes, c)) {
            pos++;
            while (pos <= len && s[pos] != c) pos++;
        }
    }
    return len + 1;
}

// Puts the line buffers back as EVAL found them.
void RestoreLines(const unsigned char *saved) {
    std::memcpy(tknbuf, saved, TKNBUF_SIZE);
    std::memcpy(inpbuf, saved + TKNBUF_SIZE, STRINGSIZE);
}

}  // namespace

void fun_abs(void) {
    Number n = GetNumberOfEitherType(ep);
    if (n.isFloat) {
        ReturnFloat(fabsf(n.f));
    } else {
        // The most negative integer has no positive counterpart and stays as it is.
        ReturnInteger(n.i < 0 && n.i != INT64_MIN ? -n.i : n.i);
    }
}

void fun_acos(void) {
    float x = getnumber(ep);
    float a = Arcsine(x);
    ReturnFloat(x == 1.0f ? 0.0f : x == -1.0f ? PI_FLOAT : PI_FLOAT / 2.0f - a);
}

void fun_asin(void) { ReturnFloat(Arcsine(getnumber(ep))); }

void fun_asc(void) {
    unsigned char *s = getstring(ep);
    ReturnInteger(s[0] ? s[1] : 0);
}

void fun_atn(void) { ReturnFloat(atanf(getnumber(ep))); }

// ATAN2(y, x)
void fun_atan2(void) {
    getfunargs(3);
    if (argc != 3) error("Syntax");
    double y = getnumber(argv[0]);
    double x = getnumber(argv[2]);
    ReturnFloat(static_cast<float>(atan2(y, x)));
}

void fun_bin(void) { RadixText(2); }
void fun_oct(void) { RadixText(8); }
void fun_hex(void) { RadixText(16); }

void fun_chr(void) { ReturnRepeated(static_cast<int>(getint(ep, 0, 255)), 1); }

void fun_cint(void) { ReturnInteger(getinteger(ep)); }

void fun_cos(void) { ReturnFloat(cosf(getnumber(ep))); }
void fun_sin(void) { ReturnFloat(sinf(getnumber(ep))); }
void fun_tan(void) { ReturnFloat(tanf(getnumber(ep))); }

void fun_deg(void) { ReturnFloat(getnumber(ep) * DEGREES_PER_RADIAN); }
void fun_rad(void) { ReturnFloat(getnumber(ep) / DEGREES_PER_RADIAN); }

void fun_exp(void) { ReturnFloat(expf(getnumber(ep))); }

void fun_log(void) {
    float x = getnumber(ep);
    if (x == 0.0f) error("Divide by zero");
    if (x < 0.0f) error("Negative argument");
    ReturnFloat(logf(x));
}

void fun_sqr(void) {
    float x = getnumber(ep);
    if (x < 0.0f) error("Negative argument");
    ReturnFloat(sqrtf(x));
}

void fun_int(void) { ReturnInteger(FloatToInt64(floorf(getnumber(ep)))); }
void fun_fix(void) { ReturnInteger(FloatToInt64(truncf(getnumber(ep)))); }

void fun_sgn(void) {
    Number n = GetNumberOfEitherType(ep);
    if (n.isFloat) {
        ReturnInteger(n.f > 0.0f ? 1 : n.f < 0.0f ? -1 : 0);
    } else {
        ReturnInteger(n.i > 0 ? 1 : n.i < 0 ? -1 : 0);
    }
}

void fun_pi(void) { ReturnFloat(PI_FLOAT); }

// RND and RND(...): the argument text of the bracketed form is not evaluated.
void fun_rnd(void) {
    // Off until the first use, and again after every reset of the chip.
    if (!(RNG->CR & RNG_CR_RNGEN)) {
        hrng = {};
        hrng.Instance = RNG;
        if (HAL_RNG_Init(&hrng) != HAL_OK) BoardHalt("random number generator set-up failed");
    }
    uint32_t r;
    if (HAL_RNG_GenerateRandomNumber(&hrng, &r) != HAL_OK) {
        BoardHalt("random number generator failed");
    }
    // The numbers within 128 of 2^32 round up to 2^32 as floats: they give the largest float
    // below 1, so that RND stays below 1.
    float f = static_cast<float>(r) * 0x1p-32f;
    ReturnFloat(f < 1.0f ? f : 0x1.fffffep-1f);
}

void fun_max(void) { MaxOrMin(true); }
void fun_min(void) { MaxOrMin(false); }

void fun_len(void) { ReturnInteger(getstring(ep)[0]); }

// LEFT$(s, n)
void fun_left(void) {
    unsigned char *s;
    int n;
    SliceArguments(&s, &n);
    ReturnText(s + 1, n);
}

// RIGHT$(s, n)
void fun_right(void) {
    unsigned char *s;
    int n;
    SliceArguments(&s, &n);
    ReturnText(s + 1 + s[0] - n, n);
}

// MID$(s, start [, n])
void fun_mid(void) {
    getfunargs(ANY_ITEMS);
    if (argc != 3 && argc != 5) error("Argument count");
    unsigned char *s = getstring(argv[0]);
    int start = static_cast<int>(getint(argv[2], 1, MAXSTRLEN));
    int n = argc == 5 ? static_cast<int>(getint(argv[4], 0, MAXSTRLEN)) : MAXSTRLEN;
    int rest = start > s[0] ? 0 : s[0] - start + 1;
    ReturnText(rest ? s + start : s, n < rest ? n : rest);
}

// INSTR([start,] s, find)
void fun_instr(void) {
    getfunargs(ANY_ITEMS);
    int start = 1;
    int first = 0;
    if (argc == 5) {
        start = static_cast<int>(getint(argv[0], 1, MAXSTRLEN + 1));
        first = 2;
    } else if (argc != 3) {
        error("Argument count");
    }
    unsigned char *s = getstring(argv[first]);
    unsigned char *find = getstring(argv[first + 2]);
    int at = 0;
    const int n = find[0];
    if (n > 0 && start + n - 1 <= s[0]) {
        // Each place the first byte occurs, from start to the last place a match fits.
        const unsigned char *const last = s + s[0] - n + 1;
        for (const unsigned char *from = s + start; from <= last; from++) {
            from = static_cast<const unsigned char *>(
                std::memchr(from, find[1], static_cast<size_t>(last - from + 1)));
            if (!from) break;
            if (std::memcmp(from + 1, find + 2, static_cast<size_t>(n - 1)) == 0) {
                at = static_cast<int>(from - s);
                break;
            }
        }
    }
    ReturnInteger(at);
}

void fun_ucase(void) { ChangeCase(true); }
void fun_lcase(void) { ChangeCase(false); }

// SPACE$(n) and SPC(n)
void fun_space(void) { ReturnRepeated(' ', static_cast<int>(getint(ep, 0, MAXSTRLEN))); }

// STRING$(n, code) or STRING$(n, s$)
void fun_string(void) {
    getfunargs(3);
    if (argc != 3) error("Syntax");
    int n = static_cast<int>(getint(argv[0], 0, MAXSTRLEN));
    int c;
    if (IsDigit(*argv[2])) {
        c = static_cast<int>(getint(argv[2], 0, 255));
    } else {
        unsigned char *s = getstring(argv[2]);
        if (s[0] == 0) error("Zero length argument");
        c = s[1];
    }
    ReturnRepeated(c, n);
}

// TAB(column): the spaces that take the console from its column to the given one, after a new
// line when it is already beyond it.
void fun_tab(void) {
    int column = static_cast<int>(getint(ep, 1, 255));
    unsigned char *s = GetTempStrMemory();
    int n = 0;
    int spaces = column - VQCharPos;
    if (spaces < 0) {
        s[++n] = '\r';
        s[++n] = '\n';
        spaces = column - 1;
    }
    if (n + spaces > MAXSTRLEN) error("String too long");
    std::memset(s + 1 + n, ' ', static_cast<size_t>(spaces));
    s[0] = static_cast<unsigned char>(n + spaces);
    sret = s;
    targ = TYPE_STRING;
}

// STR$(n [, width [, decimals [, pad$]]])
void fun_str(void) {
    getfunargs(7);
    if ((argc & 1) == 0) error("Syntax");
    Number n = GetNumberOfEitherType(argv[0]);
    int width = argc >= 3 ? static_cast<int>(getint(argv[2], -MAXFIELDWIDTH, MAXFIELDWIDTH)) : 0;
    bool decimalsGiven = argc >= 5;
    int decimals = 999;  // the general format
    if (decimalsGiven) decimals = static_cast<int>(getint(argv[4], -MAXDECIMALS, MAXDECIMALS));
    char pad = ' ';
    if (argc == 7) {
        unsigned char *c = getstring(argv[6]);
        if (c[0] == 0) error("Zero length argument");
        pad = static_cast<char>(c[1] & 0x7F);
    }
    // The conversions write zero-terminated text, so a NUL pad is written as 0x01 (which no
    // number contains) and put back afterwards.
    char padAs = pad == 0 ? 1 : pad;
    char *text = reinterpret_cast<char *>(GetTempStrMemory());
    if (n.isFloat || decimals < 0) {
        FloatToStr(text, n.isFloat ? n.f : static_cast<float>(n.i), width, decimals,
                   static_cast<unsigned char>(padAs));
    } else {
        IntToStrPad(text, n.i, padAs, width, 10);
        if (decimalsGiven && decimals > 0) {
            char *p = text + std::strlen(text);
            *p++ = '.';
            std::memset(p, '0', static_cast<size_t>(decimals));
            p[decimals] = 0;
        }
    }
    unsigned char *s = CtoM(reinterpret_cast<unsigned char *>(text));
    if (pad == 0) {
        for (int i = 1; i <= s[0]; i++) {
            if (s[i] == 1) s[i] = 0;
        }
    }
    sret = s;
    targ = TYPE_STRING;
}

// VAL(s): &H, &O or &B digits as an integer; otherwise the decimal number at the start of s,
// an integer unless reading it as a float takes in more characters.
void fun_val(void) {
    unsigned char *s = getstring(ep);
    char text[STRINGSIZE];
    std::memcpy(text, s + 1, s[0]);
    text[s[0]] = 0;
    if (text[0] == '&') {
        ReturnInteger(RadixValue(text + 1));
        return;
    }
    char *intEnd;
    int64_t i = std::strtoll(text, &intEnd, 10);  // clamps to the 64-bit range
    int floatLen = DecimalLength(text);
    if (floatLen > intEnd - text) {
        text[floatLen] = 0;
        ReturnFloat(static_cast<float>(std::strtod(text, nullptr)));
    } else {
        ReturnInteger(i);
    }
}

// FIELD$(s, n [, delimiters [, quotes]])
void fun_field(void) {
    static const unsigned char comma[] = {1, ','};
    static const unsigned char none[] = {0};
    getfunargs(7);
    if (argc != 3 && argc != 5 && argc != 7) error("Syntax");
    unsigned char *s = getstring(argv[0]);
    int n = static_cast<int>(getint(argv[2], 1, 255));
    const unsigned char *delims = comma;
    if (argc >= 5) {
        unsigned char *d = getstring(argv[4]);
        if (d[0] > 0) delims = d;
    }
    const unsigned char *quotes = argc == 7 ? getstring(argv[6]) : none;
    int pos = 1;
    for (int k = 1; k < n; k++) {
        pos = NextSeparator(s, pos, delims, quotes);
        if (pos > s[0]) {
            ReturnText(s, 0);
            return;
        }
        pos++;
    }
    while (pos <= s[0] && s[pos] == ' ') pos++;
    int end = NextSeparator(s, pos, delims, quotes);
    while (end > pos && s[end - 1] == ' ') end--;
    ReturnText(s + pos, end - pos);
}

// EVAL(s): s is tokenised as the line "r=" + s, in the buffers of the line being executed at
// the prompt (tknbuf) and of the line INPUT is reading (inpbuf); both are put back before
// anything else runs in them, also when the evaluation fails and the statement is skipped.
void fun_eval(void) {
    unsigned char *s = getstring(ep);
    if (s[0] > STRINGSIZE - 3) error("Line is too long");  // "r=", the text and its terminator
    // The saved buffers and the tokenised expression, in one block.
    auto *const saved = static_cast<unsigned char *>(GetTempMemory(2 * TKNBUF_SIZE + STRINGSIZE));
    unsigned char *const expr = saved + TKNBUF_SIZE + STRINGSIZE;
    std::memcpy(saved, tknbuf, TKNBUF_SIZE);
    std::memcpy(saved + TKNBUF_SIZE, inpbuf, STRINGSIZE);
    jmp_buf outerErrNext;
    std::memcpy(outerErrNext, ErrNext, sizeof(jmp_buf));
    if (setjmp(ErrNext) != 0) {
        RestoreLines(saved);
        std::memcpy(ErrNext, outerErrNext, sizeof(jmp_buf));
        longjmp(ErrNext, 1);
    }
    inpbuf[0] = 'r';
    inpbuf[1] = '=';
    std::memcpy(inpbuf + 2, s + 1, s[0]);
    inpbuf[s[0] + 2] = 0;
    tokenise(1);
    // Text starting with '<' or '>' joins the '=' into another operator.
    if (tknbuf[0] != GetCommandValue("Let") || tknbuf[1] != 'r' || tknbuf[2] != tokenEQUAL) {
        error("Syntax");
    }
    std::memcpy(expr, tknbuf + 3, TKNBUF_SIZE - 3);
    float f;
    int64_t i;
    unsigned char *r;
    int t = 0;
    unsigned char *end = evaluate(expr, &f, &i, &r, &t, 0);
    if (!AtStatementEnd(SkipSpace(end))) error("Expression syntax");
    RestoreLines(saved);
    std::memcpy(ErrNext, outerErrNext, sizeof(jmp_buf));
    if (t == TYPE_STRING) {
        unsigned char *copy = GetTempStrMemory();
        Mstrcpy(copy, r);
        sret = copy;
    }
    ClearSpecificTempMemory(saved);
    fret = f;
    iret = i;
    targ = t;
}

void fun_inkey(void) {
    int c = VQInkey();
    ReturnRepeated(c, c < 0 ? 0 : 1);
}

void fun_pos(void) { ReturnInteger(VQCharPos); }

void fun_errno(void) { ReturnInteger(VQerrno); }

void fun_errmsg(void) {
    int len = static_cast<int>(std::strlen(VQErrMsg));
    ReturnText(reinterpret_cast<const unsigned char *>(VQErrMsg), len);
}

void fun_version(void) { ReturnFloat(VERSION_NUMBER); }
