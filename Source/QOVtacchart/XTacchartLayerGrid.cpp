// The grid layer: the degree graticule and the GARS grid. Each grid is first
// worked out as a plan of world-space lines and labels (no GL), then drawn.
#include "Source/QOVtacchart/XTacchartLayerGrid.h"

#include "Source/QOVgr/XDrawArgs.h"
#include "Source/QOVgr/XTextAtlas.h"
#include "Source/QOVgr/XTextPrinter.h"
#include "Source/QOVgr/XgrGlobal.h"
#include "Source/QOVtacchart/XTacchartDrawArgs.h"
#include "Source/QOVtacchart/XTacchartGeometry.h"

#include <GL/glew.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace Veltrane::QOV::TACCHART {

namespace {

// Interval of the graticule: 10 degrees, halved while it spans more than 256 pixels.
constexpr double kCoarsestInterval = 10.0;  // degrees
constexpr double kIntervalPixels = 256.0;

// GARS cells (degrees) and the pixel sizes (degrees a pixel) where they change.
constexpr double kGARS30 = 0.5;
constexpr double kGARS15 = 0.25;
constexpr double kGARS5 = 1.0 / 12.0;
static_assert(kGARS5 == 0.08333333333333333, "the 5-minute cell size is compared exactly");
constexpr double kGARSBelow5 = 1.0 / 1024.0;
constexpr double kGARSBelow15 = 1.0 / 512.0;
constexpr double kGARSBelowNames = 1.0 / 256.0;
constexpr int kGARSNameMax = 7;
constexpr double kGARSNudge = 5e-11;            // minutes, against rounding down at a cell edge
constexpr double kGARSTopLatitude = 89.99999999999;  // latitude 90 names the last row
constexpr double kGARSNameOffsetX = -20.0, kGARSNameOffsetY = -9.0;  // pixels from the cell centre
constexpr double kGARSColumnZ = 10.0;

// A grid spacing whose indices a double no longer counts exactly draws nothing.
constexpr double kMaxIndex = 1e15;

constexpr double kLabelZ = 20.0;
constexpr double kLabelInsetDivisor = 50.0;  // labels sit interval / 50 inside the view edge

constexpr float kGrey[3] = {0.7f, 0.7f, 0.7f};
constexpr float kYellow[3] = {1.0f, 1.0f, 0.0f};
constexpr XColor kLabelGrey(0.9f, 0.9f, 0.9f, 1.0f);
constexpr XColor kLabelYellow(1.0f, 1.0f, 0.0f, 1.0f);
constexpr XColor kOutlineBlack(0.0f, 0.0f, 0.0f, 1.0f);
constexpr float kWidthMain = 2.0f, kWidthParallel = 1.5f, kWidthThin = 1.0f;

struct tagNamedParallel {
    const char* pszName;
    double dLat;  // degrees
};
constexpr tagNamedParallel kNamedParallels[] = {
    {"Arctic Circle", 66.55633333},
    {"Antarctic Circle", -66.55633333},
    {"Tropic of Cancer", 23.437},
    {"Tropic of Capricorn", -23.437},
};

/// The world point of (lon, lat), the origin when the draw state cannot convert.
XVertex3<double> ToWorld(const XTacchartDrawArgs& args, double dLon, double dLat, double dZ)
{
    XVertex3<double> w(0.0, 0.0, 0.0);
    args.GeographicToWorld({dLon, dLat}, w);
    w.z = dZ;
    return w;
}

void AddLine(XTacchartLayerGrid::tagPlan& plan, const XVertex3<double>& a, const XVertex3<double>& b,
             const float (&rgb)[3], float fWidth)
{
    plan.lines.push_back({a, b, {rgb[0], rgb[1], rgb[2]}, fWidth});
}

void AddLabel(XTacchartLayerGrid::tagPlan& plan, XString text, const XVertex3<double>& anchor,
              const XVertex2<double>& offset, const XVertex2<double>& align, const XColor& colour)
{
    plan.labels.push_back({std::move(text), anchor, offset, align, colour});
}

/// Index range of a grid of spacing dStep over [dMin, dMax] counted from
/// dOrigin; a first index 0 becomes 1 when the view starts past the origin
/// line. False when the indices would not count exactly.
bool IndexRange(double dMin, double dMax, double dOrigin, double dStep, int64_t& nFirst, int64_t& nLast)
{
    const double f = std::trunc((dMin - dOrigin) / dStep), l = std::trunc((dMax - dOrigin) / dStep);
    if (!(std::fabs(f) < kMaxIndex && std::fabs(l) < kMaxIndex))
        return false;
    nFirst = static_cast<int64_t>(f);
    nLast = static_cast<int64_t>(l);
    if (nFirst == 0 && dMin > dOrigin)
        nFirst = 1;
    return true;
}

/// The current set, when it can carry a grid of spacing dStep: pixel sizes
/// finite and positive and not above the spacing, a finite extent.
bool UsableView(const XTacchartDrawArgs::tagCurrent& cur)
{
    const auto finite = [](const XVertex2<double>& v) { return std::isfinite(v.x) && std::isfinite(v.y); };
    return finite(cur.pixelSize) && cur.pixelSize.x > 0.0 && cur.pixelSize.y > 0.0 && finite(cur.extentMin) &&
           finite(cur.extentMax);
}

bool LinesApart(const XTacchartDrawArgs::tagCurrent& cur, double dStep)
{
    return dStep > 0.0 && cur.pixelSize.x <= dStep && cur.pixelSize.y <= dStep;
}

/// "<prefix> v" with v to ten decimals in the "C" form, trailing zeros and a
/// trailing point dropped (the prefix's first character always stays).
XString FormatValue(const char* pszPrefix, double dValue)
{
    char buf[400];
    const size_t nPrefix = std::strlen(pszPrefix);
    std::memcpy(buf, pszPrefix, nPrefix);
    const auto res = std::to_chars(buf + nPrefix, buf + sizeof(buf) - 1, dValue, std::chars_format::fixed, 10);
    if (res.ec != std::errc())
        return XString(pszPrefix);
    size_t n = static_cast<size_t>(res.ptr - buf);
    if (std::memchr(buf + nPrefix, '.', n - nPrefix) != nullptr) {
        while (n > 1 && buf[n - 1] == '0')
            --n;
        if (n > 1 && buf[n - 1] == '.')
            --n;
    }
    buf[n] = '\0';
    return XString(buf);
}

/// A GARS band index (0..23) as its letter: A..Z without I and O.
char GARSLetter(int64_t nIndex)
{
    if (nIndex >= 8)
        ++nIndex;
    if (nIndex >= 14)
        ++nIndex;
    return static_cast<char>('A' + nIndex);
}

}  // namespace

