// The binary operator handlers, called as the evaluator calls them: operands and their type
// in the argument globals, the result read back from fret, iret or sret and targ.
#include <gtest/gtest.h>

#include <cerrno>
#include <cfloat>
#include <climits>
#include <cstring>
#include <functional>
#include <string>

#include "FirmwareTest.h"
#include "Operators.h"
#include "Tarvik.h"

namespace {

// The outcome of one operator, copied out of the globals so that it outlasts the next call.
// Handlers called directly and expressions run through the evaluator both end up in this form,
// which is what lets ExpectSame compare them. Both numeric fields are filled whatever the type, so
// only the one that type selects means anything, and none does when ok is false.
struct Result {
    bool ok;
    int type;
    float f;
    int64_t i;
    std::string s;
    std::string error;
};

class OperatorTest : public FirmwareTest {
protected:
    // Static because the lambda given to Guarded captures nothing and can reach the operator only
    // through storage that is not part of an object.
    static void (*handler)(void);
    // Operands with the length in byte 0 and the text after it. sarg1 and sarg2 point straight
    // into these buffers, so they must outlive the call.
    unsigned char left[STRINGSIZE], right[STRINGSIZE];

    Result Call(void (*op)(void), int type) {
        handler = op;
        // The type goes in and comes out through the same global: a comparison of floats enters
        // with TYPE_FLOAT and leaves with TYPE_INTEGER.
        targ = type;
        bool ok = Guarded([](void *) { handler(); }, nullptr);
        // The message is read only after a failure, so one left by an earlier call cannot show up
        // in a successful result.
        Result r{ok, targ, fret, iret, "", ok ? "" : VQErrMsg};
        // A comparison of strings ends with an integer type, so sret is read only when the handler
        // says it produced a string.
        if (ok && targ == TYPE_STRING)
            r.s = std::string(reinterpret_cast<char *>(sret + 1), sret[0]);
        return r;
    }
    Result Ints(void (*op)(void), int64_t a, int64_t b) {
        iarg1 = a;
        iarg2 = b;
        return Call(op, TYPE_INTEGER);
    }
    Result Floats(void (*op)(void), float a, float b) {
        farg1 = a;
        farg2 = b;
        return Call(op, TYPE_FLOAT);
    }
    // Each operand may have at most 255 bytes: the length is stored in one byte, and 256 would be
    // stored as 0.
    Result Strings(void (*op)(void), const std::string &a, const std::string &b) {
        left[0] = static_cast<unsigned char>(a.size());
        std::memcpy(left + 1, a.data(), a.size());
        right[0] = static_cast<unsigned char>(b.size());
        std::memcpy(right + 1, b.data(), b.size());
        sarg1 = left;
        sarg2 = right;
        return Call(op, TYPE_STRING);
    }
};
void (*OperatorTest::handler)(void);

constexpr int64_t MAX = INT64_MAX, MIN = INT64_MIN;

TEST_F(OperatorTest, IntegerArithmeticWrapsAndDivisionTruncates) {
    struct Case {
        const char *name;
        void (*op)(void);
        int64_t a, b, out;
    } cases[] = {
        {"+", op_add, 2, 3, 5},
        {"+", op_add, MAX, 1, MIN},
        {"-", op_subtract, MIN, 1, MAX},
        {"-", op_subtract, 0, MIN, MIN},
        {"*", op_mul, 2, 3, 6},
        {"*", op_mul, MAX, 2, -2},
        {"*", op_mul, MIN, -1, MIN},
        {"\\", op_divint, 7, 2, 3},
        {"\\", op_divint, 7, -2, -3},
        {"\\", op_divint, -7, 2, -3},
        {"\\", op_divint, MIN, -1, MIN},
        {"\\", op_divint, MIN, 1, MIN},
        {"MOD", op_mod, 7, -2, 1},
        {"MOD", op_mod, -7, 2, -1},
        {"MOD", op_mod, -7, -2, -1},
        {"MOD", op_mod, MIN, -1, 0},
        {"MOD", op_mod, MIN, 10, -8},
        {"AND", op_and, 0b1100, 0b1010, 0b1000},
        {"OR", op_or, 0b1100, 0b1010, 0b1110},
        {"XOR", op_xor, 0b1100, 0b1010, 0b0110},
        {"AND", op_and, -1, MIN, MIN},
        {"XOR", op_xor, -1, 0, -1},
        {"<<", op_shiftleft, 1, 63, MIN},
        {"<<", op_shiftleft, 1, 64, 0},
        {"<<", op_shiftleft, 3, 0, 3},
        {"<<", op_shiftleft, -1, 255, 0},
        {"<<", op_shiftleft, -1, 256, 0},
        {"<<", op_shiftleft, 1, -1, 0},
        {">>", op_shiftright, -8, 1, 9223372036854775804},
        {">>", op_shiftright, MIN, 63, 1},
        {">>", op_shiftright, -1, 64, 0},
        {">>", op_shiftright, -1, -63, 0},
        {">>", op_shiftright, -1, MIN, 0},
        {"^", op_exp, 3, 4, 81},
        {"^", op_exp, 0, 0, 1},
        {"^", op_exp, 2, 64, 0},
        {"^", op_exp, 2, 63, MIN},
        {"^", op_exp, -2, 3, -8},
        {"^", op_exp, -1, MAX, -1},
        {"^", op_exp, 0, 5, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.a) + " " + c.name + " " + std::to_string(c.b));
        Result r = Ints(c.op, c.a, c.b);
        // A failed ASSERT leaves the test at once, because the value fields hold nothing useful
        // after an error.
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.type, TYPE_INTEGER);
        EXPECT_EQ(r.i, c.out);
    }
}

