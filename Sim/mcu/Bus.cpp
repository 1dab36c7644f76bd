// Register spaces, the register access path, the bus for PEEK and POKE, and the board
// primitives the firmware calls.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "Mcu.h"
#include "stm32l4xx.h"

// Routes firmware register accesses to the peripheral models. A register object is recognised by
// its address inside HalRegSpaces, a raw chip address by a table of bases; both paths charge the
// access and then call the model's Read or Write. Writes finish by serving an interrupt that has
// become deliverable, so a handler runs before the caller continues. The remaining primitives stop
// the firmware, pass idle time and shorten busy-waits by moving BoardClock forward.
HalRegSpace HalRegSpaces[HAL_SLOT_COUNT];
HalBoardStack BoardStack = {0, 9};

namespace sim {

namespace {

bool strict = true;

// Slots are 1 KiB apart, so byte 0x414 of the array is slot 1, offset 0x14. A pointer below the
// array wraps to a huge unsigned distance, and the one comparison rejects both sides. The offset
// is left unset when the slot is out of range, so check the result first.
Peripheral *ModelOf(const void *reg, uint32_t *offset) {
    uintptr_t d = reinterpret_cast<uintptr_t>(reg) - reinterpret_cast<uintptr_t>(HalRegSpaces);
    uintptr_t slot = d >> 10;
    if (slot >= HAL_SLOT_COUNT) {
        return nullptr;
    }
    *offset = static_cast<uint32_t>(d & 0x3FFu);
    return TheMcu().Slot(static_cast<int>(slot));
}

const char *SlotName(const void *reg) {
    uintptr_t d = reinterpret_cast<uintptr_t>(reg) - reinterpret_cast<uintptr_t>(HalRegSpaces);
    // One shared buffer: the next call overwrites the returned text, so use it at once.
    static char name[32];
    std::snprintf(name, sizeof name, "slot %u", static_cast<unsigned>(d >> 10));
    return name;
}

// The model behind a chip address of the peripheral or core regions.
Peripheral *ModelAt(uint32_t address, uint32_t *offset) {
    static constexpr uint32_t kBases[] = {
        0x40000000u, 0x40001000u, 0x40001400u, 0x40002800u, 0x40003000u, 0x40003800u,
        0x40003C00u, 0x40004400u, 0x40004800u, 0x40005400u, 0x40007000u, 0x40007400u,
        0x40010000u, 0x40010400u, 0x40012C00u, 0x40013000u, 0x40013800u, 0x40014400u,
        0x40021000u, 0x40022000u, 0x48000000u, 0x48000400u, 0x48000800u, 0x48000C00u,
        0x48001000u, 0x48001C00u, 0x50040000u, 0x50040300u, 0x50060800u, 0xE000E010u,
        0xE000E100u, 0xE000ED00u, 0xE0042000u};
    for (uint32_t base : kBases) {
        // The SysTick span stops at 0x10 because its entry comes before the NVIC's and a 0x400
        // span would swallow 0xE000E100. In the same way 0x300 leaves 0x50040300 to its own entry.
        uint32_t span = base == 0xE000E010u ? 0x10u : base == 0x50040000u ? 0x300u : 0x400u;
        if (address >= base && address - base < span) {
            *offset = address - base;
            return TheMcu().Slot(HalSlotOf(base));
        }
    }
    return nullptr;
}

}  // namespace

void SetStrict(bool on) { strict = on; }
bool Strict() { return strict; }

// In strict mode this ends the process with status 3. Otherwise it returns, so callers need a
// fallback value, and a given text is printed once; messages that differ in their offset count as
// different texts.
void Unmodelled(const char *format, ...) {
    char text[256];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    if (strict) {
        std::fflush(stdout);
        std::fprintf(stderr, "\ntarvik: the virtual board does not model: %s\n", text);
        std::exit(3);
    }
    static std::set<std::string> warned;
    if (warned.insert(text).second) {
        std::fprintf(stderr, "\r\ntarvik: the virtual board does not model: %s\r\n", text);
    }
}

void SetStackTop(const void *top) {
    BoardStack.top = reinterpret_cast<uintptr_t>(top);
    // Finds the smallest shift for which 0x4000 << shift covers the stack budget: a budget of
    // 40000 bytes passes 16384 and 32768 and stops at 65536, shift 2.
    unsigned shift = 0;
    while ((0x4000ull << shift) < theMcu.profile.stackBudget) shift++;
    BoardStack.shift = shift;
}

}  // namespace sim

using sim::TheMcu;

uint32_t RegRead(const void *reg) {
    sim::Mcu &mcu = TheMcu();
    // The access is charged before the lookup, so it costs the same when no model answers.
    mcu.Charge(mcu.profile.registerCycles);
    uint32_t offset;
    sim::Peripheral *model = sim::ModelOf(reg, &offset);
    if (!model) {
        sim::Unmodelled("register read in %s", sim::SlotName(reg));
        return 0;
    }
    return model->Read(offset);
}