XTacchartLayerGrid::XTacchartLayerGrid() = default;

XTacchartLayerGrid::~XTacchartLayerGrid() = default;

bool XTacchartLayerGrid::SetType(Type eType) noexcept
{
    m_eType.store(eType, std::memory_order_relaxed);
    return true;
}

XTacchartLayerGrid::Type XTacchartLayerGrid::GetType() const noexcept
{
    return static_cast<Type>(m_eType.load(std::memory_order_relaxed));
}

void XTacchartLayerGrid::Show(bool bShow) noexcept
{
    m_bShown.store(bShow, std::memory_order_relaxed);
}

bool XTacchartLayerGrid::IsShow() const noexcept
{
    return m_bShown.load(std::memory_order_relaxed);
}

bool XTacchartLayerGrid::PrepareRenderState(GR::XDrawArgs*)
{
    return true;
}

bool XTacchartLayerGrid::Render(GR::XDrawArgs* pArgs)
{
    if (!IsShow())
        return true;
    if (pArgs == nullptr || pArgs->m_nKind != GR::XDrawArgs::TYPE_MAP)
        return false;
    auto* pMap = static_cast<XTacchartDrawArgs*>(pArgs);
    switch (GetType()) {
    case TYPE_DEGREES:
        return DrawDegrees(pMap);
    case TYPE_GARS:
        return DrawGARS(pMap);
    default:
        return false;
    }
}

bool XTacchartLayerGrid::DrawDegrees(XTacchartDrawArgs* pArgs)
{
    if (pArgs == nullptr)
        return false;
    tagPlan plan;
    PlanDegrees(*pArgs, plan);
    DrawPlan(plan);
    return true;
}