TEST_F(OperatorTest, IntegerPowerEqualsRepeatedMultiplicationModulo2To64) {
    // 10 is the only even base here. Its powers pick up a factor of 2 at each step, so from
    // exponent 64 on the expected value is 0, while the odd bases never reach 0.
    const int64_t bases[] = {3, -3, 7, 10, 12345, -98765, MAX, MIN + 1};
    for (int64_t base : bases) {
        // Unsigned, since overflow then wraps modulo 2^64 by definition, whereas overflow of a
        // signed product is undefined in C++.
        uint64_t expected = 1;
        for (int64_t exp = 0; exp <= 300; exp++) {
            SCOPED_TRACE(std::to_string(base) + " ^ " + std::to_string(exp));
            Result r = Ints(op_exp, base, exp);
            ASSERT_TRUE(r.ok) << r.error;
            ASSERT_EQ(r.type, TYPE_INTEGER);
            ASSERT_EQ(r.i, static_cast<int64_t>(expected));
            // Multiplied after the check, so at the top of the loop expected is base to the power
            // exp, starting from 1 for exponent 0.
            expected *= static_cast<uint64_t>(base);
        }
    }
}

// Results are compared exactly, without a tolerance, so each expected value must be the very float
// the handler returns. A negative base is accepted with a whole exponent, as in -2 ^ 3 = -8, and
// 10 ^ 38 still lies below FLT_MAX.
TEST_F(OperatorTest, FloatArithmeticAndPowers) {
    struct Case {
        const char *name;
        void (*op)(void);
        float a, b, out;
    } cases[] = {
        {"+", op_add, 1.5f, 2.25f, 3.75f},      {"-", op_subtract, 1.5f, 2.25f, -0.75f},
        {"*", op_mul, 2.0f, 3.0f, 6.0f},        {"/", op_div, 7.0f, 2.0f, 3.5f},
        {"/", op_div, 1.0f, 3.0f, 1.0f / 3.0f}, {"^", op_exp, 2.0f, 0.5f, 1.41421356f},
        {"^", op_exp, -2.0f, 3.0f, -8.0f},      {"^", op_exp, 10.0f, 38.0f, 1e38f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.a) + " " + c.name + " " + std::to_string(c.b));
        Result r = Floats(c.op, c.a, c.b);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.type, TYPE_FLOAT);
        EXPECT_EQ(r.f, c.out);
    }
}

// The operands go in as integers and the handler changes the type to float: -2 ^ -3 is 1 / -8 =
// -0.125. MIN is the exponent that cannot be negated within 64 bits, and with base 1 it must still
// give 1.
TEST_F(OperatorTest, IntegerPowerWithNegativeExponentIsAFloat) {
    struct Case {
        int64_t a, b;
        float out;
    } cases[] = {{2, -1, 0.5f}, {-2, -3, -0.125f}, {10, -2, 0.01f}, {1, MIN, 1.0f}};
    for (auto c : cases) {
        SCOPED_TRACE(std::to_string(c.a) + " ^ " + std::to_string(c.b));
        Result r = Ints(op_exp, c.a, c.b);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.type, TYPE_FLOAT);
        EXPECT_EQ(r.f, c.out);
    }
}

