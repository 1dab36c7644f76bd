// The option listing: one "OPTION name value" line for each setting that is not at its
// default, in a fixed order.
#include "MiscSTM32.h"

#include <cmath>

#include "Draw.h"
#include "External.h"
#include "Flash.h"
#include "Functions.h"
#include "VQ_Misc.h"
#include "main.h"

namespace {

// Indexed by Option.DisplayType, so the order is fixed: 4 must stay ILI9341 and 8 ST7789, because
// printoptions and OrientationCode test these numbers directly.
constexpr const char *kDisplayNames[] = {"",         "SSD1306I2C", "SSD1306I2C32", "ILI9163", "ILI9341",
                                         "ST7735",   "ST7735S",    "SSD1331",      "ST7789",  "ILI9481",
                                         "N5110",    "SSD1306SPI", "ST7920",       "GDEH029A1", "User"};
// Ties the table to the upper bound of 14 in DisplayName. It catches an added or dropped name, but
// not two swapped ones.
static_assert(sizeof(kDisplayNames) / sizeof(kDisplayNames[0]) == 15);

constexpr const char *kOrientations[] = {"", "LANDSCAPE", "PORTRAIT", "RLANDSCAPE", "RPORTRAIT"};

// Leaves the line open after a trailing space; the caller must add the value and the line end.
void PO(const char *name) {
    VQPrintString("OPTION ");
    VQPrintString(name);
    VQPrintString(" ");
}

// The longest 64-bit value, -9223372036854775808, takes 20 characters and a terminator, so 24
// bytes are enough.
void PInt(int64_t n) {
    char buf[24];
    IntToStr(buf, n, 10);
    VQPrintString(buf);
}

void PIntComma(int64_t n) {
    VQPrintString(", ");
    PInt(n);
}

void PO2Str(const char *name, const char *value) {
    PO(name);
    VQPrintString(value);
    VQPrintString("\r\n");
}

void PO2Int(const char *name, int64_t value) {
    PO(name);
    PInt(value);
    VQPrintString("\r\n");
}

void PO3Int(const char *name, int64_t a, int64_t b) {
    PO(name);
    PInt(a);
    PIntComma(b);
    VQPrintString("\r\n");
}

// The orientation as stored, back to its code 1..4 (the ST7789 stores (code + 2) AND 3).
int OrientationCode(void) {
    int o = Option.DisplayOrientation;
    // Undoes the ST7789 storage: a stored 3 gives 5 AND 3 = 1, while a stored 2 gives 0, which
    // stands for code 4.
    if (Option.DisplayType == 8) o = ((o + 2) & 3) == 0 ? 4 : (o + 2) & 3;
    // Any other value falls back to 1, which keeps the index inside kOrientations and off its
    // empty entry 0.
    return o >= 1 && o <= 4 ? o : 1;
}

}  // namespace

const char *DisplayName(int type) { return type >= 0 && type <= 14 ? kDisplayNames[type] : ""; }

void printoptions(void) {
    LoadOptions();
    if (Option.Autorun == 1) PO2Str("AUTORUN", "ON");
    if (Option.Baudrate != 38400) PO2Int("BAUDRATE", Option.Baudrate);
    if (Option.ColourCode == 1) PO2Str("COLOURCODE", "ON");
    if (Option.ListCase == 1) PO2Str("CASE", "LOWER");
    if (Option.ListCase == 2) PO2Str("CASE", "UPPER");
    if (Option.Tab != 2) PO2Int("TAB", Option.Tab);
    // Both numbers are printed even if one is at its default: height 24 with width 100 gives
    // "OPTION DISPLAY 24, 100".
    if (Option.Height != 24 || Option.Width != 80) PO3Int("DISPLAY", Option.Height, Option.Width);
    if (Option.DisplayType == 14) PO3Int("LCDPANEL USER", HRes, VRes);
    // Types 14, 3 to 13, and 1 or 2 exclude each other, so at most one LCDPANEL line appears. Type
    // 4 in landscape with pins 2, 3 and 6 gives "OPTION LCDPANEL ILI9341, LANDSCAPE, 2, 3, 6".
    if (Option.DisplayType >= 3 && Option.DisplayType <= 13) {
        PO("LCDPANEL");
        VQPrintString(DisplayName(Option.DisplayType));
        VQPrintString(", ");
        VQPrintString(kOrientations[OrientationCode()]);
        PIntComma(Option.LcdDC);
        PIntComma(Option.LcdReset);
        // For type 12 the line ends after the reset pin.
        if (Option.DisplayType != 12) PIntComma(Option.LcdCS);
        if (Option.DisplayType == 13) PIntComma(Option.PanelBusy);
        if (Option.DisplayType == 11 && Option.PanelOffset != 0) PIntComma(Option.PanelOffset);
        if (Option.DisplayType == 10 && Option.PanelContrast != 200) PIntComma(Option.PanelContrast);
        VQPrintString("\r\n");
    }
    // These types list no pins, and only type 1 can add an offset.
    if (Option.DisplayType == 1 || Option.DisplayType == 2) {
        PO("LCDPANEL");
        VQPrintString(DisplayName(Option.DisplayType));
        VQPrintString(", ");
        VQPrintString(kOrientations[OrientationCode()]);
        if (Option.DisplayType == 1 && Option.PanelOffset != 0) PIntComma(Option.PanelOffset);
        VQPrintString("\r\n");
    }
    if (Option.TouchCS) PO3Int("TOUCH", Option.TouchCS, Option.TouchIRQ);
    if (Option.FlashCS) PO2Int("FLASH", Option.FlashCS);
    if (Option.RtcCalibrate != 0) PO2Int("RTC CALIBRATE", Option.RtcCalibrate);
    // Compared with a tolerance, so a rounding difference in the float does not list an unchanged
    // voltage.
    if (std::fabs(VCC - 3.3f) >= 0.0001f) {
        char buf[32];
        FloatToStr(buf, VCC, 0, 3, ' ');
        VQPrintString("OPTION VCC ");
        VQPrintString(buf);
        VQPrintString("\r\n");
    }
}
