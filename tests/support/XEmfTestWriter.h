/*
 * Builds small metafiles record by record and returns them as bytes. The constructors open a
 * libuemf track and a handle table and append the header; the drawing methods then make records
 * and pass them to Add, which keeps one success flag for the whole picture. Pens, brushes, fonts
 * and transforms act on the records after them, so they are set before the shapes they style.
 * Finish comes last and only once, because it closes the picture and frees the track.
 */
#pragma once
// EMF and placeable WMF pictures for tests, fuzz seeds and benchmarks, written
// through libuemf's writer (emf_start, the U_EMR..._set makers, emf_append,
// emf_finish; wmf_start and the U_WMR..._set makers). libuemf writes through a
// file: it goes into the given folder and is removed once read back.
//
// The reference device of the EMF pictures has 1 pixel per millimetre, so a
// frame of (0, 0)-(100 w, 100 h) in 0.01 mm covers w x h logical units in
// MM_TEXT.

#include <uemf.h>
#include <uwmf.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace Veltrane::QOV::TestSupport {

inline std::string UniqueTempPath(const std::string& folder, const char* ext)
{
    // The process id keeps parallel test programs apart and the atomic counter keeps calls within
    // one process apart. Nothing here creates the folder.
    static std::atomic<unsigned> counter{0};
    return folder + "/uemf-" + std::to_string(::getpid()) + "-" +
           std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id()) % 100000) + "-" +
           std::to_string(counter++) + ext;
}

inline std::vector<uint8_t> ReadAndRemove(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses around the first iterator stop this from being parsed as a function
    // declaration. A file that cannot be opened gives an empty vector.
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove(path.c_str());
    return bytes;
}

/// Colour as EMF stores it (red in the low byte).
inline U_COLORREF EmfRgb(uint8_t r, uint8_t g, uint8_t b)
{
    return colorref3_set(r, g, b);
}

class XEmfTestWriter {
public:
    /// A picture of w x h reference pixels (logical units in MM_TEXT).
    XEmfTestWriter(const std::string& folder, int32_t w, int32_t h) : m_path(UniqueTempPath(folder, ".emf"))
    {
        // The handle table is created only once the track has started. Whatever was not created
        // stays null, which is how the destructor knows what to free.
        m_ok = emf_start(m_path.c_str(), 100000, 250000, &m_et) == 0 && htable_create(128, 128, &m_eht) == 0;
        if (!m_ok)
            return;
        // Bounds are in pixels with inclusive edges, the frame in 0.01 mm: a width of 160 gives a
        // right edge of 159 in one and 16000 in the other.
        const U_RECTL bounds{0, 0, w - 1, h - 1};
        const U_RECTL frame{0, 0, 100 * w, 100 * h};
        Add(U_EMRHEADER_set(bounds, frame, nullptr, 0, nullptr, sizel_set(1000, 1000), sizel_set(1000, 1000), 0));
    }
    ~XEmfTestWriter()
    {
        if (m_et)
            emf_free(&m_et);
        if (m_eht)
            htable_free(&m_eht);
        // Cleans up when Finish was not called or failed. After a successful Finish the file is
        // already gone and this call has no effect.
        std::remove(m_path.c_str());
    }
    // A copy would free the same track and handle table a second time.
    XEmfTestWriter(const XEmfTestWriter&) = delete;
    XEmfTestWriter& operator=(const XEmfTestWriter&) = delete;

