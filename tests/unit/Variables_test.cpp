// The variable table: findvar's action bits, the settings it obeys (OPTION EXPLICIT, OPTION
// BASE, OPTION DEFAULT NONE, which have no statement yet and are set directly), and how the
// table and the heap share the RAM.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "FirmwareTest.h"
#include "Memory.h"
#include "Tarvik.h"

namespace {

// What one call of findvar gave. The address alone cannot tell a failure from a name that was
// merely not found, because FIND_NO_CREATE returns null without an error, so the message is kept
// beside it.
struct Found {
    void *addr;         // what findvar returned (null on an error)
    std::string error;  // the message as printed, or ""
};

class VariablesTest : public FirmwareTest {
protected:
    // Static so that the lambda in Find, which captures nothing, can reach the arguments and leave
    // the address behind.
    static unsigned char text[STRINGSIZE];
    static int action;
    static void *addr;

    Found Find(const char *name, int how) {
        std::snprintf(reinterpret_cast<char *>(text), sizeof text, "%s", name);
        action = how;
        // Cleared first, so an error that leaves findvar early yields null and not the address of
        // the previous call.
        addr = nullptr;
        bool ok = Guarded([](void *) { addr = findvar(text, action); }, nullptr);
        Drain();
        std::string out = Output();
        // The message runs from after the 7 characters of "Error: " to the line end. In "Error:
        // Cannot find Q" the line end is at 20, so 20 - 0 - 7 = 13 characters are taken.
        size_t at = out.find("Error: ");
        std::string message =
            at == std::string::npos ? "" : out.substr(at + 7, out.find("\r\n", at) - at - 7);
        // The two signs of failure must agree: Guarded reports an error exactly when a message was
        // printed.
        EXPECT_EQ(ok, message.empty()) << out;
        return {addr, message};
    }
};

unsigned char VariablesTest::text[STRINGSIZE];
int VariablesTest::action;
void *VariablesTest::addr;

// A plain q made by "q = 5" is also found as q!, while q% clashes with it. An unknown array name
// is refused and not created, even with action 0.
TEST_F(VariablesTest, ActionBitsDecideWhetherANameIsCreated) {
    struct Case {
        const char *setup;  // typed at the prompt first
        const char *name;
        int action;
        const char *error;  // "" when findvar returns
        bool null;          // the returned address is null
    } cases[] = {
        {"", "q", FIND_NO_CREATE, "", true},
        {"", "q", FIND_MUST_EXIST, "Cannot find Q", true},
        {"q = 5", "q", FIND_MUST_EXIST, "", false},
        {"q = 5", "q!", FIND_NO_CREATE, "", false},
        {"q = 5", "q%", FIND_NO_CREATE, "Q already declared", true},
        {"q = 5", "Q", FIND_DECLARE, "Q already declared", true},
        {"", "q$", TYPE_INTEGER | VAR_TYPED | FIND_DECLARE, "Conflicting variable type", true},
        {"", "q%", TYPE_INTEGER | VAR_TYPED | FIND_DECLARE, "", false},
        {"", "q(2)", 0, "Q is not declared", true},
        {"", "q()", FIND_EMPTY_BRACKETS, "Q is not declared", true},
        {"DIM q(2)", "q()", FIND_EMPTY_BRACKETS, "", false},
        {"q = 1", "q()", FIND_EMPTY_BRACKETS, "Array dimensions", true},
        {"", "9q", 0, "Variable name", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.setup) + " | " + c.name);
        // Clears the variables of the row before, since most rows use the same name.
        Run("CLEAR");
        if (*c.setup) {
            EXPECT_EQ(Run(c.setup), "");
        }
        Found f = Find(c.name, c.action);
        EXPECT_EQ(f.error, c.error);
        if (c.error[0] == 0) {
            EXPECT_EQ(f.addr == nullptr, c.null);
        }
    }
}

TEST_F(VariablesTest, ADeclarationCarriesItsFlags) {
    Found f = Find("k%", TYPE_INTEGER | VAR_TYPED | VAR_CONST | FIND_DECLARE);
    ASSERT_EQ(f.error, "");
    // The type and flag bits of the action are stored in the entry, but FIND_DECLARE is not: it
    // steers the call only.
    EXPECT_EQ(VarTable()[VarIndex].type, TYPE_INTEGER | VAR_TYPED | VAR_CONST);
    EXPECT_EQ(VarTable()[VarIndex].level, 0);
    // A whole-array parameter waits for the caller's bounds.
    f = Find("b()", FIND_DECLARE | FIND_LOCAL | FIND_EMPTY_BRACKETS);
    ASSERT_EQ(f.error, "");
    EXPECT_EQ(VarTable()[VarIndex].dims[0], -1);
    EXPECT_EQ(f.addr, nullptr);
}

