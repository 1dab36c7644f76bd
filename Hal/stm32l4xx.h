// Register blocks, bit positions and peripheral instances of the STM32L4 as the
// firmware uses them. Each block keeps the chip's layout: a register is a 32-bit word
// at its offset (HAL_REG32, from the build's hal_port.h).
#pragma once

#include <cstdint>

#include "hal_port.h"

// ---- Interrupt numbers (vector table positions) -------------------------------------
enum IRQn_Type : int {
    // Negative numbers are the core's own exceptions: the vector table slot is the number plus 16,
    // so SysTick at -1 sits in slot 15 and WWDG at 0 in slot 16.
    NonMaskableInt_IRQn = -14,
    HardFault_IRQn = -13,
    SVCall_IRQn = -5,
    PendSV_IRQn = -2,
    SysTick_IRQn = -1,
    WWDG_IRQn = 0,
    RTC_WKUP_IRQn = 3,
    FLASH_IRQn = 4,
    RCC_IRQn = 5,
    EXTI0_IRQn = 6,
    EXTI1_IRQn = 7,
    EXTI2_IRQn = 8,
    EXTI3_IRQn = 9,
    EXTI4_IRQn = 10,
    ADC1_IRQn = 18,
    EXTI9_5_IRQn = 23,
    TIM1_UP_TIM16_IRQn = 25,
    TIM2_IRQn = 28,
    I2C1_EV_IRQn = 31,
    I2C1_ER_IRQn = 32,
    SPI1_IRQn = 35,
    SPI2_IRQn = 36,
    USART1_IRQn = 37,
    USART2_IRQn = 38,
    USART3_IRQn = 39,
    EXTI15_10_IRQn = 40,
    SPI3_IRQn = 51,
    TIM6_DAC_IRQn = 54,
    TIM7_IRQn = 55,
    RNG_IRQn = 80,
};
// Valid external numbers run from 0 to 81, so RNG at 80 still fits. The negative core exceptions
// must not index a table of this size.
constexpr int IRQ_COUNT = 82;  // external interrupt lines of the vector table

// ---- Register blocks ------------------------------------------------------------------
struct GPIO_TypeDef {
    // The order of the names sets the offsets: BSRR is the seventh word, at 0x18, and AFR starts
    // at 0x20. AFR[0] holds the four-bit alternate functions of pins 0 to 7, AFR[1] those of pins
    // 8 to 15. BSRR and BRR act on the ones written, so a pin changes without a read-modify-write
    // of ODR that an interrupt could split.
    HAL_REG32 MODER, OTYPER, OSPEEDR, PUPDR, IDR, ODR, BSRR, LCKR, AFR[2], BRR, ASCR;
};

struct USART_TypeDef {
    // Status flags are read in ISR but cleared by writing ones to ICR, so ICR takes a plain
    // assignment.
    HAL_REG32 CR1, CR2, CR3, BRR, GTPR, RTOR, RQR, ISR, ICR, RDR, TDR;
};

struct TIM_TypeDef {
    // One layout serves both the advanced timers and the basic TIM6 and TIM7, which implement just
    // a few of these registers, such as CNT, PSC and ARR.
    HAL_REG32 CR1, CR2, SMCR, DIER, SR, EGR, CCMR1, CCMR2, CCER, CNT, PSC, ARR, RCR, CCR1, CCR2,
        CCR3, CCR4, BDTR, DCR, DMAR, OR1, CCMR3, CCR5, CCR6, OR2, OR3;
};

struct RCC_TypeDef {
    // The RESERVED words fill holes in the chip's map and must stay. Without RESERVED0, AHB2ENR
    // would slide from 0x4C to 0x48, and enabling a GPIO clock would write AHB1ENR instead.
    HAL_REG32 CR, ICSCR, CFGR, PLLCFGR, PLLSAI1CFGR, RESERVED0, CIER, CIFR, CICR, RESERVED1,
        AHB1RSTR, AHB2RSTR, AHB3RSTR, RESERVED2, APB1RSTR1, APB1RSTR2, APB2RSTR, RESERVED3,
        AHB1ENR, AHB2ENR, AHB3ENR, RESERVED4, APB1ENR1, APB1ENR2, APB2ENR, RESERVED5, AHB1SMENR,
        AHB2SMENR, AHB3SMENR, RESERVED6, APB1SMENR1, APB1SMENR2, APB2SMENR, RESERVED7, CCIPR,
        RESERVED8, BDCR, CSR, CRRCR, CCIPR2;
};

