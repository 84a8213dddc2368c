#pragma once
// The enumerations of the host API. Each carries the foundation's own
// numbers, so values pass unchanged between the host API and native code.

#include <cstdint>

namespace Veltrane::NQOV {

/// Raster data types (the native data-type codes); aliases share a value.
enum class eDataType : int32_t {
    UINT08 = 1, PINT08 = 1,
    SINT08 = 2,
    UINT16 = 3, PINT16 = 3,
    SINT16 = 4,
    UINT32 = 5, PINT32 = 5,
    SINT32 = 6,
    UINT64 = 7, PINT64 = 7,
    SINT64 = 8,
    REAL32 = 9,
    REAL64 = 10,
    UINT08C = 11, PINT08C = 11,
    SINT08C = 12,
    UINT16C = 13, PINT16C = 13,
    SINT16C = 14,
    UINT32C = 15, PINT32C = 15,
    SINT32C = 16,
    UINT64C = 17, PINT64C = 17,
    SINT64C = 18,
    REAL32C = 19,
    REAL64C = 20,
    GRAY = 21,
    RGB = 22,
    BGR = 23,
    RGBA = 24,
    BGRA = 25,
    ARGB = 26,
    ABGR = 27,
    RGB565 = 28,
    BGR565 = 29,
    RGBA5551 = 30,
    BGRA5551 = 31,
    ARGB1555 = 32,
    ABGR1555 = 33,
};

/// Colour-table ids: 1..68 are the foundation's palettes, 69 (Default) is
/// none of them. The names are spelled as the interface has them
/// (HueSatLightenss1 beside HueSatLightness2).
enum class eColorTable : int32_t {
    Gray = 1, Rainbow, RainbowReversed, Rainbow1, Rainbow2, BlackRainbow, RainbowBlack, WhiteRainbow,
    RainbowWhite, BlackRed, BlackGreen, BlackBlue, RedWhite, GreenWhite, BlueWhite, DarkBlueWhite,
    DarkRedWhite, GreenRedBlueWhite, BlueGreenRedYellow, StandardGammaII, Prism, DarkPurpleWhite,
    DarkGreenWhite, GreenPink, BlueRed, Level16, Steps, Haze, BluePastelRed, Pastels, HueSatLightenss1,
    HueSatLightness2, HueSatValue1, HueSatValue2, StripyPurpleRed, Beach, MacStyle, EosA, EosB,
    DarkRainbow, HardCandy, Nature, Ocean, Peppermint, Plasma, Volcano, Waves, BlueWaves, AmpPhase,
    Azimuth, BrownGreen, Contour, Elevation, Hue, Lutramp, NewGray, PseudoColor, RedBlue, RedYellowSar,
    Rgb, RgbReduce, RtShade, Saw, Spectrum, Step, Unique, WaterLevel, YellowBlue,
    Default,
};
static_assert(static_cast<int32_t>(eColorTable::YellowBlue) == 68 && static_cast<int32_t>(eColorTable::Default) == 69);

/// Method codes of the polynomial warp.
enum class eWarpMethod : int32_t {
    Null = -1, NoChange = 0, Linear = 1, Affine = 2, PseudoAffine = 3, SecondOrder = 4, ThirdOrder = 5,
};

enum class eViewZoomMode : int32_t { ZoomSmooth = 0, ZoomStatic = 1 };

enum class eViewZoomCenterMode : int32_t { CenterByCursor = 0, CenterByCoord = 1 };

/// What a hit test found.
enum class eHitFlag : int32_t {
    Null = 0, Vertex = 1, LineSeg = 2, Inside = 3, LeftTop = 4, LeftBottom = 5, RightTop = 6, RightBottom = 7,
};

/// Thread priorities, as the native thread stores them (idle, lowest, below
/// normal, normal, above normal, highest, time critical).
enum class eThreadPriority : int32_t {
    Idle = -3, Low = -2, BelowNormal = -1, Normal = 0, AboveNormal = 1, High = 2, RealTime = 3,
};

/// The platform frame convention of the sensor-pointing calculation.
enum class eEarthSensorFrame : int32_t { GeoDetic = 0, GeoCentric = 1, VelX = 2 };

}  // namespace Veltrane::NQOV
