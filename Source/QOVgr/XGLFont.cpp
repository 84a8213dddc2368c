/*
 * Turns the outlines of a GDI font into OpenGL display lists of filled polygons and files the
 * result for later look-ups. XgrCreateGLFont drives the work: it derives a key from the style,
 * reserves list names, selects a temporary font and hands the context to XgrUseFontOutlines. There
 * FreeType decomposes each glyph through callbacks into Contours, and GLU tessellates the rings
 * straight into the open list. The query functions just read the font map, so they find nothing
 * until a creation with an equal key has succeeded.
 */
#include "Source/QOVgr/XGLFont.h"

#include "platform/gdi/PlatformGdiText.h"

#include <GL/gl.h>
#include <GL/glu.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include <iconv.h>

#include <array>
#include <cmath>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace Veltrane::QOV::GR {

namespace P = Platform;

namespace {

// FreeType for the outlines, faces kept by file; freed at unload.
struct OutlineFaces {
    std::mutex mutex;
    FT_Library library = nullptr;
    std::map<std::string, FT_Face> faces;
    // Faces go first: FT_Done_FreeType also destroys the faces still attached to the library, so a
    // later FT_Done_Face would touch freed memory. Null entries are remembered failures.
    ~OutlineFaces()
    {
        for (auto& [file, face] : faces)
            if (face)
                FT_Done_Face(face);
        if (library)
            FT_Done_FreeType(library);
    }
    // The caller holds the mutex, because the library pointer and the map are touched here without
    // locking. The returned face stays owned by this cache and must not be released by the caller.
    FT_Face Open(const std::string& file)
    {
        // A failed start leaves the pointer null, so the next call tries again.
        if (!library && FT_Init_FreeType(&library) != 0)
            library = nullptr;
        if (!library || file.empty())
            return nullptr;
        auto it = faces.find(file);
        if (it != faces.end())
            return it->second;
        FT_Face face = nullptr;
        if (FT_New_Face(library, file.c_str(), 0, &face) != 0)
            face = nullptr;
        // A failure is filed as null too, so a file that could not be opened is not tried again.
        faces[file] = face;
        return face;
    }
};

OutlineFaces& Faces()
{
    static OutlineFaces s;
    return s;
}

// Windows-1252 byte -> code point; 0 for the five bytes it leaves undefined.
const std::array<char32_t, 256>& Cp1252()
{
    // Filled once, on the first call. Bytes below 0x80 map to themselves without iconv; byte 0x80
    // becomes U+20AC. If the converter cannot be opened, the upper half stays 0.
    static const std::array<char32_t, 256> table = [] {
        std::array<char32_t, 256> t{};
        // Naming the byte order keeps iconv from writing a byte order mark, so the four output
        // bytes are the code point itself on a little-endian machine.
        iconv_t cd = iconv_open("UTF-32LE", "CP1252");
        for (int b = 0; b < 256; ++b) {
            t[static_cast<size_t>(b)] = static_cast<char32_t>(b < 0x80 ? b : 0);
            if (b < 0x80 || cd == reinterpret_cast<iconv_t>(-1))
                continue;
            char in = static_cast<char>(b);
            char32_t out = 0;
            char* src = &in;
            char* dst = reinterpret_cast<char*>(&out);
            size_t left = 1, room = sizeof out;
            // Puts the converter back into its initial state, so a rejected byte cannot affect the
            // next one.
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
            if (iconv(cd, &src, &left, &dst, &room) != static_cast<size_t>(-1) && room == 0)
                t[static_cast<size_t>(b)] = out;
        }
        if (cd != reinterpret_cast<iconv_t>(-1))
            iconv_close(cd);
        return t;
    }();
    return table;
}

using Vertex = std::array<double, 3>;

// One glyph's flattened contours in ems.
struct Contours {
    std::vector<std::vector<Vertex>> rings;
    double tolerance = 0.001;  // ems
    double scale = 1.0;        // ems a font unit
    // Pen position in unscaled font units, unlike the rings, which hold ems. Curves take their
    // start point from here.
    double lastX = 0, lastY = 0;

