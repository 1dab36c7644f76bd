// The real-time clock: set-up, reading and writing the calendar, smooth calibration and
// the wake-up timer with its interrupt. Used by the date and time commands and by CPU
// SLEEP (VQ_Misc), the start-up sequence (main) and the RTC wake-up handler.
//
// The calendar lives in the backup domain: it keeps counting through processor resets and
// while the core sleeps. Values are binary (RTC_FORMAT_BIN) or packed BCD (RTC_FORMAT_BCD);
// the year is always year - 2000 as a plain byte.
#pragma once

#include "stm32l4xx_hal_def.h"

constexpr uint32_t RTC_HOURFORMAT_24 = 0, RTC_HOURFORMAT_12 = RTC_CR_FMT;
constexpr uint32_t RTC_OUTPUT_DISABLE = 0;
constexpr uint32_t RTC_OUTPUT_POLARITY_HIGH = 0;
constexpr uint32_t RTC_OUTPUT_TYPE_OPENDRAIN = 0;
constexpr uint32_t RTC_OUTPUT_REMAP_NONE = 0;
constexpr uint32_t RTC_FORMAT_BIN = 0, RTC_FORMAT_BCD = 1;
constexpr uint32_t RTC_DAYLIGHTSAVING_NONE = 0;
constexpr uint32_t RTC_STOREOPERATION_RESET = 0, RTC_STOREOPERATION_SET = RTC_CR_BKP;
constexpr uint8_t RTC_HOURFORMAT12_AM = 0;
constexpr uint8_t RTC_WEEKDAY_MONDAY = 1;
constexpr uint8_t RTC_MONTH_JANUARY = 1;

// Smooth calibration: the cycle, and whether 512 pulses are added in each (CALP).
constexpr uint32_t RTC_SMOOTHCALIB_PERIOD_32SEC = 0, RTC_SMOOTHCALIB_PERIOD_16SEC = RTC_CALR_CALW16,
                   RTC_SMOOTHCALIB_PERIOD_8SEC = RTC_CALR_CALW8;
constexpr uint32_t RTC_SMOOTHCALIB_PLUSPULSES_RESET = 0,
                   RTC_SMOOTHCALIB_PLUSPULSES_SET = RTC_CALR_CALP;

// The wake-up timer's clock: the RTC clock (32.768 kHz) divided by 16, 8, 4 or 2, or the
// 1 Hz calendar clock.
constexpr uint32_t RTC_WAKEUPCLOCK_RTCCLK_DIV16 = 0, RTC_WAKEUPCLOCK_RTCCLK_DIV8 = 1,
                   RTC_WAKEUPCLOCK_RTCCLK_DIV4 = 2, RTC_WAKEUPCLOCK_RTCCLK_DIV2 = 3,
                   RTC_WAKEUPCLOCK_CK_SPRE_16BITS = 4;

enum HAL_RTCStateTypeDef : uint32_t {
    HAL_RTC_STATE_RESET = 0,  // not set up: HAL_RTC_Init calls HAL_RTC_MspInit first
    HAL_RTC_STATE_READY = 1,
    HAL_RTC_STATE_BUSY = 2,
    HAL_RTC_STATE_TIMEOUT = 3,
    HAL_RTC_STATE_ERROR = 4,
};

struct RTC_InitTypeDef {
    uint32_t HourFormat, AsynchPrediv, SynchPrediv, OutPut, OutPutRemap, OutPutPolarity, OutPutType;
};

struct RTC_HandleTypeDef {
    RTC_TypeDef *Instance;
    RTC_InitTypeDef Init;
    HAL_RTCStateTypeDef State;
};

struct RTC_TimeTypeDef {
    uint8_t Hours, Minutes, Seconds, TimeFormat;
    uint32_t SubSeconds;      // the sub-second counter: counts down from SecondFraction to 0
    uint32_t SecondFraction;  // the synchronous prescaler
    uint32_t DayLightSaving, StoreOperation;
};

struct RTC_DateTypeDef {
    uint8_t WeekDay;  // 1 = Monday .. 7 = Sunday
    uint8_t Month, Date;
    uint8_t Year;  // year - 2000
};

// Sets the hour format and prescalers. A calendar already running with them is left
// alone, so that a processor reset does not disturb the time.
HAL_StatusTypeDef HAL_RTC_Init(RTC_HandleTypeDef *hrtc);
// The time must be read before the date: reading it freezes the date until the date is read.
HAL_StatusTypeDef HAL_RTC_GetTime(RTC_HandleTypeDef *hrtc, RTC_TimeTypeDef *time, uint32_t format);
HAL_StatusTypeDef HAL_RTC_GetDate(RTC_HandleTypeDef *hrtc, RTC_DateTypeDef *date, uint32_t format);
HAL_StatusTypeDef HAL_RTC_SetTime(RTC_HandleTypeDef *hrtc, RTC_TimeTypeDef *time, uint32_t format);
HAL_StatusTypeDef HAL_RTC_SetDate(RTC_HandleTypeDef *hrtc, RTC_DateTypeDef *date, uint32_t format);
// minus: 0..511 pulses masked in each cycle.
HAL_StatusTypeDef HAL_RTCEx_SetSmoothCalib(RTC_HandleTypeDef *hrtc, uint32_t period,
                                           uint32_t plusPulses, uint32_t minusPulses);
// Arms the wake-up timer for counter + 1 periods of `clock`, with its interrupt through EXTI
// line 20 (rising edge), re-arming itself after each expiry until deactivated.
HAL_StatusTypeDef HAL_RTCEx_SetWakeUpTimer_IT(RTC_HandleTypeDef *hrtc, uint32_t counter,
                                              uint32_t clock);
HAL_StatusTypeDef HAL_RTCEx_DeactivateWakeUpTimer(RTC_HandleTypeDef *hrtc);
// Serves a wake-up event: clears the timer's flag and EXTI line 20.
void HAL_RTCEx_WakeUpTimerIRQHandler(RTC_HandleTypeDef *hrtc);

// EXTI line 20 carries the wake-up timer's interrupt.
#define __HAL_RTC_WAKEUPTIMER_EXTI_ENABLE_IT() (EXTI->IMR1 |= EXTI_IMR1_IM20)
#define __HAL_RTC_WAKEUPTIMER_EXTI_DISABLE_IT() (EXTI->IMR1 &= ~EXTI_IMR1_IM20)
#define __HAL_RTC_WAKEUPTIMER_EXTI_ENABLE_RISING_EDGE() (EXTI->RTSR1 |= EXTI_IMR1_IM20)
// The RTC's clock gate in the backup domain.
#define __HAL_RCC_RTC_ENABLE() (RCC->BDCR |= RCC_BDCR_RTCEN)

// Supplied by the firmware: called by HAL_RTC_Init for its low-level set-up.
void HAL_RTC_MspInit(RTC_HandleTypeDef *hrtc);
