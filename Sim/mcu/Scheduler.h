// Events at absolute virtual times. Events due at the same time run in the order they
// were scheduled. An event is told the time it was due, which may be earlier than the
// safe point that runs it.
//
// The board schedules an event every millisecond (SysTick) and for every frame of its
// serial lines, so nothing here allocates once the board runs: events live in slots that
// are reused, ordered by a binary heap of slot numbers, and a callable whose captures
// are small (a pointer or two) is held inside its slot. An action runs where it is held
// (actions never move), and a periodic event schedules itself again with Again() at the
// cost of a heap insertion.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "Time.h"

namespace sim {

class Scheduler {
public:
    // Never 0, so 0 can stand for "no event".
    using Handle = uint64_t;
    using Action = std::function<void(Time due)>;

    Handle At(Time due, Action action);
    Handle After(Time delay, Action action) { return At(Now() + delay, std::move(action)); }
    void Cancel(Handle handle);
    bool Pending(Handle handle) const {
        uint64_t slot = handle & kSlotMask;
        return handle != 0 && slot < slots_.size() && slots_[slot].handle == handle;
    }

    // From inside an event's action: schedules that action again at `due`, as At() with
    // a copy of it would (it counts as scheduled now for the order of ties).
    Handle Again(Time due);

    // Runs the earliest event if it is due by `now`; false when nothing is due.
    bool RunOne(Time now) {
        if (heap_.empty() || heap_[0].due > now) {
            return false;
        }
        RunFirst();
        return true;
    }
    Time NextTime() const { return heap_.empty() ? kNever : heap_[0].due; }
    // Drops every event; not from inside an action.
    void Clear();

private:
    // A handle holds the event's sequence number above its slot number. Sequence numbers
    // only grow, so a handle kept after its event ran or was cancelled matches no slot,
    // even once the slot holds a later event; and comparing handles compares the order
    // in which events were scheduled.
    static constexpr int kSlotBits = 24;
    static constexpr uint64_t kSlotMask = (1ull << kSlotBits) - 1;

    struct Slot {
        Handle handle = 0;     // 0 while the slot is free or its action runs unscheduled
        uint32_t place = 0;    // index in heap_ while scheduled
        bool running = false;  // its action runs: the slot is freed when it returns
        Action *action = nullptr;  // its element of actions_, which never moves
    };
    struct Entry {
        Time due;
        Handle handle;
        bool Before(const Entry &other) const {
            return due != other.due ? due < other.due : handle < other.handle;
        }
    };

    void Put(uint32_t place, const Entry &entry) {
        heap_[place] = entry;
        slots_[entry.handle & kSlotMask].place = place;
    }
    void SiftUp(uint32_t place, Entry entry);
    void SiftDown(uint32_t place, Entry entry);
    // Gives the slot a new handle and its place in the heap by `due`.
    void Insert(Time due, uint32_t slot) {
        Handle handle = (++sequence_ << kSlotBits) | slot;
        slots_[slot].handle = handle;
        if (heap_.empty()) {
            heap_.push_back({due, handle});
            slots_[slot].place = 0;
        } else {
            heap_.push_back({});
            SiftUp(static_cast<uint32_t>(heap_.size() - 1), {due, handle});
        }
        if (due < BoardClock.deadline) {
            BoardClock.deadline = due;
        }
    }
    void Remove(uint32_t place);
    void Release(uint32_t slot);
    // Inline in RunOne: the board runs an event every virtual millisecond.
    void RunFirst() {
        Entry entry = heap_[0];
        auto slot = static_cast<uint32_t>(entry.handle & kSlotMask);
        Remove(0);
        Slot &s = slots_[slot];
        s.handle = 0;  // no longer pending while it runs
        s.running = true;
        Action &action = *s.action;
        uint32_t outer = running_;
        running_ = slot;
        action(entry.due);  // may schedule events: slots_ may grow (s is stale), actions_ stays put
        running_ = outer;
        Slot &after = slots_[slot];
        after.running = false;
        if (after.handle == 0) {
            Release(slot);
        }
    }

    std::vector<Slot> slots_;
    std::deque<Action> actions_;  // by slot; a deque, so growing it moves no action
    std::vector<uint32_t> free_;
    std::vector<Entry> heap_;  // heap_[0] is the earliest event
    uint64_t sequence_ = 0;
    uint32_t running_ = 0;  // the slot whose action runs (innermost)
};

}  // namespace sim
