// Timer set-up through the TIM registers.
#include "Mcu.h"
#include "stm32l4xx_hal.h"

using sim::TheMcu;

namespace {
void HalCall() { TheMcu().Charge(TheMcu().profile.halCycles); }
}  // namespace

HAL_StatusTypeDef HAL_TIM_Base_Init(TIM_HandleTypeDef *htim) {
    HalCall();
    // The MSP hook runs on the first set-up and again after HAL_TIM_Base_DeInit, which puts State
    // back to 0.
    if (htim->State == 0) {
        HAL_TIM_Base_MspInit(htim);
    }
    TIM_TypeDef *t = htim->Instance;
    const TIM_Base_InitTypeDef &in = htim->Init;
    // 0x370 covers the direction, alignment and clock division fields, so old settings do not mix
    // with the new ones.
    t->CR1 = (t->CR1 & ~(TIM_CR1_ARPE | 0x370u)) | in.CounterMode | in.ClockDivision | in.AutoReloadPreload;
    // Both registers hold the count less one: at 80 MHz, a prescaler of 79 and a period of 999
    // give an update every 1 ms.
    t->ARR = in.Period;
    t->PSC = in.Prescaler;
    if (t == TIM1 || t == TIM16) {
        t->RCR = in.RepetitionCounter;
    }
    t->EGR = TIM_EGR_UG;  // load the prescaler now
    // The forced update raises UIF; left set, it would fire an interrupt as soon as
    // HAL_TIM_Base_Start_IT enables it. The other flags are written 1, which leaves them alone.
    t->SR = ~TIM_SR_UIF;
    htim->State = 1;
    return HAL_OK;
}

HAL_StatusTypeDef HAL_TIM_Base_DeInit(TIM_HandleTypeDef *htim) {
    HalCall();
    // The counter and its interrupts are off before the MSP hook runs.
    htim->Instance->CR1 = 0;
    htim->Instance->DIER = 0;
    HAL_TIM_Base_MspDeInit(htim);
    htim->State = 0;
    return HAL_OK;
}

HAL_StatusTypeDef HAL_TIM_Base_Start(TIM_HandleTypeDef *htim) {
    HalCall();
    htim->Instance->CR1 |= TIM_CR1_CEN;
    return HAL_OK;
}

HAL_StatusTypeDef HAL_TIM_Base_Start_IT(TIM_HandleTypeDef *htim) {
    HalCall();
    htim->Instance->DIER |= TIM_DIER_UIE;
    htim->Instance->CR1 |= TIM_CR1_CEN;
    return HAL_OK;
}

HAL_StatusTypeDef HAL_TIM_Base_Stop(TIM_HandleTypeDef *htim) {
    HalCall();
    // DIER is untouched, so an update interrupt enabled earlier stays enabled for the next start.
    htim->Instance->CR1 &= ~TIM_CR1_CEN;
    return HAL_OK;
}

HAL_StatusTypeDef HAL_TIM_ConfigClockSource(TIM_HandleTypeDef *htim, TIM_ClockConfigTypeDef *config) {
    HalCall();
    if (config->ClockSource != TIM_CLOCKSOURCE_INTERNAL) {
        sim::Unmodelled("timer clock source 0x%X", config->ClockSource);
        return HAL_ERROR;
    }
    htim->Instance->SMCR &= ~0x10077u;  // slave mode off: the internal clock drives the counter
    return HAL_OK;
}

HAL_StatusTypeDef HAL_TIMEx_MasterConfigSynchronization(TIM_HandleTypeDef *htim,
                                                        TIM_MasterConfigTypeDef *config) {
    HalCall();
    TIM_TypeDef *t = htim->Instance;
    // Bits 4 to 6 select what the timer sends to others as its trigger output.
    t->CR2 = (t->CR2 & ~0x70u) | (config->MasterOutputTrigger & 0x70u);
    t->SMCR = (t->SMCR & ~0x80u) | (config->MasterSlaveMode & 0x80u);
    return HAL_OK;
}