struct FLASH_TypeDef {
    HAL_REG32 ACR, PDKEYR, KEYR, OPTKEYR, SR, CR, ECCR, RESERVED1, OPTR, PCROP1SR, PCROP1ER,
        WRP1AR, WRP1BR;
};

struct PWR_TypeDef {
    // RESERVED1 covers the four words between port E's pull registers and port H's, which keeps
    // PUCRH at 0x58.
    HAL_REG32 CR1, CR2, CR3, CR4, SR1, SR2, SCR, RESERVED, PUCRA, PDCRA, PUCRB, PDCRB, PUCRC,
        PDCRC, PUCRD, PDCRD, PUCRE, PDCRE, RESERVED1[4], PUCRH, PDCRH;
};

struct EXTI_TypeDef {
    // PR1 is cleared by writing ones. Using |= on it would write back the other pending bits and
    // lose their events; assign just the wanted bit.
    HAL_REG32 IMR1, EMR1, RTSR1, FTSR1, SWIER1, PR1, RESERVED1, RESERVED2, IMR2, EMR2, RTSR2,
        FTSR2, SWIER2, PR2;
};

struct SYSCFG_TypeDef {
    HAL_REG32 MEMRMP, CFGR1, EXTICR[4], SCSR, CFGR2, SWPR, SKR;
};

struct SPI_TypeDef {
    HAL_REG32 CR1, CR2, SR, DR, CRCPR, RXCRCR, TXCRCR;
};

struct I2C_TypeDef {
    HAL_REG32 CR1, CR2, OAR1, OAR2, TIMINGR, TIMEOUTR, ISR, ICR, PECR, RXDR, TXDR;
};

struct ADC_TypeDef {
    HAL_REG32 ISR, IER, CR, CFGR, CFGR2, SMPR1, SMPR2, RESERVED0, TR1, TR2, TR3, RESERVED1, SQR1,
        SQR2, SQR3, SQR4, DR, RESERVED2[2], JSQR, RESERVED3[4], OFR1, OFR2, OFR3, OFR4,
        RESERVED4[4], JDR1, JDR2, JDR3, JDR4, RESERVED5[4], AWD2CR, AWD3CR, RESERVED6[2], DIFSEL,
        CALFACT;
};

struct ADC_Common_TypeDef {
    HAL_REG32 CSR, RESERVED, CCR, CDR;
};

struct DAC_TypeDef {
    HAL_REG32 CR, SWTRIGR, DHR12R1, DHR12L1, DHR8R1, DHR12R2, DHR12L2, DHR8R2, DHR12RD, DHR12LD,
        DHR8RD, DOR1, DOR2, SR, CCR, MCR, SHSR1, SHSR2, SHHR, SHRR;
};

struct RNG_TypeDef {
    HAL_REG32 CR, SR;
    // Read-only in both builds: an assignment to it does not compile, because the word is const on
    // the chip and a const Reg32 on the virtual board.
    HAL_REG32_RO DR;
};

// The real-time clock: calendar (TR, DR), control and status, prescalers, the wake-up
// timer, write protection, sub-seconds, smooth calibration and the backup registers.
struct RTC_TypeDef {
    // With the shadow registers in use, reading SSR or TR freezes DR until DR is read. Read the
    // time first and the date after it, even if the date is not wanted, or later reads stay stale.
    HAL_REG32 TR, DR, CR, ISR, PRER, WUTR, RESERVED, ALRMAR, ALRMBR, WPR, SSR, SHIFTR, TSTR,
        TSDR, TSSSR, CALR, TAMPCR, ALRMASSR, ALRMBSSR, OR, BKPR[32];
};

struct SysTick_Type {
    HAL_REG32 CTRL, LOAD, VAL;
    HAL_REG32_RO CALIB;
};

struct SCB_Type {
    HAL_REG32_RO CPUID;
    // SHP is declared as three words, not as twelve priority bytes. Exception n from 4 to 15 has
    // its byte in SHP[(n - 4) / 4]: SysTick, 15, is the top byte of SHP[2], and PendSV, 14, is the
    // byte below it.
    HAL_REG32 ICSR, VTOR, AIRCR, SCR, CCR, SHP[3], SHCSR, CFSR, HFSR, DFSR, MMFAR, BFAR, AFSR;
};

struct DBGMCU_TypeDef {
    HAL_REG32 IDCODE, CR, APB1FZR1, APB1FZR2, APB2FZR;
};

