// DAC1 through the HAL as the firmware uses it: both channels with every setting zero,
// started, codes written right-aligned; the voltage on pins 20 and 21 at once; what
// reaches the pin in the other output modes; the ADC reading the DAC's pin.
#include "SignalSupport.h"

// The firmware's DAC set-up hook: the clock on, both pins analog.
void HAL_DAC_MspInit(DAC_HandleTypeDef *) {
    // HAL_DAC_Init calls this hook during SetUp, so the clock is on before a test touches the DAC.
    // PA4 and PA5 are pins 20 and 21, the outputs of channels 1 and 2.
    __HAL_RCC_DAC1_CLK_ENABLE();
    GPIO_InitTypeDef pins = {GPIO_PIN_4 | GPIO_PIN_5, GPIO_MODE_ANALOG, GPIO_NOPULL,
                             GPIO_SPEED_FREQ_LOW, 0};
    HAL_GPIO_Init(GPIOA, &pins);
}

namespace {

using signaltest::SignalTest;
using sim::Drive;

class DacTest : public SignalTest {
protected:
    void SetUp() override {
        SignalTest::SetUp();
        // A zeroed handle is in the HAL's reset state, which is what makes HAL_DAC_Init call
        // HAL_DAC_MspInit; in another state the hook would be skipped.
        hdac_ = {};
        hdac_.Instance = DAC1;
        ASSERT_EQ(HAL_DAC_Init(&hdac_), HAL_OK);
    }
    // Configures the channel, then enables it. The default all-zero config means no trigger,
    // output buffer on and pin connected, so a code written later reaches the pin without a
    // further step. If the configuration fails, its status is returned and the channel is not
    // started.
    HAL_StatusTypeDef Start(uint32_t channel, const DAC_ChannelConfTypeDef &config = {}) {
        HAL_StatusTypeDef status = HAL_DAC_ConfigChannel(&hdac_, &config, channel);
        return status != HAL_OK ? status : HAL_DAC_Start(&hdac_, channel);
    }
    DAC_HandleTypeDef hdac_ = {};
};

TEST_F(DacTest, ACodeBecomesItsVoltageOnThePinAtOnce) {
    struct Case {
        uint32_t code;
        // Full scale is one step short of the supply: 4095 / 4096 * 3.3 = 3.2992 V. 0x1FFF loses
        // its bit 12 and gives the same voltage as 4095.
        double volts;  // code / 4096 * 3.3
    } cases[] = {{0, 0},
                 {1000, 0.8056640625},
                 {2048, 1.65},
                 {4095, 3.2991943359375},
                 {0x1FFF, 3.2991943359375}};
    ASSERT_EQ(Start(DAC_CHANNEL_1), HAL_OK);
    ASSERT_EQ(Start(DAC_CHANNEL_2), HAL_OK);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        ASSERT_EQ(HAL_DAC_SetValue(&hdac_, DAC_CHANNEL_1, DAC_ALIGN_12B_R, c.code), HAL_OK);
        EXPECT_NEAR(Pin(20).Volts(), c.volts, 1e-9);
        EXPECT_EQ(DAC1->DOR1, c.code & 0xFFFu);  // only the low 12 bits are kept
        // Channel 2 gets the complement, so the two pins differ. For 0x1FFF the unsigned
        // subtraction wraps to 0xFFFFF000, whose low 12 bits are 0, and pin 21 goes to 0 V.
        ASSERT_EQ(HAL_DAC_SetValue(&hdac_, DAC_CHANNEL_2, DAC_ALIGN_12B_R, 4095 - c.code), HAL_OK);
        EXPECT_NEAR(Pin(21).Volts(), 3.3 * ((4095 - c.code) & 0xFFFu) / 4096, 1e-9);
        EXPECT_NEAR(Pin(20).Volts(), c.volts, 1e-9);  // channels are independent
    }
    EXPECT_TRUE(Pin(20).Level());  // 3.299 V reads high
    EXPECT_EQ(DAC1->DHR12R1, 0xFFFu);
}

TEST_F(DacTest, TheOtherAlignmentsAndTheDualRegister) {
    ASSERT_EQ(Start(DAC_CHANNEL_1), HAL_OK);
    ASSERT_EQ(Start(DAC_CHANNEL_2), HAL_OK);
    // Left-aligned, the code lies in bits 15 to 4: 0x8000 >> 4 = 2048.
    HAL_DAC_SetValue(&hdac_, DAC_CHANNEL_1, DAC_ALIGN_12B_L, 0x8000);
    EXPECT_EQ(DAC1->DOR1, 2048u);
    // The 8 bits become the top of the 12-bit code: 0x40 << 4 = 1024.
    HAL_DAC_SetValue(&hdac_, DAC_CHANNEL_2, DAC_ALIGN_8B_R, 0x40);
    EXPECT_EQ(DAC1->DOR2, 1024u);
    // One write loads both channels: channel 1 from the low half-word, channel 2 from the high
    // one.
    DAC1->DHR12RD = 100u | 200u << 16;
    EXPECT_EQ(DAC1->DOR1, 100u);
    EXPECT_EQ(DAC1->DOR2, 200u);
    EXPECT_EQ(HAL_DAC_SetValue(&hdac_, DAC_CHANNEL_1, 0x3, 1), HAL_ERROR);
}

