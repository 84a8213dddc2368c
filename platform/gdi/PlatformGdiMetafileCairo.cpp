// The Cairo back-end of the metafile player.
#include "platform/gdi/PlatformGdiMetafileCairo.h"

#include "platform/gdi/PlatformGdiMetafileImpl.h"
#include "platform/gdi/PlatformGdiText.h"

#include <cairo-ft.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <tuple>

namespace Veltrane::QOV::Platform {

namespace {

using namespace Metafile;

// COLORREF channels run from 0 to 255 and cairo wants 0 to 1, hence the division; the source set
// here is fully opaque.
void SetColour(cairo_t* cr, COLORREF c)
{
    cairo_set_source_rgb(cr, GetRValue(c) / 255.0, GetGValue(c) / 255.0, GetBValue(c) / 255.0);
}

// Packs a colour as a native-endian CAIRO_FORMAT_ARGB32 pixel. Alpha is 255, so the premultiplied
// form cairo expects equals the plain one: red 255, green 128, blue 0 gives 0xFFFF8000.
uint32_t Argb(COLORREF c)
{
    return 0xFF000000u | (uint32_t(GetRValue(c)) << 16) | (uint32_t(GetGValue(c)) << 8) | GetBValue(c);
}

// Encodes UTF-32 for cairo's text calls, which take zero-terminated UTF-8. Zero characters are
// dropped because one would end the string early, and values from 0x110000 up are dropped too.
// U+20AC takes the three-byte branch and becomes E2 82 AC.
std::string Utf8(const std::u32string& s)
{
    std::string out;
    for (char32_t c : s) {
        if (c == 0)
            continue;
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            // Surrogates have no valid UTF-8 form, and cairo puts a context into a lasting error
            // state on invalid text, so they become U+FFFD.
            if (c >= 0xD800 && c < 0xE000)
                c = 0xFFFD;
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x110000) {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Faces come from the drawing layer's fontconfig match, opened with FreeType
// once per face, weight and slant and kept for the process.
class XFaceCache {
public:
    static XFaceCache& Get()
    {
        static XFaceCache cache;
        return cache;
    }
    // Looks up in two steps, font to file and file to face, so different fonts matched to one file
    // share a face. Failures are kept as well: an empty file name or a null face is returned again
    // without a new attempt. The cache keeps ownership of the result; callers must not destroy it.
    cairo_font_face_t* Find(const tagFont& font)
    {
        // Weight counts only as below 600 or not, so 400 and 500 share an entry, which holds the
        // match made for whichever was asked first.
        const auto key = std::make_tuple(font.face, font.weight >= 600, font.italic);
        // Held through matching and opening too, since opening faces on one FT_Library must not
        // run concurrently.
        std::scoped_lock lock(m_mutex);
        auto it = m_files.find(key);
        if (it == m_files.end()) {
            // Names come from outside input: the name table stays small.
            if (m_files.size() >= 256)
                m_files.clear();
            it = m_files.emplace(key, Match(font)).first;
        }
        if (it->second.empty())
            return nullptr;
        if (const auto f = m_faces.find(it->second); f != m_faces.end())
            return f->second;
        cairo_font_face_t* face = Open(it->second);
        m_faces.emplace(it->second, face);
        return face;
    }

private:
    // The face file the drawing layer matches for the font.
    static std::string Match(const tagFont& font)
    {
        // Only the matched file name is used, so the height is merely a fixed em size. Non-ASCII
        // bytes of the name are left out, and the copy stops one short of the array so that the
        // zero from the initialiser ends it.
        LOGFONTA lf{};
        lf.lfHeight = -32;
        lf.lfWeight = font.weight;
        lf.lfItalic = font.italic;
        size_t n = 0;
        for (char c : font.face)
            if (n + 1 < sizeof lf.lfFaceName && static_cast<unsigned char>(c) < 0x80)
                lf.lfFaceName[n++] = c;
        HDC dc = CreateCompatibleDC(nullptr);
        HFONT hf = CreateFontIndirectA(&lf);
        HGDIOBJ old = SelectObject(dc, hf);
        tagXFontMetrics m;
        const bool ok = GetFontMetricsOf(dc, &m);
        // The font has to be out of the context before it is deleted.
        SelectObject(dc, old);
        DeleteObject(hf);
        DeleteDC(dc);
        return ok ? m.strFile : std::string();
    }
    cairo_font_face_t* Open(const std::string& file)
    {
        if (!m_lib && FT_Init_FreeType(&m_lib) != 0)
            return nullptr;
        FT_Face ft = nullptr;
        if (FT_New_Face(m_lib, file.c_str(), 0, &ft) != 0)
            return nullptr;
        cairo_font_face_t* face = cairo_ft_font_face_create_for_ft_face(ft, 0);
        // Cairo does not own the FT_Face it wraps. This user data ties the two together, so
        // FT_Done_Face runs when the last reference to the cairo face goes. If attaching fails,
        // both are released by hand, the cairo face first because it uses the other.
        static const cairo_user_data_key_t kKey{};
        if (cairo_font_face_set_user_data(face, &kKey, ft, [](void* p) { FT_Done_Face(static_cast<FT_Face>(p)); }) !=
            CAIRO_STATUS_SUCCESS) {
            cairo_font_face_destroy(face);
            FT_Done_Face(ft);
            return nullptr;
        }
        return face;
    }

    std::mutex m_mutex;
    FT_Library m_lib = nullptr;
    std::map<std::tuple<std::string, bool, bool>, std::string> m_files;
    // Entries stay when m_files is cleared, so face pointers already handed out remain valid.
    std::map<std::string, cairo_font_face_t*> m_faces;
};

// Draws the player's figures, text and images on a borrowed cairo context, in the user space in
// force when called. Each method brackets its changes with cairo_save and cairo_restore, so no
// clip, transform, dash or source carries over to the next call.
class XCairoSink final : public XMetafileSink {
public:
    explicit XCairoSink(cairo_t* cr) : m_cr(cr) {}

    void Fill(const std::vector<tagFigure>& figures, bool winding, const tagPaint& paint) override
    {
        cairo_save(m_cr);
        cairo_new_path(m_cr);
        // Filled figures are closed whatever their own flag says; the flag matters only to Stroke.
        for (const tagFigure& f : figures)
            AddFigure(f, true);
        cairo_set_fill_rule(m_cr, winding ? CAIRO_FILL_RULE_WINDING : CAIRO_FILL_RULE_EVEN_ODD);
        uint8_t rows[8];
        // A hatch without a pattern falls through to the solid fill below.
        if (paint.hatched && GetHatchPattern(paint.hatch, rows)) {
            cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 8, 8);
            cairo_surface_flush(s);
            auto* data = cairo_image_surface_get_data(s);
            const int stride = cairo_image_surface_get_stride(s);
            if (data) {
                for (int y = 0; y < 8; ++y)
                    for (int x = 0; x < 8; ++x) {
                        // Bit 7 of a row is its leftmost pixel. Clear bits take the background
                        // colour in opaque mode and stay transparent otherwise.
                        const bool on = (rows[y] >> (7 - x)) & 1;
                        const uint32_t v = on ? Argb(paint.colour) : paint.bkOpaque ? Argb(paint.bk) : 0u;
                        std::memcpy(data + y * stride + 4 * x, &v, 4);
                    }
            }
            cairo_surface_mark_dirty(s);
            cairo_pattern_t* p = cairo_pattern_create_for_surface(s);
            cairo_pattern_set_extend(p, CAIRO_EXTEND_REPEAT);
            cairo_pattern_set_filter(p, CAIRO_FILTER_NEAREST);
            // The hatch repeats from the device origin.
            cairo_matrix_t m;
            // A pattern matrix maps user space to pattern space, so using the current transform
            // makes one hatch pixel one device pixel at any scale. With a scale of 2, user point
            // (5.5, 1) is device (11, 2) and samples cell (3, 2).
            cairo_get_matrix(m_cr, &m);
            cairo_pattern_set_matrix(p, &m);
            cairo_set_source(m_cr, p);
            cairo_fill(m_cr);
            cairo_pattern_destroy(p);
            cairo_surface_destroy(s);
        } else {
            SetColour(m_cr, paint.colour);
            cairo_fill(m_cr);
        }
        cairo_restore(m_cr);
    }

    void Stroke(const std::vector<tagFigure>& figures, const tagStroke& stroke) override
    {
        cairo_save(m_cr);
        cairo_new_path(m_cr);
        for (const tagFigure& f : figures)
            AddFigure(f, f.closed);
        double w = stroke.width;
        // Thin pens are drawn one device pixel wide. The pixel is converted to user units, 0.25
        // under a scale of 4, and the hypotenuse keeps the length right under rotation.
        if (w <= 1) {
            double ux = 1, uy = 0;
            cairo_device_to_user_distance(m_cr, &ux, &uy);
            w = std::hypot(ux, uy);
        }
        cairo_set_line_width(m_cr, w);
        cairo_set_line_cap(m_cr, CAIRO_LINE_CAP_ROUND);
        cairo_set_line_join(m_cr, CAIRO_LINE_JOIN_ROUND);
        static const double kDash[] = {18, 6}, kDot[] = {3, 3}, kDashDot[] = {9, 6, 3, 6},
                            kDashDotDot[] = {9, 3, 3, 3, 3, 3};
        const double* d = nullptr;
        int n = 0;
        switch (stroke.dash) {
        case PS_DASH: d = kDash; n = 2; break;
        case PS_DOT: d = kDot; n = 2; break;
        case PS_DASHDOT: d = kDashDot; n = 4; break;
        case PS_DASHDOTDOT: d = kDashDotDot; n = 6; break;
        default: break;
        }
        if (d) {
            double scaled[6];
            // The tables are laid out for a width of 3 and scale with the pen, but never below
            // width 1: a dash of 18 on and 6 off becomes 6 and 2 for thin pens.
            for (int i = 0; i < n; ++i)
                scaled[i] = d[i] * std::max(w, 1.0) / 3;
            cairo_set_dash(m_cr, scaled, n, 0);
            // Round caps would lengthen each dash by half the width at both ends; at width 3 that
            // would close the 3-unit gaps of the dotted pen.
            cairo_set_line_cap(m_cr, CAIRO_LINE_CAP_BUTT);
        }
        SetColour(m_cr, stroke.colour);
        cairo_stroke(m_cr);
        cairo_restore(m_cr);
    }

    void Text(const std::u32string& text, PointD at, const tagFont& font, uint32_t align, COLORREF colour) override
    {
        const std::string utf8 = Utf8(text);
        if (utf8.empty())
            return;
        // Text whose cell cannot reach the clip is not set at all.
        double cx0, cy0, cx1, cy1;
        cairo_clip_extents(m_cr, &cx0, &cy0, &cx1, &cy1);
        // A generous bound of one height per character plus two, in every direction so that it
        // holds for rotated text: height 12 and 10 characters reach 144 units. Testing it before
        // the face lookup spares the font matching for text out of view.
        const double reach = std::fabs(font.height) * (static_cast<double>(text.size()) + 2);
        if (at.x < cx0 - reach || at.x > cx1 + reach || at.y < cy0 - reach || at.y > cy1 + reach)
            return;
        cairo_font_face_t* face = XFaceCache::Get().Find(font);
        if (!face)
            return;
        cairo_save(m_cr);
        cairo_set_font_face(m_cr, face);
        // At size 1 the extents are the font's ratios to its em. With ascent 0.9 and descent 0.3,
        // a cell height of 24 gives size 20, while a height of -24 gives size 24.
        cairo_set_font_size(m_cr, 1);
        cairo_font_extents_t unit;
        cairo_font_extents(m_cr, &unit);
        // A positive height is the cell height, a negative one the em size.
        double size = std::fabs(font.height);
        if (font.height > 0 && unit.ascent + unit.descent > 0)
            size /= unit.ascent + unit.descent;
        cairo_set_font_size(m_cr, size);
        cairo_font_extents_t fe;
        cairo_font_extents(m_cr, &fe);
        cairo_text_extents_t te;
        cairo_text_extents(m_cr, utf8.c_str(), &te);
        double dx = 0, dy = 0;
        // TA_CENTER contains the TA_RIGHT bit, and TA_BASELINE the TA_BOTTOM bit, so the wider
        // value is compared whole and tested first.
        if ((align & TA_CENTER) == TA_CENTER)
            dx = -te.x_advance / 2;
        else if (align & TA_RIGHT)
            dx = -te.x_advance;
        if ((align & TA_BASELINE) == TA_BASELINE)
            dy = 0;
        else if (align & TA_BOTTOM)
            dy = -fe.descent;
        else
            dy = fe.ascent;
        // Moving to the reference point before rotating makes the text turn about it, with the
        // alignment offsets measured along the turned axes. The angle is negated because cairo's
        // positive angles run clockwise when y points down.
        cairo_translate(m_cr, at.x, at.y);
        cairo_rotate(m_cr, -font.escapement * M_PI / 180);
        cairo_move_to(m_cr, dx, dy);
        SetColour(m_cr, colour);
        cairo_show_text(m_cr, utf8.c_str());
        if (font.underline || font.strikeOut) {
            cairo_set_line_width(m_cr, std::max(1.0, size / 14));
            // Offsets are from the baseline, with y growing downwards: at size 28 an underline is
            // 2 units thick and 3.5 below it.
            const double y = font.underline ? dy + size / 8 : dy - fe.ascent / 3;
            cairo_move_to(m_cr, dx, y);
            cairo_rel_line_to(m_cr, te.x_advance, 0);
            cairo_stroke(m_cr);
        }
        cairo_restore(m_cr);
    }

    // The corners are the image's origin, the end of its first row and the end of its first
    // column. The matrix maps pixel units onto them: 10 pixels from x = 100 to x = 150 give a step
    // of 5. Pixels are w to a row without padding, in cairo's premultiplied ARGB32 form.
    void Image(const PointD c[3], int w, int h, const uint32_t* pPixels) override
    {
        cairo_matrix_t m;
        cairo_matrix_init(&m, (c[1].x - c[0].x) / w, (c[1].y - c[0].y) / w, (c[2].x - c[0].x) / h,
                          (c[2].y - c[0].y) / h, c[0].x, c[0].y);
        const double det = m.xx * m.yy - m.xy * m.yx;
        // A collapsed image has no invertible matrix, and passing one to cairo_transform would
        // leave the context in an error state that blocks all later drawing. A zero w or h also
        // ends here, as a determinant that is not finite.
        if (!std::isfinite(det) || det == 0)
            return;
        cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
        if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
            cairo_surface_destroy(s);
            return;
        }
        cairo_surface_flush(s);
        auto* data = cairo_image_surface_get_data(s);
        const int stride = cairo_image_surface_get_stride(s);
        for (int y = 0; y < h; ++y)
            std::memcpy(data + static_cast<size_t>(y) * stride, pPixels + static_cast<size_t>(y) * w,
                        4 * static_cast<size_t>(w));
        cairo_surface_mark_dirty(s);
        cairo_save(m_cr);
        cairo_transform(m_cr, &m);
        cairo_set_source_surface(m_cr, s, 0, 0);
        cairo_pattern_t* p = cairo_get_source(m_cr);
        cairo_pattern_set_filter(p, CAIRO_FILTER_GOOD);
        // Smoothing at the border reads beyond the image; repeating the edge pixels keeps the
        // edges from fading into transparency.
        cairo_pattern_set_extend(p, CAIRO_EXTEND_PAD);
        cairo_new_path(m_cr);
        cairo_rectangle(m_cr, 0, 0, w, h);
        cairo_fill(m_cr);
        cairo_restore(m_cr);
        cairo_surface_destroy(s);
    }

private:
    // Adds one figure as a separate subpath of straight segments; an empty one adds nothing, as
    // there is no first point to move to.
    void AddFigure(const tagFigure& f, bool close)
    {
        if (f.pts.empty())
            return;
        cairo_move_to(m_cr, f.pts[0].x, f.pts[0].y);
        for (size_t i = 1; i < f.pts.size(); ++i)
            cairo_line_to(m_cr, f.pts[i].x, f.pts[i].y);
        if (close)
            cairo_close_path(m_cr);
    }

    cairo_t* m_cr;
};

}  // namespace

namespace {

// Negative widths and heights pass, only zero is refused. A context already in an error state is
// turned down because cairo would ignore the drawing.
bool GoodTarget(cairo_t* cr, double x, double y, double w, double hgt)
{
    return cr && cairo_status(cr) == CAIRO_STATUS_SUCCESS && std::isfinite(x) && std::isfinite(y) &&
           std::isfinite(w) && std::isfinite(hgt) && w != 0 && hgt != 0;
}

// Saves the caller's state and sets what the sink relies on but does not set itself; a dash left
// by the caller would otherwise show in solid pens. The transform is kept, so the target rectangle
// is in the caller's user space. Each call needs a matching cairo_restore.
void Begin(cairo_t* cr)
{
    cairo_save(cr);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    cairo_set_dash(cr, nullptr, 0, 0);
}

}  // namespace

// True means that playback ran, not that every record was drawn.
bool PlayEnhMetaFileCairo(cairo_t* cr, HENHMETAFILE h, double x, double y, double w, double hgt)
{
    auto mf = Find(h);
    if (!mf || !GoodTarget(cr, x, y, w, hgt))
        return false;
    Begin(cr);
    {
        // The player holds a plain pointer to the sink, so the sink is declared first and
        // destroyed last.
        XCairoSink sink(cr);
        XPlayer player(std::move(mf), &sink, x, y, w, hgt);
        player.PlayAll();
    }
    cairo_restore(cr);
    return true;
}

bool EnumEnhMetaFileCairo(cairo_t* cr, HENHMETAFILE h, ENHMFENUMPROC pProc, void* pData, double x, double y,
                          double w, double hgt)
{
    auto mf = Find(h);
    if (!mf || !pProc || !GoodTarget(cr, x, y, w, hgt))
        return false;
    Begin(cr);
    tagEnumPlayer e;
    e.sink = std::make_unique<XCairoSink>(cr);
    // The metafile reference is copied here, not moved, because Enumerate still reads it below.
    e.player = std::make_unique<XPlayer>(mf, e.sink.get(), x, y, w, hgt);
    const bool ok = Enumerate(nullptr, *mf, e, pProc, pData);
    // Runs also when a callback stopped the enumeration, so the caller's state comes back either
    // way.
    cairo_restore(cr);
    return ok;
}

}  // namespace Veltrane::QOV::Platform