TEST_F(OperatorTest, FailingPowerIsOverflowButAStaleErrorIsNot) {
    // 10^40 would fit a double but not a float, whose largest value is about 3.4E38, so the limit
    // that counts is that of the float.
    EXPECT_EQ(Floats(op_exp, 10.0f, 40.0f).error, "Overflow");
    // A negative base with a fractional exponent has no real result, and this is reported with the
    // same message as a result that is too large.
    EXPECT_EQ(Floats(op_exp, -8.0f, 1.0f / 3.0f).error, "Overflow");
    EXPECT_EQ(Ints(op_exp, 0, -1).error, "Overflow");  // a pole of the power function
    // The indicator is cleared first, so an error left by earlier code is not reported.
    errno = ERANGE;
    EXPECT_TRUE(Floats(op_exp, 2.0f, 3.0f).ok);
    errno = EDOM;
    // The negative exponent takes integer operands to a float result, so this covers the stale
    // error on that route too.
    EXPECT_TRUE(Ints(op_exp, 2, -2).ok);
}

TEST_F(OperatorTest, ZeroDivisorIsDivideByZero) {
    EXPECT_EQ(Floats(op_div, 5.0f, 0.0f).error, "Divide by zero");
    // Negative zero compares equal to zero, so it must be refused as well and not give an
    // infinity.
    EXPECT_EQ(Floats(op_div, 5.0f, -0.0f).error, "Divide by zero");
    EXPECT_EQ(Ints(op_divint, 5, 0).error, "Divide by zero");
    EXPECT_EQ(Ints(op_mod, 5, 0).error, "Divide by zero");
    // The divisor alone decides: a dividend of 0 does not turn this into a result.
    EXPECT_EQ(Ints(op_mod, 0, 0).error, "Divide by zero");
}

// Every comparison operator checked against the true order of a pair of operands.
class CompareTest : public OperatorTest {
protected:
    using Apply = std::function<Result(void (*)(void))>;
    // order is the true relation of the operands as -1, 0 or 1, and each operator's expected
    // answer is worked out from it. apply already holds the operands and takes only the handler,
    // so one routine serves integers, floats and strings.
    void CheckAll(const std::string &what, int order, const Apply &apply) {
        struct {
            const char *name;
            void (*op)(void);
            bool holds;
        } ops[] = {{"=", op_equal, order == 0}, {"<>", op_ne, order != 0},
                   {"<", op_lt, order < 0},     {">", op_gt, order > 0},
                   {"<=", op_lte, order <= 0},  {">=", op_gte, order >= 0}};
        for (auto o : ops) {
            SCOPED_TRACE(what + " " + o.name);
            Result r = apply(o.op);
            // Inside this helper a failed ASSERT returns only from CheckAll, so the calling test
            // goes on with its next pair.
            ASSERT_TRUE(r.ok) << r.error;
            EXPECT_EQ(r.type, TYPE_INTEGER);
            EXPECT_EQ(r.i, o.holds ? 1 : 0);
        }
    }
};

// Several pairs lie too far apart for a 64-bit difference. MAX - (-2) wraps to a negative number,
// so an order taken from the sign of a plain subtraction would come out reversed.
TEST_F(CompareTest, IntegersInTheirTrueOrderOverTheWholeRange) {
    struct {
        int64_t a, b;
        int order;
    } cases[] = {{1, 2, -1},    {2, 2, 0},    {MAX, -2, 1},  {-2, MAX, -1}, {MIN, MAX, -1},
                 {MAX, MIN, 1}, {MIN, 1, -1}, {MIN, MIN, 0}, {MAX, MAX, 0}, {-1, 0, -1}};
    for (auto c : cases) {
        std::string what = std::to_string(c.a) + " vs " + std::to_string(c.b);
        CheckAll(what, c.order, [&](void (*op)(void)) { return Ints(op, c.a, c.b); });
        // compare is called directly here, so the operands and the type have to be set again; the
        // comparisons before it may have changed them.
        iarg1 = c.a;
        iarg2 = c.b;
        targ = TYPE_INTEGER;
        int64_t sign = compare();
        // Only the sign of compare's result is relied on, so it is reduced to -1, 0 or 1 before
        // the check.
        EXPECT_EQ((sign > 0) - (sign < 0), c.order) << what;
        EXPECT_EQ(targ, TYPE_INTEGER);
    }
}