    void Start(double x, double y)
    {
        rings.emplace_back();
        Point(x, y);
    }
    void Point(double x, double y)
    {
        if (rings.empty())
            rings.emplace_back();
        rings.back().push_back({x * scale, y * scale, 0.0});
        lastX = x;
        lastY = y;
    }
    // Enough equal steps that the chords stay within the tolerance.
    int Steps(double second) const
    {
        // The chord error falls with the square of the step count, hence the root. With 1000 units
        // per em, a bound of 90 units is 0.09 em; 0.09 / 0.001 = 90, whose root 9.49 rounds up to
        // 10 steps.
        const double n = std::ceil(std::sqrt(second * scale / tolerance));
        return n < 1 ? 1 : (n > 1000 ? 1000 : static_cast<int>(n));
    }
    void Conic(double cx, double cy, double x, double y)
    {
        // Copied before the loop, because each Point call moves lastX and lastY.
        const double x0 = lastX, y0 = lastY;
        // |P0 - 2 P1 + P2| / 4 bounds the error of one chord.
        const double dd = std::hypot(x0 - 2 * cx + x, y0 - 2 * cy + y) / 4.0;
        const int n = Steps(dd);
        // Starts at 1 since the start point is already in the ring; the last step has t = 1 and
        // lands exactly on the end point.
        for (int i = 1; i <= n; ++i) {
            const double t = static_cast<double>(i) / n, u = 1 - t;
            Point(u * u * x0 + 2 * u * t * cx + t * t * x, u * u * y0 + 2 * u * t * cy + t * t * y);
        }
    }
    void Cubic(double c1x, double c1y, double c2x, double c2y, double x, double y)
    {
        const double x0 = lastX, y0 = lastY;
        const double d1 = std::hypot(x0 - 2 * c1x + c2x, y0 - 2 * c1y + c2y);
        const double d2 = std::hypot(c1x - 2 * c2x + x, c1y - 2 * c2y + y);
        // A cubic's second derivative is at most 6 max(d1, d2), and a chord strays by at most an
        // eighth of that, which gives the factor 0.75.
        const int n = Steps(0.75 * std::max(d1, d2));
        for (int i = 1; i <= n; ++i) {
            const double t = static_cast<double>(i) / n, u = 1 - t;
            Point(u * u * u * x0 + 3 * u * u * t * c1x + 3 * u * t * t * c2x + t * t * t * x,
                  u * u * u * y0 + 3 * u * u * t * c1y + 3 * u * t * t * c2y + t * t * t * y);
        }
    }
};

// The four outline callbacks receive the Contours as user pointer. Returning 0 lets FreeType go
// on; another value would end the decomposition.
int MoveTo(const FT_Vector* to, void* user)
{
    static_cast<Contours*>(user)->Start(to->x, to->y);
    return 0;
}
int LineTo(const FT_Vector* to, void* user)
{
    static_cast<Contours*>(user)->Point(to->x, to->y);
    return 0;
}
int ConicTo(const FT_Vector* c, const FT_Vector* to, void* user)
{
    static_cast<Contours*>(user)->Conic(c->x, c->y, to->x, to->y);
    return 0;
}
int CubicTo(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user)
{
    static_cast<Contours*>(user)->Cubic(c1->x, c1->y, c2->x, c2->y, to->x, to->y);
    return 0;
}

// The tessellation's own state, passed through the data callbacks.
struct TessState {
    // Vertices GLU asks for where contours cross. GLU keeps pointers to them until the polygon
    // ends, and a deque does not move its elements on push_back as a growing vector would.
    std::deque<Vertex> combined;
    bool bError = false;
};

// These run while a display list is being compiled, so their immediate-mode calls are recorded
// rather than drawn.
void GLAPIENTRY TessBegin(GLenum type, void*) { glBegin(type); }
void GLAPIENTRY TessVertex(void* v, void*) { glVertex3dv(static_cast<const GLdouble*>(v)); }
void GLAPIENTRY TessEnd(void*) { glEnd(); }
void GLAPIENTRY TessError(GLenum, void* data) { static_cast<TessState*>(data)->bError = true; }
// Without a combine callback GLU reports an error at crossing contours. The neighbours and weights
// go unused because a vertex carries nothing but its position.
void GLAPIENTRY TessCombine(GLdouble coords[3], void*[4], GLfloat[4], void** out, void* data)
{
    auto* s = static_cast<TessState*>(data);
    s->combined.push_back({coords[0], coords[1], coords[2]});
    *out = s->combined.back().data();
}

// Fills the glyph's contours into the list being compiled.
bool Tessellate(GLUtesselator* tess, Contours& c)
{
    TessState state;
    gluTessBeginPolygon(tess, &state);
    for (auto& ring : c.rings) {
        // Fewer than three points enclose no area.
        if (ring.size() < 3)
            continue;
        gluTessBeginContour(tess);
        // The same address serves as coordinates and as the data TessVertex receives, so the rings
        // must not change before gluTessEndPolygon.
        for (Vertex& v : ring)
            gluTessVertex(tess, v.data(), v.data());
        gluTessEndContour(tess);
    }
    gluTessEndPolygon(tess);
    return !state.bError;
}

}  // namespace

