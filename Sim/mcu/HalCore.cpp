// HAL core services and the Cortex-M core functions over the NVIC and SysTick models.
#include "Mcu.h"
#include "stm32l4xx_hal.h"

using sim::TheMcu;

namespace {

volatile uint32_t uwTick = 0;
// Remembered so that HAL_Init can put back a priority chosen earlier, after HAL_SYSTICK_Config has
// forced 15.
uint32_t tickPriority = 15;

void HalCall() { TheMcu().Charge(TheMcu().profile.halCycles); }

// The firmware waits for the tick counter, which only the SysTick interrupt moves.
void WaitForTick() {
    sim::Mcu &mcu = TheMcu();
    // A lower number is more urgent, and the tick must be strictly more urgent than the running
    // code. With SysTick at 15, a delay inside a handler of priority 15 halts the board instead of
    // hanging.
    if (mcu.nvic.Primask() || !(SysTick->CTRL & SysTick_CTRL_TICKINT_Msk) ||
        mcu.nvic.Priority(SysTick_IRQn) >= mcu.nvic.CurrentPriority()) {
        BoardHalt("a delay waits for the millisecond tick while it cannot run");
    }
    BoardIdle(BOARD_WAIT_TIMER);
}

}  // namespace

void __disable_irq(void) { TheMcu().nvic.SetPrimask(true); }
void __enable_irq(void) {
    sim::Mcu &mcu = TheMcu();
    mcu.nvic.SetPrimask(false);
    // An interrupt that became pending while masked is served here, before the call returns.
    if (mcu.nvic.Deliverable()) mcu.Serve();
}
uint32_t __get_PRIMASK(void) { return TheMcu().nvic.Primask() ? 1u : 0u; }
void __set_PRIMASK(uint32_t mask) {
    // Only bit 0 counts. Restoring a saved 0 goes through __enable_irq, so pending interrupts are
    // served then too.
    if (mask & 1u) __disable_irq();
    else __enable_irq();
}
void __DSB(void) {}
void __ISB(void) {}
void __NOP(void) { TheMcu().Charge(1); }

void NVIC_SetPriorityGrouping(uint32_t group) { TheMcu().nvic.SetPriorityGrouping(group & 7u); }
uint32_t NVIC_GetPriorityGrouping(void) { return TheMcu().nvic.PriorityGrouping(); }
void NVIC_EnableIRQ(IRQn_Type irq) {
    sim::Mcu &mcu = TheMcu();
    mcu.nvic.Enable(irq);
    if (mcu.nvic.Deliverable()) mcu.Serve();
}
void NVIC_DisableIRQ(IRQn_Type irq) { TheMcu().nvic.Disable(irq); }
void NVIC_SetPriority(IRQn_Type irq, uint32_t priority) {
    // Four priority bits are kept, so 16 wraps to 0, the most urgent.
    TheMcu().nvic.SetPriority(irq, static_cast<int>(priority & 0xFu));
}
void NVIC_ClearPendingIRQ(IRQn_Type irq) { TheMcu().nvic.ClearPending(irq); }

HAL_StatusTypeDef HAL_Init(void) {
    HalCall();
    NVIC_SetPriorityGrouping(NVIC_PRIORITYGROUP_4);
    // One millisecond of core clocks: at 80 MHz this is 80000 ticks, and LOAD becomes 79999.
    if (HAL_SYSTICK_Config(static_cast<uint32_t>(HAL_RCC_GetHCLKFreq() / 1000)) != 0) {
        return HAL_ERROR;
    }
    HAL_NVIC_SetPriority(SysTick_IRQn, tickPriority, 0);
    HAL_MspInit();
    return HAL_OK;
}

void HAL_IncTick(void) { uwTick = uwTick + 1; }
uint32_t HAL_GetTick(void) {
    HalCall();
    return uwTick;
}

void HAL_Delay(uint32_t ms) {
    HalCall();
    uint32_t start = uwTick;
    // The first tick may come almost at once, so a delay of 1 waits for two increments.
    // HAL_MAX_DELAY is left alone because adding 1 would wrap it to 0 and end the wait
    // immediately.
    uint32_t wait = ms == HAL_MAX_DELAY ? ms : ms + 1;  // at least ms whole ticks
    // Unsigned subtraction stays right when the counter wraps: from 0xFFFFFFFF to 1 counts as 2.
    while (uwTick - start < wait) {
        WaitForTick();
    }
}

void HAL_SuspendTick(void) { SysTick->CTRL &= ~SysTick_CTRL_TICKINT_Msk; }
void HAL_ResumeTick(void) { SysTick->CTRL |= SysTick_CTRL_TICKINT_Msk; }

void HAL_NVIC_SetPriorityGrouping(uint32_t group) { NVIC_SetPriorityGrouping(group); }
void HAL_NVIC_SetPriority(IRQn_Type irq, uint32_t preempt, uint32_t sub) {
    (void)sub;  // four bits of pre-emption priority, none for sub-priority
    HalCall();
    NVIC_SetPriority(irq, preempt);
    if (irq == SysTick_IRQn) tickPriority = preempt;
}
void HAL_NVIC_EnableIRQ(IRQn_Type irq) {
    HalCall();
    NVIC_EnableIRQ(irq);
}
void HAL_NVIC_DisableIRQ(IRQn_Type irq) {
    HalCall();
    NVIC_DisableIRQ(irq);
}

uint32_t HAL_SYSTICK_Config(uint32_t ticks) {
    HalCall();
    // The reload field has 24 bits and holds ticks - 1, so the longest period is 0x1000000 ticks.
    if (ticks == 0 || ticks - 1 > 0xFFFFFFu) {
        return 1;
    }
    SysTick->LOAD = ticks - 1;
    NVIC_SetPriority(SysTick_IRQn, 15);
    // Clearing the counter before enabling it makes the first period a full one.
    SysTick->VAL = 0;
    SysTick->CTRL = SysTick_CTRL_CLKSOURCE_Msk | SysTick_CTRL_TICKINT_Msk | SysTick_CTRL_ENABLE_Msk;
    return 0;
}

void HAL_SYSTICK_IRQHandler(void) { HAL_SYSTICK_Callback(); }
