// ADC1 through the HAL as the firmware uses it: 12 bits, four samples summed, one
// software-started conversion of a pin's voltage, the internal reference, the
// temperature sensor or the battery, single-ended or differential; the conversion time
// and the time-out; the register rules the chip enforces.
#include "SignalSupport.h"

namespace {

bool mspTurnsClockOn = true;

}  // namespace

// The firmware's ADC set-up hook: the clock (the pins are put in analog mode by SETPIN).
void HAL_ADC_MspInit(ADC_HandleTypeDef *) {
    if (mspTurnsClockOn) __HAL_RCC_ADC_CLK_ENABLE();
}

namespace {

using signaltest::SignalTest;
using sim::Drive;

// MSI at 48 MHz, the board's clock, as the system clock.
void RunAt48MHz() {
    RCC->CR = 1u | (1u << 3) | (11u << 4);
}

class AdcTest : public SignalTest {
protected:
    void SetUp() override {
        SignalTest::SetUp();
        mspTurnsClockOn = true;
        RunAt48MHz();
    }

    // ADC1 as the firmware sets it up once.
    HAL_StatusTypeDef Init() {
        hadc_ = {};
        hadc_.Instance = ADC1;
        ADC_InitTypeDef &in = hadc_.Init;
        in.ClockPrescaler = ADC_CLOCK_SYNC_PCLK_DIV4;
        in.Resolution = ADC_RESOLUTION_12B;
        in.DataAlign = ADC_DATAALIGN_RIGHT;
        in.ScanConvMode = ADC_SCAN_DISABLE;
        in.EOCSelection = ADC_EOC_SINGLE_CONV;
        in.LowPowerAutoWait = DISABLE;
        in.ContinuousConvMode = DISABLE;
        in.NbrOfConversion = 1;
        in.DiscontinuousConvMode = DISABLE;
        in.ExternalTrigConv = ADC_SOFTWARE_START;
        in.ExternalTrigConvEdge = ADC_EXTERNALTRIGCONVEDGE_NONE;
        in.DMAContinuousRequests = DISABLE;
        in.Overrun = ADC_OVR_DATA_OVERWRITTEN;
        in.OversamplingMode = ENABLE;
        in.Oversampling = {ADC_OVERSAMPLING_RATIO_4, ADC_RIGHTBITSHIFT_NONE,
                           ADC_TRIGGEREDMODE_SINGLE_TRIGGER, ADC_REGOVERSAMPLING_CONTINUED_MODE};
        return HAL_ADC_Init(&hadc_);
    }

    HAL_StatusTypeDef Configure(uint32_t channel, uint32_t sampling,
                                uint32_t mode = ADC_SINGLE_ENDED) {
        ADC_ChannelConfTypeDef c = {channel, ADC_REGULAR_RANK_1, sampling,
                                    mode,    ADC_OFFSET_NONE,    0};
        return HAL_ADC_ConfigChannel(&hadc_, &c);
    }

    // One reading as the firmware makes it: the oversampled sum, 0..16380.
    uint32_t Reading(uint32_t channel, uint32_t mode = ADC_SINGLE_ENDED) {
        bool internal = channel >> 31;
        EXPECT_EQ(Configure(channel,
                            internal || mode != ADC_SINGLE_ENDED ? ADC_SAMPLETIME_247CYCLES_5
                                                                 : ADC_SAMPLETIME_47CYCLES_5,
                            mode),
                  HAL_OK);
        if (mode == ADC_DIFFERENTIAL_ENDED) {
            EXPECT_EQ(HAL_ADCEx_Calibration_Start(&hadc_, mode), HAL_OK);
        }
        EXPECT_EQ(HAL_ADC_Start(&hadc_), HAL_OK);
        EXPECT_EQ(HAL_ADC_PollForConversion(&hadc_, 10), HAL_OK);
        return HAL_ADC_GetValue(&hadc_);
    }

