// Decimal float literals: each is the double nearest its digits, rounded once more to
// single precision, bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "FirmwareTest.h"
#include "Tarvik.h"

namespace {

class LiteralTest : public FirmwareTest {
protected:
    // The float the evaluator makes of a literal, or NaN when it raises an error.
    static float Evaluate(const std::string &text) {
        static unsigned char buf[STRINGSIZE];
        static float result;
        std::snprintf(reinterpret_cast<char *>(buf), sizeof buf, "%s", text.c_str());
        bool ok = Guarded([](void *) { result = getnumber(buf); }, nullptr);
        return ok ? result : std::nanf("");
    }
    static uint32_t Bits(float f) {
        uint32_t b;
        std::memcpy(&b, &f, sizeof b);
        return b;
    }
    // The reference: the correctly rounded double, then single precision.
    static float Reference(const std::string &text) {
        return static_cast<float>(std::strtod(text.c_str(), nullptr));
    }
    void ExpectLikeReference(const std::string &text) {
        SCOPED_TRACE(text);
        EXPECT_EQ(Bits(Evaluate(text)), Bits(Reference(text)));
    }
};

TEST_F(LiteralTest, EdgeFormsConvertAsTheDoubleNearestThem) {
    const char *cases[] = {
        "0.0", "0.", ".5", "+.25", "1.", "1e0", "1E3", "1e-3", "+1.5e+2", "0.1", "0.2", "0.3",
        "3.14159265358979", "1.00000005960464477539", "1.0000000596046448", "16777217.0",
        "16777216.5", "9007199254740993.0", "9007199254740992e0", "123456789012345678.0",
        "1e22", "1e23", "1e-22", "1e-23", "4.5e15", "1.7976931348623157e308", "1e39", "1e-46",
        "1.4e-45", "3.4028235e38", "3.4028236e38", "0.000000000000000000000001", "00012.5000",
        "1.5-3", "2.5e", "2.5e+", "7.e2", "1e400", "1e-400", "0e5", "1.2.3", "5e0005",
    };
    for (const char *c : cases) ExpectLikeReference(c);
}

// Random literals of every length and exponent, many close to halfway between two floats,
// where a conversion that rounds twice in a different way would show.
TEST_F(LiteralTest, RandomLiteralsMatchTheReference) {
    std::mt19937_64 rng(20240611);
    for (int n = 0; n < 20000; n++) {
        std::string text;
        int intDigits = static_cast<int>(rng() % 10), fracDigits = static_cast<int>(rng() % 12);
        for (int k = 0; k < intDigits; k++) text += static_cast<char>('0' + rng() % 10);
        text += '.';
        for (int k = 0; k < fracDigits; k++) text += static_cast<char>('0' + rng() % 10);
        if (intDigits + fracDigits == 0) text += '7';
        if (rng() % 3 == 0) text += "E" + std::to_string(static_cast<int>(rng() % 61) - 30);
        ExpectLikeReference(text);
    }
    // Near the halfway points between neighbouring floats, in 14 to 16 digits: there one
    // double off by a unit in its last place rounds to the other float.
    for (int n = 0; n < 20000; n++) {
        float f = std::ldexp(1.0f + static_cast<float>(rng() % 0x800000) / 0x800000,
                             static_cast<int>(rng() % 90) - 20);
        double mid = (static_cast<double>(f) + static_cast<double>(std::nextafter(f, HUGE_VALF))) / 2;
        char text[64];
        std::snprintf(text, sizeof text, "%.*e", 13 + n % 3, mid);
        ExpectLikeReference(text);
    }
}

}  // namespace
