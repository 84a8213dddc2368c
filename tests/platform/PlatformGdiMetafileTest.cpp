// Enhanced metafiles: pictures written through libuemf's writer, played by
// both back-ends; header read-back; WMF input; bad input; enumeration; two
// threads playing at once.
#include "platform/gdi/PlatformGdiBlit.h"
#include "platform/gdi/PlatformGdiMetafile.h"
#include "platform/gdi/PlatformGdiMetafileCairo.h"
#include "tests/support/GuardedBytes.h"
#include "tests/support/XEmfTestWriter.h"
#include "tests/support/TestTemp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace Veltrane::QOV::Platform {
namespace {

using TestSupport::EmfRgb;
using TestSupport::XEmfTestWriter;
using TestSupport::XWmfTestWriter;

// Red is in the high byte here, as in a 32-bit DIB pixel, and not in the low byte as in a
// COLORREF. Values can be compared directly with Picture::At but must not be passed as a COLORREF.
constexpr uint32_t kWhite = 0xFFFFFF, kRed = 0xFF0000, kGreen = 0x00FF00, kBlue = 0x0000FF;

std::string TempFolder() { return QovTest::TempRoot().string(); }

std::vector<uint8_t> FromHex(const char* hex)
{
    // Takes two digits at a time, so "d7cd" gives 0xD7 and 0xCD. Testing both characters keeps the
    // loop from stepping over the terminator; a single digit left at the end is dropped.
    // Characters that are not hex digits make std::stoi throw.
    std::vector<uint8_t> out;
    for (size_t i = 0; hex[i] && hex[i + 1]; i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(std::string(hex + i, 2), nullptr, 16)));
    return out;
}

// Pixels 0xRRGGBB, row-major, top row first.
struct Picture {
    int w = 0, h = 0;
    std::vector<uint32_t> px;
    // There is no range check: x and y must lie within w and h. In a picture 64 wide, (12, 12) is
    // element 780.
    uint32_t At(int x, int y) const { return px[static_cast<size_t>(y) * w + x]; }
};

enum class Backend { Gdi, Cairo };

struct GdiSurface {
    GdiSurface(int w, int h) : w(w), h(h)
    {
        // The constructor's parameters hide the members of the same name, but both hold the same
        // values by now.
        dc = CreateCompatibleDC(nullptr);
        BITMAPINFO bmi{};
        // The negative height stores the top row first, so bits[y * w + x] is the pixel (x, y) and
        // Read can copy the rows in the order Picture wants.
        bmi.bmiHeader = {40, w, -h, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
        bm = CreateDIBSection(dc, &bmi, DIB_RGB_COLORS, reinterpret_cast<void**>(&bits), nullptr, 0);
        old = SelectObject(dc, bm);
        // White is the paper colour the expectations assume; a new section would be black.
        std::fill(bits, bits + static_cast<size_t>(w) * h, 0xFFFFFFu);
    }
    ~GdiSurface()
    {
        // The bitmap has to leave the context before it can be deleted; bits points into it and is
        // invalid from then on.
        SelectObject(dc, old);
        DeleteObject(bm);
        DeleteDC(dc);
    }
    Picture Read() const
    {
        Picture p{w, h, {}};
        // The top byte is no part of the colour and drawing may change it, so it is masked off
        // before pictures are compared.
        for (int i = 0; i < w * h; ++i)
            p.px.push_back(bits[i] & 0xFFFFFF);
        return p;
    }
    int w, h;
    HDC dc = nullptr;
    HBITMAP bm = nullptr;
    HGDIOBJ old = nullptr;
    uint32_t* bits = nullptr;
};

// Plays h into the rectangle r of a white w x hgt surface and returns the pixels in one format for
// both back-ends, so callers can compare them with the same expectations. The picture comes back
// even when playing fails; success is reported through pOk alone.
Picture Play(Backend b, HENHMETAFILE h, int w, int hgt, const RECT& r, bool* pOk = nullptr)
{
    bool ok = false;
    Picture out;
    if (b == Backend::Gdi) {
        GdiSurface s(w, hgt);
        ok = PlayEnhMetaFile(s.dc, h, &r);
        out = s.Read();
    } else {
        cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, hgt);
        cairo_t* cr = cairo_create(s);
        // A new Cairo surface is transparent. Painting it opaque white gives the same start as
        // GdiSurface, and makes the alpha check below meaningful.
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        // RECT holds edges while this call takes a corner and a size, hence the subtractions.
        ok = PlayEnhMetaFileCairo(cr, h, r.left, r.top, r.right - r.left, r.bottom - r.top);
        // Cairo may hold back drawing; the flush must come before the pixels are read from memory.
        cairo_surface_flush(s);
        const auto* data = cairo_image_surface_get_data(s);
        // Cairo chooses the row length, which may be more than 4 * w, so rows are addressed
        // through the stride.
        const int stride = cairo_image_surface_get_stride(s);
        out = {w, hgt, {}};
        for (int y = 0; y < hgt; ++y)
            for (int x = 0; x < w; ++x) {
                uint32_t v;
                std::memcpy(&v, data + y * stride + 4 * x, 4);
                // ARGB32 stores colours multiplied by alpha. They equal the plain colours only at
                // full alpha, so this check also justifies dropping the top byte below.
                EXPECT_EQ(v >> 24, 0xFFu) << "painted pixels stay opaque";
                out.px.push_back(v & 0xFFFFFF);
            }
        cairo_destroy(cr);
        cairo_surface_destroy(s);
    }
    if (pOk)
        *pOk = ok;
    return out;
}

// A shape by its signed distance (pixels, positive inside) at a pixel centre.
struct Shape {
    uint32_t colour;
    // Positive inside, negative outside, about zero on the edge. ExpectShapes compares it with 1.5
    // pixels to leave the blended edge out of the test.
    std::function<double(double, double)> inside;
};

Shape Box(double l, double t, double r, double b, uint32_t c)
{
    // The nearest of the four sides decides: in a box from 10 to 40 both ways, the point (12.5,
    // 20.5) gives 2.5. Outside, at least one term is negative, so the minimum is too.
    return {c, [=](double x, double y) { return std::min({x - l, r - x, y - t, b - y}); }};
}

Shape Oval(double l, double t, double r, double b, uint32_t c)
{
    return {c, [=](double x, double y) {
                const double cx = (l + r) / 2, cy = (t + b) / 2, rx = (r - l) / 2, ry = (b - t) / 2;
                const double k = std::hypot((x - cx) / rx, (y - cy) / ry);
                // An estimate that never exceeds the true distance. With radii 20 and 15, a point
                // 4 pixels inside on the long axis has k = 0.8 and gives 3. The error can only
                // widen the untested band along the edge, not cause a false failure.
                return (1 - k) * std::min(rx, ry);
            }};
}