// ---- Base addresses -------------------------------------------------------------------
constexpr uint32_t FLASH_BASE = 0x08000000u;
constexpr uint32_t SRAM1_BASE = 0x20000000u;
// DATA_RAM_TOP is this base plus 0x4000, and the host's BoardStackPointer has the same range,
// 0x10000000 to 0x10004000, written as literals. A change here has to be made there too.
constexpr uint32_t SRAM2_BASE = 0x10000000u;
constexpr uint32_t PACKAGE_BASE = 0x1FFF7500u;  // package word, read-only
// A 16-bit factory value in the upper half of the word at 0x1FFF75A8, whose lower half is
// TEMPSENSOR_CAL1. Read it as a half-word.
constexpr uint32_t VREFINT_CAL_ADDR = 0x1FFF75AAu;
constexpr uint32_t TEMPSENSOR_CAL1_ADDR = 0x1FFF75A8u;
constexpr uint32_t TEMPSENSOR_CAL2_ADDR = 0x1FFF75CAu;

// A peripheral base used with HAL_PERIPH also needs a case in the host's HalSlotOf. Without one
// the chip build still compiles, but the host build stops at the static_assert in HalPeriph.
constexpr uint32_t TIM2_BASE = 0x40000000u;
constexpr uint32_t TIM6_BASE = 0x40001000u;
constexpr uint32_t TIM7_BASE = 0x40001400u;
constexpr uint32_t RTC_BASE = 0x40002800u;
constexpr uint32_t USART2_BASE = 0x40004400u;
constexpr uint32_t USART3_BASE = 0x40004800u;
constexpr uint32_t SPI2_BASE = 0x40003800u;
constexpr uint32_t SPI3_BASE = 0x40003C00u;
constexpr uint32_t I2C1_BASE = 0x40005400u;
constexpr uint32_t PWR_BASE = 0x40007000u;
constexpr uint32_t DAC1_BASE = 0x40007400u;
constexpr uint32_t SYSCFG_BASE = 0x40010000u;
constexpr uint32_t EXTI_BASE = 0x40010400u;
constexpr uint32_t TIM1_BASE = 0x40012C00u;
constexpr uint32_t SPI1_BASE = 0x40013000u;
constexpr uint32_t USART1_BASE = 0x40013800u;
constexpr uint32_t TIM16_BASE = 0x40014400u;
constexpr uint32_t RCC_BASE = 0x40021000u;
// The flash controller's registers, which the FLASH macro points to; FLASH_BASE is the start of
// the flash memory itself.
constexpr uint32_t FLASH_R_BASE = 0x40022000u;
constexpr uint32_t GPIOA_BASE = 0x48000000u;
constexpr uint32_t GPIOB_BASE = 0x48000400u;
constexpr uint32_t GPIOC_BASE = 0x48000800u;
constexpr uint32_t GPIOD_BASE = 0x48000C00u;
constexpr uint32_t GPIOE_BASE = 0x48001000u;
constexpr uint32_t GPIOH_BASE = 0x48001C00u;
constexpr uint32_t ADC1_BASE = 0x50040000u;
// On the chip this is ADC1_BASE plus 0x300, but the virtual board gives it a register space of its
// own. Reach it through ADC1_COMMON, not by an offset from ADC1.
constexpr uint32_t ADC1_COMMON_BASE = 0x50040300u;
constexpr uint32_t RNG_BASE = 0x50060800u;
constexpr uint32_t SysTick_BASE = 0xE000E010u;
constexpr uint32_t SCB_BASE = 0xE000ED00u;
constexpr uint32_t DBGMCU_BASE = 0xE0042000u;