bool XTacchartLayerGrid::DrawGARS(XTacchartDrawArgs* pArgs)
{
    if (pArgs == nullptr)
        return false;
    tagPlan plan;
    PlanGARS(*pArgs, plan);
    DrawPlan(plan);
    return true;
}

double XTacchartLayerGrid::GetInterval(double dPixelSize) noexcept
{
    if (!(std::isfinite(dPixelSize) && dPixelSize > 0.0))
        return 0.0;
    double i = kCoarsestInterval;
    // Ends: each pass halves i, and once i is 0 the test fails.
    while (i / kIntervalPixels > dPixelSize)
        i *= 0.5;
    return i;
}

double XTacchartLayerGrid::GetGARSCellSize(double dPixelSize, bool& bNames) noexcept
{
    bNames = false;
    if (!(std::isfinite(dPixelSize) && dPixelSize > 0.0))
        return 0.0;
    bNames = dPixelSize < kGARSBelowNames;
    if (dPixelSize < kGARSBelow5)
        return kGARS5;
    if (dPixelSize < kGARSBelow15)
        return kGARS15;
    return kGARS30;
}

XString XTacchartLayerGrid::FormatLatitude(double dLat)
{
    if (!std::isfinite(dLat))
        return XString();
    if (dLat == 0.0)
        return XString("Equator");
    return dLat > 0.0 ? FormatValue("N ", dLat) : FormatValue("S ", -dLat);
}

XString XTacchartLayerGrid::FormatLongitude(double dLon)
{
    if (!std::isfinite(dLon))
        return XString();
    if (dLon > 180.0)
        dLon -= 360.0;
    else if (dLon < -180.0)
        dLon += 360.0;
    if (dLon == 0.0)
        return XString("Meridian");
    return dLon > 0.0 ? FormatValue("E ", dLon) : FormatValue("W ", -dLon);
}

XString XTacchartLayerGrid::GetGARSName(double dLon, double dLat, double dCellSize)
{
    if (!std::isfinite(dLon) || !std::isfinite(dLat) || dLat < -90.0 || dLat > 90.0)
        return XString();
    if (dLat == 90.0)
        dLat = kGARSTopLatitude;
    if (dLon >= 180.0)
        dLon -= 360.0;
    else if (dLon < -180.0)
        dLon += 360.0;
    if (dLon < -180.0 || dLon >= 180.0) {
        // Several turns away: bring it round the whole way.
        dLon = std::fmod(dLon + 180.0, 360.0);
        if (dLon < 0.0)
            dLon += 360.0;
        dLon -= 180.0;
    }
    constexpr double kBand = 30.0, kQuadrant = 15.0, kKeypad = 5.0;  // minutes
    constexpr int64_t kColumns = 720, kRows = 360;
    const double x = (dLon + 180.0) * 60.0 + kGARSNudge, y = (dLat + 90.0) * 60.0 + kGARSNudge;
    int64_t nCol = static_cast<int64_t>(std::trunc(x / kBand)), nRow = static_cast<int64_t>(std::trunc(y / kBand));
    double rx = x - kBand * static_cast<double>(nCol), ry = y - kBand * static_cast<double>(nRow);
    // A longitude just under 180 or a latitude just under 90 can round onto
    // the far edge: it stays in the last band, at its far side.
    if (nCol >= kColumns)
        nCol = kColumns - 1, rx = kBand - 1e-9;
    if (nRow >= kRows)
        nRow = kRows - 1, ry = kBand - 1e-9;
    const int64_t qx = static_cast<int64_t>(std::trunc(rx / kQuadrant));
    const int64_t qy = static_cast<int64_t>(std::trunc(ry / kQuadrant));
    char cQuadrant = '\0';
    if (qx >= 0 && qx <= 1 && qy >= 0 && qy <= 1) {
        static constexpr char kQuadrants[2][2] = {{'3', '1'}, {'4', '2'}};  // [qx][qy]
        cQuadrant = kQuadrants[qx][qy];
    }
    const int64_t kx = static_cast<int64_t>(std::trunc((rx - kQuadrant * static_cast<double>(qx)) / kKeypad));
    const int64_t ky = static_cast<int64_t>(std::trunc((ry - kQuadrant * static_cast<double>(qy)) / kKeypad));
    char cKeypad = '\0';
    if (kx >= 0 && kx <= 2 && ky >= 0 && ky <= 2) {
        static constexpr char kKeys[3][3] = {{'7', '4', '1'}, {'8', '5', '2'}, {'9', '6', '3'}};  // [kx][ky]
        cKeypad = kKeys[kx][ky];
    }
    const int64_t nFirst = nRow / 24, nSecond = nRow - 24 * nFirst;
    // The band number with at least three digits ("00%ld", "0%ld", "%ld"),
    // then the two letters; written by hand, this runs for every cell name.
    char buf[32];
    int len = 0;
    int64_t n = nCol + 1;
    if (n < 1)
        return XString();  // not reached: the longitude was brought into range
    char digits[20];
    int nDigits = 0;
    for (; n > 0; n /= 10)
        digits[nDigits++] = static_cast<char>('0' + n % 10);
    for (int k = nDigits; k < 3; ++k)
        buf[len++] = '0';
    while (nDigits > 0)
        buf[len++] = digits[--nDigits];
    buf[len++] = GARSLetter(nFirst);
    buf[len++] = GARSLetter(nSecond);
    buf[len] = '\0';
    auto append = [&](char c) {
        if (c != '\0')
            buf[len++] = c, buf[len] = '\0';
    };
    if (dCellSize == kGARS15) {
        append(cQuadrant);
    } else if (dCellSize == kGARS5) {
        append(cQuadrant);
        append(cKeypad);
    }
    if (len > kGARSNameMax)
        buf[kGARSNameMax] = '\0';
    return XString(buf);
}