Shape Triangle(double x0, double y0, double x1, double y1, double x2, double y2, uint32_t c)
{
    return {c, [=](double x, double y) {
                const double px[] = {x0, x1, x2}, py[] = {y0, y1, y2};
                // Twice the signed area; its sign tells the direction in which the corners run. It
                // flips the cross products below, so corners may be given in either order.
                const double area = (x1 - x0) * (y2 - y0) - (x2 - x0) * (y1 - y0);
                double d = 1e9;
                for (int i = 0; i < 3; ++i) {
                    const int j = (i + 1) % 3;
                    const double ex = px[j] - px[i], ey = py[j] - py[i];
                    const double cross = ex * (y - py[i]) - ey * (x - px[i]);
                    // The cross product divided by the length of the edge is the distance from
                    // that edge's line. The smallest of the three is kept, which is negative as
                    // soon as the point is beyond one edge.
                    d = std::min(d, (area > 0 ? cross : -cross) / std::hypot(ex, ey));
                }
                return d;
            }};
}

// Pixels more than 1.5 px inside a shape have its colour (the last shape
// drawn wins); pixels more than 1.5 px outside every shape stay white.
void ExpectShapes(const Picture& p, const std::vector<Shape>& shapes, const char* what)
{
    int wrong = 0;
    for (int y = 0; y < p.h; ++y)
        for (int x = 0; x < p.w; ++x) {
            const double cx = x + 0.5, cy = y + 0.5;
            bool outside = true;
            const Shape* top = nullptr;
            // Shapes are walked in drawing order. A pixel well inside a shape takes its colour,
            // and one near the edge of a later shape becomes undecided, until a shape drawn after
            // that covers it fully again.
            for (const Shape& s : shapes) {
                const double d = s.inside(cx, cy);
                if (d > -1.5)
                    outside = false;
                if (d > 1.5)
                    top = &s;
                else if (d > -1.5)
                    top = nullptr;  // an edge of a later shape lies here
            }
            uint32_t want = 0;
            // Three outcomes: a known colour, white where no shape comes near, or no check at all
            // for pixels on an edge, where the back-ends may blend differently.
            if (top)
                want = top->colour;
            else if (outside)
                want = kWhite;
            else
                continue;
            // Counts each wrong pixel but prints only the first five, so that a shifted picture
            // does not flood the log. The count itself is checked once at the end.
            if (p.At(x, y) != want && ++wrong <= 5)
                ADD_FAILURE() << what << ": pixel (" << x << ", " << y << ") is " << std::hex << p.At(x, y)
                              << ", wants " << want;
        }
    EXPECT_EQ(wrong, 0) << what;
}

class MetafileTest : public ::testing::Test {
protected:
    // The writers need a folder to work in, so it is looked up before each test body runs.
    void SetUp() override { folder = TempFolder(); }
    std::string folder;
};

const Backend kBackends[] = {Backend::Gdi, Backend::Cairo};
const char* Name(Backend b)
{
    return b == Backend::Gdi ? "drawing layer" : "cairo";
}

TEST_F(MetafileTest, ShapesLandInTheirPlaceOnBothBackends)
{
    XEmfTestWriter w(folder, 100, 100);
    // Without a pen the filled areas end at the given coordinates; an outline would add a border
    // in another colour.
    w.NullPen();
    w.Brush(EmfRgb(255, 0, 0));
    w.Rect(10, 10, 40, 40);
    w.Brush(EmfRgb(0, 0, 255));
    w.Polygon({{60, 10}, {95, 10}, {60, 45}});
    w.Brush(EmfRgb(0, 255, 0));
    w.Ellipse(50, 50, 90, 80);
    w.Brush(EmfRgb(255, 0, 0));
    w.Polygon16({{10, 60}, {40, 60}, {10, 95}});
    const std::vector<uint8_t> bytes = w.Finish();
    ASSERT_FALSE(bytes.empty());
    const HENHMETAFILE h = SetEnhMetaFileBits(static_cast<uint32_t>(bytes.size()), bytes.data());
    ASSERT_NE(h, 0u);
    // Frame 100 x 100 onto 200 x 200 at (20, 10): twice the size, shifted.
    const RECT r{20, 10, 220, 210};
    // The same mapping as the playing rectangle, applied to the expectations: the red box from 10
    // to 40 lands on x 40 to 100 and y 30 to 90.
    const auto X = [](double v) { return 20 + 2 * v; };
    const auto Y = [](double v) { return 10 + 2 * v; };
    const std::vector<Shape> shapes = {
        Box(X(10), Y(10), X(40), Y(40), kRed),
        Triangle(X(60), Y(10), X(95), Y(10), X(60), Y(45), kBlue),
        Oval(X(50), Y(50), X(90), Y(80), kGreen),
        Triangle(X(10), Y(60), X(40), Y(60), X(10), Y(95), kRed),
    };
    for (Backend b : kBackends) {
        bool ok = false;
        // The surface is larger than the rectangle on all four sides. The margin has to stay
        // white, so drawing that misses the shift or the scale is noticed.
        const Picture p = Play(b, h, 240, 230, r, &ok);
        EXPECT_TRUE(ok);
        ExpectShapes(p, shapes, Name(b));
    }
    EXPECT_TRUE(DeleteEnhMetaFile(h));
}

TEST_F(MetafileTest, HeaderReadsBackAsWritten)
{
    XEmfTestWriter w(folder, 120, 80);
    w.Rect(0, 0, 10, 10);
    const std::vector<uint8_t> bytes = w.Finish();
    const HENHMETAFILE h = SetEnhMetaFileBits(static_cast<uint32_t>(bytes.size()), bytes.data());
    ASSERT_NE(h, 0u);
    ENHMETAHEADER hd{};
    // With no buffer the call reports the size it would need; the next one fills the structure.
    EXPECT_EQ(GetEnhMetaFileHeader(h, 0, nullptr), sizeof(ENHMETAHEADER));
    ASSERT_GE(GetEnhMetaFileHeader(h, sizeof hd, &hd), 88u);
    EXPECT_EQ(hd.iType, EMR_HEADER);
    EXPECT_EQ(hd.dSignature, ENHMETA_SIGNATURE);
    EXPECT_EQ(hd.rclBounds.left, 0);
    EXPECT_EQ(hd.rclBounds.top, 0);
    // The bounds include their last pixel, so a width of 120 ends at 119.
    EXPECT_EQ(hd.rclBounds.right, 119);
    EXPECT_EQ(hd.rclBounds.bottom, 79);
    // The frame is in hundredths of a millimetre. The device is 1000 pixels over 1000 millimetres,
    // so a pixel is 100 units and 120 pixels are 12000.
    EXPECT_EQ(hd.rclFrame.right, 12000);
    EXPECT_EQ(hd.rclFrame.bottom, 8000);
    EXPECT_EQ(hd.szlDevice.cx, 1000);
    EXPECT_EQ(hd.szlMillimeters.cx, 1000);
    EXPECT_EQ(hd.nBytes, bytes.size());
    double fw = 0, fh = 0;
    ASSERT_TRUE(GetEnhMetaFileFrameSize(h, &fw, &fh));
    // The frame size comes back in pixels of that device: 12000 units are 120 mm, and so 120
    // pixels.
    EXPECT_DOUBLE_EQ(fw, 120);
    EXPECT_DOUBLE_EQ(fh, 80);
    // The usual pair of calls: the first gives the size for the buffer, the second copies.
    // Comparing with the input shows that the metafile is kept byte for byte.
    std::vector<uint8_t> back(GetEnhMetaFileBits(h, 0, nullptr));
    EXPECT_EQ(back.size(), bytes.size());
    EXPECT_EQ(GetEnhMetaFileBits(h, static_cast<uint32_t>(back.size()), back.data()), back.size());
    EXPECT_EQ(back, bytes);
    EXPECT_TRUE(DeleteEnhMetaFile(h));
}