// ---------------------------------------------------------------------------
// Font map

XMapStringToGLFont::~XMapStringToGLFont() { RemoveAll(); }

XMapStringToGLFont& XMapStringToGLFont::Get()
{
    static XMapStringToGLFont s_map;
    return s_map;
}

tagXGLFont* XMapStringToGLFont::Find(const XString& key) const
{
    tagXGLFont* p = nullptr;
    return m_map.Lookup(key, p) ? p : nullptr;
}

void XMapStringToGLFont::Insert(const XString& key, tagXGLFont* pFont)
{
    tagXGLFont* old = nullptr;
    // Filing the same record again must not delete it, or the map would keep a dangling pointer.
    if (m_map.Lookup(key, old) && old != pFont)
        delete old;
    m_map.SetAt(key, pFont);
}

void XMapStringToGLFont::RemoveAll()
{
    POSITION pos = m_map.GetStartPosition();
    while (pos != nullptr) {
        XString key;
        tagXGLFont* p = nullptr;
        m_map.GetNextAssoc(pos, key, p);
        delete p;
    }
    m_map.RemoveAll();
}

XString XMapStringToGLFont::MakeKey(const XTextStyle& style)
{
    // A face name may fill its whole field without a terminator; the extra zero byte ends the
    // string.
    char face[P::LF_FACESIZE + 1] = {};
    std::memcpy(face, style.m_lfFont.lfFaceName, P::LF_FACESIZE);
    XString key;
    // Height takes no part, so styles of different sizes share one font. A bold italic Arial of
    // weight 700 with an italic flag of 1 gives "Arial-700-1-0-0".
    key.Format("%s-%d-%d-%d-%d", face, style.m_lfFont.lfWeight, style.m_lfFont.lfItalic, style.m_lfFont.lfUnderline,
               style.m_lfFont.lfStrikeOut);
    return key;
}

// ---------------------------------------------------------------------------
// Lists