void XTacchartLayerGrid::PlanDegrees(const XTacchartDrawArgs& args, tagPlan& plan)
{
    plan = tagPlan();
    const XTacchartDrawArgs::tagCurrent cur = args.GetCurrent();
    if (!UsableView(cur))
        return;
    const double i = GetInterval(cur.pixelSize.x);
    if (!LinesApart(cur, i))
        return;  // lines under a pixel apart: nothing worth drawing
    const XVertex2<double> mn = cur.extentMin, mx = cur.extentMax;
    int64_t r0 = 0, r1 = 0, c0 = 0, c1 = 0;
    if (!IndexRange(mn.y, mx.y, -90.0, i, r0, r1) || !IndexRange(mn.x, mx.x, -180.0, i, c0, c1))
        return;
    plan.dStep = i;

    for (int64_t r = r0; r <= r1; ++r) {
        const double lat = static_cast<double>(r) * i - 90.0;
        const bool bEquator = lat == 0.0;
        AddLine(plan, ToWorld(args, mn.x, lat, 0.0), ToWorld(args, mx.x, lat, 0.0), bEquator ? kYellow : kGrey,
                bEquator ? kWidthMain : kWidthParallel);
    }
    for (const tagNamedParallel& p : kNamedParallels)
        if (mn.y <= p.dLat && p.dLat <= mx.y)
            AddLine(plan, ToWorld(args, mn.x, p.dLat, 0.0), ToWorld(args, mx.x, p.dLat, 0.0), kYellow, kWidthThin);
    for (int64_t c = c0; c <= c1; ++c) {
        const double lon = static_cast<double>(c) * i - 180.0;
        const bool bPrime = lon == 0.0;
        AddLine(plan, ToWorld(args, lon, mn.y, 0.0), ToWorld(args, lon, mx.y, 0.0), bPrime ? kYellow : kGrey,
                bPrime ? kWidthMain : kWidthThin);
    }
    plan.bFrame = true;
    plan.frame[0] = ToWorld(args, -180.0, -90.0, 0.0);
    plan.frame[1] = ToWorld(args, -180.0, 90.0, 0.0);
    plan.frame[2] = ToWorld(args, 180.0, 90.0, 0.0);
    plan.frame[3] = ToWorld(args, 180.0, -90.0, 0.0);
    plan.fWidthAfterLines = kWidthMain;

    const double inset = i / kLabelInsetDivisor;
    const XVertex2<double> noOffset(0.0, 0.0);
    // One label line: both anchors through the clipping of a turned view,
    // then a label at the first, the second or both.
    XVertex2<double> f1, f2;
    auto labelLine = [&](const XString& text, XVertex2<double> g1, XVertex2<double> g2, const XColor& colour,
                         bool bFirst, bool bSecond) {
        XVertex3<double> a1 = ToWorld(args, g1.x, g1.y, kLabelZ), a2 = ToWorld(args, g2.x, g2.y, kLabelZ);
        ClipLabelAnchors(args, a1, a2, f1, f2);
        a1.z = a2.z = kLabelZ;
        if (bFirst)
            AddLabel(plan, text, a1, noOffset, f1, colour);
        if (bSecond)
            AddLabel(plan, text, a2, noOffset, f2, colour);
    };

    // Parallels: left and right anchors.
    f1 = c0 == 0 ? XVertex2<double>(1.0, 0.5) : XVertex2<double>(0.0, 0.5);
    f2 = c1 == static_cast<int64_t>(std::trunc(360.0 / i)) ? XVertex2<double>(0.0, 0.5) : XVertex2<double>(1.0, 0.5);
    for (int64_t r = r0; r <= r1; ++r) {
        const double lat = static_cast<double>(r) * i - 90.0;
        const bool bEquator = lat == 0.0, bOdd = r % 2 != 0;
        labelLine(FormatLatitude(lat), {mn.x + inset, lat}, {mx.x - inset, lat},
                  bEquator ? kLabelYellow : kLabelGrey, bEquator || bOdd, bEquator || !bOdd);
    }
    for (const tagNamedParallel& p : kNamedParallels)
        if (mn.y <= p.dLat && p.dLat <= mx.y)
            labelLine(XString(p.pszName), {mn.x + inset, p.dLat}, {mx.x - inset, p.dLat}, kLabelYellow, true, true);
    // Meridians: top and bottom anchors.
    f1 = r1 == static_cast<int64_t>(std::trunc(180.0 / i)) ? XVertex2<double>(0.5, 0.0) : XVertex2<double>(0.5, 1.0);
    f2 = r0 == 0 ? XVertex2<double>(0.5, 1.0) : XVertex2<double>(0.5, 0.0);
    for (int64_t c = c0; c <= c1; ++c) {
        const double lon = static_cast<double>(c) * i - 180.0;
        double v = lon;
        if (v > 180.0)
            v -= 360.0;
        else if (v < -180.0)
            v += 360.0;
        const bool bPrime = v == 0.0, bOdd = c % 2 != 0;
        labelLine(FormatLongitude(lon), {lon, mx.y - inset}, {lon, mn.y + inset}, bPrime ? kLabelYellow : kLabelGrey,
                  bPrime || bOdd, bPrime || !bOdd);
    }
    plan.fWidthAfterLabels = kWidthThin;
}