TEST_F(MetafileTest, StaleAndForeignHandlesFail)
{
    XEmfTestWriter w(folder, 10, 10);
    const std::vector<uint8_t> bytes = w.Finish();
    const HENHMETAFILE h = SetEnhMetaFileBits(static_cast<uint32_t>(bytes.size()), bytes.data());
    ASSERT_NE(h, 0u);
    EXPECT_TRUE(DeleteEnhMetaFile(h));
    GdiSurface s(10, 10);
    const RECT r{0, 0, 10, 10};
    ENHMETAHEADER hd{};
    double fw, fh;
    cairo_surface_t* cs = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 10, 10);
    cairo_t* cr = cairo_create(cs);
    // A deleted handle, zero and two made-up numbers. The calls must report failure for them
    // without a valid metafile behind the handle.
    for (HENHMETAFILE bad : {h, HENHMETAFILE(0), HENHMETAFILE(12345), HENHMETAFILE(0xFFFFFFFF)}) {
        EXPECT_FALSE(DeleteEnhMetaFile(bad));
        EXPECT_EQ(GetEnhMetaFileHeader(bad, sizeof hd, &hd), 0u);
        EXPECT_EQ(GetEnhMetaFileBits(bad, 0, nullptr), 0u);
        EXPECT_FALSE(GetEnhMetaFileFrameSize(bad, &fw, &fh));
        EXPECT_FALSE(PlayEnhMetaFile(s.dc, bad, &r));
        EXPECT_FALSE(PlayEnhMetaFileCairo(cr, bad, 0, 0, 10, 10));
    }
    cairo_destroy(cr);
    cairo_surface_destroy(cs);
    // The same bytes must get another number, or an old copy of h would silently refer to the new
    // metafile.
    const HENHMETAFILE h2 = SetEnhMetaFileBits(static_cast<uint32_t>(bytes.size()), bytes.data());
    EXPECT_NE(h2, h) << "numbers are not reused at once";
    EXPECT_FALSE(PlayEnhMetaFile(nullptr, h2, &r));
    // Left equals right, so there is no width to scale the picture to; the call must fail even
    // though the handle is good.
    const RECT empty{5, 5, 5, 9};
    EXPECT_FALSE(PlayEnhMetaFile(s.dc, h2, &empty));
    EXPECT_TRUE(DeleteEnhMetaFile(h2));
}

TEST_F(MetafileTest, WorldTransformAndSaveRestore)
{
    XEmfTestWriter w(folder, 100, 100);
    w.NullPen();
    w.SaveDC();
    // Moves by 50 to the right, so x from 0 to 20 lands on 50 to 70.
    w.World(1, 0, 0, 1, 50, 0);
    w.Brush(EmfRgb(255, 0, 0));
    w.Rect(0, 10, 20, 30);  // at 50..70
    w.SaveDC();
    // This replaces the earlier transform and is not multiplied with it: 5 to 15 doubles to 10 to
    // 30, with nothing left of the shift by 50.
    w.World(2, 0, 0, 2, 0, 0);
    w.Brush(EmfRgb(0, 255, 0));
    w.Rect(5, 20, 15, 30);  // at 10..30 x 40..60
    // -2 goes back two saves at once, to the state before the first one. Restoring only one level
    // would leave the shift in place and show up as a red box at 50 to 70 again, but also in the
    // blue box below.
    w.RestoreDC(-2);        // back to identity and the first brush (white)
    w.Rect(0, 10, 20, 30);  // white over white: nothing visible
    w.Brush(EmfRgb(0, 0, 255));
    w.Rect(0, 70, 20, 90);
    const std::vector<uint8_t> bytes = w.Finish();
    const HENHMETAFILE h = SetEnhMetaFileBits(static_cast<uint32_t>(bytes.size()), bytes.data());
    ASSERT_NE(h, 0u);
    const std::vector<Shape> shapes = {Box(50, 10, 70, 30, kRed), Box(10, 40, 30, 60, kGreen),
                                       Box(0, 70, 20, 90, kBlue)};
    for (Backend b : kBackends)
        ExpectShapes(Play(b, h, 100, 100, RECT{0, 0, 100, 100}), shapes, Name(b));
    DeleteEnhMetaFile(h);
}

TEST_F(MetafileTest, StretchDIBitsPicture)
{
    XEmfTestWriter w(folder, 100, 100);
    // 4 x 2: left half red, right half blue; drawn on 40 x 20 at (20, 30).
    w.Picture(20, 30, 40, 20, 4, 2, {kRed, kRed, kBlue, kBlue, kRed, kRed, kBlue, kBlue});
    const std::vector<uint8_t> bytes = w.Finish();
    const HENHMETAFILE h = SetEnhMetaFileBits(static_cast<uint32_t>(bytes.size()), bytes.data());
    ASSERT_NE(h, 0u);
    // The filter blends across the colour edge only: keep clear of it.
    const std::vector<Shape> shapes = {Box(20, 30, 60, 50, 0x123456), Box(20, 30, 37, 50, kRed),
                                       Box(43, 30, 60, 50, kBlue)};
    for (Backend b : kBackends) {
        const Picture p = Play(b, h, 100, 100, RECT{0, 0, 100, 100});
        int wrong = 0;
        for (int y = 0; y < 100; ++y)
            for (int x = 0; x < 100; ++x) {
                const double cx = x + 0.5, cy = y + 0.5;
                if (shapes[0].inside(cx, cy) < -1.5)
                    wrong += p.At(x, y) != kWhite;
                else if (shapes[1].inside(cx, cy) > 1.5)
                    wrong += p.At(x, y) != kRed;
                else if (shapes[2].inside(cx, cy) > 1.5)
                    wrong += p.At(x, y) != kBlue;
            }
        EXPECT_EQ(wrong, 0) << Name(b);
    }
    DeleteEnhMetaFile(h);
}

