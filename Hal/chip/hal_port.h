// The chip's side of the chip interfaces: registers are volatile words at their
// addresses, and the board primitives of the virtual board cost nothing.
#pragma once

#include <cstdint>

#define HAL_REG32 volatile uint32_t
#define HAL_REG32_RO volatile const uint32_t
// A byte or half-word access to a register (the SPI data register depends on the width).
#define HAL_REG8(reg) (*reinterpret_cast<volatile uint8_t *>(&(reg)))
#define HAL_REG16(reg) (*reinterpret_cast<volatile uint16_t *>(&(reg)))
#define HAL_PERIPH(base, type) (reinterpret_cast<type *>(base))

// The core's instructions behind the functions core_cm4.h declares: one instruction each,
// inline. The "memory" clobbers keep the compiler from moving memory accesses across
// them, as the masking and the barriers require.
inline void __disable_irq(void) { __asm volatile("cpsid i" ::: "memory"); }
inline void __enable_irq(void) { __asm volatile("cpsie i" ::: "memory"); }
inline uint32_t __get_PRIMASK(void) {
    uint32_t mask;
    __asm volatile("mrs %0, primask" : "=r"(mask)::"memory");
    return mask;
}
inline void __set_PRIMASK(uint32_t mask) {
    __asm volatile("msr primask, %0" ::"r"(mask) : "memory");
}
inline void __DSB(void) { __asm volatile("dsb 0xF" ::: "memory"); }
inline void __ISB(void) { __asm volatile("isb 0xF" ::: "memory"); }
inline void __NOP(void) { __asm volatile("nop"); }

inline void BoardStatementEnd() {}
inline void BoardIdle(int) {}

inline uint32_t BoardStackPointer() {
    uint32_t sp;
    __asm volatile("mov %0, sp" : "=r"(sp));
    return sp;
}

inline bool BoardBusRead(uint32_t address, int bytes, uint32_t *value) {
    switch (bytes) {
    case 1: *value = *reinterpret_cast<volatile uint8_t *>(address); break;
    case 2: *value = *reinterpret_cast<volatile uint16_t *>(address); break;
    default: *value = *reinterpret_cast<volatile uint32_t *>(address); break;
    }
    return true;
}

inline bool BoardBusWrite(uint32_t address, int bytes, uint32_t value) {
    switch (bytes) {
    case 1: *reinterpret_cast<volatile uint8_t *>(address) = static_cast<uint8_t>(value); break;
    case 2: *reinterpret_cast<volatile uint16_t *>(address) = static_cast<uint16_t>(value); break;
    default: *reinterpret_cast<volatile uint32_t *>(address) = value; break;
    }
    return true;
}

inline uint32_t BoardAddressOf(const void *p) { return reinterpret_cast<uint32_t>(p); }
inline void *BoardPointerTo(uint32_t address) { return reinterpret_cast<void *>(address); }

[[noreturn]] inline void BoardHalt(const char *) {
    for (;;) {
    }
}

inline void BoardSpinWhileBelow(const volatile uint32_t &counter, uint32_t target) {
    while (counter < target) {
    }
}
