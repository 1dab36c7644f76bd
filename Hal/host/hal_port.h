// The virtual board's side of the chip interfaces: register words whose reads and
// writes reach a peripheral model, the peripheral instances, and the two board
// primitives. Declarations only; the virtual board (Sim/mcu) defines them.
#pragma once

#include <cstdint>

// A peripheral register: every read and write goes to the model that owns it and is
// a safe point of the virtual board (time advances, due interrupts run).
uint32_t RegRead(const void *reg);
void RegWrite(void *reg, uint32_t value);

class Reg32 {
public:
    operator uint32_t() const { return RegRead(this); }
    Reg32 &operator=(uint32_t value) {
        RegWrite(this, value);
        return *this;
    }
    Reg32 &operator=(const Reg32 &other) { return *this = uint32_t(other); }  // read, then write
    Reg32 &operator|=(uint32_t bits) { return *this = *this | bits; }
    Reg32 &operator&=(uint32_t bits) { return *this = *this & bits; }
    Reg32 &operator^=(uint32_t bits) { return *this = *this ^ bits; }
    Reg32(const Reg32 &) = delete;

private:
    [[maybe_unused]] uint32_t latch_;  // keeps sizeof(Reg32) == 4 so register blocks keep the chip's layout
};
static_assert(sizeof(Reg32) == 4);

#define HAL_REG32 Reg32
#define HAL_REG32_RO const Reg32

// A byte or half-word access to a register, for the registers whose behaviour depends on
// the access width (the SPI data register: a byte access moves one 8-bit frame, a wider
// one two). HAL_REG8(SPI3->DR) = b is the chip's *(volatile uint8_t *)&SPI3->DR = b.
uint32_t RegReadNarrow(const void *reg, int bytes);
void RegWriteNarrow(void *reg, int bytes, uint32_t value);

template <typename T>
class RegNarrow {
public:
    explicit RegNarrow(Reg32 &reg) : reg_(&reg) {}
    operator T() const { return static_cast<T>(RegReadNarrow(reg_, sizeof(T))); }
    RegNarrow &operator=(T value) {
        RegWriteNarrow(reg_, sizeof(T), value);
        return *this;
    }
    RegNarrow &operator=(const RegNarrow &other) { return *this = T(other); }  // read, then write

private:
    Reg32 *reg_;
};

#define HAL_REG8(reg) (RegNarrow<uint8_t>(reg))
#define HAL_REG16(reg) (RegNarrow<uint16_t>(reg))

// Each peripheral instance has a 1 KB register space of its own in HalRegSpaces,
// found from its chip base address at compile time.
struct alignas(16) HalRegSpace {
    unsigned char bytes[0x400];
};
extern HalRegSpace HalRegSpaces[];

enum HalSlot : int {
    HAL_SLOT_TIM2, HAL_SLOT_TIM6, HAL_SLOT_TIM7, HAL_SLOT_RTC, HAL_SLOT_IWDG, HAL_SLOT_SPI2,
    HAL_SLOT_SPI3, HAL_SLOT_USART2, HAL_SLOT_USART3, HAL_SLOT_I2C1, HAL_SLOT_PWR, HAL_SLOT_DAC1,
    HAL_SLOT_SYSCFG, HAL_SLOT_EXTI, HAL_SLOT_TIM1, HAL_SLOT_SPI1, HAL_SLOT_USART1, HAL_SLOT_TIM16,
    HAL_SLOT_RCC, HAL_SLOT_FLASH, HAL_SLOT_GPIOA, HAL_SLOT_GPIOB, HAL_SLOT_GPIOC, HAL_SLOT_GPIOD,
    HAL_SLOT_GPIOE, HAL_SLOT_GPIOH, HAL_SLOT_ADC1, HAL_SLOT_ADC_COMMON, HAL_SLOT_RNG,
    HAL_SLOT_SYSTICK, HAL_SLOT_NVIC, HAL_SLOT_SCB, HAL_SLOT_DBGMCU, HAL_SLOT_COUNT
};

