// UART set-up through the USART registers, as the chip maker's HAL does it.
#include "Mcu.h"
#include "stm32l4xx_hal.h"

using sim::TheMcu;

namespace {

void HalCall() { TheMcu().Charge(TheMcu().profile.halCycles); }

int UsartNumber(const USART_TypeDef *u) {
    if (u == USART1) return 1;
    if (u == USART2) return 2;
    if (u == USART3) return 3;
    return 0;
}

}  // namespace

HAL_StatusTypeDef HAL_UART_Init(UART_HandleTypeDef *huart) {
    HalCall();
    USART_TypeDef *u = huart->Instance;
    int n = UsartNumber(u);
    if (n == 0 || huart->Init.BaudRate == 0) {
        return HAL_ERROR;
    }
    HAL_UART_MspInit(huart);
    u->CR1 = u->CR1 & ~USART_CR1_UE;
    const UART_InitTypeDef &in = huart->Init;
    u->CR1 = in.WordLength | in.Parity | in.Mode | in.OverSampling;
    u->CR2 = in.StopBits;
    u->CR3 = 0;
    // The baud rate divider from the kernel clock; refused when it cannot be generated.
    uint64_t kernel = TheMcu().rcc.UsartHz(n);
    uint64_t div = (kernel + in.BaudRate / 2) / in.BaudRate;
    if (in.OverSampling == UART_OVERSAMPLING_8) {
        uint64_t d8 = (2 * kernel + in.BaudRate / 2) / in.BaudRate;
        if (d8 < 16 || d8 > 0xFFFF) return HAL_ERROR;
        div = (d8 & 0xFFF0u) | ((d8 & 0xFu) >> 1);
    } else if (div < 16 || div > 0xFFFF) {
        return HAL_ERROR;
    }
    u->BRR = static_cast<uint32_t>(div);
    const UART_AdvFeatureInitTypeDef &adv = huart->AdvancedInit;
    if (adv.AdvFeatureInit & UART_ADVFEATURE_TXINVERT_INIT) {
        u->CR2 = (u->CR2 & ~USART_CR2_TXINV) | (adv.TxPinLevelInvert ? USART_CR2_TXINV : 0);
    }
    if (adv.AdvFeatureInit & UART_ADVFEATURE_RXINVERT_INIT) {
        u->CR2 = (u->CR2 & ~USART_CR2_RXINV) | (adv.RxPinLevelInvert ? USART_CR2_RXINV : 0);
    }
    if (adv.AdvFeatureInit & UART_ADVFEATURE_RXOVERRUNDISABLE_INIT) {
        u->CR3 = (u->CR3 & ~USART_CR3_OVRDIS) | (adv.OverrunDisable ? USART_CR3_OVRDIS : 0);
    }
    if (adv.AdvFeatureInit & UART_ADVFEATURE_DMADISABLEONERROR_INIT) {
        u->CR3 = (u->CR3 & ~USART_CR3_DDRE) | (adv.DMADisableonRxError ? USART_CR3_DDRE : 0);
    }
    u->CR1 = u->CR1 | USART_CR1_UE;
    // Wait for the transmitter and receiver to acknowledge their enable.
    uint32_t want = ((in.Mode & UART_MODE_TX) ? USART_ISR_TEACK : 0) |
                    ((in.Mode & UART_MODE_RX) ? USART_ISR_REACK : 0);
    if ((u->ISR & want) != want) {
        return HAL_TIMEOUT;
    }
    huart->gState = 0x20;  // ready
    huart->ErrorCode = 0;
    return HAL_OK;
}

HAL_StatusTypeDef HAL_UART_DeInit(UART_HandleTypeDef *huart) {
    HalCall();
    USART_TypeDef *u = huart->Instance;
    u->CR1 = 0;
    u->CR2 = 0;
    u->CR3 = 0;
    HAL_UART_MspDeInit(huart);
    huart->gState = 0;
    return HAL_OK;
}

// Enables the receive interrupt; the firmware's handler reads the data register itself,
// so no byte ever goes to the buffer given here.
HAL_StatusTypeDef HAL_UART_Receive_IT(UART_HandleTypeDef *huart, uint8_t *data, uint16_t size) {
    HalCall();
    huart->pRxBuffPtr = data;
    huart->RxXferSize = size;
    huart->Instance->CR1 |= USART_CR1_RXNEIE;
    return HAL_OK;
}

HAL_StatusTypeDef HAL_RS485Ex_Init(UART_HandleTypeDef *huart, uint32_t polarity,
                                   uint32_t assertion, uint32_t deassertion) {
    HAL_StatusTypeDef status = HAL_UART_Init(huart);
    if (status != HAL_OK) return status;
    USART_TypeDef *u = huart->Instance;
    u->CR1 = u->CR1 & ~USART_CR1_UE;
    u->CR3 = u->CR3 | USART_CR3_DEM | (polarity ? USART_CR3_DEP : 0);
    // The assertion and deassertion times have five bits each in CR1.
    uint32_t deat = assertion > 31 ? 31 : assertion, dedt = deassertion > 31 ? 31 : deassertion;
    u->CR1 = (u->CR1 & ~(0x3FFu << 16)) | (deat << 21) | (dedt << 16);
    u->CR1 = u->CR1 | USART_CR1_UE;
    return HAL_OK;
}