    bool Ok() const { return m_ok; }
    void Add(char* rec)
    {
        // A null record means its maker failed. The flag never returns to true after a failure, so
        // one bad record makes Finish return nothing. U_REC_FREE lets libuemf free the appended
        // record, so callers must not use it afterwards.
        if (rec && m_ok)
            m_ok = emf_append(reinterpret_cast<U_ENHMETARECORD*>(rec), m_et, U_REC_FREE) == 0;
        else
            m_ok = false;
    }
    /// A solid pen (width 0: one pixel) selected.
    void Pen(U_COLORREF c, int32_t width = 0, uint32_t style = U_PS_SOLID)
    {
        // createpen_set enters the pen in the handle table and stores its index in ih, so it must
        // run before the select. No method here deletes objects: each Pen, Brush or Font call
        // takes a new handle.
        uint32_t ih = 0;
        Add(createpen_set(&ih, m_eht, logpen_set(style, point32_set(width, 0), c)));
        Add(selectobject_set(ih, m_eht));
    }
    // A stock object needs no create record. Outlines stay off until Pen is called.
    void NullPen() { Add(selectobject_set(U_NULL_PEN, m_eht)); }
    void Brush(U_COLORREF c, uint32_t style = U_BS_SOLID, int32_t hatch = 0)
    {
        uint32_t ih = 0;
        Add(createbrushindirect_set(&ih, m_eht, logbrush_set(style, c, hatch)));
        Add(selectobject_set(ih, m_eht));
    }
    void Rect(int32_t l, int32_t t, int32_t r, int32_t b) { Add(U_EMRRECTANGLE_set(U_RECTL{l, t, r, b})); }
    void Ellipse(int32_t l, int32_t t, int32_t r, int32_t b) { Add(U_EMRELLIPSE_set(U_RECTL{l, t, r, b})); }
    void Polygon(const std::vector<U_POINTL>& pts)
    {
        Add(U_EMRPOLYGON_set(Bounds(pts), static_cast<uint32_t>(pts.size()), pts.data()));
    }
    void Polygon16(const std::vector<U_POINT16>& pts)
    {
        // The points are widened only so that Bounds can take them; the record itself stores the
        // 16-bit ones.
        std::vector<U_POINTL> l;
        for (const auto& p : pts)
            l.push_back({p.x, p.y});
        Add(U_EMRPOLYGON16_set(Bounds(l), static_cast<uint32_t>(pts.size()), pts.data()));
    }
    void Polyline16(const std::vector<U_POINT16>& pts)
    {
        std::vector<U_POINTL> l;
        for (const auto& p : pts)
            l.push_back({p.x, p.y});
        Add(U_EMRPOLYLINE16_set(Bounds(l), static_cast<uint32_t>(pts.size()), pts.data()));
    }
    void Bezier16(const std::vector<U_POINT16>& pts)
    {
        // The points are a start followed by three per curve, so 4 make one curve and 7 make two.
        // The bounds are passed as an empty rectangle instead of being computed.
        Add(U_EMRPOLYBEZIER16_set(U_RECTL{0, 0, -1, -1}, static_cast<uint32_t>(pts.size()), pts.data()));
    }
    /// A font of the given cell height (negative: em size) selected, then the text.
    void Font(int32_t height, const char* face = "DejaVu Sans")
    {
        uint16_t* wface = U_Utf8ToUtf16le(face, 0, nullptr);
        const U_LOGFONT lf = logfont_set(height, 0, 0, 0, U_FW_NORMAL, 0, 0, 0, U_ANSI_CHARSET, U_OUT_DEFAULT_PRECIS,
                                         U_CLIP_DEFAULT_PRECIS, U_DEFAULT_QUALITY, U_DEFAULT_PITCH, wface);
        // lf carries the face name in its own array, so the converted string can go before lf is
        // used.
        free(wface);
        const U_LOGFONT_PANOSE elfw = logfont_panose_set(lf, nullptr, nullptr, 0, U_PANOSE{});
        uint32_t ih = 0;
        Add(extcreatefontindirectw_set(&ih, m_eht, nullptr, reinterpret_cast<const char*>(&elfw)));
        Add(selectobject_set(ih, m_eht));
    }
    void Text(int32_t x, int32_t y, const char* utf8, U_COLORREF colour, uint32_t align = U_TA_TOP | U_TA_LEFT)
    {
        // These three settings go out before the text record and stay in force for later records
        // too.
        Add(U_EMRSETTEXTCOLOR_set(colour));
        Add(U_EMRSETBKMODE_set(U_TRANSPARENT));
        Add(U_EMRSETTEXTALIGN_set(align));
        size_t n = 0;
        uint16_t* w = U_Utf8ToUtf16le(utf8, 0, &n);
        // n counts 16-bit units, not UTF-8 bytes, and dx needs one entry for each of them.
        std::vector<uint32_t> dx(n, 0);
        char* emrtext = emrtext_set(point32_set(x, y), static_cast<U_NUM_STR>(n), 2, w, U_ETO_NONE,
                                    U_RECTL{0, 0, -1, -1}, dx.data());
        free(w);
        Add(U_EMREXTTEXTOUTW_set(U_RECTL{0, 0, -1, -1}, U_GM_COMPATIBLE, 1, 1, reinterpret_cast<PU_EMRTEXT>(emrtext)));
        // emrtext is only an input to the record maker. Add takes care of the finished record, not
        // of this block.
        free(emrtext);
    }
    /// A w x h 24-bit bottom-up picture (pixels given top row first as
    /// 0xRRGGBB) drawn on (x, y, cw, ch).
    void Picture(int32_t x, int32_t y, int32_t cw, int32_t ch, int32_t w, int32_t h, const std::vector<uint32_t>& rgb)
    {
        const U_BITMAPINFOHEADER bh = bitmapinfoheader_set(w, h, 1, 24, U_BI_RGB, 0, 2835, 2835, 0, 0);
        PU_BITMAPINFO bmi = bitmapinfo_set(bh, nullptr);
        // DIB rows are padded to a multiple of 4 bytes: w = 3 needs 9 bytes and gets 12. The zero
        // fill below supplies the padding.
        const int32_t stride = ((w * 3) + 3) & ~3;
        std::vector<char> px(static_cast<size_t>(stride) * h, 0);
        for (int32_t row = 0; row < h; ++row)
            for (int32_t col = 0; col < w; ++col) {
                // Row 0 of the DIB is the bottom one, so with h = 2 it reads row 1 of rgb, which
                // must hold w * h entries.
                const uint32_t v = rgb[static_cast<size_t>(h - 1 - row) * w + col];
                char* q = &px[static_cast<size_t>(row) * stride + 3 * col];
                // 24-bit DIB pixels are stored blue first: 0x112233 becomes 33 22 11.
                q[0] = static_cast<char>(v & 0xFF);
                q[1] = static_cast<char>((v >> 8) & 0xFF);
                q[2] = static_cast<char>((v >> 16) & 0xFF);
            }
        Add(U_EMRSTRETCHDIBITS_set(U_RECTL{x, y, x + cw, y + ch}, point32_set(x, y), point32_set(cw, ch),
                                   point32_set(0, 0), point32_set(w, h), U_DIB_RGB_COLORS, U_SRCCOPY, bmi,
                                   static_cast<uint32_t>(px.size()), px.data()));
        free(bmi);
    }
    void World(float m11, float m12, float m21, float m22, float dx, float dy)
    {
        // x' = m11 x + m21 y + dx and y' = m12 x + m22 y + dy. World(2, 0, 0, 2, 10, 0) takes (5,
        // 5) to (20, 10). A later call replaces the transform instead of adding to it.
        Add(U_EMRSETWORLDTRANSFORM_set(xform_set(m11, m12, m21, m22, dx, dy)));
    }
    void SaveDC() { Add(U_EMRSAVEDC_set()); }
    // A negative n counts back from the latest SaveDC, so -1 undoes just that one.
    void RestoreDC(int32_t n = -1) { Add(U_EMRRESTOREDC_set(n)); }