TEST_F(MetafileTest, TextInkStaysInItsBox)
{
    XEmfTestWriter w(folder, 200, 60);
    // A negative height asks for that size of the em square and not of the whole cell, so the
    // letters are about 30 pixels in size at a scale of 1.
    w.Font(-30);
    w.Text(10, 10, "HHHH", EmfRgb(0, 0, 0));
    const std::vector<uint8_t> bytes = w.Finish();
    const HENHMETAFILE h = SetEnhMetaFileBits(static_cast<uint32_t>(bytes.size()), bytes.data());
    ASSERT_NE(h, 0u);
    for (Backend b : kBackends) {
        const Picture p = Play(b, h, 200, 60, RECT{0, 0, 200, 60});
        int ink = 0, stray = 0;
        for (int y = 0; y < 60; ++y)
            for (int x = 0; x < 200; ++x) {
                // Blended edge pixels count as ink only in their darker half, while outside the
                // box any pixel that is not pure white counts as stray. So even a faint trace in
                // the wrong place fails.
                const bool dark = (p.At(x, y) & 0xFF) < 128;
                // Top-left aligned at (10, 10), 30 pixels em: the cell is below and right.
                if (x >= 8 && x < 140 && y >= 8 && y < 50)
                    ink += dark;
                else
                    stray += p.At(x, y) != kWhite;
            }
        // A lower bound only, since the exact shapes depend on the font that is found. It catches
        // text that is missing or shrunk to almost nothing.
        EXPECT_GT(ink, 150) << Name(b);
        EXPECT_EQ(stray, 0) << Name(b);
    }
    DeleteEnhMetaFile(h);
}

TEST_F(MetafileTest, PlaceableWmfPlaysThroughTheSameInterpreter)
{
    XWmfTestWriter w(folder, 100, 100, 96);
    // Each shape gets a pen in its fill colour, so the outline cannot show as another colour
    // beside the edge.
    w.Pen(EmfRgb(255, 0, 0));
    w.Brush(EmfRgb(255, 0, 0));
    w.Rect(10, 10, 40, 40);
    w.Pen(EmfRgb(0, 0, 255));
    w.Brush(EmfRgb(0, 0, 255));
    w.Ellipse(50, 50, 90, 80);
    w.Pen(EmfRgb(0, 255, 0));
    w.Brush(EmfRgb(0, 255, 0));
    w.Polygon({{60, 10}, {95, 10}, {60, 45}});
    const std::vector<uint8_t> bytes = w.Finish();
    ASSERT_FALSE(bytes.empty());
    const HENHMETAFILE h = SetWinMetaFileBitsPlaceable(static_cast<uint32_t>(bytes.size()), bytes.data());
    ASSERT_NE(h, 0u);
    ENHMETAHEADER hd{};
    ASSERT_TRUE(GetEnhMetaFileHeader(h, sizeof hd, &hd));
    // 96 units to the inch and 2540 hundredths of a millimetre to the inch: 254000 / 96 is cut
    // down to 2645.
    EXPECT_EQ(hd.rclFrame.right - hd.rclFrame.left, 100 * 2540 / 96);
    double fw = 0, fh = 0;
    ASSERT_TRUE(GetEnhMetaFileFrameSize(h, &fw, &fh));
    // The cut-off fraction comes back here: 2645 units are about 99.97 pixels, hence a tolerance
    // in place of an exact match.
    EXPECT_NEAR(fw, 100, 0.05);
    EXPECT_NEAR(fh, 100, 0.05);
    const std::vector<Shape> shapes = {Box(10, 10, 40, 40, kRed), Oval(50, 50, 90, 80, kBlue),
                                       Triangle(60, 10, 95, 10, 60, 45, kGreen)};
    for (Backend b : kBackends)
        ExpectShapes(Play(b, h, 100, 100, RECT{0, 0, 100, 100}), shapes, Name(b));
    DeleteEnhMetaFile(h);

    // Not placeable, truncated, or garbage: refused.
    std::vector<uint8_t> notPlaceable(bytes.begin() + 22, bytes.end());
    EXPECT_EQ(SetWinMetaFileBitsPlaceable(static_cast<uint32_t>(notPlaceable.size()), notPlaceable.data()), 0u);
    // 30 bytes hold the placeable header but only 8 of the 18 bytes of the WMF header that
    // follows.
    EXPECT_EQ(SetWinMetaFileBitsPlaceable(30, bytes.data()), 0u);
    EXPECT_EQ(SetWinMetaFileBitsPlaceable(0, nullptr), 0u);
    // A record cut short: what came before it stays.
    for (size_t cut : {bytes.size() - 3, bytes.size() / 2, size_t(60)}) {
        const HENHMETAFILE c = SetWinMetaFileBitsPlaceable(static_cast<uint32_t>(cut), bytes.data());
        // Either answer will do for a cut file, refusal or a handle. If there is a handle, it must
        // play on both back-ends and be deletable.
        if (c) {
            Play(Backend::Gdi, c, 64, 64, RECT{0, 0, 64, 64});
            Play(Backend::Cairo, c, 64, 64, RECT{0, 0, 64, 64});
            DeleteEnhMetaFile(c);
        }
    }
}

// ---------------------------------------------------------------------------
// Bad input

struct Patched {
    std::vector<uint8_t> bytes;
    std::vector<uint32_t> offsets;  // record starts
};

// Splits a metafile into records, each starting with its type and its size, both 32 bits. Tests
// use the offsets to patch a field within a chosen record, so the input is expected to be well
// formed.
Patched Parse(std::vector<uint8_t> bytes)
{
    Patched p{std::move(bytes), {}};
    for (uint32_t off = 0; off + 8 <= p.bytes.size();) {
        p.offsets.push_back(off);
        uint32_t n;
        std::memcpy(&n, p.bytes.data() + off + 4, 4);
        // A size below the eight bytes of type and size cannot be right, and zero would keep the
        // loop on the same spot forever.
        if (n < 8)
            break;
        off += n;
    }
    return p;
}

void Put32(std::vector<uint8_t>& b, size_t off, uint32_t v)
{
    // Copies the bytes, so the offset need not be aligned. The value goes in as the machine stores
    // it, which matches the little-endian file format on little-endian machines. The caller must
    // keep off + 4 within the vector.
    std::memcpy(b.data() + off, &v, 4);
}
uint32_t Get32(const std::vector<uint8_t>& b, size_t off)
{
    uint32_t v;
    std::memcpy(&v, b.data() + off, 4);
    return v;
}

