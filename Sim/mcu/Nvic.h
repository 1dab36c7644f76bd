// The interrupt controller: enables, priorities, one pending latch per source, PRIMASK,
// and dispatch of the most urgent deliverable handler at safe points. A running
// handler is pre-empted only by a strictly more urgent one, as on the NVIC.
#pragma once

#include <cstdint>

#include "Peripheral.h"

namespace sim {

constexpr int kCoreVectors = 16;  // exceptions before the external interrupt lines
constexpr int kVectors = kCoreVectors + 82;
constexpr int kThreadPriority = 256;

using Handler = void (*)();

class Nvic {
public:
    void Reset();
    void SetVector(int irq, Handler handler) { vectors_[irq + kCoreVectors] = handler; }

    void Enable(int irq) { Set(enabled_, irq, true); }
    void Disable(int irq) { Set(enabled_, irq, false); }
    bool Enabled(int irq) const { return Get(enabled_, irq); }
    void SetPriority(int irq, int priority) { priority_[irq + kCoreVectors] = priority; }
    int Priority(int irq) const { return priority_[irq + kCoreVectors]; }

    // A pulse source (SysTick, EXTI) pends once; a level source (a peripheral's request
    // line) pends again after its handler for as long as the line stays asserted.
    void Pend(int irq);
    void ClearPending(int irq) { Set(pending_, irq, false); }
    void SetLine(int irq, bool asserted);
    bool Pending(int irq) const { return Get(pending_, irq); }

    void SetPrimask(bool masked) { primask_ = masked; }
    bool Primask() const { return primask_; }
    void SetPriorityGrouping(uint32_t group) { grouping_ = group; }
    uint32_t PriorityGrouping() const { return grouping_; }
    int CurrentPriority() const { return current_; }
    bool InHandler() const { return current_ != kThreadPriority; }

    // True when some pending, enabled source would pre-empt what runs now.
    bool Deliverable() const;
    // Runs handlers until nothing deliverable is left. entryCost is charged before and
    // after each handler (exception entry and return).
    void Dispatch(void (*charge)(uint32_t cycles), uint32_t entryCycles);

private:
    static void Set(uint64_t (&bits)[2], int irq, bool on) {
        int i = irq + kCoreVectors;
        uint64_t mask = 1ull << (i & 63);
        bits[i >> 6] = on ? (bits[i >> 6] | mask) : (bits[i >> 6] & ~mask);
    }
    static bool Get(const uint64_t (&bits)[2], int irq) {
        int i = irq + kCoreVectors;
        return (bits[i >> 6] >> (i & 63)) & 1;
    }
    int Best() const;

    Handler vectors_[128] = {};
    int priority_[128] = {};
    uint64_t enabled_[2] = {};
    uint64_t pending_[2] = {};
    uint64_t line_[2] = {};
    bool primask_ = false;
    uint32_t grouping_ = 0;
    int current_ = kThreadPriority;
};

}  // namespace sim