    /// The finished file's bytes (empty when libuemf refused something).
    std::vector<uint8_t> Finish()
    {
        if (!m_ok)
            return {};
        // The end record goes through Add as well, so the flag has to be tested again before the
        // file is written.
        Add(U_EMREOF_set(0, nullptr, m_et));
        if (!m_ok || emf_finish(m_et, m_eht) != 0)
            return {};
        emf_free(&m_et);
        // Keeps the destructor from freeing the track again; the handle table is still left to it.
        m_et = nullptr;
        return ReadAndRemove(m_path);
    }

private:
    static U_RECTL Bounds(const std::vector<U_POINTL>& pts)
    {
        // Without points the result is this empty rectangle. Otherwise the first point replaces
        // it, or the box would stretch to the origin: (5, 5) and (9, 7) would start at 0 instead
        // of 5.
        U_RECTL r{0, 0, -1, -1};
        for (size_t i = 0; i < pts.size(); ++i) {
            if (i == 0)
                r = {pts[0].x, pts[0].y, pts[0].x, pts[0].y};
            r.left = std::min(r.left, pts[i].x);
            r.top = std::min(r.top, pts[i].y);
            r.right = std::max(r.right, pts[i].x);
            r.bottom = std::max(r.bottom, pts[i].y);
        }
        return r;
    }

