// The drawing-layer back-end of the metafile player: PlayEnhMetaFile and the
// record enumeration.
#include "platform/gdi/PlatformGdiMetafileImpl.h"

#include "platform/gdi/PlatformGdiBlit.h"
#include "platform/gdi/PlatformGdiClip.h"
#include "platform/gdi/PlatformGdiRegion.h"
#include "platform/gdi/PlatformGdiText.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace Veltrane::QOV::Platform {

namespace {

using namespace Metafile;

// Draws an interpreted metafile on a memory device context, in one go or record by record through
// a callback. The sink takes figures, text and pictures in destination coordinates, rounds them to
// whole pixels and draws them with short-lived pens, brushes and fonts. It saves the context's
// drawing state when built and restores it when destroyed, so the player feeding it has to go
// first. In an enumeration the handle table carries the player: the callback passes it back with a
// record pointer, which becomes an offset into the stored bytes. Coordinates are clamped before
// rounding so that the result fits an int.
int Round(double v)
{
    return static_cast<int>(std::lround(std::clamp(v, -1e9, 1e9)));
}

// The text in the process's ANSI code page; characters it lacks are left out.
std::string ToAnsi(const std::u32string& text)
{
    std::string out;
    iconv_t cd = iconv_open(GetAnsiCodePage().c_str(), "UTF-32LE");
    if (cd == reinterpret_cast<iconv_t>(-1))
        return out;
    // Characters are converted one at a time, so one that the code page lacks costs itself and not
    // the rest of the string.
    for (char32_t c : text) {
        char in[4];
        std::memcpy(in, &c, 4);
        char buf[16];
        char* pin = in;
        char* pout = buf;
        size_t nin = 4, nout = sizeof buf;
        if (iconv(cd, &pin, &nin, &pout, &nout) != static_cast<size_t>(-1))
            out.append(buf, static_cast<size_t>(pout - buf));
        // A failed conversion may leave the descriptor in the middle of a sequence, so its state
        // is reset before the next character.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    iconv_close(cd);
    return out;
}

// Borrows the context, which must outlive the sink. The drawing methods set the modes they depend
// on, then select their object, draw, select the old one back and delete their own, in that order,
// because a selected object must not be deleted.
class XGdiSink final : public XMetafileSink {
public:
    explicit XGdiSink(HDC dc) : m_dc(dc)
    {
        // The bitmap's size bounds the fills. If it cannot be read, both sides stay 0 and the clip
        // box reaches 4 pixels around the origin.
        BITMAP bm{};
        if (GetObjectA(GetCurrentObject(dc, OBJ_BITMAP), sizeof bm, &bm)) {
            m_w = bm.bmWidth;
            m_h = bm.bmHeight;
        }
        m_oldPen = GetCurrentObject(dc, OBJ_PEN);
        m_oldBrush = GetCurrentObject(dc, OBJ_BRUSH);
        m_oldFont = GetCurrentObject(dc, OBJ_FONT);
        m_oldBkMode = GetBkMode(dc);
        m_oldBk = GetBkColor(dc);
        m_oldText = GetTextColor(dc);
        // SetTextAlign returns the previous setting, so this one call both saves and changes it.
        m_oldAlign = SetTextAlign(dc, TA_LEFT | TA_TOP);
        m_oldFill = GetPolyFillMode(dc);
        m_oldRop = GetROP2(dc);
        SetROP2(dc, R2_COPYPEN);
    }
    ~XGdiSink() override
    {
        SelectObject(m_dc, m_oldPen);
        SelectObject(m_dc, m_oldBrush);
        SelectObject(m_dc, m_oldFont);
        SetBkMode(m_dc, m_oldBkMode);
        SetBkColor(m_dc, m_oldBk);
        SetTextColor(m_dc, m_oldText);
        SetTextAlign(m_dc, m_oldAlign);
        SetPolyFillMode(m_dc, m_oldFill);
        SetROP2(m_dc, m_oldRop);
    }

    void Fill(const std::vector<tagFigure>& figures, bool winding, const tagPaint& paint) override
    {
        HBRUSH brush = paint.hatched ? CreateHatchBrush(paint.hatch, paint.colour) : CreateSolidBrush(paint.colour);
        if (!brush)
            return;
        HGDIOBJ old = SelectObject(m_dc, brush);
        SetBkColor(m_dc, paint.bk);
        SetBkMode(m_dc, paint.bkOpaque ? OPAQUE : TRANSPARENT);
        SetPolyFillMode(m_dc, winding ? WINDING : ALTERNATE);
        // All figures go into one path and are filled together, so overlaps follow the fill mode:
        // with ALTERNATE a square inside a square leaves a hole, which filling one by one would
        // paint over.
        BeginPath(m_dc);
        for (const tagFigure& f : figures) {
            // Only the part near the bitmap is handed on: far coordinates
            // would cost the fill their whole extent.
            const tagFigure clipped{ClipRingToBox(f.pts, tagClipBox{-4.0, -4.0, m_w + 4.0, m_h + 4.0}), true};
            // Open figures are closed as well, since a fill needs an inside. If clipping leaves no
            // points, the figure adds nothing to the path.
            Device(clipped, true);
            if (m_pts.size() >= 2)
                Polyline(m_dc, m_pts.data(), static_cast<int>(m_pts.size()));
        }
        EndPath(m_dc);
        FillPath(m_dc);
        SelectObject(m_dc, old);
        DeleteObject(brush);
    }

    void Stroke(const std::vector<tagFigure>& figures, const tagStroke& stroke) override
    {
        HPEN pen = nullptr;
        // A width of 0 lands here too and gives one pixel. A width of 2.6 takes the other branch
        // and becomes a geometric pen 3 pixels wide.
        if (stroke.width <= 1) {
            pen = CreatePen(static_cast<int>(stroke.dash), 1, stroke.colour);
        } else {
            const LOGBRUSH lb{BS_SOLID, stroke.colour, 0};
            pen = ExtCreatePen(PS_GEOMETRIC | stroke.dash | PS_ENDCAP_ROUND | PS_JOIN_ROUND,
                               static_cast<uint32_t>(Round(stroke.width)), &lb, 0, nullptr);
        }
        if (!pen)
            return;
        HGDIOBJ old = SelectObject(m_dc, pen);
        // Leaves the gaps of a dashed line unpainted.
        SetBkMode(m_dc, TRANSPARENT);
        for (const tagFigure& f : figures) {
            Device(f, f.closed);
            if (m_pts.size() >= 2)
                Polyline(m_dc, m_pts.data(), static_cast<int>(m_pts.size()));
        }
        SelectObject(m_dc, old);
        DeleteObject(pen);
    }

    void Text(const std::u32string& text, PointD at, const tagFont& font, uint32_t align, COLORREF colour) override
    {
        const std::string bytes = ToAnsi(text);
        if (bytes.empty())
            return;
        LOGFONTA lf{};
        lf.lfHeight = Round(font.height);
        // The font wants tenths of a degree: 45 degrees become 450.
        lf.lfEscapement = Round(font.escapement * 10);
        lf.lfOrientation = lf.lfEscapement;
        lf.lfWeight = font.weight;
        lf.lfItalic = font.italic;
        lf.lfUnderline = font.underline;
        lf.lfStrikeOut = font.strikeOut;
        size_t n = 0;
        // Bytes outside ASCII are dropped. The last byte keeps its zero from lf{}, so a long name
        // is cut but still terminated.
        for (char c : font.face) {
            if (n + 1 >= sizeof lf.lfFaceName)
                break;
            if (static_cast<unsigned char>(c) < 0x80)
                lf.lfFaceName[n++] = c;
        }
        HFONT hf = CreateFontIndirectA(&lf);
        if (!hf)
            return;
        HGDIOBJ old = SelectObject(m_dc, hf);
        SetTextColor(m_dc, colour);
        SetBkMode(m_dc, TRANSPARENT);
        // TA_CENTER includes the TA_RIGHT bit and TA_BASELINE the TA_BOTTOM bit, so the mask keeps
        // the horizontal and vertical alignments. It drops TA_UPDATECP, which would make the text
        // ignore `at`.
        SetTextAlign(m_dc, align & (TA_CENTER | TA_BASELINE));
        ExtTextOutA(m_dc, Round(at.x), Round(at.y), 0, nullptr, bytes.data(), static_cast<uint32_t>(bytes.size()),
                    nullptr);
        SelectObject(m_dc, old);
        DeleteObject(hf);
    }

    // Axis-parallel pictures only: the drawing layer has no rotated blit.
    void Image(const PointD c[3], int w, int h, const uint32_t* pPixels) override
    {
        if (std::fabs(c[1].y - c[0].y) > 1e-6 || std::fabs(c[2].x - c[0].x) > 1e-6)
            return;
        const bool flipX = c[1].x < c[0].x, flipY = c[2].y < c[0].y;
        const int x0 = Round(std::min(c[0].x, c[1].x)), x1 = Round(std::max(c[0].x, c[1].x));
        const int y0 = Round(std::min(c[0].y, c[2].y)), y1 = Round(std::max(c[0].y, c[2].y));
        if (x1 <= x0 || y1 <= y0)
            return;
        // Mirroring happens in this copy, so the blit gets a positive size: with w = 3 and flipX,
        // column 0 takes source column 2.
        std::vector<uint32_t> px(static_cast<size_t>(w) * static_cast<size_t>(h));
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                px[static_cast<size_t>(y) * w + x] =
                    pPixels[static_cast<size_t>(flipY ? h - 1 - y : y) * w + (flipX ? w - 1 - x : x)];
        BITMAPINFO bmi{};
        // The negative height marks the rows as top first, the order in which they arrive.
        bmi.bmiHeader = {40, w, -h, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
        StretchDIBits(m_dc, x0, y0, x1 - x0, y1 - y0, 0, 0, w, h, px.data(), &bmi, DIB_RGB_COLORS, SRCCOPY);
    }

private:
    // Refills m_pts, which Fill and Stroke share, so its content holds until the next call.
    // Closing repeats the first point; a single point therefore gives two and passes the callers'
    // size test.
    void Device(const tagFigure& f, bool close)
    {
        m_pts.clear();
        for (const PointD& p : f.pts)
            m_pts.push_back({Round(p.x), Round(p.y)});
        if (close && !m_pts.empty())
            m_pts.push_back(m_pts.front());
    }

    HDC m_dc;
    int m_w = 0, m_h = 0;
    HGDIOBJ m_oldPen, m_oldBrush, m_oldFont;
    int m_oldBkMode;
    COLORREF m_oldBk, m_oldText;
    uint32_t m_oldAlign;
    int m_oldFill, m_oldRop;
    std::vector<POINT> m_pts;
};

// A sink that draws nothing: enumeration without a context.
class XNullSink final : public XMetafileSink {
public:
    void Fill(const std::vector<tagFigure>&, bool, const tagPaint&) override {}
    void Stroke(const std::vector<tagFigure>&, const tagStroke&) override {}
    void Text(const std::u32string&, PointD, const tagFont&, uint32_t, COLORREF) override {}
    void Image(const PointD*, int, int, const uint32_t*) override {}
};

bool GoodRect(const RECT* r)
{
    return r && r->right > r->left && r->bottom > r->top;
}

}  // namespace

// The record pointers handed out lead into mf.bytes and PlayEnhMetaFileRecord depends on that, so
// the metafile must live through the call. A callback that returns zero ends the walk and makes
// the result false.
bool Metafile::Enumerate(HDC hdc, const tagMetafile& mf, tagEnumPlayer& e, ENHMFENUMPROC pProc, void* pData)
{
    const int nObj = mf.header.nHandles;
    for (uint32_t off : mf.offsets) {
        const auto* rec = reinterpret_cast<const ENHMETARECORD*>(mf.bytes.data() + off);
        if (!pProc(hdc, &e, rec, nObj, pData)) {
            e.player.reset();
            return false;
        }
    }
    e.player.reset();  // before the sink restores the context
    return true;
}

bool PlayEnhMetaFile(HDC hdc, HENHMETAFILE h, const RECT* pRect)
{
    auto mf = Find(h);
    if (!mf || GetObjectType(hdc) != OBJ_MEMDC || !GoodRect(pRect))
        return false;
    // Declared before the player and so destroyed after it. True below means that playback ran,
    // not that each record could be drawn.
    XGdiSink sink(hdc);
    XPlayer player(std::move(mf), &sink, pRect->left, pRect->top, double(pRect->right) - pRect->left,
                   double(pRect->bottom) - pRect->top);
    player.PlayAll();
    return true;
}

bool EnumEnhMetaFile(HDC hdc, HENHMETAFILE h, ENHMFENUMPROC pProc, void* pData, const RECT* pRect)
{
    auto mf = Find(h);
    if (!mf || !pProc)
        return false;
    tagEnumPlayer e;
    // Without a memory context or a usable rectangle the callback still gets its records: the null
    // sink swallows the drawing, and a unit rectangle gives the player a frame that is not empty.
    const bool draws = GetObjectType(hdc) == OBJ_MEMDC && GoodRect(pRect);
    if (draws)
        e.sink = std::make_unique<XGdiSink>(hdc);
    else
        e.sink = std::make_unique<XNullSink>();
    const RECT r = draws ? *pRect : RECT{0, 0, 1, 1};
    // The extents are taken in double because right - left can overflow an int. mf is copied, not
    // moved, since Enumerate still reads it.
    e.player = std::make_unique<XPlayer>(mf, e.sink.get(), r.left, r.top, double(r.right) - r.left,
                                         double(r.bottom) - r.top);
    return Enumerate(hdc, *mf, e, pProc, pData);
}

bool PlayEnhMetaFileRecord(HDC, void* handleTable, const ENHMETARECORD* pRecord, uint32_t)
{
    auto* e = static_cast<tagEnumPlayer*>(handleTable);
    if (!e || !e->player || !pRecord)
        return false;
    const tagMetafile& mf = e->player->Source();
    const auto* p = reinterpret_cast<const uint8_t*>(pRecord);
    const uint8_t* base = mf.bytes.data();
    // The pointer must lead into the stored bytes, as the callback's does; a record copied
    // elsewhere has no offset and is refused. One lying 120 bytes past base plays offset 120.
    if (p < base || p >= base + mf.bytes.size())
        return false;
    e->player->PlayAt(static_cast<uint32_t>(p - base));
    return true;
}

}  // namespace Veltrane::QOV::Platform