// Plays a metafile on both back-ends into 64 x 64; true when it was kept.
bool PlayBoth(const std::vector<uint8_t>& bytes, Picture* pGdi = nullptr, Picture* pCairo = nullptr)
{
    const HENHMETAFILE h = SetEnhMetaFileBits(static_cast<uint32_t>(bytes.size()), bytes.data());
    // When the bytes are refused, the output pictures are left as they were, so callers look at
    // them only after a true result.
    if (!h)
        return false;
    const Picture g = Play(Backend::Gdi, h, 64, 64, RECT{0, 0, 64, 64});
    const Picture c = Play(Backend::Cairo, h, 64, 64, RECT{0, 0, 64, 64});
    if (pGdi)
        *pGdi = g;
    if (pCairo)
        *pCairo = c;
    EXPECT_TRUE(DeleteEnhMetaFile(h));
    return true;
}

uint32_t RecordType(const Patched& p, size_t i)
{
    return Get32(p.bytes, p.offsets[i]);
}

// Gives the first record of the type. On a miss the test is marked as failed and 0 is returned, a
// valid index, so the caller does not go on with an offset out of range.
size_t FindRecord(const Patched& p, uint32_t type)
{
    for (size_t i = 0; i < p.offsets.size(); ++i)
        if (RecordType(p, i) == type)
            return i;
    ADD_FAILURE() << "no record of type " << type;
    return 0;
}

class BadMetafileTest : public MetafileTest {
protected:
    void SetUp() override
    {
        // The base class sets the folder that Good needs for its writer.
        MetafileTest::SetUp();
        // The callback captures nothing, so the counter it raises has to be static; it is set to
        // zero for each test because it outlives the fixture.
        SetMetafileLog([](const char* line) { ++lines; (void)line; });
        lines = 0;
    }
    void TearDown() override { SetMetafileLog(nullptr); }
    // A 64 x 64 picture: a red box, a picture, a blue box last.
    Patched Good()
    {
        XEmfTestWriter w(folder, 64, 64);
        w.NullPen();
        w.Brush(EmfRgb(255, 0, 0));
        // The order carries the tests: the red box comes before the record that gets damaged and
        // the blue one after it. Their colours show how far the playing went.
        w.Rect(4, 4, 20, 20);
        w.Picture(30, 4, 10, 10, 2, 2, {kGreen, kGreen, kGreen, kGreen});
        w.Brush(EmfRgb(0, 0, 255));
        w.Rect(40, 40, 60, 60);
        return Parse(w.Finish());
    }
    // Counts log lines, not faults, so the tests ask for at least one.
    static inline int lines = 0;
};

TEST_F(BadMetafileTest, HeaderFaultsAreRefused)
{
    const Patched good = Good();
    // The undamaged bytes must be accepted first; otherwise the refusals below would prove
    // nothing.
    ASSERT_TRUE(PlayBoth(good.bytes));
    struct Case {
        const char* what;
        // Each patch changes a fresh copy of the good bytes. The offsets follow the EMF header:
        // type at 0, size at 4, signature at 40, total bytes at 48 and the 16-bit handle count at
        // 56. The size 110 is refused because it is no multiple of 4.
        std::function<void(std::vector<uint8_t>&)> patch;
    } cases[] = {
        {"too short", [](auto& b) { b.resize(40); }},
        {"truncated below nBytes", [](auto& b) { b.resize(b.size() / 2); }},
        {"not a header first", [](auto& b) { Put32(b, 0, 14); }},
        {"no signature", [](auto& b) { Put32(b, 40, 0x12345678); }},
        {"header size 0", [](auto& b) { Put32(b, 4, 0); }},
        {"header size unaligned", [](auto& b) { Put32(b, 4, 110); }},
        {"header past the end", [](auto& b) { Put32(b, 4, 0x7FFFFFF0); }},
        {"huge handle count", [](auto& b) { b[56] = 0xFF, b[57] = 0xFF; }},
        {"no handles", [](auto& b) { b[56] = 0, b[57] = 0; }},
        {"nBytes past the end", [](auto& b) { Put32(b, 48, Get32(b, 48) + 4); }},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> b = good.bytes;
        c.patch(b);
        // Good bytes or an earlier case may have logged something, so the count starts again for
        // each case.
        lines = 0;
        EXPECT_FALSE(PlayBoth(b)) << c.what;
        EXPECT_GE(lines, 1) << c.what << " is logged";
    }
    EXPECT_EQ(SetEnhMetaFileBits(100, nullptr), 0u);
}

TEST_F(BadMetafileTest, RecordFaultsEndTheMetafileBeforeThem)
{
    const Patched good = Good();
    // Good writes just one picture, so the first match is the record between the two boxes.
    const size_t second = FindRecord(good, 81);  // the picture
    struct Case {
        const char* what;
        size_t record;
        // The patch gets the start of the record and adds the field's offset to it. The bitmap
        // header case moves its offset to 8 bytes before the end of the record, too few for a
        // header of 40 bytes.
        std::function<void(std::vector<uint8_t>&, uint32_t off)> patch;
    } cases[] = {
        {"record size 0", second, [](auto& b, uint32_t o) { Put32(b, o + 4, 0); }},
        {"record size unaligned", second, [](auto& b, uint32_t o) { Put32(b, o + 4, Get32(b, o + 4) - 2); }},
        {"record past the end", second, [](auto& b, uint32_t o) { Put32(b, o + 4, 0x40000000); }},
        {"bitmap offset outside", second, [](auto& b, uint32_t o) { Put32(b, o + 56, 0x7FFFFF00); }},
        {"bitmap header outside", second, [](auto& b, uint32_t o) { Put32(b, o + 48, Get32(b, o + 4) - 8); }},
        {"bitmap bytes beyond", second, [](auto& b, uint32_t o) { Put32(b, o + 60, 0xFFFFFF00); }},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> b = good.bytes;
        c.patch(b, good.offsets[c.record]);
        lines = 0;
        Picture g, k;
        // A fault may lead to the whole file being refused or to a metafile that ends before the
        // bad record. The test allows both, but the fault must be logged either way.
        const bool kept = PlayBoth(b, &g, &k);
        EXPECT_GE(lines, 1) << c.what << " is logged";
        if (kept) {
            // The red box before the fault is drawn; nothing of the blue one.
            EXPECT_EQ(g.At(12, 12), kRed) << c.what;
            EXPECT_EQ(k.At(12, 12), kRed) << c.what;
            // Blue here would mean that playing went on past the broken record, whose size can no
            // longer be relied on to find the next one.
            EXPECT_NE(g.At(50, 50), kBlue) << c.what;
        }
    }
}

