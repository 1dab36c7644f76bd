// The processor stack pointer the firmware reads: the host stack used since the
// firmware's stack top, scaled to the chip's 16 KB data RAM and held within it.
#include <gtest/gtest.h>

#include <cstdint>

#include "Mcu.h"

namespace {

class BoardStackTest : public ::testing::Test {
protected:
    HalBoardStack saved = BoardStack;
    void TearDown() override { BoardStack = saved; }

    // A top `chipBytes` chip bytes above the stack here (the host stack grows down).
    static void TopAbove(int64_t chipBytes) {
        volatile char probe = 0;
        auto here = reinterpret_cast<uintptr_t>(&probe);
        sim::SetStackTop(reinterpret_cast<void *>(here + static_cast<uintptr_t>(chipBytes << BoardStack.shift)));
    }
};

TEST_F(BoardStackTest, EmptyPartlyUsedAndFull) {
    BoardStack.top = 0;
    EXPECT_EQ(BoardStackPointer(), 0x10004000u) << "no firmware stack yet";

    TopAbove(-64);
    EXPECT_EQ(BoardStackPointer(), 0x10004000u) << "above the top: nothing used";

    // The probe stands a few bytes from the stack pointer, on either side (the sanitizer
    // build places locals between guard zones).
    TopAbove(1000);
    uint32_t sp = BoardStackPointer();
    EXPECT_LE(sp, 0x10004000u - 1000u + 8u);
    EXPECT_GE(sp, 0x10004000u - 1000u - 64u) << "this frame adds only a few chip bytes";

    TopAbove(0x4000 - 1000);
    sp = BoardStackPointer();
    EXPECT_LE(sp, 0x10000000u + 1000u + 8u);
    EXPECT_GE(sp, 0x10000000u + 1000u - 64u);

    TopAbove(0x4000 + 64);
    EXPECT_EQ(BoardStackPointer(), 0x10000000u) << "beyond the data RAM: held at its start";
}

}  // namespace