// The pairs sit at the edges of the difference. FLT_MAX minus -FLT_MAX overflows to infinity,
// which still has the right sign, and the smallest subnormal minus 0 must not be flushed to 0.
TEST_F(CompareTest, FloatsByTheirSinglePrecisionDifference) {
    struct {
        float a, b;
        int order;
    } cases[] = {
        {1.5f, 1.5f, 0},
        {1.0f, 1.0000001f, -1},
        {-0.0f, 0.0f, 0},
        {FLT_TRUE_MIN, 0.0f, 1},
        {-FLT_TRUE_MIN, FLT_TRUE_MIN, -1},
        {FLT_MAX, -FLT_MAX, 1},
        {-FLT_MAX, FLT_MAX, -1},
        {1e30f, 1e30f, 0},
    };
    for (auto c : cases) {
        // to_string prints six decimals, so the trace shows both 1.0 and 1.0000001 as 1.000000.
        std::string what = std::to_string(c.a) + " vs " + std::to_string(c.b);
        CheckAll(what, c.order, [&](void (*op)(void)) { return Floats(op, c.a, c.b); });
    }
}

// Byte FF counts as 255 and sorts after "a" (97); as a signed char it would be -1 and sort before
// it. When one string begins with the other, the shorter is the lesser, so "abd" comes before "abd
// " and no padding with spaces takes place.
TEST_F(CompareTest, StringsByUnsignedBytesThenLength) {
    struct {
        std::string a, b;
        int order;
    } cases[] = {
        {"abc", "abd", -1},
        {"abd", "abd ", -1},
        {"B", "a", -1},
        {"ab", "abc", -1},
        {"abc", "abc", 0},
        {"", "", 0},
        {"", "a", -1},
        {"\xFF", "a", 1},
        {"a\x80", "a\x7F", 1},
        {"abc", "ABC", 1},
        {std::string(255, 'z'), std::string(254, 'z'), 1},
    };
    for (const auto &c : cases) {
        std::string what = "\"" + Escaped(c.a) + "\" vs \"" + Escaped(c.b) + "\"";
        CheckAll(what, c.order, [&](void (*op)(void)) { return Strings(op, c.a, c.b); });
    }
}

TEST_F(OperatorTest, JoiningStringsMakesANewStringOfAtMost255Bytes) {
    Result r = Strings(op_add, "abc", "de");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.type, TYPE_STRING);
    EXPECT_EQ(r.s, "abcde");
    // The result needs storage of its own, or joining would overwrite a variable used as an
    // operand.
    EXPECT_NE(sret, left);
    EXPECT_NE(sret, right);
    EXPECT_EQ(left[0], 3);  // the operands are left as they were
    EXPECT_EQ(Strings(op_add, "", "").s, "");
    // 200 + 55 = 255 is the longest result that the length byte can hold.
    EXPECT_EQ(Strings(op_add, std::string(200, 'x'), std::string(55, 'y')).s,
              std::string(200, 'x') + std::string(55, 'y'));
    // A total of 400 would be stored in the length byte as 144, and the 256 of the next check as
    // 0, so both must be refused.
    EXPECT_EQ(Strings(op_add, std::string(200, 'x'), std::string(200, 'y')).error,
              "String too long");
    EXPECT_EQ(Strings(op_add, std::string(255, 'x'), "y").error, "String too long");
}

TEST_F(OperatorTest, NotAndSeparatorKeywordsBetweenOperandsAreSyntaxErrors) {
    EXPECT_EQ(Ints(op_not, 1, 2).error, "Syntax error");
    EXPECT_EQ(Floats(op_not, 1, 2).error, "Syntax error");
    EXPECT_EQ(Ints(op_invalid, 1, 2).error, "Syntax error");
}

}  // namespace