TEST_F(BadMetafileTest, BadValuesSkipTheirRecordOnly)
{
    // Object indices, RestoreDC, transforms and counts that are wrong: the
    // record is skipped, the blue box drawn after it still comes out.
    struct Case {
        const char* what;
        // Writes the faulty records between the red box and the blue one. Each case must leave the
        // transform and the mapping as they were, or the blue box would not land on its checked
        // pixel.
        std::function<void(XEmfTestWriter&)> write;
    } cases[] = {
        {"select beyond the table", [](auto& w) { w.Add(U_EMRSELECTOBJECT_set(5000)); }},
        {"select index 0", [](auto& w) { w.Add(U_EMRSELECTOBJECT_set(0)); }},
        {"unknown stock object", [](auto& w) { w.Add(U_EMRSELECTOBJECT_set(0x80000077)); }},
        {"create beyond the table",
         [](auto& w) { w.Add(U_EMRCREATEPEN_set(60000, logpen_set(0, point32_set(1, 0), EmfRgb(1, 2, 3)))); }},
        {"delete beyond the table", [](auto& w) { w.Add(U_EMRDELETEOBJECT_set(0xFFFFFFF)); }},
        {"select a deleted object",
         [](auto& w) {
             // Slot 3 is filled and emptied again, so the index is within the table but has no
             // object behind it.
             w.Add(U_EMRCREATEBRUSHINDIRECT_set(3, logbrush_set(U_BS_SOLID, EmfRgb(1, 1, 1), 0)));
             w.Add(U_EMRDELETEOBJECT_set(3));
             w.Add(U_EMRSELECTOBJECT_set(3));
         }},
        {"unbalanced RestoreDC",
         [](auto& w) {
             // Nothing has been saved at this point, so there is no level to return to. INT32_MIN
             // is the hard one: its negation does not fit in 32 bits.
             w.RestoreDC(-1);
             w.RestoreDC(-100);
             w.RestoreDC(7);
             w.RestoreDC(INT32_MIN);
         }},
        {"non-finite transform",
         [](auto& w) {
             const float inf = std::numeric_limits<float>::infinity(), nan = std::nanf("");
             w.World(nan, 0, 0, 1, 0, 0);
             w.World(1, 0, 0, inf, 0, 0);
             w.World(0, 0, 0, 0, 0, 0);
             // One factor of 1e30 fits in a float, but two in a row make 1e60, far above the
             // largest float of about 3.4e38.
             w.Add(U_EMRMODIFYWORLDTRANSFORM_set(xform_set(1e30f, 0, 0, 1e30f, 0, 0), U_MWT_LEFTMULTIPLY));
             w.Add(U_EMRMODIFYWORLDTRANSFORM_set(xform_set(1e30f, 0, 0, 1e30f, 0, 0), U_MWT_LEFTMULTIPLY));
             w.Add(U_EMRMODIFYWORLDTRANSFORM_set(xform_set(1, 0, 0, 1, 0, 0), 99));
             // Sets the identity again, since some of the transforms before it are finite and may
             // have taken effect.
             w.Add(U_EMRSETWORLDTRANSFORM_set(xform_set(1, 0, 0, 1, 0, 0)));
         }},
        {"zero extents",
         [](auto& w) {
             w.Add(U_EMRSETMAPMODE_set(U_MM_ANISOTROPIC));
             w.Add(U_EMRSETWINDOWEXTEX_set(sizel_set(0, 0)));
             w.Add(U_EMRSETMAPMODE_set(99));
             // Back to one unit per pixel, so the blue box is not scaled by the extents tried
             // above.
             w.Add(U_EMRSETMAPMODE_set(U_MM_TEXT));
         }},
        {"deep SaveDC", [](auto& w) {
             // A thousand saves that are never undone: the levels still open at the end must not
             // disturb the drawing or the cleanup.
             for (int i = 0; i < 1000; ++i)
                 w.SaveDC();
         }},
    };
    for (const Case& c : cases) {
        XEmfTestWriter w(folder, 64, 64);
        w.NullPen();
        w.Brush(EmfRgb(255, 0, 0));
        w.Rect(4, 4, 20, 20);
        c.write(w);
        w.Brush(EmfRgb(0, 0, 255));
        w.Rect(40, 40, 60, 60);
        const std::vector<uint8_t> bytes = w.Finish();
        ASSERT_FALSE(bytes.empty()) << c.what;
        Picture g, k;
        ASSERT_TRUE(PlayBoth(bytes, &g, &k)) << c.what;
        for (const Picture* p : {&g, &k}) {
            EXPECT_EQ(p->At(12, 12), kRed) << c.what;
            EXPECT_EQ(p->At(50, 50), kBlue) << c.what;
            // A point between the two boxes; it would be coloured if a bad value had stretched or
            // moved one of them.
            EXPECT_EQ(p->At(30, 30), kWhite) << c.what;
        }
    }
}

TEST_F(BadMetafileTest, CountsBeyondTheRecordAreNotRead)
{
    const Patched good = Good();
    // A polygon whose count claims more points than the record holds, a
    // poly-polygon whose counts overflow, a text whose string lies outside.
    XEmfTestWriter w(folder, 64, 64);
    w.Brush(EmfRgb(255, 0, 0));
    w.Polygon({{1, 1}, {10, 1}, {1, 10}});
    // Two polygons of two points each, four points in all; the counts stand in front of the points
    // and are patched below.
    w.Add(U_EMRPOLYPOLYGON16_set(U_RECTL{0, 0, 9, 9}, 2, std::vector<uint32_t>{2, 2}.data(), 4,
                                 std::vector<U_POINT16>{{1, 1}, {2, 2}, {3, 3}, {4, 4}}.data()));
    w.Font(-10);
    w.Text(5, 5, "AB", EmfRgb(0, 0, 0));
    Patched p = Parse(w.Finish());
    // Some values are chosen to wrap in 32 bits: 0x40000000 points of 8 bytes make 2^33, and
    // 0x40000000 counts of 4 bytes make 2^32, both of which are 0 when cut to 32 bits. The count 5
    // is the small case, just two points more than the record holds.
    const std::vector<std::pair<uint32_t, std::function<void(std::vector<uint8_t>&, uint32_t)>>> patches = {
        {3, [](auto& b, uint32_t o) { Put32(b, o + 24, 0x40000000); }},
        {3, [](auto& b, uint32_t o) { Put32(b, o + 24, 5); }},
        {91, [](auto& b, uint32_t o) { Put32(b, o + 32, 0xFFFFFFFF); }},
        {91, [](auto& b, uint32_t o) { Put32(b, o + 24, 0x40000000); }},
        {84, [](auto& b, uint32_t o) { Put32(b, o + 48, 0x7FFFFFF0); }},
        {84, [](auto& b, uint32_t o) { Put32(b, o + 44, 0x40000000); }},
    };
    for (const auto& [type, patch] : patches) {
        std::vector<uint8_t> b = p.bytes;
        patch(b, p.offsets[FindRecord(p, type)]);
        // The result is not looked at, as a refusal and a partial picture are both fine here; what
        // matters is that no bytes outside the record are read.
        PlayBoth(b);
    }
    (void)good;
}