void XTacchartLayerGrid::PlanGARS(const XTacchartDrawArgs& args, tagPlan& plan)
{
    plan = tagPlan();
    const XTacchartDrawArgs::tagCurrent cur = args.GetCurrent();
    if (!UsableView(cur))
        return;
    bool bNames = false;
    const double s = GetGARSCellSize(cur.pixelSize.x, bNames);
    if (!LinesApart(cur, s))
        return;
    const XVertex2<double> mn = cur.extentMin, mx = cur.extentMax;
    int64_t r0 = 0, r1 = 0, c0 = 0, c1 = 0;
    if (!IndexRange(mn.y, mx.y, -90.0, s, r0, r1) || !IndexRange(mn.x, mx.x, -180.0, s, c0, c1))
        return;
    plan.dStep = s;

    for (int64_t r = r0; r <= r1; ++r) {
        const double lat = static_cast<double>(r) * s - 90.0;
        const bool bEquator = lat == 0.0;
        AddLine(plan, ToWorld(args, mn.x, lat, 0.0), ToWorld(args, mx.x, lat, 0.0), bEquator ? kYellow : kGrey,
                bEquator ? kWidthMain : kWidthParallel);
    }
    for (int64_t c = c0; c <= c1; ++c) {
        const double lon = static_cast<double>(c) * s - 180.0;
        const bool bPrime = lon == 0.0;
        AddLine(plan, ToWorld(args, lon, mn.y, kGARSColumnZ), ToWorld(args, lon, mx.y, kGARSColumnZ),
                bPrime ? kYellow : kGrey, bPrime ? kWidthMain : kWidthParallel);
    }
    if (!bNames)
        return;

    // Cells past a pole have no name: their rows lie outside 0 .. 180 / s - 1.
    const int64_t nRows = static_cast<int64_t>(std::llround(180.0 / s));
    const XVertex2<double> offset(kGARSNameOffsetX, kGARSNameOffsetY), align(0.0, 0.0);
    for (int64_t r = std::max<int64_t>(r0, 0); r <= std::min<int64_t>(r1, nRows - 1); ++r) {
        const double lat0 = static_cast<double>(r) * s - 90.0;
        for (int64_t c = c0; c <= c1; ++c) {
            const double lon0 = static_cast<double>(c) * s - 180.0;
            const bool bAxis = lat0 == 0.0 || lon0 == 0.0;
            AddLabel(plan, GetGARSName(lon0, lat0, s), ToWorld(args, lon0 + s / 2.0, lat0 + s / 2.0, kLabelZ),
                     offset, align, bAxis ? kLabelYellow : kLabelGrey);
        }
    }
    plan.fWidthAfterLabels = kWidthThin;
}