namespace {

// The evaluator does the commonest operators on two operands of one numeric type itself;
// it must give what their handlers give, errors included.
class EvaluatorOperatorTest : public OperatorTest {
protected:
    // The value of "a op b" as the evaluator reads it from the tokenised text (in brackets,
    // so that a leading number is not taken for a line number).
    Result Evaluated(const std::string &text) {
        Tokenise("(" + text + ")");
        // Static for the lambda's sake, as with handler. The result is returned by value, so a
        // later call does not change one already handed out.
        static unsigned char *at;
        static Result r;
        // The text may begin with a line header, LINE_START and two more bytes, which is skipped
        // together with spaces so that evaluate starts at the bracket.
        at = tknbuf;
        while (*at == ' ' || *at == LINE_START) at += *at == LINE_START ? 3 : 1;
        // The static result still holds the previous call's values and error text, so it is
        // cleared first.
        r = Result{};
        r.ok = Guarded([](void *) {
            unsigned char *s;
            r.type = 0;
            evaluate(at, &r.f, &r.i, &s, &r.type, 0);
        }, nullptr);
        if (!r.ok) r.error = VQErrMsg;
        return r;
    }
    static void ExpectSame(const Result &a, const Result &b, const std::string &what) {
        SCOPED_TRACE(what);
        ASSERT_EQ(a.ok, b.ok) << a.error << b.error;
        if (!a.ok) {
            EXPECT_EQ(a.error, b.error);
            return;
        }
        ASSERT_EQ(a.type, b.type);
        // Floats are compared byte by byte: 0.0 and -0.0 count as different, and two NaNs with the
        // same bits count as equal, neither of which == would give.
        if (a.type == TYPE_INTEGER) EXPECT_EQ(a.i, b.i);
        else EXPECT_EQ(std::memcmp(&a.f, &b.f, sizeof a.f), 0) << a.f << " vs " << b.f;
    }
    struct Op {
        const char *text;
        void (*handler)(void);
    };
};

// Writes the 64-bit pattern, so -1 becomes &HFFFFFFFFFFFFFFFF. A negative operand then needs no
// minus sign, which would add another operator to the expression. The longest text is 18
// characters and the terminator.
std::string Hex(int64_t v) {
    char text[24];
    std::snprintf(text, sizeof text, "&H%llX", static_cast<unsigned long long>(v));
    return text;
}

TEST_F(EvaluatorOperatorTest, IntegersGiveWhatTheHandlersGive) {
    const Op ops[] = {{"+", op_add},  {"-", op_subtract}, {"*", op_mul}, {"\\", op_divint}, {"MOD", op_mod},
                      {"AND", op_and}, {"OR", op_or},     {"=", op_equal}, {"<>", op_ne},    {"<", op_lt},
                      {">", op_gt},   {"<=", op_lte},     {"=<", op_lte},  {">=", op_gte},   {"=>", op_gte}};
    const int64_t values[] = {0, 1, -1, 7, -2, 3, MAX, MIN, MAX - 1, 1000000007, -65536};
    for (const Op &o : ops) {
        for (int64_t a : values) {
            for (int64_t b : values) {
                std::string text = Hex(a) + " " + o.text + " " + Hex(b);
                // C++ does not fix which of the two calls runs first. Either order works, as each
                // sets its own inputs and returns a copy.
                ExpectSame(Evaluated(text), Ints(o.handler, a, b), text);
            }
        }
    }
}

TEST_F(EvaluatorOperatorTest, FloatsGiveWhatTheHandlersGive) {
    const Op ops[] = {{"+", op_add}, {"-", op_subtract}, {"*", op_mul}, {"/", op_div},  {"=", op_equal},
                      {"<>", op_ne}, {"<", op_lt},       {">", op_gt},  {"<=", op_lte}, {"=<", op_lte},
                      {">=", op_gte}, {"=>", op_gte}};
    // Written as literals; each operand is what the evaluator makes of its literal alone.
    const char *values[] = {"0.0", "1.5", "0.1", "0.2", "3.0E38", "1.0E-38", "1.0000001", "1.0", "7.25", "1.0E-45"};
    for (const Op &o : ops) {
        for (const char *a : values) {
            for (const char *b : values) {
                // The handler gets the floats that the evaluator itself read, so a difference in
                // rounding a literal cannot pass for a difference between the operators.
                Result fa = Evaluated(a), fb = Evaluated(b);
                ASSERT_TRUE(fa.ok && fb.ok);
                std::string text = std::string(a) + " " + o.text + " " + b;
                ExpectSame(Evaluated(text), Floats(o.handler, fa.f, fb.f), text);
            }
        }
    }
}

}  // namespace
