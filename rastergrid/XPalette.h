#pragma once
// The fixed catalogue of 68 named colour tables for pseudo-colour display.

#include "foundation/QOVDefs.h"

#include <cstdint>

namespace Veltrane::QOV {

class XString;

/// Colour table id; the managed colour-table enumeration uses the same numbers.
/// Valid ids are 1 to 68; there is no id 0.
enum _XCOLORTABLE : int32_t {
    XCT_GREY = 1,                      ///< "Grey"
    XCT_RAINBOW = 2,                   ///< "RainBow"
    XCT_RAINBOW_REVERSED = 3,          ///< "RainBow_Reversed"
    XCT_RAINBOW1 = 4,                  ///< "RainBow1"
    XCT_RAINBOW2 = 5,                  ///< "RainBow2"
    XCT_BLACK_RAINBOW = 6,             ///< "Black + Rainbow"
    XCT_RAINBOW_BLACK = 7,             ///< "Rainbow + Black"
    XCT_WHITE_RAINBOW = 8,             ///< "White + Rainbow"
    XCT_RAINBOW_WHITE = 9,             ///< "Rainbow + White"
    XCT_BLACK_RED = 10,                ///< "Black - Red"
    XCT_BLACK_GREEN = 11,              ///< "Black - Green"
    XCT_BLACK_BLUE = 12,               ///< "Black - Blue"
    XCT_RED_WHITE = 13,                ///< "Red - White"
    XCT_GREEN_WHITE = 14,              ///< "Green - White"
    XCT_BLUE_WHITE = 15,               ///< "Blue - White"
    XCT_DARK_BLUE_WHITE = 16,          ///< "Dark - Blue - White"
    XCT_DARK_RED_WHITE = 17,           ///< "Dark - Red - White"
    XCT_GREEN_RED_BLUE_WHITE = 18,     ///< "Green - Red - Blue - White"
    XCT_BLUE_GREEN_RED_YELLOW = 19,    ///< "Blue - Green - Red - Yellow"
    XCT_STANDARD_GAMMA_II = 20,        ///< "Standard GAMMA-II"
    XCT_PRISM = 21,                    ///< "Prism"
    XCT_DARK_PURPLE_WHITE = 22,        ///< "Dark - Purple - White"
    XCT_DARK_GREEN_WHITE = 23,         ///< "Dark - Green - White"
    XCT_GREEN_PINK = 24,               ///< "Green - Pink"
    XCT_BLUE_RED = 25,                 ///< "Blue - Red"
    XCT_16_LEVEL = 26,                 ///< "16 LEVEL"
    XCT_STEPS = 27,                    ///< "Steps"
    XCT_HAZE = 28,                     ///< "Haze"
    XCT_BLUE_PASTEL_RED = 29,          ///< "Blue - Pastel - Red"
    XCT_PASTELS = 30,                  ///< "Pastels"
    XCT_HUE_SAT_LIGHTNESS_1 = 31,      ///< "Hue Sat Lightness 1"
    XCT_HUE_SAT_LIGHTNESS_2 = 32,      ///< "Hue Sat Lightness 2"
    XCT_HUE_SAT_VALUE_1 = 33,          ///< "Hue Sat Value 1"
    XCT_HUE_SAT_VALUE_2 = 34,          ///< "Hue Sat Value 2"
    XCT_STRIPY_PURPLE_RED = 35,        ///< "Stripy Purple - Red"
    XCT_BEACH = 36,                    ///< "Beach"
    XCT_MAC_STYLE = 37,                ///< "Mac Style"
    XCT_EOS_A = 38,                    ///< "Eos A"
    XCT_EOS_B = 39,                    ///< "Eos B"
    XCT_DARK_RAINBOW = 40,             ///< "Dark - Rainbow"
    XCT_HARD_CANDY = 41,               ///< "Hard Candy"
    XCT_NATURE = 42,                   ///< "Nature"
    XCT_OCEAN = 43,                    ///< "Ocean"
    XCT_PEPPERMINT = 44,               ///< "Peppermint"
    XCT_PLASMA = 45,                   ///< "Plasma"
    XCT_VOLCANO = 46,                  ///< "Volcano"
    XCT_WAVES = 47,                    ///< "Waves"
    XCT_BLUE_WAVES = 48,               ///< "Blue Waves"
    XCT_AMP_PHASE = 49,                ///< "Amp phase"
    XCT_AZIMUTH = 50,                  ///< "Azimuth"
    XCT_BROWN_GREEN = 51,              ///< "Brown - Green"
    XCT_CONTOUR = 52,                  ///< "Contour"
    XCT_ELEVATION = 53,                ///< "Elevation"
    XCT_HUE = 54,                      ///< "Hue"
    XCT_LUTRAMP = 55,                  ///< "Lutramp"
    XCT_NEW_GREY = 56,                 ///< "New Grey"
    XCT_PSEUDOCOLOR = 57,              ///< "PseudoColor"
    XCT_RED_BLUE = 58,                 ///< "Red - Blue"
    XCT_RED_YELLOW_SAR = 59,           ///< "Red - Yellow - SAR"
    XCT_RGB = 60,                      ///< "RGB"
    XCT_RGB_REDUCE = 61,               ///< "RGB_Reduce"
    XCT_RT_SHADE = 62,                 ///< "Rt - Shade"
    XCT_SAW = 63,                      ///< "SAW"
    XCT_SPECTRUM = 64,                 ///< "Spectrum"
    XCT_STEP = 65,                     ///< "Step"
    XCT_UNIQUE = 66,                   ///< "Unique"
    XCT_WATERLEVEL = 67,               ///< "Waterlevel"
    XCT_YELLOW_BLUE = 68,              ///< "Yellow - Blue"
};

namespace Xfn {

/// Number of colour tables: 68.
QOV_API int32_t GetNumberOfPalette() noexcept;

/// Sets *pName to the display name of table `id`; any id outside 1..68 gives
/// "Default". A null pName does nothing. Safe on any thread.
QOV_API void GetPaletteName(_XCOLORTABLE id, XString* pName);

/// Writes entries 0..255 of table `id` to the caller's arrays: pR, pG and pB
/// each receive one channel (0 = none of that primary, 255 = full) and must
/// hold 256 writable bytes. Any id outside 1..68 writes nothing, so the arrays
/// keep what they held; so does a null pointer among the three. Constant data:
/// no allocation, safe on any thread.
QOV_API void GetPalette(_XCOLORTABLE id, BYTE* pR, BYTE* pG, BYTE* pB) noexcept;

}  // namespace Xfn

}  // namespace Veltrane::QOV
