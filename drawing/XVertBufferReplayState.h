#pragma once
// The drawing state both display-list replays keep while they walk the
// records: the target, the current styles and colours, the device sizes made
// from them. Each replay adds the objects of its own back-end.

#include "drawing/XBackBuffer.h"
#include "foundation/XStyle.h"
#include "platform/gdi/PlatformGdi.h"

namespace Veltrane::QOV::VertRecord {

struct tagReplayStyle {
    XBackBuffer* bb = nullptr;
    Platform::HDC dc = nullptr;
    XLineStyle line;
    Platform::COLORREF pen = 0xFF000000;
    double devWidth = 0;
    double lastWidth = 0;
    XFillStyle fill;
    Platform::COLORREF fillColour = 0xFF000000;
    Platform::COLORREF back = 0xFFFFFFFF;
    XTextStyle text;
    double devTextHeight = 12;
    double lastHeight = 0;

    /// A world length in device pixels.
    double DeviceSize(double v) const
    {
        double h = 0;
        bb->WorldToDeviceSize(v, h);
        return v;
    }
    /// A world point on the device, rounded to whole pixels.
    Platform::POINT DevicePoint(double x, double y) const
    {
        bb->WorldToDevice(x, y);
        return {XRoundToInt(x), XRoundToInt(y)};
    }
};

}  // namespace Veltrane::QOV::VertRecord
