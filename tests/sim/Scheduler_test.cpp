// The event scheduler: order by time with ties in scheduling order, cancel, handles that
// outlive their events, periodic events that schedule themselves again, and actions that
// schedule while they run.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "Scheduler.h"

namespace {

using sim::Scheduler;
using sim::Time;

class SchedulerTest : public ::testing::Test {
protected:
    Scheduler sched;
    std::vector<std::pair<std::string, Time>> ran;  // name, due

    void SetUp() override {
        BoardClock.now = 0;
        BoardClock.deadline = sim::kNever;
    }
    Scheduler::Handle Log(Time due, const std::string &name) {
        return sched.At(due, [this, name](Time t) { ran.push_back({name, t}); });
    }
    void RunUntil(Time now) {
        BoardClock.now = now;
        while (sched.RunOne(now)) {
        }
    }
    std::string Names() const {
        std::string s;
        for (const auto &r : ran) s += r.first + " ";
        return s;
    }
};

TEST_F(SchedulerTest, RunsByTimeAndTiesInSchedulingOrder) {
    Log(30, "c");
    Log(10, "a1");
    Log(20, "b");
    Log(10, "a2");
    Log(10, "a3");
    EXPECT_EQ(BoardClock.deadline, 10u) << "scheduling lowers the board's deadline";
    EXPECT_EQ(sched.NextTime(), 10u);
    EXPECT_FALSE(sched.RunOne(9)) << "nothing is due before its time";
    RunUntil(25);
    EXPECT_EQ(Names(), "a1 a2 a3 b ");
    EXPECT_EQ(ran[3].second, 20u) << "an event is told the time it was due, not the time it ran";
    EXPECT_EQ(sched.NextTime(), 30u);
    RunUntil(30);
    EXPECT_EQ(sched.NextTime(), sim::kNever);
}

TEST_F(SchedulerTest, CancelAndHandlesThatOutliveTheirEvents) {
    Scheduler::Handle a = Log(10, "a");
    Scheduler::Handle b = Log(20, "b");
    EXPECT_NE(a, 0u);
    EXPECT_TRUE(sched.Pending(a));
    sched.Cancel(a);
    EXPECT_FALSE(sched.Pending(a));
    EXPECT_EQ(sched.NextTime(), 20u) << "a cancelled event leaves the head of the queue";
    // The slot of a is reused by c: the old handle must not reach the new event.
    Scheduler::Handle c = Log(15, "c");
    EXPECT_NE(c, a);
    sched.Cancel(a);
    EXPECT_TRUE(sched.Pending(c));
    sched.Cancel(0);  // "no event"
    EXPECT_FALSE(sched.Pending(0));
    RunUntil(100);
    EXPECT_EQ(Names(), "c b ");
    EXPECT_FALSE(sched.Pending(b));
    // Handles of events that ran stay dead after their slots are reused.
    Scheduler::Handle d = Log(200, "d");
    sched.Cancel(b);
    sched.Cancel(c);
    EXPECT_TRUE(sched.Pending(d));
    sched.Clear();
    EXPECT_FALSE(sched.Pending(d));
    Scheduler::Handle e = Log(300, "e");
    sched.Cancel(d);
    EXPECT_TRUE(sched.Pending(e)) << "a handle from before Clear() matches no later event";
}

TEST_F(SchedulerTest, PeriodicEventSchedulesItselfAgain) {
    Scheduler::Handle tick = 0;
    int count = 0;
    tick = sched.At(100, [&](Time due) {
        EXPECT_FALSE(sched.Pending(tick)) << "an event is not pending while it runs";
        ran.push_back({"tick", due});
        if (++count < 4) tick = sched.Again(due + 100);
    });
    Log(300, "x");  // scheduled before the tick's third run: runs first at the tie
    RunUntil(250);
    EXPECT_TRUE(sched.Pending(tick));
    Log(300, "y");  // scheduled after the tick's second run set it for 300: runs after it
    RunUntil(1000);
    EXPECT_EQ(Names(), "tick tick x tick y tick ");
    EXPECT_EQ(ran.back().second, 400u);
    EXPECT_FALSE(sched.Pending(tick));
    EXPECT_EQ(sched.NextTime(), sim::kNever);

    // Cancelled from outside between runs, it stops.
    count = 0;
    ran.clear();
    tick = sched.At(1100, [&](Time due) {
        ran.push_back({"t", due});
        tick = sched.Again(due + 100);
    });
    RunUntil(1250);
    sched.Cancel(tick);
    RunUntil(2000);
    EXPECT_EQ(Names(), "t t ");

    // Scheduled again and cancelled inside its own run: it does not come back.
    ran.clear();
    sched.At(2100, [&](Time due) {
        ran.push_back({"u", due});
        sched.Cancel(sched.Again(due + 100));
    });
    RunUntil(3000);
    EXPECT_EQ(Names(), "u ");
    EXPECT_EQ(sched.NextTime(), sim::kNever);
    // Its slot was freed once, after it returned: two new events get a slot each.
    Log(3100, "v");
    Log(3100, "w");
    RunUntil(4000);
    EXPECT_EQ(Names(), "u v w ");
}

TEST_F(SchedulerTest, ActionsScheduleWhileTheyRun) {
    // The running action's captures must survive the growth of the scheduler's storage
    // that the events it schedules cause; the events it schedules for now run after it.
    std::string label(64, 'L');  // too big to be held inside the callable
    sched.At(10, [this, label](Time due) {
        for (int i = 0; i < 200; i++) Log(due + static_cast<Time>(i % 3), "n");
        ran.push_back({label, due});
        sched.At(due, [this, label](Time t) { ran.push_back({label + "2", t}); });
    });
    RunUntil(10);
    ASSERT_EQ(ran.size(), 69u) << "the action, then the 67 events it scheduled for now, in order";
    EXPECT_EQ(ran[0].first, label);
    EXPECT_EQ(ran[1].first, "n");
    EXPECT_EQ(ran[67].first, "n");
    EXPECT_EQ(ran[68].first, label + "2");
    RunUntil(20);
    EXPECT_EQ(ran.size(), 202u);
}

// A random mix of scheduling, cancelling and running against a plain ordered model.
TEST_F(SchedulerTest, MatchesAnOrderedModelUnderRandomUse) {
    std::mt19937 rng(17);
    std::map<std::pair<Time, int>, Scheduler::Handle> model;  // (due, order) -> handle
    std::vector<std::pair<Time, int>> order;                  // what ran, as (due, order)
    std::vector<std::pair<Time, int>> expected;
    int next = 0;
    Time now = 0;
    for (int step = 0; step < 20000; step++) {
        int what = static_cast<int>(rng() % 10);
        if (what < 5) {
            Time due = now + rng() % 50;
            int id = next++;
            Scheduler::Handle h = sched.At(due, [&order, due, id](Time t) {
                EXPECT_EQ(t, due);
                order.push_back({due, id});
            });
            model[{due, id}] = h;
        } else if (what < 7 && !model.empty()) {
            auto it = model.begin();
            std::advance(it, static_cast<long>(rng() % model.size()));
            sched.Cancel(it->second);
            model.erase(it);
        } else {
            now += rng() % 20;
            while (!model.empty() && model.begin()->first.first <= now) {
                expected.push_back(model.begin()->first);
                model.erase(model.begin());
            }
            RunUntil(now);
            ASSERT_EQ(order, expected) << "step " << step;
            ASSERT_EQ(sched.NextTime(), model.empty() ? sim::kNever : model.begin()->first.first);
        }
    }
}

}  // namespace