TEST_F(BadMetafileTest, AMillionRecordsPlayInOnePass)
{
    const Patched good = Good();
    // Keeps the header alone; its length stands in its own size field at offset 4.
    std::vector<uint8_t> b(good.bytes.begin(), good.bytes.begin() + Get32(good.bytes, 4));
    // A complete record of 12 bytes: type 18, size 12, value 1. It draws nothing, so the time goes
    // into walking the records.
    const uint8_t bkMode[12] = {18, 0, 0, 0, 12, 0, 0, 0, 1, 0, 0, 0};
    b.reserve(b.size() + 12 * 1000000 + 20);
    for (int i = 0; i < 1000000; ++i)
        b.insert(b.end(), bkMode, bkMode + 12);
    // The header has to agree with the new length and with the number of records, which is the
    // million plus the header. The metafile has no closing record and must still be accepted.
    Put32(b, 48, static_cast<uint32_t>(b.size()));
    Put32(b, 52, 1000001);
    const HENHMETAFILE h = SetEnhMetaFileBits(static_cast<uint32_t>(b.size()), b.data());
    ASSERT_NE(h, 0u);
    EXPECT_EQ(GetEnhMetaFileBits(h, 0, nullptr), b.size());
    const Picture g = Play(Backend::Gdi, h, 64, 64, RECT{0, 0, 64, 64});
    const Picture c = Play(Backend::Cairo, h, 64, 64, RECT{0, 0, 64, 64});
    EXPECT_EQ(g.At(10, 10), kWhite);
    EXPECT_EQ(c.At(10, 10), kWhite);
    DeleteEnhMetaFile(h);
}

// ---------------------------------------------------------------------------
// Enumeration and threads

// A placeable WMF whose last record is one byte: the record loop asked
// libuemf for that record's size, which read four bytes past the input.
TEST_F(MetafileTest, WmfRecordHeaderPastTheEndIsNotRead)
{
    const std::vector<uint8_t> bytes = FromHex(
        "d7cdc69a000000000000400040006000000000007157010009000003540000000200140000007a0004000000030108000500"
        "00000b0200000000040000002d010100070000001b041e001e00040004050700000018043c003c0024001e002a");
    // The last whole record ends at byte 94, so byte 95 is all there is of the next one, less than
    // its size field.
    ASSERT_EQ(bytes.size(), 95u);
    const QovTest::GuardedBytes guarded(bytes);
    const HENHMETAFILE h = SetWinMetaFileBitsPlaceable(static_cast<uint32_t>(guarded.size()), guarded.data());
    ASSERT_NE(h, 0u) << "the records before the cut one stay";
    // A record whose size runs past the end is refused before libuemf sees it.
    std::vector<uint8_t> cut(bytes.begin(), bytes.end() - 1);
    // With the lone byte gone, the last record is the final 14 bytes. Its size is counted in
    // 16-bit words, so changing the low byte from 7 to 0x40 claims 128 bytes where 14 are left.
    cut[cut.size() - 14] = 0x40;
    const QovTest::GuardedBytes guardedCut(cut);
    const HENHMETAFILE c = SetWinMetaFileBitsPlaceable(static_cast<uint32_t>(guardedCut.size()), guardedCut.data());
    // The damaged record is dropped but the ones before it are kept, so there is still a metafile
    // to play.
    ASSERT_NE(c, 0u);
    Play(Backend::Gdi, h, 64, 64, RECT{0, 0, 64, 64});
    Play(Backend::Cairo, c, 64, 64, RECT{0, 0, 64, 64});
    DeleteEnhMetaFile(c);
    DeleteEnhMetaFile(h);
}

TEST_F(MetafileTest, EnumerationPlaysWhatPlayEnhMetaFilePlays)
{
    XEmfTestWriter w(folder, 64, 64);
    w.Brush(EmfRgb(255, 0, 0));
    w.Rect(4, 4, 30, 30);
    w.Brush(EmfRgb(0, 0, 255));
    w.Ellipse(30, 30, 60, 60);
    const std::vector<uint8_t> bytes = w.Finish();
    const HENHMETAFILE h = SetEnhMetaFileBits(static_cast<uint32_t>(bytes.size()), bytes.data());
    ASSERT_NE(h, 0u);
    const RECT r{0, 0, 64, 64};
    const Picture played = Play(Backend::Gdi, h, 64, 64, r);
    struct Seen {
        std::vector<uint32_t> types;
        // The callback compares this with the number of records seen so far, which is never
        // negative, so -1 means "do not stop".
        int stopAt = -1;
    } seen;
    GdiSurface s(64, 64);
    // It captures nothing, so that it can be a plain function pointer; its state comes in through
    // data. Playing each record as it arrives should build up the same picture as one call of
    // PlayEnhMetaFile.
    const ENHMFENUMPROC proc = [](HDC dc, void* table, const ENHMETARECORD* rec, int nObj, void* data) -> int {
        auto* sn = static_cast<Seen*>(data);
        sn->types.push_back(rec->iType);
        EXPECT_GT(nObj, 0);
        EXPECT_TRUE(PlayEnhMetaFileRecord(dc, table, rec, static_cast<uint32_t>(nObj)));
        // Zero ends the enumeration, any other value goes on. The record at which it stops has
        // already been played.
        return static_cast<int>(sn->types.size()) != sn->stopAt;
    };
    ASSERT_TRUE(EnumEnhMetaFile(s.dc, h, proc, &seen, &r));
    EXPECT_EQ(s.Read().px, played.px);
    ENHMETAHEADER hd{};
    GetEnhMetaFileHeader(h, sizeof hd, &hd);
    EXPECT_EQ(seen.types.size(), hd.nRecords);
    EXPECT_EQ(seen.types.front(), EMR_HEADER);
    EXPECT_EQ(seen.types.back(), EMR_EOF);
    // The same through Cairo.
    const Picture viaCairo = Play(Backend::Cairo, h, 64, 64, r);
    {
        cairo_surface_t* cs = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 64, 64);
        cairo_t* cr = cairo_create(cs);
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        // The same callback adds to the list again, so it is emptied before the second run.
        seen = Seen{};
        ASSERT_TRUE(EnumEnhMetaFileCairo(cr, h, proc, &seen, 0, 0, 64, 64));
        cairo_surface_flush(cs);
        const auto* data = cairo_image_surface_get_data(cs);
        int differ = 0;
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 64; ++x) {
                uint32_t v;
                std::memcpy(&v, data + y * cairo_image_surface_get_stride(cs) + 4 * x, 4);
                differ += (v & 0xFFFFFF) != viaCairo.At(x, y);
            }
        EXPECT_EQ(differ, 0);
        cairo_destroy(cr);
        cairo_surface_destroy(cs);
    }
    // A callback that stops ends the enumeration with false.
    seen = Seen{{}, 2};
    EXPECT_FALSE(EnumEnhMetaFile(nullptr, h, proc, &seen, nullptr));
    EXPECT_EQ(seen.types.size(), 2u);
    EXPECT_FALSE(EnumEnhMetaFile(s.dc, h, nullptr, nullptr, &r));
    // A record from elsewhere is not played.
    uint32_t foreign[4] = {43, 24, 0, 0};
    EXPECT_FALSE(PlayEnhMetaFileRecord(nullptr, nullptr, reinterpret_cast<ENHMETARECORD*>(foreign), 1));
    DeleteEnhMetaFile(h);
}