// These names are macros, so code that includes this header cannot use RTC, FLASH or PWR as
// identifiers of its own. The base must be a compile-time constant, since the host build passes it
// as a template argument.
#define TIM1 HAL_PERIPH(TIM1_BASE, TIM_TypeDef)
#define TIM2 HAL_PERIPH(TIM2_BASE, TIM_TypeDef)
#define TIM6 HAL_PERIPH(TIM6_BASE, TIM_TypeDef)
#define TIM7 HAL_PERIPH(TIM7_BASE, TIM_TypeDef)
#define TIM16 HAL_PERIPH(TIM16_BASE, TIM_TypeDef)
#define RTC HAL_PERIPH(RTC_BASE, RTC_TypeDef)
#define USART1 HAL_PERIPH(USART1_BASE, USART_TypeDef)
#define USART2 HAL_PERIPH(USART2_BASE, USART_TypeDef)
#define USART3 HAL_PERIPH(USART3_BASE, USART_TypeDef)
#define SPI1 HAL_PERIPH(SPI1_BASE, SPI_TypeDef)
#define SPI2 HAL_PERIPH(SPI2_BASE, SPI_TypeDef)
#define SPI3 HAL_PERIPH(SPI3_BASE, SPI_TypeDef)
#define I2C1 HAL_PERIPH(I2C1_BASE, I2C_TypeDef)
#define PWR HAL_PERIPH(PWR_BASE, PWR_TypeDef)
#define DAC1 HAL_PERIPH(DAC1_BASE, DAC_TypeDef)
#define ADC1 HAL_PERIPH(ADC1_BASE, ADC_TypeDef)
#define ADC1_COMMON HAL_PERIPH(ADC1_COMMON_BASE, ADC_Common_TypeDef)
#define SYSCFG HAL_PERIPH(SYSCFG_BASE, SYSCFG_TypeDef)
#define EXTI HAL_PERIPH(EXTI_BASE, EXTI_TypeDef)
#define RCC HAL_PERIPH(RCC_BASE, RCC_TypeDef)
#define FLASH HAL_PERIPH(FLASH_R_BASE, FLASH_TypeDef)
#define GPIOA HAL_PERIPH(GPIOA_BASE, GPIO_TypeDef)
#define GPIOB HAL_PERIPH(GPIOB_BASE, GPIO_TypeDef)
#define GPIOC HAL_PERIPH(GPIOC_BASE, GPIO_TypeDef)
#define GPIOD HAL_PERIPH(GPIOD_BASE, GPIO_TypeDef)
#define GPIOE HAL_PERIPH(GPIOE_BASE, GPIO_TypeDef)
#define GPIOH HAL_PERIPH(GPIOH_BASE, GPIO_TypeDef)
#define RNG HAL_PERIPH(RNG_BASE, RNG_TypeDef)
#define SysTick HAL_PERIPH(SysTick_BASE, SysTick_Type)
#define SCB HAL_PERIPH(SCB_BASE, SCB_Type)
#define DBGMCU HAL_PERIPH(DBGMCU_BASE, DBGMCU_TypeDef)

// ---- Bits -----------------------------------------------------------------------------
constexpr uint32_t USART_CR1_UE = 1u << 0;
constexpr uint32_t USART_CR1_UESM = 1u << 1;
constexpr uint32_t USART_CR1_RE = 1u << 2;
constexpr uint32_t USART_CR1_TE = 1u << 3;
constexpr uint32_t USART_CR1_RXNEIE = 1u << 5;
constexpr uint32_t USART_CR1_TCIE = 1u << 6;
constexpr uint32_t USART_CR1_TXEIE = 1u << 7;
constexpr uint32_t USART_CR1_PEIE = 1u << 8;
constexpr uint32_t USART_CR1_PS = 1u << 9;
constexpr uint32_t USART_CR1_PCE = 1u << 10;
// The word length counts the parity bit: M0 and M1 both clear give 8 bits, M0 gives 9 and M1 gives
// 7. Eight data bits with parity therefore need M0.
constexpr uint32_t USART_CR1_M0 = 1u << 12;
constexpr uint32_t USART_CR1_OVER8 = 1u << 15;
constexpr uint32_t USART_CR1_M1 = 1u << 28;
constexpr uint32_t USART_CR2_STOP_Pos = 12;
constexpr uint32_t USART_CR2_RXINV = 1u << 16;
constexpr uint32_t USART_CR2_TXINV = 1u << 17;
constexpr uint32_t USART_CR3_EIE = 1u << 0;
constexpr uint32_t USART_CR3_OVRDIS = 1u << 12;
constexpr uint32_t USART_CR3_DDRE = 1u << 13;
constexpr uint32_t USART_CR3_DEM = 1u << 14;
constexpr uint32_t USART_CR3_DEP = 1u << 15;
constexpr uint32_t USART_ISR_PE = 1u << 0;
constexpr uint32_t USART_ISR_FE = 1u << 1;
constexpr uint32_t USART_ISR_NE = 1u << 2;
constexpr uint32_t USART_ISR_ORE = 1u << 3;
constexpr uint32_t USART_ISR_RXNE = 1u << 5;
// TC means the last frame has left the shift register, while TXE only means there is room for the
// next byte. Wait for TC before switching off the transmitter or a line driver.
constexpr uint32_t USART_ISR_TC = 1u << 6;
constexpr uint32_t USART_ISR_TXE = 1u << 7;
constexpr uint32_t USART_ISR_BUSY = 1u << 16;
constexpr uint32_t USART_ISR_TEACK = 1u << 21;
constexpr uint32_t USART_ISR_REACK = 1u << 22;
// The clear bits sit at the positions of their ISR flags, so error flags read from ISR can be
// masked and written straight to ICR.
constexpr uint32_t USART_ICR_PECF = 1u << 0;
constexpr uint32_t USART_ICR_FECF = 1u << 1;
constexpr uint32_t USART_ICR_NCF = 1u << 2;
constexpr uint32_t USART_ICR_ORECF = 1u << 3;
constexpr uint32_t USART_ICR_TCCF = 1u << 6;