TEST_F(VariablesTest, ALocalHidesTheGlobalOnlyAtItsLevel) {
    EXPECT_EQ(Run("a = 1"), "");
    void *global = Find("a", 0).addr;
    // Sets the subroutine level by hand in place of a real call, so the test must also put it back
    // to 0 at the end.
    LocalIndex = 1;
    EXPECT_EQ(Find("a", 0).addr, global);  // a global is seen inside a subroutine
    void *local = Find("a", FIND_DECLARE | FIND_LOCAL).addr;
    ASSERT_NE(local, nullptr);
    EXPECT_NE(local, global);
    EXPECT_EQ(VarTable()[VarIndex].level, 1);
    EXPECT_EQ(Find("a", 0).addr, local);
    EXPECT_EQ(Find("a", FIND_DECLARE | FIND_LOCAL).error, "A already declared");
    EXPECT_EQ(Find("a", FIND_DECLARE).error, "A already declared");
    LocalIndex = 2;  // a deeper level sees the global, not the local of level 1
    EXPECT_EQ(Find("a", 0).addr, global);
    LocalIndex = 1;
    // Removes the local while the level is still 1, so the next lookup shows that the global is
    // visible again because the local has gone, not because the level changed.
    ClearVars(1);
    EXPECT_EQ(Find("a", 0).addr, global);
    LocalIndex = 0;
}

// The options are globals changed directly. The checks are EXPECTs, which carry on after a
// failure, so the lines that restore each option are still reached.
TEST_F(VariablesTest, OptionsChangeWhatFindvarAccepts) {
    OptionExplicit = 1;
    EXPECT_EQ(ErrorOf("y = 1"), "Y is not declared");
    EXPECT_EQ(ErrorOf("DIM y : y = 1 : PRINT y"), "");
    OptionExplicit = 0;

    // With no default type a name needs a suffix or an AS clause: n fails, while n% and f AS FLOAT
    // are accepted.
    DefaultType = 0;
    EXPECT_EQ(ErrorOf("n = 1"), "Variable type not specified");
    EXPECT_EQ(Find("m", FIND_DECLARE).error, "Variable type not specified");
    EXPECT_EQ(ErrorOf("n% = 1 : DIM f AS FLOAT : PRINT n% f"), "");
    DefaultType = TYPE_FLOAT;

    Run("CLEAR");
    // With base 1, x(2) has the elements 1 and 2. An upper bound of 1 is refused, and an index
    // below the base gives a different message from one above the bound.
    OptionBase = 1;
    EXPECT_EQ(ErrorOf("DIM x(1)"), "Dimensions");
    EXPECT_EQ(Run("DIM x(2) : x(1) = 1 : x(2) = 2 : PRINT x(1) x(2)"), " 1 2\r\n");
    EXPECT_EQ(ErrorOf("PRINT x(0)"), "Dimensions");
    EXPECT_EQ(ErrorOf("PRINT x(3)"), "Index out of bounds");
    OptionBase = 0;
}

TEST_F(VariablesTest, ARefusedTableSizeLeavesTheTableAsItWas) {
    // The heap is taken from the page above the empty table's guard page to the top.
    static void *block;
    static int size;
    // Taking all the free space as one block leaves the table no page to grow into, so a request
    // for even a single entry must fail.
    size = FreeSpaceOnHeap();
    ASSERT_TRUE(Guarded([](void *) { block = GetMemory(size); }, nullptr));
    unsigned char *top = VarTableTop;
    ASSERT_FALSE(Guarded([](void *) { m_alloc(static_cast<int>(sizeof(s_vartbl))); }, nullptr));
    Drain();
    EXPECT_EQ(Output(), "Error: Not enough memory\r\n");
    EXPECT_EQ(VarTableTop, top);
    EXPECT_EQ(FreeSpaceOnHeap(), 0);

    FreeMemory(block);
    // The same request succeeds once the block is released, which shows that the lack of room
    // caused the refusal. One entry takes a whole page, so the table ends one page above RAMBase.
    ASSERT_TRUE(Guarded([](void *) { m_alloc(static_cast<int>(sizeof(s_vartbl))); }, nullptr));
    EXPECT_EQ(VarTableTop, RAMBase + PAGESIZE);
}

TEST_F(VariablesTest, ReleasingABlockTwiceLeavesItsNeighbourAlone) {
    static void *upper, *lower, *again;
    ASSERT_TRUE(Guarded(
        [](void *) {
            upper = GetMemory(10);
            lower = GetMemory(10);
        },
        nullptr));
    // Ten bytes occupy a full page, and the second block lies directly below the first, which
    // makes them neighbours.
    EXPECT_EQ(static_cast<unsigned char *>(upper) - static_cast<unsigned char *>(lower), PAGESIZE);
    FreeMemory(lower);
    // The second release must do nothing. If it freed the page above as well, the used heap would
    // drop to 0 and not stay at one page.
    FreeMemory(lower);
    EXPECT_EQ(UsedHeap(), PAGESIZE);
    ASSERT_TRUE(Guarded([](void *) { again = GetMemory(10); }, nullptr));
    // The released page is handed out again, so the double release has not lost it either.
    EXPECT_EQ(again, lower);
    FreeMemory(again);
    FreeMemory(upper);
    EXPECT_EQ(UsedHeap(), 0);
}

}  // namespace