void XTacchartLayerGrid::DrawPlan(const tagPlan& plan)
{
    if (plan.dStep <= 0.0)
        return;
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_DEPTH_TEST);
    // Runs of lines of one colour and width share one GL_LINES batch.
    const tagLine* pLast = nullptr;
    for (const tagLine& l : plan.lines) {
        if (pLast == nullptr || pLast->fWidth != l.fWidth || std::memcmp(pLast->rgb, l.rgb, sizeof(l.rgb)) != 0) {
            if (pLast != nullptr)
                glEnd();
            glLineWidth(l.fWidth);
            glColor3f(l.rgb[0], l.rgb[1], l.rgb[2]);
            glBegin(GL_LINES);
        }
        glVertex3d(l.a.x, l.a.y, l.a.z);
        glVertex3d(l.b.x, l.b.y, l.b.z);
        pLast = &l;
    }
    if (pLast != nullptr)
        glEnd();
    if (plan.bFrame) {
        // The frame keeps the width of the line drawn before it.
        glColor3f(1.0f, 0.0f, 0.0f);
        glBegin(GL_LINE_LOOP);
        for (const XVertex3<double>& v : plan.frame)
            glVertex3d(v.x, v.y, v.z);
        glEnd();
    }
    glEnable(GL_TEXTURE_2D);
    glEnable(GL_DEPTH_TEST);
    glColor3f(1.0f, 1.0f, 1.0f);
    if (plan.fWidthAfterLines > 0.0f)
        glLineWidth(plan.fWidthAfterLines);
    {
        // One draw for all the labels.
        const GR::XTextBatch batch;
        for (const tagLabel& label : plan.labels)
            DrawLabel(label);
    }
    if (plan.fWidthAfterLabels > 0.0f)
        glLineWidth(plan.fWidthAfterLabels);
}

bool XTacchartLayerGrid::Initialize()
{
    m_pGlobal = GR::XgrGetGlobal();
    void* pOwner = m_pGlobal != nullptr ? static_cast<void*>(m_pGlobal->m_pRenderTarget) : nullptr;
    m_pTextPrinter.reset(new GR::XTextPrinter(pOwner, XString(kFontFace), kFontHeight, 0, false, false, false));
    SetInitialized(true);
    return true;
}

bool XTacchartLayerGrid::Clear()
{
    m_pTextPrinter.reset();
    return true;
}

void XTacchartLayerGrid::DrawLabel(const tagLabel& label)
{
    if (m_pTextPrinter)
        m_pTextPrinter->DrawText(label.text, true, nullptr, label.anchor, label.offset, label.align, label.colour,
                                 kOutlineBlack);
}

void XTacchartLayerGrid::XTextPrinterDeleter::operator()(GR::XTextPrinter* p) const noexcept
{
    delete p;
}

}  // namespace Veltrane::QOV::TACCHART