constexpr uint32_t SPI_CR1_CPHA = 1u << 0;
constexpr uint32_t SPI_CR1_CPOL = 1u << 1;
constexpr uint32_t SPI_CR1_MSTR = 1u << 2;
// The clock is divided by 2 to the power of BR + 1: a field of 2 divides by 8.
constexpr uint32_t SPI_CR1_BR_Pos = 3;
constexpr uint32_t SPI_CR1_BR = 7u << SPI_CR1_BR_Pos;
constexpr uint32_t SPI_CR1_SPE = 1u << 6;
constexpr uint32_t SPI_CR1_LSBFIRST = 1u << 7;
// With SSM set, this bit stands in for the NSS pin. A master needs it high, or the low level
// counts as a mode fault (MODF) and clears MSTR.
constexpr uint32_t SPI_CR1_SSI = 1u << 8;
constexpr uint32_t SPI_CR1_SSM = 1u << 9;
constexpr uint32_t SPI_CR1_RXONLY = 1u << 10;
constexpr uint32_t SPI_CR1_CRCL = 1u << 11;
constexpr uint32_t SPI_CR1_CRCEN = 1u << 13;
constexpr uint32_t SPI_CR1_BIDIMODE = 1u << 15;
constexpr uint32_t SPI_CR2_SSOE = 1u << 2;
constexpr uint32_t SPI_CR2_NSSP = 1u << 3;
constexpr uint32_t SPI_CR2_FRF = 1u << 4;
constexpr uint32_t SPI_CR2_ERRIE = 1u << 5;
constexpr uint32_t SPI_CR2_RXNEIE = 1u << 6;
constexpr uint32_t SPI_CR2_TXEIE = 1u << 7;
// The field holds the frame size minus one: 8 bits is 7 << 8, 0x700.
constexpr uint32_t SPI_CR2_DS_Pos = 8;
constexpr uint32_t SPI_CR2_DS = 0xFu << SPI_CR2_DS_Pos;
// Sets RXNE at 8 received bits rather than 16. With 8-bit frames and this bit clear, a wait for a
// single byte would not end until a second one arrived.
constexpr uint32_t SPI_CR2_FRXTH = 1u << 12;
constexpr uint32_t SPI_SR_RXNE = 1u << 0;
constexpr uint32_t SPI_SR_TXE = 1u << 1;
constexpr uint32_t SPI_SR_MODF = 1u << 5;
constexpr uint32_t SPI_SR_OVR = 1u << 6;
constexpr uint32_t SPI_SR_BSY = 1u << 7;
constexpr uint32_t SPI_SR_FRLVL_Pos = 9;
constexpr uint32_t SPI_SR_FRLVL = 3u << SPI_SR_FRLVL_Pos;
constexpr uint32_t SPI_SR_FTLVL_Pos = 11;
constexpr uint32_t SPI_SR_FTLVL = 3u << SPI_SR_FTLVL_Pos;

