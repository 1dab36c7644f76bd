/*
 * Keeps pending events in a binary heap whose entries name reusable slots, while the actions
 * themselves stay put in a deque. At() and Again() go through Insert(), which makes a handle and
 * sifts the entry up; Cancel() and RunFirst() take entries out with Remove(). Each time an entry
 * moves, Put() writes its new place into its slot, which is how Cancel() finds it without a
 * search.
 */
#include "Scheduler.h"

#include <cstdio>
#include <cstdlib>

namespace sim {

Scheduler::Handle Scheduler::At(Time due, Action action) {
    uint32_t slot;
    if (!free_.empty()) {
        slot = free_.back();
        free_.pop_back();
    } else {
        // A slot number has to fit the low 24 bits of a handle. With 16777216 slots in use the
        // next number would spill into the sequence bits.
        if (slots_.size() > kSlotMask) {
            std::fprintf(stderr, "tarvik: more than %llu events pending at once\n",
                         static_cast<unsigned long long>(kSlotMask + 1));
            std::exit(3);
        }
        slot = static_cast<uint32_t>(slots_.size());
        slots_.emplace_back();
        slots_.back().action = &actions_.emplace_back();
    }
    *slots_[slot].action = std::move(action);
    Insert(due, slot);
    return slots_[slot].handle;
}

Scheduler::Handle Scheduler::Again(Time due) {
    if (slots_[running_].handle != 0) {
        Remove(slots_[running_].place);  // already scheduled again: the later call wins
    }
    Insert(due, running_);
    return slots_[running_].handle;
}

void Scheduler::Cancel(Handle handle) {
    if (!Pending(handle)) {
        return;
    }
    auto slot = static_cast<uint32_t>(handle & kSlotMask);
    Remove(slots_[slot].place);
    Release(slot);
}

void Scheduler::Clear() {
    slots_.clear();
    actions_.clear();
    free_.clear();
    heap_.clear();
}

void Scheduler::SiftUp(uint32_t place, Entry entry) {
    while (place > 0) {
        uint32_t parent = (place - 1) / 2;
        if (!entry.Before(heap_[parent])) {
            break;
        }
        Put(place, heap_[parent]);
        place = parent;
    }
    Put(place, entry);
}

void Scheduler::SiftDown(uint32_t place, Entry entry) {
    auto size = static_cast<uint32_t>(heap_.size());
    for (;;) {
        uint32_t child = 2 * place + 1;
        if (child >= size) {
            break;
        }
        if (child + 1 < size && heap_[child + 1].Before(heap_[child])) {
            child++;
        }
        if (!heap_[child].Before(entry)) {
            break;
        }
        Put(place, heap_[child]);
        place = child;
    }
    Put(place, entry);
}

// Takes the entry at `place` out of the heap: the last entry fills the gap and moves up
// or down to where it belongs.
void Scheduler::Remove(uint32_t place) {
    // The removed entry's slot keeps its old handle and place, so callers must clear or replace
    // the handle afterwards.
    Entry last = heap_.back();
    heap_.pop_back();
    if (place == heap_.size()) {
        return;
    }
    // The last entry may come from another branch of the heap, so it can be earlier than the gap's
    // parent.
    if (place > 0 && last.Before(heap_[(place - 1) / 2])) {
        SiftUp(place, last);
    } else {
        SiftDown(place, last);
    }
}

// A running slot is freed by RunFirst once its action returns.
void Scheduler::Release(uint32_t slot) {
    Slot &s = slots_[slot];
    s.handle = 0;
    // An action may cancel its own rescheduled event. Emptying the callable or reusing the slot
    // now would destroy code that is still running.
    if (s.running) {
        return;
    }
    *s.action = nullptr;
    free_.push_back(slot);
}

}  // namespace sim
