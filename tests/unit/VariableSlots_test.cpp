// Where the variable table puts a new entry: in the free entry with the highest index,
// else after the last one, however the free entries came about.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "FirmwareTest.h"
#include "Tarvik.h"

namespace {

class VariableSlotsTest : public FirmwareTest {
protected:
    // The table index of the live entry with this (upper-case) name, or -1.
    static int IndexOf(const char *name) {
        for (int i = 0; i < varcnt; i++) {
            if (std::strcmp(VarTable()[i].name, name) == 0) return i;
        }
        return -1;
    }
    // Makes a variable as a statement at the prompt does, or as a parameter of a call
    // at level 1 (which then stays in force); false on an error.
    static bool Make(const char *name, bool local) {
        static unsigned char text[STRINGSIZE];
        static int action;
        std::snprintf(reinterpret_cast<char *>(text), sizeof text, "%s", name);
        action = local ? FIND_DECLARE | FIND_LOCAL : 0;
        if (local) LocalIndex = 1;
        return Guarded([](void *) { findvar(text, action); }, nullptr);
    }
};

TEST_F(VariableSlotsTest, NewEntriesFillTheHighestFreeEntryFirst) {
    struct Case {
        const char *setup;  // typed at the prompt
        const char *names[3];
        int at[3];
    } cases[] = {
        {"a = 1 : b = 2 : c = 3 : d = 4 : ERASE b", {"E"}, {1}},
        {"a = 1 : b = 2 : c = 3 : d = 4 : ERASE b, c", {"E", "F", "G"}, {2, 1, 4}},
        {"a = 1 : b = 2 : ERASE b", {"E", "F"}, {1, 2}},
        {"a = 1 : b = 2 : c = 3 : ERASE a : ERASE c", {"E", "F", "G"}, {0, 2, 3}},
        // The second array does not fit: its entry is left free, at the top.
        {"DIM x(15000) : DIM y(15000)", {"Z", "W"}, {1, 2}},
        {"p = 1 : DIM x(15000) : q$ = \"\" : DIM y(15000)", {"Z"}, {3}},
    };
    for (bool local : {false, true}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.setup) + (local ? " (locals)" : ""));
            Run("CLEAR");
            Run(c.setup);
            for (int k = 0; k < 3 && c.names[k]; k++) {
                SCOPED_TRACE(c.names[k]);
                EXPECT_TRUE(Make(c.names[k], local));
                EXPECT_EQ(IndexOf(c.names[k]), c.at[k]);
            }
            LocalIndex = 0;
        }
    }
}

// A call's parameters and locals leave free entries below the globals the call made.
TEST_F(VariableSlotsTest, EntriesFreedWhenALevelEndsAreReused) {
    for (bool local : {false, true}) {
        SCOPED_TRACE(local ? "locals" : "globals");
        Run("CLEAR");
        EXPECT_EQ(Run("g0 = 1"), "");
        EXPECT_TRUE(Make("p", true));
        EXPECT_TRUE(Make("g1", false));
        EXPECT_TRUE(Make("q", true));
        EXPECT_TRUE(Make("g2", false));
        LocalIndex = 0;
        ClearVars(1);
        EXPECT_EQ(IndexOf("G2"), 4);
        EXPECT_TRUE(Make("n1", local));
        EXPECT_TRUE(Make("n2", local));
        EXPECT_TRUE(Make("n3", local));
        EXPECT_EQ(IndexOf("N1"), 3);
        EXPECT_EQ(IndexOf("N2"), 1);
        EXPECT_EQ(IndexOf("N3"), 5);
        LocalIndex = 0;
    }
}

}  // namespace