TEST_F(DacTest, OnlyAnEnabledChannelConnectedToThePinDrivesIt) {
    DAC_ChannelConfTypeDef plain = {};
    ASSERT_EQ(HAL_DAC_ConfigChannel(&hdac_, &plain, DAC_CHANNEL_1), HAL_OK);
    // The holding register keeps this code while the channel is off and through the
    // reconfigurations below, so 0.8057 V comes back without another write.
    HAL_DAC_SetValue(&hdac_, DAC_CHANNEL_1, DAC_ALIGN_12B_R, 1000);
    EXPECT_TRUE(Pin(20).Floating());  // configured, not started
    ASSERT_EQ(HAL_DAC_Start(&hdac_, DAC_CHANNEL_1), HAL_OK);
    EXPECT_NEAR(Pin(20).Volts(), 0.8056640625, 1e-9);
    // Buffer off, to the chip's peripherals only: the pin is let go.
    DAC_ChannelConfTypeDef internal = {};
    internal.DAC_OutputBuffer = DAC_OUTPUTBUFFER_DISABLE;
    internal.DAC_ConnectOnChipPeripheral = DAC_CHIPCONNECT_ENABLE;
    ASSERT_EQ(Start(DAC_CHANNEL_1, internal), HAL_OK);
    EXPECT_TRUE(Pin(20).Floating());
    // Buffer off is bit 1 of the mode field, the on-chip connection bit 0: together 3.
    EXPECT_EQ(DAC1->MCR & DAC_MCR_MODE1, 3u);
    // Buffer off, to the pin.
    internal.DAC_ConnectOnChipPeripheral = DAC_CHIPCONNECT_DISABLE;
    ASSERT_EQ(Start(DAC_CHANNEL_1, internal), HAL_OK);
    EXPECT_NEAR(Pin(20).Volts(), 0.8056640625, 1e-9);
}

TEST_F(DacTest, ASoftwareTriggerHoldsTheCodeUntilItFires) {
    DAC_ChannelConfTypeDef triggered = {};
    triggered.DAC_Trigger = DAC_TRIGGER_SOFTWARE;
    ASSERT_EQ(Start(DAC_CHANNEL_2, triggered), HAL_OK);
    // Must follow the start: HAL_DAC_Start fires a configured software trigger itself and would
    // already have moved this code to the output.
    HAL_DAC_SetValue(&hdac_, DAC_CHANNEL_2, DAC_ALIGN_12B_R, 3000);
    EXPECT_EQ(DAC1->DOR2, 0u);
    // Bit 1 triggers channel 2.
    DAC1->SWTRIGR = 2;
    EXPECT_EQ(DAC1->DOR2, 3000u);
}

TEST_F(DacTest, TheAdcReadsTheDacThroughPin20) {
    __HAL_RCC_ADC_CLK_ENABLE();
    ADC_HandleTypeDef hadc = {};
    hadc.Instance = ADC1;
    hadc.Init.ClockPrescaler = ADC_CLOCK_SYNC_PCLK_DIV4;
    hadc.Init.EOCSelection = ADC_EOC_SINGLE_CONV;
    hadc.Init.NbrOfConversion = 1;
    hadc.Init.ExternalTrigConv = ADC_SOFTWARE_START;
    hadc.Init.Overrun = ADC_OVR_DATA_OVERWRITTEN;
    hadc.Init.OversamplingMode = ENABLE;
    hadc.Init.Oversampling.Ratio = ADC_OVERSAMPLING_RATIO_4;
    ASSERT_EQ(HAL_ADC_Init(&hadc), HAL_OK);
    ADC_ChannelConfTypeDef channel = {
        ADC_CHANNEL_9,    ADC_REGULAR_RANK_1, ADC_SAMPLETIME_47CYCLES_5,
        ADC_SINGLE_ENDED, ADC_OFFSET_NONE,    0};
    ASSERT_EQ(HAL_ADC_ConfigChannel(&hadc, &channel), HAL_OK);
    ASSERT_EQ(Start(DAC_CHANNEL_1), HAL_OK);
    HAL_DAC_SetValue(&hdac_, DAC_CHANNEL_1, DAC_ALIGN_12B_R, 1000);  // 0.8057 V
    ASSERT_EQ(HAL_ADC_Start(&hadc), HAL_OK);
    ASSERT_EQ(HAL_ADC_PollForConversion(&hadc, 10), HAL_OK);
    // Both converters have 12 bits over the same supply, so code 1000 reads back as 1000, and the
    // oversampler adds four such samples without a shift.
    EXPECT_EQ(HAL_ADC_GetValue(&hadc), 4 * 1000u);
}

TEST_F(DacTest, AnOutputDrivingTheDacPinIsAShort) {
    ASSERT_EQ(Start(DAC_CHANNEL_1), HAL_OK);
    Configure(GPIOA, GPIO_PIN_4, GPIO_MODE_OUTPUT_PP, GPIO_NOPULL);
    // No code was written to the channel, yet it counts as a driver of the pin because it is
    // enabled and connected.
    EXPECT_TRUE(Pin(20).Contended());
    EXPECT_EQ(sim::Violations().All().size(), 1u);
}

TEST_F(DacTest, TheStm32L45xHasOnlyChannel1) {
    sim::TheMcu().profile.deviceId = 0x462;
    ASSERT_EQ(Start(DAC_CHANNEL_2), HAL_OK);  // the HAL cannot tell
    HAL_DAC_SetValue(&hdac_, DAC_CHANNEL_2, DAC_ALIGN_12B_R, 2000);
    // The upper half of CR holds channel 2's bits; they read 0 although HAL_DAC_Start reported
    // success.
    EXPECT_EQ(DAC1->CR >> 16, 0u);
    EXPECT_EQ(DAC1->DOR2, 0u);
    EXPECT_TRUE(Pin(21).Floating());
}

}  // namespace
