// The Cortex-M4 core peripherals: SysTick, the NVIC registers, the system control
// block (AIRCR resets the processor), and the debug unit's identity code.
#pragma once

#include "Peripheral.h"
#include "Scheduler.h"

namespace sim {

class SysTickTimer : public Peripheral {
public:
    const char *Name() const override { return "SysTick"; }
    void Reset() override;
    uint32_t Read(uint32_t offset) override;
    void Write(uint32_t offset, uint32_t value) override;
    void ClockChanged();

private:
    void Schedule();
    void Wrap(Time due);
    uint32_t ctrl_ = 0, load_ = 0;
    Time lastWrap_ = 0;   // when the counter last reloaded
    Time period_ = 0;     // (LOAD + 1) core cycles
    Scheduler::Handle event_ = 0;
};

class NvicRegs : public Peripheral {
public:
    const char *Name() const override { return "NVIC"; }
    void Reset() override {}
    uint32_t Read(uint32_t offset) override;
    void Write(uint32_t offset, uint32_t value) override;
};

class Scb : public Peripheral {
public:
    const char *Name() const override { return "SCB"; }
    void Reset() override;
    uint32_t Read(uint32_t offset) override;
    void Write(uint32_t offset, uint32_t value) override;

private:
    uint32_t reg_[0x40 / 4] = {};
};

class Dbgmcu : public Peripheral {
public:
    const char *Name() const override { return "DBGMCU"; }
    void Reset() override { cr_ = 0; }
    uint32_t Read(uint32_t offset) override;
    void Write(uint32_t offset, uint32_t value) override;

private:
    uint32_t cr_ = 0;
};

// A register block kept as plain storage, for peripherals whose registers the firmware
// writes but whose effects nothing observes yet.
class StoredRegs : public Peripheral {
public:
    explicit StoredRegs(const char *name) : name_(name) {}
    const char *Name() const override { return name_; }
    void Reset() override {
        for (auto &r : reg_) r = 0;
    }
    uint32_t Read(uint32_t offset) override { return reg_[(offset & 0x3FF) / 4]; }
    void Write(uint32_t offset, uint32_t value) override { reg_[(offset & 0x3FF) / 4] = value; }

private:
    const char *name_;
    uint32_t reg_[0x400 / 4] = {};
};

}  // namespace sim