void RegWrite(void *reg, uint32_t value) {
    sim::Mcu &mcu = TheMcu();
    mcu.Charge(mcu.profile.registerCycles);
    uint32_t offset;
    sim::Peripheral *model = sim::ModelOf(reg, &offset);
    if (!model) {
        sim::Unmodelled("register write in %s", sim::SlotName(reg));
        return;
    }
    model->Write(offset, value);
    // An interrupt the write made deliverable is taken before the next instruction.
    if (mcu.nvic.Deliverable()) {
        mcu.Serve();
    }
}

void BoardService() { TheMcu().Serve(); }

void BoardIdle(int reason) {
    sim::Mcu &mcu = TheMcu();
    // With no host attached, nothing else would move virtual time on, so the clock jumps to the
    // next event.
    if (mcu.host) {
        mcu.host->Idle(reason);
    } else {
        mcu.AdvanceToNextEvent();
    }
}


bool BoardBusRead(uint32_t address, int bytes, uint32_t *value) {
    sim::Mcu &mcu = TheMcu();
    if (sim::Memory::Mapped(address, static_cast<uint32_t>(bytes))) {
        const void *p = BoardPointerTo(address);
        // Starting from zero makes one-byte and two-byte reads come back zero-extended.
        uint32_t v = 0;
        std::memcpy(&v, p, static_cast<size_t>(bytes));
        *value = v;
        return true;
    }
    uint32_t offset;
    sim::Peripheral *model = sim::ModelAt(address, &offset);
    if (!model) {
        return false;
    }
    mcu.Charge(mcu.profile.registerCycles);
    // Models see word offsets; the wanted bytes are shifted out afterwards. A byte read at offset
    // 0x15 of a word holding 0x1234 gives 0x12.
    uint32_t word = model->Read(offset & ~3u);
    uint32_t shift = 8 * (offset & 3u);
    *value = bytes == 4 ? word : (word >> shift) & (bytes == 1 ? 0xFFu : 0xFFFFu);
    return true;
}

bool BoardBusWrite(uint32_t address, int bytes, uint32_t value) {
    sim::Mcu &mcu = TheMcu();
    auto n = static_cast<uint32_t>(bytes);
    if (sim::Memory::InFlash(address, n)) {
        // Flash accepts whole words alone. True means the bus took the write, not that the cell
        // was programmed: failures show up in the flash status register.
        return bytes == 4 && mcu.flash.BusWrite(address, value);
    }
    if (sim::Memory::InSram1(address, n) || sim::Memory::InSram2(address, n)) {
        std::memcpy(BoardPointerTo(address), &value, n);
        return true;
    }
    uint32_t offset;
    sim::Peripheral *model = sim::ModelAt(address, &offset);
    if (!model) {
        return false;
    }
    mcu.Charge(mcu.profile.registerCycles);
    if (bytes != 4) {
        // A narrow store to a register: merged into the word it falls in.
        uint32_t shift = 8 * (offset & 3u);
        // Writing byte 0xAB at offset 5 over the word 0x11223344 uses mask 0xFF00 and stores
        // 0x1122AB44 at offset 4.
        uint32_t mask = (bytes == 1 ? 0xFFu : 0xFFFFu) << shift;
        uint32_t word = model->Read(offset & ~3u);
        value = (word & ~mask) | ((value << shift) & mask);
    }
    model->Write(offset & ~3u, value);
    if (mcu.nvic.Deliverable()) {
        mcu.Serve();
    }
    return true;
}

// Does not return to the firmware: if the host's Halted comes back, the process still exits with
// status 3.
void BoardHalt(const char *cause) {
    sim::Mcu &mcu = TheMcu();
    if (mcu.host) {
        mcu.host->Halted(cause);
    }
    std::fprintf(stderr, "tarvik: the firmware stopped: %s\n", cause);
    std::exit(3);
}

void BoardSpinWhileBelow(const Reg32 &counter, uint32_t target) {
    sim::Mcu &mcu = TheMcu();
    const Reg32 *tim2cnt = &TIM2->CNT;
    if (&counter != tim2cnt) {
        while (counter < target) {
        }
        return;
    }
    // Each turn of the chip's loop reads the counter once. Rather than make every read,
    // move on by whole reads to just before the counter reaches the target (or the next
    // event, which may run an interrupt that changes the counter), then read for real.
    const sim::Time poll = static_cast<sim::Time>(mcu.profile.registerCycles) * sim::PeriodOf(mcu.CoreHz());
    for (;;) {
        if (counter >= target) return;
        // A stopped counter would never reach the target, so the loop would spin forever.
        if (!mcu.tim2.Running()) BoardHalt("a busy-wait on TIM2 while it is stopped");
        uint32_t now = mcu.tim2.Count();
        if (now >= target) continue;
        sim::Time reach = BoardClock.now + static_cast<sim::Time>(target - now) * mcu.tim2.TickTime();
        // Stopping at the deadline keeps the jump from passing over a scheduled event.
        sim::Time until = reach < BoardClock.deadline ? reach : BoardClock.deadline;
        if (until > BoardClock.now + poll) {
            // Leaves at least one whole poll for the real reads: 1000 time units ahead with a poll
            // of 80 gives 12 - 1 = 11 skipped reads, 880 units. The test above keeps the quotient
            // at 1 or more, so this cannot go negative.
            sim::Time reads = (until - BoardClock.now) / poll - 1;
            BoardClock.now += reads * poll;
        }
    }
}