constexpr int HalSlotOf(uint32_t base) {
    switch (base) {
    case 0x40000000u: return HAL_SLOT_TIM2;
    case 0x40001000u: return HAL_SLOT_TIM6;
    case 0x40001400u: return HAL_SLOT_TIM7;
    case 0x40002800u: return HAL_SLOT_RTC;
    case 0x40003000u: return HAL_SLOT_IWDG;
    case 0x40003800u: return HAL_SLOT_SPI2;
    case 0x40003C00u: return HAL_SLOT_SPI3;
    case 0x40004400u: return HAL_SLOT_USART2;
    case 0x40004800u: return HAL_SLOT_USART3;
    case 0x40005400u: return HAL_SLOT_I2C1;
    case 0x40007000u: return HAL_SLOT_PWR;
    case 0x40007400u: return HAL_SLOT_DAC1;
    case 0x40010000u: return HAL_SLOT_SYSCFG;
    case 0x40010400u: return HAL_SLOT_EXTI;
    case 0x40012C00u: return HAL_SLOT_TIM1;
    case 0x40013000u: return HAL_SLOT_SPI1;
    case 0x40013800u: return HAL_SLOT_USART1;
    case 0x40014400u: return HAL_SLOT_TIM16;
    case 0x40021000u: return HAL_SLOT_RCC;
    case 0x40022000u: return HAL_SLOT_FLASH;
    case 0x48000000u: return HAL_SLOT_GPIOA;
    case 0x48000400u: return HAL_SLOT_GPIOB;
    case 0x48000800u: return HAL_SLOT_GPIOC;
    case 0x48000C00u: return HAL_SLOT_GPIOD;
    case 0x48001000u: return HAL_SLOT_GPIOE;
    case 0x48001C00u: return HAL_SLOT_GPIOH;
    case 0x50040000u: return HAL_SLOT_ADC1;
    case 0x50040300u: return HAL_SLOT_ADC_COMMON;
    case 0x50060800u: return HAL_SLOT_RNG;
    case 0xE000E010u: return HAL_SLOT_SYSTICK;
    case 0xE000E100u: return HAL_SLOT_NVIC;
    case 0xE000ED00u: return HAL_SLOT_SCB;
    case 0xE0042000u: return HAL_SLOT_DBGMCU;
    default: return -1;
    }
}

template <uint32_t Base, typename T>
inline T *HalPeriph() {
    static_assert(HalSlotOf(Base) >= 0, "no register space for this base address");
    return reinterpret_cast<T *>(&HalRegSpaces[HalSlotOf(Base)]);
}
#define HAL_PERIPH(base, type) (HalPeriph<(base), type>())

// ---- Board primitives ------------------------------------------------------------
// Virtual time advances only at safe points. The statement primitive charges the cost
// of one interpreted statement and serves the board when something is due; it is
// inline because it runs after every statement.
struct HalBoardClock {
    uint64_t now;           // virtual time
    uint64_t deadline;      // the board must be served once now reaches this
    uint64_t stmtCost;      // virtual time charged per statement at the current clock
};
extern HalBoardClock BoardClock;
void BoardService();

#ifdef TARVIK_BENCH_NO_BOARD_HOOK
// The benchmark build that measures the board's overhead: statements take no virtual
// time, so the tick stands still while a program computes; output and waits still work.
inline void BoardStatementEnd() {}
#else
inline void BoardStatementEnd() {
    BoardClock.now += BoardClock.stmtCost;
    if (BoardClock.now >= BoardClock.deadline) BoardService();
}
#endif

// Called in every loop that waits for RAM that only an interrupt changes. The reason
// lets the board tell a wait for typed input from other waits.
void BoardIdle(int reason);

// The processor stack pointer as the chip would see it (data RAM 0x10000000-0x10004000):
// the host stack used since the firmware started, scaled down by a power of two so that
// the chip's 16 KB stand for the host stack the board allows.
struct HalBoardStack {
    uintptr_t top;    // where the firmware's stack began; 0 before it runs
    unsigned shift;   // host bytes per chip byte, as a power of two
};
extern HalBoardStack BoardStack;

// It runs for every operand the interpreter evaluates, so it reads the stack pointer
// itself where it can (a frame address would cost the caller a frame pointer), and one
// unsigned comparison finds the usual case, a stack neither empty nor full. The host
// addresses are far below 2^63, so the signed difference is negative exactly when the
// stack pointer is above the top; with no firmware stack yet (top 0) that is always so,
// and the stack is empty.
inline uint32_t BoardStackPointer() {
    uintptr_t here;
#if defined(__x86_64__)
    __asm__("mov %%rsp, %0" : "=r"(here));
#else
    here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
#endif
    int64_t used = (static_cast<int64_t>(BoardStack.top) - static_cast<int64_t>(here)) >> BoardStack.shift;
    if (static_cast<uint64_t>(used) >= 0x4000u) return used < 0 ? 0x10004000u : 0x10000000u;
    return 0x10004000u - static_cast<uint32_t>(used);
}

// Bus access for addresses that BASIC names (PEEK, POKE): memory windows and peripheral
// registers of the board's map. Returns false where nothing answers (a bus fault).
bool BoardBusRead(uint32_t address, int bytes, uint32_t *value);
bool BoardBusWrite(uint32_t address, int bytes, uint32_t value);

// Pointer <-> chip address for memory that BASIC can see (identity on this board:
// its memories are mapped at the chip's addresses).
inline uint32_t BoardAddressOf(const void *p) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}
inline void *BoardPointerTo(uint32_t address) {
    return reinterpret_cast<void *>(static_cast<uintptr_t>(address));
}

// The firmware's endless-loop stop after a failed peripheral set-up.
[[noreturn]] void BoardHalt(const char *cause);

// Busy-waits while a free-running counter register is below `target`, polling it as the
// chip's loop `while (counter < target) {}` would, with the same timing.
void BoardSpinWhileBelow(const Reg32 &counter, uint32_t target);