constexpr uint32_t ADC_ISR_ADRDY = 1u << 0;
constexpr uint32_t ADC_ISR_EOSMP = 1u << 1;
constexpr uint32_t ADC_ISR_EOC = 1u << 2;
constexpr uint32_t ADC_ISR_EOS = 1u << 3;
constexpr uint32_t ADC_ISR_OVR = 1u << 4;
// Software can set the command bits ADEN to JADSTP but not clear them: writing 0 has no effect.
// Stop a conversion with ADSTP and switch the converter off with ADDIS.
constexpr uint32_t ADC_CR_ADEN = 1u << 0;
constexpr uint32_t ADC_CR_ADDIS = 1u << 1;
constexpr uint32_t ADC_CR_ADSTART = 1u << 2;
constexpr uint32_t ADC_CR_JADSTART = 1u << 3;
constexpr uint32_t ADC_CR_ADSTP = 1u << 4;
constexpr uint32_t ADC_CR_JADSTP = 1u << 5;
// Leave deep power-down (DEEPPWD) first, then set this and wait for the regulator to start before
// calibrating or enabling.
constexpr uint32_t ADC_CR_ADVREGEN = 1u << 28;
constexpr uint32_t ADC_CR_DEEPPWD = 1u << 29;
constexpr uint32_t ADC_CR_ADCALDIF = 1u << 30;
// Set it while ADEN is clear, then poll until the hardware clears it. ADCALDIF chooses the
// differential calibration.
constexpr uint32_t ADC_CR_ADCAL = 1u << 31;
constexpr uint32_t ADC_CFGR_DMAEN = 1u << 0;
constexpr uint32_t ADC_CFGR_RES_Pos = 3;
constexpr uint32_t ADC_CFGR_RES = 3u << ADC_CFGR_RES_Pos;
constexpr uint32_t ADC_CFGR_ALIGN = 1u << 5;
constexpr uint32_t ADC_CFGR_EXTSEL_Pos = 6;
constexpr uint32_t ADC_CFGR_EXTSEL = 0xFu << ADC_CFGR_EXTSEL_Pos;
constexpr uint32_t ADC_CFGR_EXTEN_Pos = 10;
constexpr uint32_t ADC_CFGR_EXTEN = 3u << ADC_CFGR_EXTEN_Pos;
constexpr uint32_t ADC_CFGR_OVRMOD = 1u << 12;
constexpr uint32_t ADC_CFGR_CONT = 1u << 13;
constexpr uint32_t ADC_CFGR_AUTDLY = 1u << 14;
constexpr uint32_t ADC_CFGR_DISCEN = 1u << 16;
constexpr uint32_t ADC_CFGR_DISCNUM_Pos = 17;
constexpr uint32_t ADC_CFGR_DISCNUM = 7u << ADC_CFGR_DISCNUM_Pos;
constexpr uint32_t ADC_CFGR_JQDIS = 1u << 31;
constexpr uint32_t ADC_CFGR2_ROVSE = 1u << 0;
// The ratio is 2 to the power of OVSR + 1. A field of 3 sums 16 samples, at most 16 * 4095 = 65520
// at 12 bits, and a shift (OVSS) of 4 brings that back to 4095.
constexpr uint32_t ADC_CFGR2_OVSR_Pos = 2;
constexpr uint32_t ADC_CFGR2_OVSR = 7u << ADC_CFGR2_OVSR_Pos;
constexpr uint32_t ADC_CFGR2_OVSS_Pos = 5;
constexpr uint32_t ADC_CFGR2_OVSS = 0xFu << ADC_CFGR2_OVSS_Pos;
constexpr uint32_t ADC_CFGR2_TROVS = 1u << 9;
constexpr uint32_t ADC_CFGR2_ROVSM = 1u << 10;
// Holds the number of conversions minus one, so 0 means a single conversion.
constexpr uint32_t ADC_SQR1_L = 0xFu;
constexpr uint32_t ADC_OFR_OFFSET_EN = 1u << 31;
constexpr uint32_t ADC_CCR_CKMODE_Pos = 16;
constexpr uint32_t ADC_CCR_CKMODE = 3u << ADC_CCR_CKMODE_Pos;
constexpr uint32_t ADC_CCR_PRESC_Pos = 18;
constexpr uint32_t ADC_CCR_PRESC = 0xFu << ADC_CCR_PRESC_Pos;
constexpr uint32_t ADC_CCR_VREFEN = 1u << 22;
constexpr uint32_t ADC_CCR_TSEN = 1u << 23;
constexpr uint32_t ADC_CCR_VBATEN = 1u << 24;

// DAC channel 2's bits are channel 1's shifted left by 16.
constexpr uint32_t DAC_CR_EN1 = 1u << 0;
// With the trigger enabled, a value written to a holding register reaches the output only after a
// trigger, such as SWTRIG1; without it the value passes on by itself.
constexpr uint32_t DAC_CR_TEN1 = 1u << 2;
constexpr uint32_t DAC_CR_TSEL1_Pos = 3;
constexpr uint32_t DAC_CR_TSEL1 = 7u << DAC_CR_TSEL1_Pos;
constexpr uint32_t DAC_CR_WAVE1 = 3u << 6;
constexpr uint32_t DAC_CR_MAMP1 = 0xFu << 8;
constexpr uint32_t DAC_CR_DMAEN1 = 1u << 12;
constexpr uint32_t DAC_CR_CEN1 = 1u << 14;
constexpr uint32_t DAC_SWTRIGR_SWTRIG1 = 1u << 0;
constexpr uint32_t DAC_MCR_MODE1 = 7u << 0;
constexpr uint32_t DAC_CCR_OTRIM1 = 0x1Fu << 0;