    ADC_HandleTypeDef hadc_ = {};
};

TEST_F(AdcTest, PinChannelsMeasureTheirPinsVoltage) {
    struct Case {
        uint32_t channel;
        int pin;
        double volts;
        uint32_t sum;
    } cases[] = {
        {ADC_CHANNEL_1, 8, 1.0, 4 * 1241},
        {ADC_CHANNEL_2, 9, 2.0, 4 * 2482},
        {ADC_CHANNEL_5, 14, 0.0, 0},
        {ADC_CHANNEL_6, 15, 1.2345, 4 * 1532},
        {ADC_CHANNEL_9, 20, 2.5, 4 * 3102},
        {ADC_CHANNEL_13, 24, 0.5, 4 * 620},
        {ADC_CHANNEL_15, 26, 3.3, 16380},
        {ADC_CHANNEL_16, 27, 3.6, 16380},  // above VDDA: full scale
        {ADC_CHANNEL_3, 10, -0.3, 0},
    };
    ASSERT_EQ(Init(), HAL_OK);
    for (const Case &c : cases) Outside(c.pin).Set(Drive::Volts(c.volts));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pin);
        EXPECT_EQ(Reading(c.channel), c.sum);
    }
}

TEST_F(AdcTest, DigitalLevelsReadAsTheSupplyRails) {
    ASSERT_EQ(Init(), HAL_OK);
    SignalTest::Configure(GPIOB, GPIO_PIN_0, GPIO_MODE_OUTPUT_PP, GPIO_NOPULL);  // PB0, pin 26
    GPIOB->BSRR = GPIO_PIN_0;
    EXPECT_EQ(Reading(ADC_CHANNEL_15), 16380u);
    GPIOB->BRR = GPIO_PIN_0;
    EXPECT_EQ(Reading(ADC_CHANNEL_15), 0u);
    SignalTest::Configure(GPIOC, GPIO_PIN_4, GPIO_MODE_INPUT, GPIO_PULLUP);  // PC4, pin 24
    EXPECT_EQ(Reading(ADC_CHANNEL_13), 16380u);
}

TEST_F(AdcTest, InternalChannelsAgreeWithTheCalibrationWords) {
    sim::Profile &p = sim::TheMcu().profile;
    ASSERT_EQ(Init(), HAL_OK);
    EXPECT_EQ(Reading(ADC_CHANNEL_VREFINT), 4 * 1504u);  // 1.2117 V of 3.3 V
    EXPECT_EQ(Reading(ADC_CHANNEL_VBAT), 4 * 1241u);     // 3.0 V / 3
    p.vbat = 3.6;
    EXPECT_EQ(Reading(ADC_CHANNEL_VBAT), 4 * 1489u);
    // At the calibration's own 3.0 V, the reference and the sensor give the stored codes.
    p.vdda = 3.0;
    EXPECT_EQ(Reading(ADC_CHANNEL_VREFINT) / 4, p.vrefintCal);
    p.dieCelsius = 30;
    EXPECT_EQ(Reading(ADC_CHANNEL_TEMPSENSOR) / 4, p.tsCal1);
    p.dieCelsius = 110;
    EXPECT_EQ(Reading(ADC_CHANNEL_TEMPSENSOR) / 4, p.tsCal2);
    EXPECT_EQ(ADC1_COMMON->CCR & (ADC_CCR_VREFEN | ADC_CCR_TSEN | ADC_CCR_VBATEN),
              ADC_CCR_VREFEN | ADC_CCR_TSEN | ADC_CCR_VBATEN);
}

TEST_F(AdcTest, TheFirmwaresTemperatureFormulaRecoversTheDieTemperature) {
    struct Case {
        double celsius;
        uint32_t sum;
        int reported;  // whole degrees, truncated
    } cases[] = {{25, 4 * 927, 25}, {-10, 4 * 819, -10}, {85, 4 * 1113, 84}, {110, 4 * 1191, 110}};
    sim::Profile &p = sim::TheMcu().profile;
    ASSERT_EQ(Init(), HAL_OK);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.celsius);
        p.dieCelsius = c.celsius;
        uint32_t sum = Reading(ADC_CHANNEL_TEMPSENSOR);
        EXPECT_EQ(sum, c.sum);
        auto scaled = static_cast<int>((sum >> 2) * 3300u / 3000u);
        EXPECT_EQ((scaled - p.tsCal1) * 80 / (p.tsCal2 - p.tsCal1) + 30, c.reported);
    }
}