bool XgrUseFontOutlines(P::HDC hdc, uint32_t nFirst, uint32_t nCount, uint32_t nListBase, GLYPHMETRICSFLOAT* pMetrics)
{
    P::tagXFontMetrics fm;
    if (!P::GetFontMetricsOf(hdc, &fm))
        return false;
    OutlineFaces& faces = Faces();
    // Held through the whole loop, not just the look-up: FT_Load_Glyph overwrites the glyph slot
    // that belongs to the shared face.
    std::scoped_lock lock(faces.mutex);
    FT_Face face = faces.Open(fm.strFile);
    if (face == nullptr || face->units_per_EM == 0 || !FT_IS_SCALABLE(face))
        return false;
    const double scale = 1.0 / face->units_per_EM;
    GLUtesselator* tess = gluNewTess();
    if (tess == nullptr)
        return false;
    // With the nonzero rule, overlapping contours of one direction stay filled, while an inner
    // contour of opposite direction cuts a hole.
    gluTessProperty(tess, GLU_TESS_WINDING_RULE, GLU_TESS_WINDING_NONZERO);
    gluTessNormal(tess, 0.0, 0.0, 1.0);
    // GLU takes untyped function pointers and calls each with the signature its enumerant implies.
    // The _DATA forms also pass the TessState given to gluTessBeginPolygon.
    gluTessCallback(tess, GLU_TESS_BEGIN_DATA, reinterpret_cast<void(GLAPIENTRY*)()>(&TessBegin));
    gluTessCallback(tess, GLU_TESS_VERTEX_DATA, reinterpret_cast<void(GLAPIENTRY*)()>(&TessVertex));
    gluTessCallback(tess, GLU_TESS_END_DATA, reinterpret_cast<void(GLAPIENTRY*)()>(&TessEnd));
    gluTessCallback(tess, GLU_TESS_ERROR_DATA, reinterpret_cast<void(GLAPIENTRY*)()>(&TessError));
    gluTessCallback(tess, GLU_TESS_COMBINE_DATA, reinterpret_cast<void(GLAPIENTRY*)()>(&TessCombine));
    FT_Outline_Funcs funcs{};
    funcs.move_to = &MoveTo;
    funcs.line_to = &LineTo;
    funcs.conic_to = &ConicTo;
    funcs.cubic_to = &CubicTo;
    const auto& cp = Cp1252();
    bool ok = true;
    for (uint32_t i = 0; i < nCount && ok; ++i) {
        const uint32_t code = nFirst + i;
        const char32_t ch = code < 256 ? cp[code] : static_cast<char32_t>(code);
        // A byte that Windows-1252 leaves undefined goes to glyph 0, the missing glyph. Code 0 is
        // exempt, since its table entry 0 is a real value and is looked up.
        const FT_UInt index = (code < 256 && ch == 0 && code != 0) ? 0 : FT_Get_Char_Index(face, ch);
        GLYPHMETRICSFLOAT m{};
        Contours c;
        c.scale = scale;
        // Unscaled loading returns outline and advance in font units, so no character size has to
        // be set on the face.
        if (FT_Load_Glyph(face, index, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) {
            ok = false;
            break;
        }
        const FT_GlyphSlot g = face->glyph;
        // A glyph without points, such as a space, keeps a zero black box but still gets its
        // advance below.
        if (g->format == FT_GLYPH_FORMAT_OUTLINE && g->outline.n_points > 0) {
            FT_Outline_Decompose(&g->outline, &funcs, &c);
            FT_BBox box;
            FT_Outline_Get_CBox(&g->outline, &box);
            m.gmfBlackBoxX = static_cast<float>((box.xMax - box.xMin) * scale);
            m.gmfBlackBoxY = static_cast<float>((box.yMax - box.yMin) * scale);
            m.gmfptGlyphOrigin = {static_cast<float>(box.xMin * scale), static_cast<float>(box.yMax * scale)};
        }
        // With 2048 units per em, an advance of 1024 units becomes 0.5 em.
        m.gmfCellIncX = static_cast<float>(g->metrics.horiAdvance * scale);
        m.gmfCellIncY = 0.0f;
        if (pMetrics != nullptr)
            pMetrics[i] = m;
        // Compiled even for an empty glyph, because its list must still move the pen.
        glNewList(nListBase + i, GL_COMPILE);
        if (!c.rings.empty())
            ok = Tessellate(tess, c);
        // Recorded in the list, so calling lists in sequence sets glyphs side by side. The matrix
        // stays moved afterwards; a caller who needs the old one has to save it.
        glTranslatef(m.gmfCellIncX, 0.0f, 0.0f);
        glEndList();
    }
    gluDeleteTess(tess);
    return ok;
}

// Failures are not reported here; callers notice them when XgrGetGLFontListBase finds no font.
void XgrCreateGLFont(P::HDC hdc, XTextStyle& style)
{
    XMapStringToGLFont& map = XMapStringToGLFont::Get();
    const XString key = XMapStringToGLFont::MakeKey(style);
    if (map.Find(key) != nullptr)
        return;
    auto* pFont = new (std::nothrow) tagXGLFont;
    if (pFont == nullptr)
        return;
    pFont->m_nListBase = glGenLists(256);
    if (pFont->m_nListBase == 0) {
        delete pFont;
        return;
    }
    P::LOGFONTA& lf = style.m_lfFont;
    // The style belongs to the caller, so the three fields are saved, zeroed for an upright font
    // and put back right after the font is made.
    const int32_t esc = lf.lfEscapement, ori = lf.lfOrientation;
    const uint8_t charset = lf.lfCharSet;
    lf.lfEscapement = 0;
    lf.lfOrientation = 0;
    lf.lfCharSet = 0;  // ANSI_CHARSET
    P::HFONT hFont = P::CreateFontIndirectA(&lf);
    lf.lfEscapement = esc;
    lf.lfOrientation = ori;
    lf.lfCharSet = charset;
    bool ok = false;
    if (hFont != nullptr) {
        P::HGDIOBJ old = P::SelectObject(hdc, hFont);
        // Codes 0 to 254 are built; the last of the 256 reserved names gets no list.
        ok = old != nullptr && XgrUseFontOutlines(hdc, 0, 255, pFont->m_nListBase, pFont->m_metrics);
        // The previous font goes back first, since a GDI font must not be deleted while it is
        // selected.
        if (old != nullptr)
            P::SelectObject(hdc, old);
        P::DeleteObject(hFont);
    }
    if (!ok) {
        // Releases the whole block of names, including lists compiled before the failure.
        glDeleteLists(pFont->m_nListBase, 256);
        delete pFont;
        return;
    }
    map.Insert(key, pFont);
}

uint32_t XgrGetGLFontListBase(XTextStyle& style)
{
    const tagXGLFont* p = XMapStringToGLFont::Get().Find(XMapStringToGLFont::MakeKey(style));
    return p != nullptr ? p->m_nListBase : 0xFFFFFFFFu;
}

const GLYPHMETRICSFLOAT* XgrGetGLFontMetrics(XTextStyle& style)
{
    // The pointer refers into the map's record and ends with it, on replacement or RemoveAll.
    const tagXGLFont* p = XMapStringToGLFont::Get().Find(XMapStringToGLFont::MakeKey(style));
    return p != nullptr ? p->m_metrics : nullptr;
}

bool XgrGetGLTextExtent(const XString& strText, XTextStyle& style, double& dWidth, double& dHeight)
{
    const tagXGLFont* p = XMapStringToGLFont::Get().Find(XMapStringToGLFont::MakeKey(style));
    if (p == nullptr)
        return false;
    double w = 0;
    const char* s = strText.c_str() != nullptr ? strText.c_str() : "";
    for (int i = 0; i < strText.GetLength(); ++i) {
        // The unsigned cast keeps bytes above 127 from becoming negative indices.
        const unsigned c = static_cast<unsigned char>(s[i]);
        w += p->m_metrics[c <= 254 ? c : 65].gmfCellIncX;
    }
    double h = 0;
    // Taken over the whole font, not the text, so each string of a font has the same height; an
    // empty one has width 0.
    for (int c = 0; c <= 254; ++c)
        h = std::max(h, static_cast<double>(p->m_metrics[c].gmfBlackBoxY));
    dWidth = w;
    dHeight = h;
    return true;
}

}  // namespace Veltrane::QOV::GR