// RTC: TR and DR hold BCD digits, except DR's year, which is year - 2000 as a plain byte
// (the board's calendar runs from 2000 to 2255).
constexpr uint32_t RTC_TR_PM = 1u << 22;
// For 2024 the field is 24, or 0x180000 in place; BCD would have given 0x240000.
constexpr uint32_t RTC_DR_YEAR_Pos = 16;
constexpr uint32_t RTC_DR_WDU_Pos = 13;
constexpr uint32_t RTC_CR_WUCKSEL = 7u << 0;
// Reads then bypass the shadow registers and can straddle a tick, so read the time and date again
// until two readings agree.
constexpr uint32_t RTC_CR_BYPSHAD = 1u << 5;
constexpr uint32_t RTC_CR_FMT = 1u << 6;
// Clear it and wait for WUTWF before changing WUTR or WUCKSEL, which are write-protected while the
// timer runs.
constexpr uint32_t RTC_CR_WUTE = 1u << 10;
constexpr uint32_t RTC_CR_WUTIE = 1u << 14;
constexpr uint32_t RTC_CR_BKP = 1u << 18;
constexpr uint32_t RTC_CR_OSEL = 3u << 21;
constexpr uint32_t RTC_CR_POL = 1u << 20;
constexpr uint32_t RTC_ISR_WUTWF = 1u << 2;
// Set while the year field is not zero, so a calendar set to the year 2000 looks uninitialised by
// this flag.
constexpr uint32_t RTC_ISR_INITS = 1u << 4;
constexpr uint32_t RTC_ISR_RSF = 1u << 5;
// Set INIT and wait for this flag before writing TR, DR or PRER; clearing INIT starts the calendar
// again.
constexpr uint32_t RTC_ISR_INITF = 1u << 6;
constexpr uint32_t RTC_ISR_INIT = 1u << 7;
// Cleared by writing 0, the opposite of EXTI's PR1. INIT shares the register, so the write must
// not change it by accident.
constexpr uint32_t RTC_ISR_WUTF = 1u << 10;
constexpr uint32_t RTC_ISR_RECALPF = 1u << 16;
// The two prescalers divide by (A + 1) * (S + 1): 127 and 255 give 128 * 256 = 32768, one second
// from a 32.768 kHz crystal.
constexpr uint32_t RTC_PRER_PREDIV_A_Pos = 16;
// Adds 512 pulses per calibration window, while CALM removes up to 511. A net gain of 10 is CALP
// with CALM = 502.
constexpr uint32_t RTC_CALR_CALP = 1u << 15;
constexpr uint32_t RTC_CALR_CALW8 = 1u << 14;
constexpr uint32_t RTC_CALR_CALW16 = 1u << 13;
constexpr uint32_t RTC_CALR_CALM = 0x1FFu;
// WUTIE alone does not reach the processor: this line must be unmasked with its rising edge
// selected in RTSR1, and the handler clears the same bit in PR1 as well as WUTF.
constexpr uint32_t EXTI_IMR1_IM20 = 1u << 20;  // the RTC wake-up line

constexpr uint32_t RNG_CR_RNGEN = 1u << 2;
constexpr uint32_t RNG_CR_IE = 1u << 3;
// Setting this bit turns clock error detection off.
constexpr uint32_t RNG_CR_CED = 1u << 5;
constexpr uint32_t RNG_SR_DRDY = 1u << 0;
constexpr uint32_t RNG_SR_CECS = 1u << 1;
constexpr uint32_t RNG_SR_SECS = 1u << 2;
constexpr uint32_t RNG_SR_CEIS = 1u << 5;
// SEIS latches a seed error, while SECS shows whether it still holds. Random words are not to be
// used after one until the generator has recovered.
constexpr uint32_t RNG_SR_SEIS = 1u << 6;

constexpr uint32_t TIM_CR1_CEN = 1u << 0;
constexpr uint32_t TIM_CR1_ARPE = 1u << 7;
constexpr uint32_t TIM_DIER_UIE = 1u << 0;
constexpr uint32_t TIM_SR_UIF = 1u << 0;
// Forces an update that loads the prescaler at once. It can also set UIF, so clear that flag
// before enabling the update interrupt.
constexpr uint32_t TIM_EGR_UG = 1u << 0;

constexpr uint32_t SysTick_CTRL_ENABLE_Msk = 1u << 0;
constexpr uint32_t SysTick_CTRL_TICKINT_Msk = 1u << 1;
constexpr uint32_t SysTick_CTRL_CLKSOURCE_Msk = 1u << 2;
// Reading CTRL clears this flag, so a read made for another bit also consumes it.
constexpr uint32_t SysTick_CTRL_COUNTFLAG_Msk = 1u << 16;