TEST_F(MetafileTest, TwoThreadsPlayOnTheirOwnSurfaces)
{
    XEmfTestWriter w(folder, 64, 64);
    w.Brush(EmfRgb(255, 0, 0));
    w.SaveDC();
    w.World(1, 0, 0, 1, 10, 0);
    w.Rect(4, 4, 30, 30);
    w.RestoreDC();
    w.Brush(EmfRgb(0, 0, 255));
    w.Ellipse(30, 30, 60, 60);
    w.Font(-12);
    w.Text(2, 40, "ab", EmfRgb(0, 0, 0));
    const std::vector<uint8_t> bytes = w.Finish();
    const HENHMETAFILE h = SetEnhMetaFileBits(static_cast<uint32_t>(bytes.size()), bytes.data());
    ASSERT_NE(h, 0u);
    const RECT r{0, 0, 64, 64};
    // The reference pictures are made before any thread starts, so they cannot suffer from the
    // interference the test looks for.
    const Picture gdi = Play(Backend::Gdi, h, 64, 64, r);
    const Picture cairo = Play(Backend::Cairo, h, 64, 64, r);
    std::atomic<int> mismatches{0};
    // Plays a metafile of the thread's own and then the shared one. The first adds to and removes
    // from the handle store while other threads look handles up; the second has several threads
    // reading the same metafile.
    auto run = [&](Backend b, const Picture& want) {
        for (int i = 0; i < 20; ++i) {
            // Each thread also makes and deletes metafiles of its own.
            const HENHMETAFILE mine = SetEnhMetaFileBits(static_cast<uint32_t>(bytes.size()), bytes.data());
            if (Play(b, mine, 64, 64, r).px != want.px || Play(b, h, 64, 64, r).px != want.px)
                ++mismatches;
            DeleteEnhMetaFile(mine);
        }
    };
    // Two threads draw through the drawing layer and one through Cairo. The pictures go in by
    // reference and must outlive the threads.
    std::thread a(run, Backend::Gdi, std::cref(gdi)), c(run, Backend::Cairo, std::cref(cairo)),
        d(run, Backend::Gdi, std::cref(gdi));
    // All threads must be done before the shared handle is deleted and the counter is read.
    a.join();
    c.join();
    d.join();
    EXPECT_EQ(mismatches.load(), 0);
    DeleteEnhMetaFile(h);
}

// Writes the fuzz target's seed pictures (run by hand with
// --gtest_also_run_disabled_tests and QOV_SEED_DIR set).
TEST_F(MetafileTest, DISABLED_WriteFuzzSeeds)
{
    const char* dir = std::getenv("QOV_SEED_DIR");
    ASSERT_NE(dir, nullptr);
    // A failed ASSERT leaves only this lambda, so the remaining seeds are still written. The
    // folder must exist already, and files of the same name are overwritten.
    auto save = [&](const char* name, const std::vector<uint8_t>& b) {
        ASSERT_FALSE(b.empty()) << name;
        FILE* f = std::fopen((std::string(dir) + "/" + name).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(b.data(), 1, b.size(), f);
        std::fclose(f);
    };
    {
        XEmfTestWriter w(folder, 64, 64);
        w.Pen(EmfRgb(0, 0, 0), 3);
        w.Brush(EmfRgb(255, 0, 0));
        w.Rect(4, 4, 30, 30);
        w.Brush(EmfRgb(0, 0, 255), U_BS_HATCHED, U_HS_CROSS);
        w.Ellipse(30, 30, 60, 60);
        w.Polygon({{40, 2}, {62, 2}, {40, 20}});
        w.Polygon16({{2, 40}, {20, 40}, {2, 62}});
        w.Polyline16({{0, 0}, {63, 63}, {0, 63}});
        w.Bezier16({{0, 0}, {20, 60}, {40, -20}, {63, 40}});
        save("shapes.emf", w.Finish());
    }
    {
        XEmfTestWriter w(folder, 64, 64);
        w.SaveDC();
        // A turn by 45 degrees, nearly to scale since 0.7 is close to the cosine 0.707, with the
        // origin moved to the middle of the top edge.
        w.World(0.7f, 0.7f, -0.7f, 0.7f, 32, 0);
        w.Brush(EmfRgb(0, 255, 0));
        w.Rect(0, 0, 20, 20);
        w.RestoreDC();
        w.Add(U_EMRSETMAPMODE_set(U_MM_ANISOTROPIC));
        // 200 units are mapped to 64 pixels, a scale of 0.32, so the font of 40 units comes out
        // about 13 pixels high.
        w.Add(U_EMRSETWINDOWEXTEX_set(sizel_set(200, 200)));
        w.Add(U_EMRSETVIEWPORTEXTEX_set(sizel_set(64, 64)));
        w.Font(-40);
        w.Text(10, 100, "Ab", EmfRgb(0, 0, 0), U_TA_BASELINE);
        save("transform-text.emf", w.Finish());
    }
    {
        XEmfTestWriter w(folder, 64, 64);
        w.Picture(0, 0, 64, 64, 3, 2, {kRed, kGreen, kBlue, kBlue, kGreen, kRed});
        // Between the begin and end records the lines are collected and not drawn. The fill then
        // closes the open triangle by itself.
        w.Add(U_EMRBEGINPATH_set());
        w.Add(U_EMRMOVETOEX_set(point32_set(5, 5)));
        w.Add(U_EMRLINETO_set(point32_set(60, 5)));
        w.Add(U_EMRLINETO_set(point32_set(30, 60)));
        w.Add(U_EMRENDPATH_set());
        w.Add(U_EMRFILLPATH_set(U_RECTL{0, 0, 63, 63}));
        save("picture-path.emf", w.Finish());
    }
    {
        // The one seed in WMF form, so the fuzz target also starts from input for the other
        // reader.
        XWmfTestWriter w(folder, 64, 64, 96);
        w.Pen(EmfRgb(255, 0, 0));
        w.Brush(EmfRgb(0, 0, 255));
        w.Rect(4, 4, 30, 30);
        w.Ellipse(30, 30, 60, 60);
        w.Polygon({{40, 2}, {62, 2}, {40, 20}});
        save("shapes.wmf", w.Finish());
    }
}

}  // namespace
}  // namespace Veltrane::QOV::Platform
