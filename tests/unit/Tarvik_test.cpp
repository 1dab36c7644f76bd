// The tokenised form of lines and the argument splitter.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FirmwareTest.h"
#include "Tarvik.h"

namespace {

// Token bytes used in the expected forms below.
const std::string PRINT = "\xA6", LET = "\x9F", REM = "\xA8", EQUAL = "\xC9", MINUS = "\xBE";
const std::string END3 = std::string(3, '\0');
std::string Z(const char *s, size_t n) { return std::string(s, n); }

class TokeniseTest : public FirmwareTest {};

TEST_F(TokeniseTest, LinesBecomeTheirTokenisedForm) {
    struct Case {
        std::string in;
        int console;
        std::string out;
    } cases[] = {
        // A line number gives a header, also at the prompt (which then blanks it out).
        {"10 PRINT 1", 1, Z("\x01\x00\x0A", 3) + " " + PRINT + " 1" + END3},
        {"65002 PRINT", 1, "\x01\xFD\xEA " + PRINT + END3},
        {"0 PRINT", 1, "\x01\xFD\xEA " + PRINT + END3},
        {"1234567 PRINT", 1, "\x01\xFD\xEA " + PRINT + END3},
        // Eight hex digits are not a line number.
        {"12345678", 1, "12345678" + END3},
        // A stored line without a number gets the header for "no number".
        {"PRINT", 0, "\x01\xFD\xEA" + PRINT + END3},
        {"  PRINT", 0, "\x01\xFD\xEA  " + PRINT + END3},
        // Implied LET, statement separators and repeated colons.
        {"a = 1 : b = 2", 1, LET + "a " + EQUAL + " 1 " + Z("\0", 1) + " " + LET + "b " + EQUAL + " 2" + END3},
        {"x ::: y", 1, "x " + Z("\0 \0 \0", 5) + " y" + END3},
        // ? is PRINT only where a statement starts.
        {"?", 1, PRINT + END3},
        {"PRINT ?", 1, PRINT + " ?" + END3},
        {"PRINT \"abc", 1, PRINT + " \"abc\"" + END3},
        {"REM  x:y", 1, REM + "  x:y" + END3},
        {"' x:y", 1, "' x:y" + END3},
        // A label only at the start of a line.
        {"loop1: PRINT", 1, "\x02\x05loop1 " + PRINT + END3},
        {"PRINT : loop1: x", 1, PRINT + " " + Z("\0", 1) + " loop1" + Z("\0", 1) + " x" + END3},
        // Numbers stay text; '-' between numbers is the operator.
        {"PRINT 1.5E-3", 1, PRINT + " 1.5E-3" + END3},
        {"PRINT 2e+7", 1, PRINT + " 2e+7" + END3},
        {"PRINT 2-3", 1, PRINT + " 2" + MINUS + "3" + END3},
        // Keywords are not split out of names.
        {"FORMAT", 1, "\xEC" + END3},
        {"PRINT ToTal", 1, PRINT + " ToTal" + END3},
        {"PrintX = 1", 1, LET + "PrintX " + EQUAL + " 1" + END3},
        {"Pin (1) = 0", 1, "\xB2" "1) " + EQUAL + " 0" + END3},
        {"A (1) = 2", 1, LET + "A(1) " + EQUAL + " 2" + END3},
        {"ELSEIF", 1, "\x85" + END3},
        {"ELSE IF", 1, "\x86" + END3},
        {"LINE INPUT a$", 1, "\x9D a$" + END3},
        {"End   If", 1, "\x8F" + END3},
        // Bit 7 is dropped and control bytes become spaces; trailing spaces go.
        {"PRINT \xC1", 1, PRINT + " A" + END3},
        {"PRINT\x01 1  ", 1, PRINT + "  1" + END3},
        // After THEN a statement starts again, so an assignment gets its LET.
        {"IF 1 THEN a = 2", 1, "\x9C 1 \xB4 " + LET + "a " + EQUAL + " 2" + END3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(Escaped(c.in));
        EXPECT_EQ(Escaped(Tokenise(c.in, c.console)), Escaped(c.out));
    }
}

TEST_F(TokeniseTest, ALineThatWouldOverflowTheTokenBufferIsRefused) {
    // Every colon after the first costs two bytes, so 255 of them cannot fit.
    EXPECT_EQ(Tokenise("x" + std::string(254, ':')), "<error: Line is too long>");
    EXPECT_NE(Tokenise("x" + std::string(120, ':')).find("x"), std::string::npos);
}

class MakeargsTest : public FirmwareTest {
protected:
    // Splits text with the given separators; the items, or "<error: ...>".
    std::vector<std::string> Split(const std::string &text, const char *delim, int max = 20) {
        static unsigned char buf[STRINGSIZE];
        static unsigned char argbuf[ARGBUF_SIZE];
        static unsigned char *argv[MAX_ARG_COUNT];
        static int argc, maxArgs;
        static const char *sep;
        std::snprintf(reinterpret_cast<char *>(buf), sizeof buf, "%s", text.c_str());
        sep = delim;
        maxArgs = max;
        bool ok = Guarded(
            [](void *) {
                unsigned char *p = buf;
                makeargs(&p, maxArgs, argbuf, argv, &argc, sep);
            },
            nullptr);
        if (!ok) return {"<error: " + std::string(VQErrMsg) + ">"};
        std::vector<std::string> items;
        for (int i = 0; i < argc; i++) items.emplace_back(reinterpret_cast<char *>(argv[i]));
        return items;
    }
};

TEST_F(MakeargsTest, SplitsItemsAndKeepsSeparators) {
    using V = std::vector<std::string>;
    EXPECT_EQ(Split("a, b; c", ",;"), (V{"a", ",", "b", ";", "c"}));
    EXPECT_EQ(Split(",a", ","), (V{",", "a"}));
    EXPECT_EQ(Split("a,,b", ","), (V{"a", ",", "", ",", "b"}));
    EXPECT_EQ(Split("f(1,2),3", ","), (V{"f(1,2)", ",", "3"}));
    EXPECT_EQ(Split("\"x,y\" , z  ", ","), (V{"\"x,y\"", ",", "z"}));
    EXPECT_EQ(Split("(1, 2) rest", "(,"), (V{"1", ",", "2"}));
    EXPECT_EQ(Split("a ' b, c", ","), (V{"a"}));
    EXPECT_EQ(Split("", ","), (V{}));
}

TEST_F(MakeargsTest, RefusesMalformedLists) {
    using V = std::vector<std::string>;
    EXPECT_EQ(Split("1, 2", "(,"), (V{"<error: Syntax>"}));
    EXPECT_EQ(Split("(1, 2", "(,"), (V{"<error: Syntax>"}));
    EXPECT_EQ(Split("a,b,c", ",", 4), (V{"<error: Syntax>"}));
    EXPECT_EQ(Split("\"abc", ","), (V{"<error: Syntax>"}));
}

}  // namespace