constexpr uint32_t SCB_AIRCR_VECTKEY_Pos = 16;
// A write to AIRCR without the key 0x5FA here is ignored, and the field reads back as a different
// value, so |= has no effect. NVIC_SystemReset builds the whole word: with priority grouping 3 it
// writes 0x05FA0304.
constexpr uint32_t SCB_AIRCR_VECTKEY_Msk = 0xFFFFu << SCB_AIRCR_VECTKEY_Pos;
constexpr uint32_t SCB_AIRCR_PRIGROUP_Pos = 8;
constexpr uint32_t SCB_AIRCR_PRIGROUP_Msk = 7u << SCB_AIRCR_PRIGROUP_Pos;
constexpr uint32_t SCB_AIRCR_SYSRESETREQ_Msk = 1u << 2;

// EOP and the error flags are cleared by writing ones. Clear old errors before programming, or the
// next attempt fails with PGSERR.
constexpr uint32_t FLASH_SR_EOP = 1u << 0;
constexpr uint32_t FLASH_SR_OPERR = 1u << 1;
constexpr uint32_t FLASH_SR_PROGERR = 1u << 3;
constexpr uint32_t FLASH_SR_WRPERR = 1u << 4;
constexpr uint32_t FLASH_SR_PGAERR = 1u << 5;
constexpr uint32_t FLASH_SR_SIZERR = 1u << 6;
constexpr uint32_t FLASH_SR_PGSERR = 1u << 7;
constexpr uint32_t FLASH_SR_OPTVERR = 1u << 15;
constexpr uint32_t FLASH_SR_BSY = 1u << 16;
constexpr uint32_t FLASH_CR_PG = 1u << 0;
constexpr uint32_t FLASH_CR_PER = 1u << 1;
// The page number goes in above PG and PER: page 5 is 5 << 3, 0x28.
constexpr uint32_t FLASH_CR_PNB_Pos = 3;
constexpr uint32_t FLASH_CR_STRT = 1u << 16;
// Software can set LOCK but not clear it directly; writing FLASH_KEY1 and then FLASH_KEY2 to KEYR
// does that. A wrong key or order keeps CR locked until the next reset.
constexpr uint32_t FLASH_CR_LOCK = 1u << 31;
constexpr uint32_t FLASH_KEY1 = 0x45670123u;
constexpr uint32_t FLASH_KEY2 = 0xCDEF89ABu;

// A peripheral's registers do not respond until its clock is on, so set its enable bit before the
// first access.
constexpr uint32_t RCC_AHB2ENR_GPIOAEN = 1u << 0;
constexpr uint32_t RCC_AHB2ENR_GPIOBEN = 1u << 1;
constexpr uint32_t RCC_AHB2ENR_GPIOCEN = 1u << 2;
constexpr uint32_t RCC_AHB2ENR_GPIODEN = 1u << 3;
constexpr uint32_t RCC_AHB2ENR_GPIOEEN = 1u << 4;
constexpr uint32_t RCC_AHB2ENR_GPIOHEN = 1u << 7;
constexpr uint32_t RCC_AHB2ENR_RNGEN = 1u << 18;
constexpr uint32_t RCC_AHB2ENR_ADCEN = 1u << 13;
constexpr uint32_t RCC_APB1ENR1_TIM2EN = 1u << 0;
constexpr uint32_t RCC_APB1ENR1_TIM6EN = 1u << 4;
constexpr uint32_t RCC_APB1ENR1_TIM7EN = 1u << 5;
constexpr uint32_t RCC_APB1ENR1_SPI2EN = 1u << 14;
constexpr uint32_t RCC_APB1ENR1_SPI3EN = 1u << 15;
constexpr uint32_t RCC_APB1ENR1_USART2EN = 1u << 17;
constexpr uint32_t RCC_APB1ENR1_USART3EN = 1u << 18;
constexpr uint32_t RCC_APB1ENR1_I2C1EN = 1u << 21;
constexpr uint32_t RCC_APB1ENR1_PWREN = 1u << 28;
constexpr uint32_t RCC_APB1ENR1_DAC1EN = 1u << 29;
constexpr uint32_t RCC_APB2ENR_SYSCFGEN = 1u << 0;
constexpr uint32_t RCC_APB2ENR_TIM1EN = 1u << 11;
constexpr uint32_t RCC_APB2ENR_SPI1EN = 1u << 12;
constexpr uint32_t RCC_APB2ENR_USART1EN = 1u << 14;
constexpr uint32_t RCC_APB2ENR_TIM16EN = 1u << 17;
constexpr uint32_t RCC_CFGR_STOPWUCK = 1u << 15;  // HSI16 rather than MSI after stop mode
// BDCR is in the backup domain: writes need backup access enabled in PWR's CR1, which itself needs
// PWREN, and the bit survives a system reset.
constexpr uint32_t RCC_BDCR_RTCEN = 1u << 15;
