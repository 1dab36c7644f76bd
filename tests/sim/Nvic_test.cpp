// The interrupt controller at the board's safe points: the most urgent source first,
// pre-emption only by a strictly more urgent one, PRIMASK, level lines that pend again,
// and events that fall due during exception entry.
#include <string>

#include "SignalSupport.h"

namespace {

constexpr int kA = 70, kB = 71, kC = 72;  // lines no model drives

std::string order;

void SafePoint() { sim::TheMcu().Charge(1); }

void HandlerA() {
    order += "A( ";
    sim::TheMcu().nvic.Pend(kC);  // as urgent as A: waits for A's return
    sim::TheMcu().nvic.Pend(kB);  // more urgent: taken at A's next instruction
    SafePoint();
    order += "A) ";
}
void HandlerB() { order += "B "; }
void HandlerC() { order += "C "; }
int levelRuns = 0;
void LevelHandler() {
    order += "L ";
    if (++levelRuns == 3) sim::TheMcu().nvic.SetLine(kA, false);
}

class NvicTest : public ::testing::Test {
protected:
    sim::Mcu &mcu = sim::TheMcu();
    sim::Nvic &nvic = mcu.nvic;

    void SetUp() override {
        signaltest::ResetBoard();
        order.clear();
        levelRuns = 0;
        nvic.SetVector(kA, HandlerA);
        nvic.SetVector(kB, HandlerB);
        nvic.SetVector(kC, HandlerC);
        for (int irq : {kA, kB, kC}) nvic.Enable(irq);
        nvic.SetPriority(kA, 2);
        nvic.SetPriority(kB, 1);
        nvic.SetPriority(kC, 2);
    }
    void TearDown() override {
        for (int irq : {kA, kB, kC}) nvic.SetVector(irq, nullptr);
    }
};

TEST_F(NvicTest, MostUrgentFirstAndPreemptionOnlyByAMoreUrgentOne) {
    EXPECT_FALSE(nvic.Deliverable());
    nvic.Pend(kA);
    EXPECT_EQ(BoardClock.deadline, 0u) << "a pend has the next safe point serve the board";
    SafePoint();
    EXPECT_EQ(order, "A( B A) C ");
    EXPECT_FALSE(nvic.Deliverable());
    EXPECT_FALSE(nvic.InHandler());

    // Masked, nothing is taken; unmasked, the most urgent goes first, then equals by line.
    order.clear();
    nvic.SetPrimask(true);
    nvic.Pend(kC);
    nvic.Pend(kB);
    SafePoint();
    EXPECT_EQ(order, "");
    EXPECT_FALSE(nvic.Deliverable());
    nvic.SetPrimask(false);
    EXPECT_TRUE(nvic.Deliverable());
    mcu.Serve();  // what __enable_irq() does
    EXPECT_EQ(order, "B C ");

    // A disabled source stays pending and is taken once enabled.
    order.clear();
    nvic.Disable(kB);
    nvic.Pend(kB);
    SafePoint();
    EXPECT_EQ(order, "");
    EXPECT_TRUE(nvic.Pending(kB));
    nvic.Enable(kB);
    mcu.Serve();
    EXPECT_EQ(order, "B ");
}

TEST_F(NvicTest, LevelLinePendsAgainWhileAsserted) {
    nvic.SetVector(kA, LevelHandler);
    nvic.SetLine(kA, true);
    SafePoint();
    EXPECT_EQ(order, "L L L ");
    EXPECT_FALSE(nvic.Pending(kA));
}

TEST_F(NvicTest, EventsDueDuringExceptionEntryRunBeforeTheHandler) {
    sim::Time cycle = sim::PeriodOf(mcu.CoreHz());
    sim::Time start = BoardClock.now;
    uint32_t entry = mcu.profile.interruptCycles;
    mcu.sched.At(start + (entry / 2) * cycle, [](sim::Time) { order += "early "; });
    mcu.sched.At(start + (entry + 1) * cycle, [](sim::Time) { order += "late "; });
    mcu.sched.At(start + (4 * entry) * cycle, [](sim::Time) { order += "after "; });
    nvic.Pend(kB);
    mcu.Serve();
    EXPECT_EQ(order, "early B late ");
    EXPECT_EQ(BoardClock.now, start + 2 * entry * cycle) << "entry and return are charged";
    EXPECT_EQ(BoardClock.deadline, start + 4 * entry * cycle);
}

}  // namespace
