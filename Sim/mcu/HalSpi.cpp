// SPI set-up and blocking transfers through the SPI registers, as the chip maker's HAL does
// them: frames go into the data register while TXE allows, received frames are taken as
// RXNE shows them, and a transfer ends once the unit is idle with its receive FIFO drained.
// Time-outs are counted on the HAL tick.
#include <cstring>

#include "Mcu.h"
#include "stm32l4xx_hal.h"

using sim::TheMcu;

namespace {

void HalCall() {
    TheMcu().Charge(TheMcu().profile.halCycles);
}

bool IsUnit(const SPI_TypeDef *spi) {
    return spi == SPI1 || spi == SPI2 || spi == SPI3;
}

bool Wide(const SPI_HandleTypeDef *hspi) {
    return hspi->Init.DataSize > SPI_DATASIZE_8BIT;
}

// Waits until the status bits in `mask` read `want`; false once `timeout` ms of the HAL tick
// have passed since `start`.
bool WaitStatus(SPI_TypeDef *spi, uint32_t mask, uint32_t want, uint32_t timeout, uint32_t start) {
    while ((spi->SR & mask) != want) {
        if (timeout != HAL_MAX_DELAY && HAL_GetTick() - start >= timeout) return false;
    }
    return true;
}

HAL_StatusTypeDef Begin(SPI_HandleTypeDef *hspi, HAL_SPI_StateTypeDef state) {
    if (hspi->Lock == HAL_LOCKED || hspi->State != HAL_SPI_STATE_READY) return HAL_BUSY;
    hspi->Lock = HAL_LOCKED;
    hspi->State = state;
    hspi->ErrorCode = HAL_SPI_ERROR_NONE;
    SPI_TypeDef *spi = hspi->Instance;
    if (!(spi->CR1 & SPI_CR1_SPE)) spi->CR1 |= SPI_CR1_SPE;
    return HAL_OK;
}

HAL_StatusTypeDef Finish(SPI_HandleTypeDef *hspi, HAL_StatusTypeDef status) {
    if (status == HAL_TIMEOUT) {
        hspi->Instance->CR1 &= ~SPI_CR1_SPE;
        hspi->ErrorCode = hspi->ErrorCode | HAL_SPI_ERROR_FLAG;
    }
    hspi->State = HAL_SPI_STATE_READY;
    hspi->Lock = HAL_UNLOCKED;
    return status;
}

// The end of every transfer: the transmit FIFO empty and the unit idle, then the frames
// nobody asked for read out of the receive FIFO and an overrun they caused cleared.
bool EndTransfer(SPI_HandleTypeDef *hspi, uint32_t timeout, uint32_t start) {
    SPI_TypeDef *spi = hspi->Instance;
    if (!WaitStatus(spi, SPI_SR_FTLVL, 0, timeout, start) ||
        !WaitStatus(spi, SPI_SR_BSY, 0, timeout, start)) {
        return false;
    }
    while (spi->SR & SPI_SR_FRLVL) {
        if (Wide(hspi)) {
            (void)uint32_t(spi->DR);
        } else {
            (void)uint8_t(HAL_REG8(spi->DR));
        }
    }
    if (spi->SR & SPI_SR_OVR) {
        (void)uint32_t(spi->DR);  // a data read then a status read clear OVR
        (void)uint32_t(spi->SR);
    }
    return true;
}

uint16_t FrameAt(const uint8_t *p, bool wide) {
    if (!wide) return *p;
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

// Full-duplex frames one at a time; `tx` null sends zeros, `rx` null drops what comes back.
HAL_StatusTypeDef Exchange(SPI_HandleTypeDef *hspi, const uint8_t *tx, uint8_t *rx, uint16_t size,
                           uint32_t timeout, HAL_SPI_StateTypeDef state) {
    HalCall();
    uint32_t start = HAL_GetTick();
    if (size == 0 || (!tx && !rx)) return HAL_ERROR;
    HAL_StatusTypeDef status = Begin(hspi, state);
    if (status != HAL_OK) return status;
    SPI_TypeDef *spi = hspi->Instance;
    bool wide = Wide(hspi);
    size_t step = wide ? 2 : 1;
    for (uint16_t i = 0; i < size; i++) {
        if (!WaitStatus(spi, SPI_SR_TXE, SPI_SR_TXE, timeout, start)) {
            return Finish(hspi, HAL_TIMEOUT);
        }
        uint16_t out = tx ? FrameAt(tx + i * step, wide) : 0;
        if (wide) {
            spi->DR = out;
        } else {
            HAL_REG8(spi->DR) = static_cast<uint8_t>(out);
        }
        if (!WaitStatus(spi, SPI_SR_RXNE, SPI_SR_RXNE, timeout, start)) {
            return Finish(hspi, HAL_TIMEOUT);
        }
        uint16_t in = wide ? static_cast<uint16_t>(spi->DR) : uint8_t(HAL_REG8(spi->DR));
        if (rx) std::memcpy(rx + i * step, &in, step);
    }
    return Finish(hspi, EndTransfer(hspi, timeout, start) ? HAL_OK : HAL_TIMEOUT);
}

}  // namespace

HAL_StatusTypeDef HAL_SPI_Init(SPI_HandleTypeDef *hspi) {
    HalCall();
    if (!hspi || !IsUnit(hspi->Instance)) return HAL_ERROR;
    const SPI_InitTypeDef &in = hspi->Init;
    if (in.DataSize < SPI_DATASIZE_4BIT || in.DataSize > SPI_DATASIZE_16BIT ||
        (in.DataSize & 0xFFu)) {
        return HAL_ERROR;
    }
    if (hspi->State == HAL_SPI_STATE_RESET) {
        hspi->Lock = HAL_UNLOCKED;
        HAL_SPI_MspInit(hspi);
    }
    hspi->State = HAL_SPI_STATE_BUSY;
    SPI_TypeDef *spi = hspi->Instance;
    spi->CR1 &= ~SPI_CR1_SPE;
    // Frames of 8 bits or fewer are read one at a time: RXNE at a quarter-full FIFO.
    uint32_t threshold = in.DataSize > SPI_DATASIZE_8BIT ? 0 : SPI_CR2_FRXTH;
    spi->CR1 = in.Mode | in.Direction | in.CLKPolarity | in.CLKPhase | (in.NSS & SPI_CR1_SSM) |
               (in.BaudRatePrescaler & SPI_CR1_BR) | in.FirstBit | in.CRCCalculation;
    spi->CR2 = ((in.NSS >> 16) & SPI_CR2_SSOE) | in.TIMode | in.NSSPMode | in.DataSize | threshold;
    if (in.CRCCalculation == SPI_CRCCALCULATION_ENABLE) spi->CRCPR = in.CRCPolynomial;
    hspi->ErrorCode = HAL_SPI_ERROR_NONE;
    hspi->State = HAL_SPI_STATE_READY;
    return HAL_OK;
}

HAL_StatusTypeDef HAL_SPI_DeInit(SPI_HandleTypeDef *hspi) {
    HalCall();
    if (!hspi) return HAL_ERROR;
    hspi->State = HAL_SPI_STATE_BUSY;
    hspi->Instance->CR1 &= ~SPI_CR1_SPE;
    HAL_SPI_MspDeInit(hspi);
    hspi->ErrorCode = HAL_SPI_ERROR_NONE;
    hspi->State = HAL_SPI_STATE_RESET;
    hspi->Lock = HAL_UNLOCKED;
    return HAL_OK;
}

HAL_StatusTypeDef HAL_SPI_Transmit(SPI_HandleTypeDef *hspi, const uint8_t *data, uint16_t size,
                                   uint32_t timeout) {
    HalCall();
    uint32_t start = HAL_GetTick();
    if (!data || size == 0) return HAL_ERROR;
    HAL_StatusTypeDef status = Begin(hspi, HAL_SPI_STATE_BUSY_TX);
    if (status != HAL_OK) return status;
    SPI_TypeDef *spi = hspi->Instance;
    bool wide = Wide(hspi);
    uint16_t left = size;
    while (left > 0) {
        if (!WaitStatus(spi, SPI_SR_TXE, SPI_SR_TXE, timeout, start)) {
            return Finish(hspi, HAL_TIMEOUT);
        }
        if (wide) {
            spi->DR = FrameAt(data, true);
            data += 2;
            left--;
        } else if (left > 1) {
            // A wider access packs two frames, the first in the low byte.
            spi->DR = static_cast<uint32_t>(data[0] | data[1] << 8);
            data += 2;
            left -= 2;
        } else {
            HAL_REG8(spi->DR) = *data++;
            left--;
        }
    }
    return Finish(hspi, EndTransfer(hspi, timeout, start) ? HAL_OK : HAL_TIMEOUT);
}

HAL_StatusTypeDef HAL_SPI_Receive(SPI_HandleTypeDef *hspi, uint8_t *data, uint16_t size,
                                  uint32_t timeout) {
    if (!data) return HAL_ERROR;
    return Exchange(hspi, nullptr, data, size, timeout, HAL_SPI_STATE_BUSY_RX);
}

HAL_StatusTypeDef HAL_SPI_TransmitReceive(SPI_HandleTypeDef *hspi, const uint8_t *txData,
                                          uint8_t *rxData, uint16_t size, uint32_t timeout) {
    if (!txData || !rxData) return HAL_ERROR;
    return Exchange(hspi, txData, rxData, size, timeout, HAL_SPI_STATE_BUSY_TX_RX);
}
