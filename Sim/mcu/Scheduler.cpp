#include "Scheduler.h"

namespace sim {

Scheduler::Handle Scheduler::At(Time due, Action action) {
    Handle handle = next_++;
    actions_.emplace(handle, std::move(action));
    queue_.push({due, handle});
    if (due < BoardClock.deadline) {
        BoardClock.deadline = due;
    }
    return handle;
}

void Scheduler::Cancel(Handle handle) { actions_.erase(handle); }

Time Scheduler::NextTime() {
    while (!queue_.empty() && actions_.count(queue_.top().handle) == 0) {
        queue_.pop();
    }
    return queue_.empty() ? kNever : queue_.top().due;
}

bool Scheduler::RunOne(Time now) {
    if (NextTime() > now) {
        return false;
    }
    Entry entry = queue_.top();
    queue_.pop();
    auto it = actions_.find(entry.handle);
    Action action = std::move(it->second);
    actions_.erase(it);
    action(entry.due);
    return true;
}

void Scheduler::Clear() {
    queue_ = {};
    actions_.clear();
}

}  // namespace sim
