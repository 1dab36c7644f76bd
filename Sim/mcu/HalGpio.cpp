// GPIO set-up through the port, SYSCFG and EXTI registers.
#include "Mcu.h"
#include "stm32l4xx_hal.h"

using sim::TheMcu;

namespace {

void HalCall() { TheMcu().Charge(TheMcu().profile.halCycles); }

// The result is the port code used in the EXTICR fields; a port not listed gives 7.
uint32_t PortIndex(const GPIO_TypeDef *port) {
    if (port == GPIOA) return 0;
    if (port == GPIOB) return 1;
    if (port == GPIOC) return 2;
    if (port == GPIOD) return 3;
    if (port == GPIOE) return 4;
    return 7;
}

}  // namespace

void HAL_GPIO_Init(GPIO_TypeDef *port, GPIO_InitTypeDef *init) {
    HalCall();
    for (uint32_t pin = 0; pin < 16; pin++) {
        if (!((init->Pin >> pin) & 1u)) continue;
        // The low two bits match the MODER encoding and bit 4 is the output type: 0x11 is an
        // open-drain output.
        uint32_t mode = init->Mode & 3u;
        if (mode == 2u) {  // alternate function number first, then the mode
            uint32_t shift = 4 * (pin & 7u);
            // Each AFR register covers eight pins, so pin 11 uses AFR[1] at shift 12.
            port->AFR[pin >> 3] = (port->AFR[pin >> 3] & ~(0xFu << shift)) | ((init->Alternate & 0xFu) << shift);
        }
        if (mode == 1u || mode == 2u) {
            port->OSPEEDR = (port->OSPEEDR & ~(3u << (2 * pin))) | ((init->Speed & 3u) << (2 * pin));
            port->OTYPER = (port->OTYPER & ~(1u << pin)) | (((init->Mode >> 4) & 1u) << pin);
        }
        port->PUPDR = (port->PUPDR & ~(3u << (2 * pin))) | ((init->Pull & 3u) << (2 * pin));
        // The mode is written last, so that a pin becoming an output already has its speed, type,
        // pull and function.
        port->MODER = (port->MODER & ~(3u << (2 * pin))) | (mode << (2 * pin));
        if (init->Mode & 0x10000000u) {  // an interrupt or event mode: route the EXTI line
            // Four lines share a register: pin 13 is in EXTICR[3] at shift 4. A line has one port,
            // so setting up the same pin number on another port takes it over.
            SYSCFG->EXTICR[pin >> 2] = (SYSCFG->EXTICR[pin >> 2] & ~(0xFu << (4 * (pin & 3u)))) |
                                       (PortIndex(port) << (4 * (pin & 3u)));
            uint32_t bit = 1u << pin;
            // A missing mode bit clears its register bit, so going from both edges to rising only
            // drops the falling edge. Plain modes skip this block and leave the line as it was.
            EXTI->IMR1 = (init->Mode & 0x10000u) ? (EXTI->IMR1 | bit) : (EXTI->IMR1 & ~bit);
            EXTI->RTSR1 = (init->Mode & 0x100000u) ? (EXTI->RTSR1 | bit) : (EXTI->RTSR1 & ~bit);
            EXTI->FTSR1 = (init->Mode & 0x200000u) ? (EXTI->FTSR1 | bit) : (EXTI->FTSR1 & ~bit);
        }
    }
}

void HAL_GPIO_DeInit(GPIO_TypeDef *port, uint32_t pins) {
    HalCall();
    for (uint32_t pin = 0; pin < 16; pin++) {
        if (!((pins >> pin) & 1u)) continue;
        uint32_t routed = (SYSCFG->EXTICR[pin >> 2] >> (4 * (pin & 3u))) & 0xFu;
        if (routed == PortIndex(port)) {
            uint32_t bit = 1u << pin;
            EXTI->IMR1 = EXTI->IMR1 & ~bit;
            EXTI->RTSR1 = EXTI->RTSR1 & ~bit;
            EXTI->FTSR1 = EXTI->FTSR1 & ~bit;
            SYSCFG->EXTICR[pin >> 2] = SYSCFG->EXTICR[pin >> 2] & ~(0xFu << (4 * (pin & 3u)));
        }
        // Going analog first stops the pin driving before its function and type are cleared.
        port->MODER = port->MODER | (3u << (2 * pin));
        uint32_t shift = 4 * (pin & 7u);
        port->AFR[pin >> 3] = port->AFR[pin >> 3] & ~(0xFu << shift);
        port->OSPEEDR = port->OSPEEDR & ~(3u << (2 * pin));
        port->OTYPER = port->OTYPER & ~(1u << pin);
        port->PUPDR = port->PUPDR & ~(3u << (2 * pin));
    }
}

GPIO_PinState HAL_GPIO_ReadPin(GPIO_TypeDef *port, uint16_t pin) {
    HalCall();
    // The pin argument is a mask, so with several bits one high pin is enough for SET.
    return (port->IDR & pin) ? GPIO_PIN_SET : GPIO_PIN_RESET;
}

void HAL_GPIO_WritePin(GPIO_TypeDef *port, uint16_t pin, GPIO_PinState state) {
    HalCall();
    // A single BSRR write leaves the other latch bits alone without reading ODR: resetting mask
    // 0x0020 writes 0x00200000.
    port->BSRR = state == GPIO_PIN_SET ? pin : static_cast<uint32_t>(pin) << 16;
}

void HAL_GPIO_EXTI_IRQHandler(uint16_t pin) {
    HalCall();
    if (EXTI->PR1 & pin) {
        // Writing a one clears the pending bit. It is done before the callback, so an edge
        // arriving during the callback is kept as pending.
        EXTI->PR1 = pin;
        HAL_GPIO_EXTI_Callback(pin);
    }
}