TEST_F(AdcTest, DifferentialPairsMeasureTheDifferenceAroundMidScale) {
    struct Case {
        double plus, minus;
        uint32_t sum;
    } cases[] = {{2.0, 1.0, 4 * 2669},
                 {1.0, 1.0, 4 * 2048},
                 {1.0, 2.2, 4 * 1303},
                 {0, 3.3, 0},
                 {3.3, 0, 16380}};
    ASSERT_EQ(Init(), HAL_OK);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.plus - c.minus);
        Outside(8).Set(Drive::Volts(c.plus));  // channel 1 against channel 2 (pin 9)
        Outside(9).Set(Drive::Volts(c.minus));
        EXPECT_EQ(Reading(ADC_CHANNEL_1, ADC_DIFFERENTIAL_ENDED), c.sum);
    }
    // Back to single-ended on the same channel.
    EXPECT_EQ(Reading(ADC_CHANNEL_1), 16380u);
    EXPECT_EQ(ADC1->DIFSEL, 0u);
    // Only the lower channel of a pair of pins can be differential.
    EXPECT_EQ(Configure(ADC_CHANNEL_16, ADC_SAMPLETIME_247CYCLES_5, ADC_DIFFERENTIAL_ENDED),
              HAL_ERROR);
    EXPECT_EQ(Configure(ADC_CHANNEL_VREFINT, ADC_SAMPLETIME_247CYCLES_5, ADC_DIFFERENTIAL_ENDED),
              HAL_ERROR);
}

TEST_F(AdcTest, AConversionTakesSamplingPlusTwelveAndAHalfClocksPerSample) {
    struct Case {
        uint32_t msiRange;
        uint64_t hclk;
        uint32_t sampling;
        uint64_t halfCycles;  // four samples of (sampling + 12.5) ADC clocks
    } cases[] = {
        {11, 48'000'000, ADC_SAMPLETIME_47CYCLES_5, 4 * 120},   // 20 us
        {11, 48'000'000, ADC_SAMPLETIME_247CYCLES_5, 4 * 520},  // 86.7 us
        {6, 4'000'000, ADC_SAMPLETIME_47CYCLES_5, 4 * 120},     // 240 us
        {4, 1'000'000, ADC_SAMPLETIME_2CYCLES_5, 4 * 30},       // 240 us
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.hclk);
        signaltest::ResetBoard();
        RCC->CR = 1u | (1u << 3) | (c.msiRange << 4);
        ASSERT_EQ(Init(), HAL_OK);
        ASSERT_EQ(Configure(ADC_CHANNEL_1, c.sampling), HAL_OK);
        ASSERT_EQ(HAL_ADC_Start(&hadc_), HAL_OK);  // enables the ADC; this conversion is not timed
        ASSERT_EQ(HAL_ADC_PollForConversion(&hadc_, 10), HAL_OK);
        (void)HAL_ADC_GetValue(&hadc_);
        ADC1->CR = ADC1->CR | ADC_CR_ADSTART;
        sim::Time t0 = sim::Now();
        sim::Time expected = c.halfCycles * sim::kSecond / (2 * c.hclk / 4);
        EXPECT_EQ(sim::TheMcu().sched.NextTime() - t0, expected);
        EXPECT_EQ(ADC1->ISR & ADC_ISR_EOC, 0u);
        RunUntil(t0 + expected);
        EXPECT_EQ(ADC1->ISR & ADC_ISR_EOC, ADC_ISR_EOC);
        EXPECT_EQ(ADC1->CR & ADC_CR_ADSTART, 0u);
    }
}

