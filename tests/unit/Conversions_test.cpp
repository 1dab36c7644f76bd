// Number formatting, float-to-integer rounding and the counted-string helpers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "FirmwareTest.h"
#include "Functions.h"
#include "Tarvik.h"

namespace {

std::string Format(float x, int w, int d, char pad = ' ') {
    char buf[FLOATSTR_SIZE];
    FloatToStr(buf, x, w, d, static_cast<unsigned char>(pad));
    return buf;
}

std::string Hex(float x) {
    uint32_t bits;
    std::memcpy(&bits, &x, 4);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%08X (%.9g)", bits, x);
    return buf;
}

TEST(IntToStr, WritesSignedDecimalAndUnsignedPatternsInOtherBases) {
    struct {
        int64_t v;
        unsigned base;
        const char *out;
    } cases[] = {
        {0, 10, "0"},
        {-255, 10, "-255"},
        {-255, 16, "FFFFFFFFFFFFFF01"},
        {255, 16, "FF"},
        {INT64_MIN, 10, "-9223372036854775808"},
        {INT64_MAX, 10, "9223372036854775807"},
        {-1, 2, "1111111111111111111111111111111111111111111111111111111111111111"},
        {8, 8, "10"},
        {35, 36, "Z"},
        {-1, 36, "3W5E11264SGSF"},
        {42, 0, "42"},  // a base out of 2..36 is taken as 10
        {42, 1, "42"},
    };
    for (auto c : cases) {
        SCOPED_TRACE(std::to_string(c.v) + " base " + std::to_string(c.base));
        char buf[72];
        IntToStr(buf, c.v, c.base);
        EXPECT_STREQ(buf, c.out);
    }
}

TEST(IntToStrPad, RightAlignsWithPlusForNegativeWidthsAndMarksNegativeZero) {
    struct {
        int64_t v;
        signed char pad;
        int width, radix;
        std::string out;
    } cases[] = {
        {5, '0', 4, 10, "0005"},
        {5, ' ', -4, 10, "  +5"},
        {-5, ' ', -4, 10, "  -5"},
        {0, ' ', -3, 10, " +0"},
        {12345, ' ', 3, 10, "12345"},
        {12345, ' ', -3, 10, "+12345"},
        {255, '0', 4, 16, "00FF"},
        {-1, ' ', 0, 16, "FFFFFFFFFFFFFFFF"},
        {0, -' ', 4, 10, "  -0"},
        {0, -' ', -4, 10, "  -0"},  // a negative zero gets no '+'
        {0, -'*', 3, 10, "*-0"},
        {7, -'*', 3, 10, "**7"},  // only zero is negated
        {1, ' ', 200, 10, std::string(MAXFIELDWIDTH - 1, ' ') + "1"},
        {1, ' ', INT_MIN, 10, std::string(MAXFIELDWIDTH - 2, ' ') + "+1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.v) + " width " + std::to_string(c.width));
        char buf[INTSTR_SIZE];
        IntToStrPad(buf, c.v, c.pad, c.width, c.radix);
        EXPECT_EQ(buf, c.out);
    }
}

// The examples of the general format (what PRINT shows), the fixed and exponent forms.
TEST(FloatToStr, FormatsTheDocumentedExamples) {
    struct {
        float x;
        int w, d, pad;
        const char *out;
    } cases[] = {
        {3.14159265f, 0, 999, ' ', "3.141593"},
        {100.0f, 0, 999, ' ', "100"},
        {0.5f, 0, 999, ' ', "0.5"},
        {-0.25f, 0, 999, ' ', "-0.25"},
        {123456.7f, 0, 999, ' ', "123456.7"},
        {1234567.0f, 0, 999, ' ', "1.234567e+06"},
        {10000000.0f, 0, 999, ' ', "1.000000e+07"},
        {0.00001234f, 0, 999, ' ', "1.234000e-05"},
        {1.0f / 3.0f, 0, 999, ' ', "0.3333333"},
        {0.0001f, 0, 999, ' ', "1.000000e-04"},  // the float lies just below 0.0001
        {0.0f, 0, 999, ' ', "0"},
        {-0.0f, 0, 999, ' ', "0"},
        {999999.0f, 0, 999, ' ', "999999"},
        {-1e-10f, 0, 999, ' ', "-1.000000e-10"},
        {FLT_MAX, 0, 999, ' ', "3.402824e+38"},  // 10^38 as a float is just below 1e38
        {2.345f, 0, 2, ' ', "2.35"},
        {2.5f, 0, 0, ' ', "3"},
        {-2.5f, 0, 0, ' ', "-3"},
        {1234.5f, 0, -3, ' ', "1.235e+03"},
        {-0.5f, 5, 1, ' ', "   -0.5"},
        {-0.04f, 3, 1, '0', "0-0.0"},
        {-3.5f, 5, 1, '0', "000-3.5"},
        {1.0f, 3, 2, '*', "**1.00"},
        {1.0f, -3, 2, ' ', " +1.00"},
        {12.0f, 4, 5, ' ' | 0x80, "  12.00000"},  // only the low 7 bits of the pad count
        {7.0f, 4, 0, 'x' | 0x80, "xxx7"},
        {0.0f, 0, -2, ' ', "0.00e+00"},
        {1e30f, 0, 1, ' ', "1000000015047466219876688855040.0"},
        {-FLT_MAX, 0, 0, ' ', "-340282346638528859811704183484516925440"},
        {9.2233720e18f, 0, 0, ' ', "9223372036854775808"},  // 2^63, just beyond 64 bits
        {INFINITY, 0, 999, ' ', "inf"},
        {-INFINITY, 6, 2, ' ', "  -inf"},
        {INFINITY, -5, 2, ' ', " +inf"},
        {NAN, 0, 999, ' ', "nan"},
    };
    for (auto c : cases) {
        SCOPED_TRACE(Hex(c.x) + " W=" + std::to_string(c.w) + " D=" + std::to_string(c.d));
        EXPECT_EQ(Format(c.x, c.w, c.d, static_cast<char>(c.pad)), c.out);
    }
}

// ---- An independent formatter for the exactness check -----------------------------------
//
// The same steps, done another way: each single-precision operation is carried out in double
// and rounded once to float (a double holds the sum, difference, product or quotient of two
// floats closely enough that this equals the float operation), the integer part is written
// by the C library's exact conversion of a whole double, and the text is assembled as a
// std::string. log10f and powf are the operations the format is defined with, so both use them.

float F(double v) {
    return static_cast<float>(v);
}

std::string RefPlain(float x, int n, int w, char pad, bool strip) {
    float h = n == 0 ? 0.5f : F(0.5 / static_cast<double>(powf(10.0f, static_cast<float>(n))));
    if (x > 0.0f) x = F(double(x) + double(h));
    if (x < 0.0f) x = F(double(x) - double(h));
    double whole = std::trunc(std::fabs(double(x)));
    std::string text;
    if (whole < 1e19) {
        text = std::to_string(static_cast<unsigned long long>(whole));
    } else {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.0f", whole);
        text = buf;
    }
    if (std::signbit(x) && x != 0.0f) {
        text = "-" + text;
    } else if (w < 0) {
        text = "+" + text;
    }
    size_t width = static_cast<size_t>(std::abs(w));
    if (text.size() < width) text = std::string(width - text.size(), pad) + text;
    if (n > 0) {
        double ax = std::fabs(double(x));
        float frac = F(ax - std::floor(ax));
        std::string decimals;
        for (int i = 0; i < n; i++) {
            frac = F(double(frac) * 10.0);
            int digit = static_cast<int>(frac);
            decimals += static_cast<char>('0' + digit);
            frac = F(double(frac) - digit);
        }
        if (strip) decimals.erase(decimals.find_last_not_of('0') + 1);
        if (!decimals.empty()) text += "." + decimals;
    }
    return text;
}

std::string RefFormat(float x, int w, int d, char pad) {
    int e = 0;
    bool plain = true;
    if (x != 0.0f) {
        double a = std::fabs(double(x));
        e = static_cast<int>(std::floor(double(log10f(F(a)))));
        plain = a >= 1e-4 && a < 1e6;
    }
    if (d < 0 || (d == 999 && !plain)) {
        float y = F(double(x) / double(powf(10.0f, static_cast<float>(e))));
        char exp[16];
        std::snprintf(exp, sizeof exp, "e%c%02d", e < 0 ? '-' : '+', std::abs(e));
        return RefPlain(y, d < 0 ? -d : 6, w, pad, false) + exp;
    }
    if (d == 999) return RefPlain(x, std::max(0, 6 - e), w, pad, true);
    return RefPlain(x, d, w, pad, false);
}

float FromBits(uint32_t b) {
    float x;
    std::memcpy(&x, &b, 4);
    return x;
}

// Floats worth formatting: random bit patterns, both ends of the subnormals and normals,
// powers of ten and 7-digit rounding points with their neighbours, dense runs at the edges
// of the plain range, each also negated.
std::vector<float> Sample() {
    std::vector<float> v;
    std::mt19937 rng(20240611);
    for (int i = 0; i < 150000; i++) v.push_back(FromBits(static_cast<uint32_t>(rng())));
    const uint32_t edges[] = {0x00000001, 0x00000002, 0x00000003, 0x007FFFFE, 0x007FFFFF,
                              0x00800000, 0x00800001, 0x7F7FFFFF, 0x7F7FFFFE, 0x3F800000};
    for (uint32_t b : edges) v.push_back(FromBits(b));
    v.push_back(FLT_MAX);
    v.push_back(FLT_MIN);
    v.push_back(FLT_TRUE_MIN);
    for (int k = -45; k <= 38; k++) {
        float p = std::strtof(("1e" + std::to_string(k)).c_str(), nullptr);
        float lo = p, hi = p;
        for (int j = 0; j < 3; j++) {
            v.push_back(lo);
            v.push_back(hi);
            lo = nextafterf(lo, 0.0f);
            hi = nextafterf(hi, INFINITY);
        }
    }
    // Halfway points of the 7th significant digit (and of 1 to 3 decimals): the additions
    // of the rounding step land exactly on or next to a carry.
    std::uniform_int_distribution<int> mantissa(1000000, 9999999), power(-44, 32);
    for (int i = 0; i < 20000; i++) {
        std::string text = std::to_string(mantissa(rng)) + "5e" + std::to_string(power(rng) - 7);
        float x = std::strtof(text.c_str(), nullptr);
        v.push_back(x);
        v.push_back(nextafterf(x, 0.0f));
        v.push_back(nextafterf(x, INFINITY));
    }
    for (int i = 0; i < 2000; i++) v.push_back(F((rng() % 100000) + 0.005));
    for (int i = 0; i < 2000; i++) v.push_back(F((rng() % 100000) + 0.5));
    for (float start : {999999.0f, 0.0001f, 1.0f, 0.5f, 9.5f, 99999.95f}) {
        float x = start;
        for (int j = 0; j < 500; j++) x = nextafterf(x, 0.0f);
        for (int j = 0; j < 1000; j++, x = nextafterf(x, INFINITY)) v.push_back(x);
    }
    size_t n = v.size();
    for (size_t i = 0; i < n; i++) v.push_back(-v[i]);
    return v;
}

TEST(FloatToStr, MatchesAnIndependentFormatterAcrossTheFloatRange) {
    std::vector<float> sample = Sample();
    struct Form {
        int w, d;
        char pad;
    } forms[] = {{0, 999, ' '}, {0, 2, ' '},  {5, 0, '0'},   {-8, 7, ' '},  {0, 20, ' '},
                 {0, -1, ' '},  {3, -6, '0'}, {0, -20, ' '}, {-4, 999, '*'}};
    size_t checked = 0, mismatches = 0;
    for (size_t i = 0; i < sample.size(); i++) {
        float x = sample[i];
        if (!std::isfinite(x)) continue;
        // The general format for every value; the other forms for every fourth.
        size_t nforms = i % 4 == 0 ? std::size(forms) : 1;
        for (size_t f = 0; f < nforms; f++) {
            const Form &form = forms[f];
            std::string got = Format(x, form.w, form.d, form.pad);
            std::string want = RefFormat(x, form.w, form.d, form.pad);
            checked++;
            if (got != want && ++mismatches <= 10) {
                ADD_FAILURE() << Hex(x) << " W=" << form.w << " D=" << form.d << ": got \"" << got
                              << "\", want \"" << want << "\"";
            }
        }
    }
    EXPECT_EQ(mismatches, 0u);
    EXPECT_GT(checked, 400000u);
    RecordProperty("formatted", static_cast<int>(checked));
}

// A sanity check that both formatters could share a fault: the general format of a normal
// float reads back within a few units of its 7th significant digit.
TEST(FloatToStr, GeneralFormatReadsBackCloseToTheValue) {
    std::mt19937 rng(7);
    for (int i = 0; i < 50000; i++) {
        float x = FromBits(static_cast<uint32_t>(rng()));
        if (!std::isfinite(x) || std::fabs(x) < 1e-30f) continue;
        std::string text = Format(x, 0, 999);
        double back = std::strtod(text.c_str(), nullptr);
        ASSERT_NEAR(back / double(x), 1.0, 2e-6) << Hex(x) << " -> " << text;
    }
}

TEST(FloatToStr, NeverWritesBeyondItsBufferWhateverTheWidthAndDecimals) {
    const int widths[] = {0, 1, 40, 128, 129, 100000, INT_MAX, -128, -129, INT_MIN};
    const int decimals[] = {999, 0, 20, 21, 998, 1000, INT_MAX, -20, -21, -999, INT_MIN};
    const float values[] = {-FLT_MAX, FLT_MAX, -1e-45f, 0.0f, -123.456f, 5e-5f, -INFINITY, NAN};
    for (int w : widths) {
        for (int d : decimals) {
            for (float x : values) {
                SCOPED_TRACE(Hex(x) + " W=" + std::to_string(w) + " D=" + std::to_string(d));
                // Canary bytes after the documented size show any write beyond it.
                std::vector<char> buf(FLOATSTR_SIZE + 16, '\x55');
                FloatToStr(buf.data(), x, w, d, ' ');
                ASSERT_LT(strnlen(buf.data(), buf.size()), static_cast<size_t>(FLOATSTR_SIZE));
                for (size_t k = FLOATSTR_SIZE; k < buf.size(); k++) ASSERT_EQ(buf[k], '\x55');
                // Out-of-range requests give the text of the nearest limit.
                int nw = std::clamp(w, -MAXFIELDWIDTH, MAXFIELDWIDTH);
                int nd = d == 999 ? 999 : std::clamp(d, -MAXDECIMALS, MAXDECIMALS);
                EXPECT_EQ(std::string(buf.data()), Format(x, nw, nd));
            }
        }
    }
    EXPECT_EQ(Format(-FLT_MAX, 128, 20).size(), static_cast<size_t>(128 + 1 + 20));
    EXPECT_EQ(Format(-1e-45f, -128, -20).size(), static_cast<size_t>(128 + 1 + 20 + 4));
}

// ---- Float to integer ------------------------------------------------------------------

class FloatToIntTest : public FirmwareTest {
protected:
    static float in;
    static int64_t out;
    // The rounded value, or the error message when the conversion raised one.
    std::string Int32(float x) {
        in = x;
        if (!Guarded([](void *) { out = FloatToInt32(in); }, nullptr)) return VQErrMsg;
        return std::to_string(out);
    }
    std::string Int64(float x) {
        in = x;
        if (!Guarded([](void *) { out = FloatToInt64(in); }, nullptr)) return VQErrMsg;
        return std::to_string(out);
    }
};
float FloatToIntTest::in;
int64_t FloatToIntTest::out;

TEST_F(FloatToIntTest, Int32RoundsHalvesAwayFromZeroWithinRange) {
    struct {
        float x;
        const char *out;
    } cases[] = {
        {2.5f, "3"},
        {-2.5f, "-3"},
        {2.4999f, "2"},
        {0.49999997f, "0"},  // a float sum would round this up to 1
        {-0.49999997f, "0"},
        {2147483520.0f, "2147483520"},
        {-2147483648.0f, "-2147483648"},
        {2147483647.0f, "Number too large"},  // the float is 2147483648
        {-2147483904.0f, "Number too large"},
        {1e30f, "Number too large"},
        {NAN, "Number too large"},
        {-INFINITY, "Number too large"},
    };
    for (auto c : cases) {
        SCOPED_TRACE(Hex(c.x));
        EXPECT_EQ(Int32(c.x), c.out);
    }
}

TEST_F(FloatToIntTest, Int64RoundsInDoubleAndRefusesTwoToThe63) {
    struct {
        float x;
        const char *out;
    } cases[] = {
        {2.5f, "3"},
        {-2.5f, "-3"},
        {0.49999997f, "0"},
        {8388609.0f, "8388609"},
        {9.2233716e18f, "9223371487098961920"},
        {9.223372e18f, "Number too large"},  // 2^63
        {-9.223372e18f, "-9223372036854775808"},
        {-9.2233730e18f, "Number too large"},
        {INFINITY, "Number too large"},
        {NAN, "Number too large"},
    };
    for (auto c : cases) {
        SCOPED_TRACE(Hex(c.x));
        EXPECT_EQ(Int64(c.x), c.out);
    }
}

// ---- Counted strings ----------------------------------------------------------------------

class CountedStringTest : public FirmwareTest {
protected:
    static unsigned char buf[STRINGSIZE + 8];
    static std::string Counted(const unsigned char *s) {
        return std::string(reinterpret_cast<const char *>(s + 1), s[0]);
    }
    static void Set(unsigned char *s, const std::string &text) {
        s[0] = static_cast<unsigned char>(text.size());
        std::memcpy(s + 1, text.data(), text.size());
    }
    // CtoM of text in buf; the counted result or the error message.
    std::string ToCounted(const std::string &text) {
        std::memset(buf, 0xEE, sizeof buf);
        std::memcpy(buf, text.c_str(), text.size() + 1);
        if (!Guarded([](void *) { CtoM(buf); }, nullptr)) return VQErrMsg;
        return Counted(buf);
    }
};
unsigned char CountedStringTest::buf[STRINGSIZE + 8];

TEST_F(CountedStringTest, CtoMAndMtoCConvertInPlace) {
    EXPECT_EQ(ToCounted(""), "");
    EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(ToCounted("abc"), "abc");
    EXPECT_EQ(ToCounted(std::string(255, 'x')), std::string(255, 'x'));
    EXPECT_EQ(ToCounted(std::string(256, 'x')), "String too long");

    Set(buf, "hello");
    EXPECT_EQ(MtoC(buf), reinterpret_cast<char *>(buf));
    EXPECT_STREQ(reinterpret_cast<char *>(buf), "hello");
    Set(buf, "");
    EXPECT_STREQ(MtoC(buf), "");
}

TEST_F(CountedStringTest, CopyJoinAndOrder) {
    unsigned char a[STRINGSIZE], b[STRINGSIZE];
    Set(a, "abc");
    Mstrcpy(b, a);
    EXPECT_EQ(Counted(b), "abc");
    Set(a, "de");
    Mstrcat(b, a);
    EXPECT_EQ(Counted(b), "abcde");
    Set(a, "");
    Mstrcat(b, a);
    EXPECT_EQ(Counted(b), "abcde");
    // A join past 255 bytes is cut there instead of running off the end of the string.
    Set(a, std::string(200, 'x'));
    Set(b, std::string(100, 'y'));
    Mstrcat(b, a);
    EXPECT_EQ(Counted(b), std::string(100, 'y') + std::string(155, 'x'));

    struct {
        std::string x, y;
        int order;
    } cases[] = {{"abc", "abd", -1}, {"ab", "abc", -1},   {"B", "a", -1},     {"abc", "abc", 0},
                 {"", "", 0},        {"\x80", "\x7F", 1}, {"abd ", "abd", 1}, {"a", "", 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(Escaped(c.x) + " vs " + Escaped(c.y));
        Set(a, c.x);
        Set(b, c.y);
        EXPECT_EQ(Mstrcmp(a, b), c.order);
    }
}

}  // namespace
