// Events at absolute virtual times. Events due at the same time run in the order they
// were scheduled. An event is told the time it was due, which may be earlier than the
// safe point that runs it.
#pragma once

#include <cstdint>
#include <functional>
#include <queue>
#include <unordered_map>
#include <vector>

#include "Time.h"

namespace sim {

class Scheduler {
public:
    using Handle = uint64_t;
    using Action = std::function<void(Time due)>;

    Handle At(Time due, Action action);
    Handle After(Time delay, Action action) { return At(Now() + delay, std::move(action)); }
    void Cancel(Handle handle);
    bool Pending(Handle handle) const { return actions_.count(handle) != 0; }

    // Runs the earliest event if it is due by `now`; false when nothing is due.
    bool RunOne(Time now);
    Time NextTime();
    void Clear();

private:
    struct Entry {
        Time due;
        Handle handle;
        bool operator>(const Entry &other) const {
            return due != other.due ? due > other.due : handle > other.handle;
        }
    };
    std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> queue_;
    std::unordered_map<Handle, Action> actions_;
    Handle next_ = 1;
};

}  // namespace sim