TEST_F(AdcTest, PollingWithoutAConversionTimesOutOnTheHalTick) {
    sim::Mcu &mcu = sim::TheMcu();
    mcu.nvic.SetVector(SysTick_IRQn, [] { HAL_IncTick(); });
    ASSERT_EQ(HAL_SYSTICK_Config(HAL_RCC_GetHCLKFreq() / 1000), 0u);
    ASSERT_EQ(Init(), HAL_OK);
    ASSERT_EQ(Configure(ADC_CHANNEL_1, ADC_SAMPLETIME_47CYCLES_5), HAL_OK);
    uint32_t tick = HAL_GetTick();
    sim::Time t0 = sim::Now();
    EXPECT_EQ(HAL_ADC_PollForConversion(&hadc_, 10), HAL_TIMEOUT);
    EXPECT_EQ(HAL_GetTick() - tick, 11u);  // more than 10 whole ticks
    EXPECT_GT(sim::Now() - t0, 10 * sim::kMillisecond);
    EXPECT_LT(sim::Now() - t0, 12 * sim::kMillisecond);
    SysTick->CTRL = 0;
}

TEST_F(AdcTest, InitFailsWhenTheAdcHasNoClock) {
    mspTurnsClockOn = false;
    EXPECT_EQ(Init(), HAL_ERROR);
    EXPECT_EQ(ADC1->CR, 0u);  // a peripheral without its clock reads as zeros
}

TEST_F(AdcTest, TheChipIgnoresSettingsWrittenAtTheWrongTime) {
    __HAL_RCC_ADC_CLK_ENABLE();
    ADC1->CR = 0;  // out of deep power-down
    ADC1->CR = ADC_CR_ADVREGEN;
    ADC1_COMMON->CCR = ADC_CLOCK_SYNC_PCLK_DIV4;
    ADC1->CR = ADC_CR_ADVREGEN | ADC_CR_ADEN;  // without waiting for the regulator
    ASSERT_EQ(sim::Violations().All().size(), 1u);
    EXPECT_NE(sim::Violations().All()[0].what.find("20 us"), std::string::npos);
    ADC1->DIFSEL = 1u << 3;  // only while disabled
    EXPECT_EQ(ADC1->DIFSEL, 0u);
    ADC1_COMMON->CCR = ADC_CLOCK_SYNC_PCLK_DIV2;  // likewise
    EXPECT_EQ(ADC1_COMMON->CCR, ADC_CLOCK_SYNC_PCLK_DIV4);
    EXPECT_EQ(sim::Violations().All().size(), 3u);
}

TEST_F(AdcTest, AnUnreadResultIsOverwrittenAndFlagged) {
    ASSERT_EQ(Init(), HAL_OK);
    Outside(8).Set(Drive::Volts(1.0));
    ASSERT_EQ(Configure(ADC_CHANNEL_1, ADC_SAMPLETIME_47CYCLES_5), HAL_OK);
    ASSERT_EQ(HAL_ADC_Start(&hadc_), HAL_OK);
    ASSERT_EQ(HAL_ADC_PollForConversion(&hadc_, 10), HAL_OK);
    Outside(8).Set(Drive::Volts(2.0));
    ASSERT_EQ(HAL_ADC_Start(&hadc_), HAL_OK);  // clears the flags: no overrun
    ASSERT_EQ(HAL_ADC_PollForConversion(&hadc_, 10), HAL_OK);
    EXPECT_EQ(ADC1->ISR & ADC_ISR_OVR, 0u);
    Outside(8).Set(Drive::Volts(0.5));
    ADC1->CR = ADC1->CR | ADC_CR_ADSTART;  // EOC still set from the unread result
    RunUntil(sim::TheMcu().sched.NextTime());
    EXPECT_EQ(ADC1->ISR & ADC_ISR_OVR, ADC_ISR_OVR);
    EXPECT_EQ(HAL_ADC_GetValue(&hadc_), 4 * 620u);
    EXPECT_EQ(ADC1->ISR & ADC_ISR_EOC, 0u);  // reading the result acknowledges it
}

}  // namespace