    std::string m_path;
    EMFTRACK* m_et = nullptr;
    EMFHANDLES* m_eht = nullptr;
    bool m_ok = false;
};

/// A placeable WMF of w x h units at `dpi` units per inch.
class XWmfTestWriter {
public:
    XWmfTestWriter(const std::string& folder, int w, int h, unsigned dpi = 96) : m_path(UniqueTempPath(folder, ".wmf"))
    {
        m_ok = wmf_start(m_path.c_str(), 100000, 250000, &m_wt) == 0 && wmf_htable_create(128, 128, &m_wht) == 0;
        if (!m_ok)
            return;
        // The size is in inches: 192 units at 96 per inch make 2. The casts prevent integer
        // division, which would turn 100 / 96 into 1.
        U_PAIRF size{static_cast<float>(w) / dpi, static_cast<float>(h) / dpi};
        char* rec = U_WMRHEADER_set(&size, dpi);
        // The header has its own append call, so it sets the flag directly; the records after it
        // go through Add.
        m_ok = rec && wmf_header_append(reinterpret_cast<U_METARECORD*>(rec), m_wt, U_REC_FREE) == 0;
        // The mapping mode comes first because window extents only take effect in a scalable mode.
        // The extents are 16-bit, so w and h must not exceed 32767.
        Add(U_WMRSETMAPMODE_set(U_MM_ANISOTROPIC));
        Add(U_WMRSETWINDOWORG_set(point16_set(0, 0)));
        Add(U_WMRSETWINDOWEXT_set(point16_set(static_cast<int16_t>(w), static_cast<int16_t>(h))));
    }
    ~XWmfTestWriter()
    {
        if (m_wt)
            wmf_free(&m_wt);
        if (m_wht)
            wmf_htable_free(&m_wht);
        std::remove(m_path.c_str());
    }
    XWmfTestWriter(const XWmfTestWriter&) = delete;
    XWmfTestWriter& operator=(const XWmfTestWriter&) = delete;

    void Add(char* rec)
    {
        // Works like the EMF writer's Add: the first failure sticks, and appended records are
        // freed by libuemf.
        if (rec && m_ok)
            m_ok = wmf_append(reinterpret_cast<U_METARECORD*>(rec), m_wt, U_REC_FREE) == 0;
        else
            m_ok = false;
    }
    void Brush(U_COLORREF c)
    {
        // WMF objects live in their own handle table and need the w-prefixed makers; creation
        // still has to precede selection.
        uint32_t ih = 0;
        Add(wcreatebrushindirect_set(&ih, m_wht, U_WLOGBRUSH_set(U_BS_SOLID, c, 0)));
        Add(wselectobject_set(ih, m_wht));
    }
    void Pen(U_COLORREF c, uint16_t width = 1)
    {
        uint32_t ih = 0;
        Add(wcreatepenindirect_set(&ih, m_wht, U_PEN_set(U_PS_SOLID, width, c)));
        Add(wselectobject_set(ih, m_wht));
    }
    void Rect(int16_t l, int16_t t, int16_t r, int16_t b)
    {
        Add(U_WMRRECTANGLE_set(U_RECT16_set(point16_set(l, t), point16_set(r, b))));
    }
    void Ellipse(int16_t l, int16_t t, int16_t r, int16_t b)
    {
        Add(U_WMRELLIPSE_set(U_RECT16_set(point16_set(l, t), point16_set(r, b))));
    }
    void Polygon(const std::vector<U_POINT16>& pts)
    {
        Add(U_WMRPOLYGON_set(static_cast<uint16_t>(pts.size()), pts.data()));
    }
    std::vector<uint8_t> Finish()
    {
        if (!m_ok)
            return {};
        Add(U_WMREOF_set());
        // Unlike emf_finish, this takes only the track. An empty result means that some record or
        // the final write failed.
        if (!m_ok || wmf_finish(m_wt) != 0)
            return {};
        wmf_free(&m_wt);
        m_wt = nullptr;
        return ReadAndRemove(m_path);
    }

private:
    std::string m_path;
    WMFTRACK* m_wt = nullptr;
    WMFHANDLES* m_wht = nullptr;
    bool m_ok = false;
};

}  // namespace Veltrane::QOV::TestSupport
