/*
 * Draws text as textured quads, one equal cell per UTF-16 unit, from a glyph atlas kept in a
 * single GL texture. XgrLoadHangulFont keeps the texture name in s_nAtlas and hands it to the
 * caller, who passes it to XgrDrawHangulText. That function decodes the bytes, sets the GL state
 * and opens the quad block, in which each unit is split into atlas indices whose cells are drawn
 * over one another. A name is no longer usable once XgrResetHangulFont has deleted its texture.
 */
#include "Source/QOVgr/XHangulFont.h"

#include "foundation/XException.h"
#include "foundation/XFile.h"
#include "foundation/XGlobal.h"
#include "foundation/XfnSystem.h"
#include "foundation/XString.h"
#include "platform/PlatformGL.h"
#include "platform/gdi/PlatformGdiText.h"

#include <GL/gl.h>

#include <atomic>
#include <string>
#include <vector>

namespace Veltrane::QOV::GR {

namespace {

std::atomic<uint32_t> s_nAtlas{0};

// First index of the initial-consonant set for vowel V (0 to 20).
constexpr int kInitialSet[21] = {67, 86, 67, 86, 67, 86, 67, 86, 105, 143, 162,
                                 143, 105, 124, 181, 200, 181, 124, 105, 143, 67};

constexpr double kCell = 20.0 / 512.0;

}  // namespace

tagXHangulGlyphs XgrComposeHangulGlyphs(uint16_t nCode) noexcept
{
    // A unit that matches no range below, such as a space or a surrogate, keeps all three slots
    // empty and so takes up a blank cell.
    tagXHangulGlyphs g;
    if (nCode >= 0x21 && nCode <= 0x7F)
        g.nInitial = nCode + 482;
    if (nCode >= 0x1100 && nCode <= 0x1112) {
        g.nInitial = nCode - 0x1100;
    } else if (nCode >= 0x1161 && nCode <= 0x1175) {
        g.nVowel = nCode - 0x114E;
    } else if (nCode >= 0x11A8 && nCode <= 0x11C2) {
        g.nFinal = nCode - 0x1180;
    } else if (nCode >= 0xAC00 && nCode <= 0xD7A3) {
        const int s = nCode - 0xAC00;
        // 588 is 21 vowels times 28 finals, where T = 0 means no final. U+D55C gives s = 10588, so
        // L = 18, V = 0, T = 4 and the slots become 237, 467 and 416.
        const int L = s / 588, V = (s % 588) / 28, T = s % 28;
        g.nInitial = L + kInitialSet[V];
        g.nVowel = (L == 14 || L == 18) ? V + 446 : V + 371;
        if (T != 0) {
            // A final changes the shape of the other two pieces as well: 152 skips the eight sets
            // of 19 initials, 21 skips one set of vowels.
            g.nInitial += 152;
            g.nVowel += 21;
            g.nFinal = T + 412;
        }
    }
    return g;
}

void XgrHangulCellOrigin(int nIndex, double& cu, double& cv) noexcept
{
    // nIndex must not be negative, so kNoHangulGlyph has to be filtered out first. Index 237 is
    // column 12, row 9 and starts at pixel (243, 183).
    cu = (20.0 * (nIndex % 25) + 3.0) / 512.0;
    cv = (20.0 * (nIndex / 25) + 3.0) / 512.0;
}

int XgrHangulTextUnits(const char* pText, int nBytes, uint16_t* pUnits, int nMaxUnits)
{
    if (pText == nullptr || nBytes <= 0 || pUnits == nullptr || nMaxUnits <= 0)
        return 0;
    const std::u32string text = Platform::DecodeAnsiText(pText, nBytes);
    int n = 0;
    for (const char32_t c : text) {
        if (c < 0x10000) {
            if (n >= nMaxUnits)
                break;
            pUnits[n++] = static_cast<uint16_t>(c);
        } else if (c <= 0x10FFFF) {
            // A surrogate pair is written whole or not at all, so a full buffer cannot split it.
            // U+1F600 becomes 0xD83D, 0xDE00.
            if (n + 2 > nMaxUnits)
                break;
            const uint32_t v = static_cast<uint32_t>(c) - 0x10000;
            pUnits[n++] = static_cast<uint16_t>(0xD800 + (v >> 10));
            pUnits[n++] = static_cast<uint16_t>(0xDC00 + (v & 0x3FF));
        }
    }
    return n;
}

bool XgrLoadHangulFont(uint32_t& nTexture)
{
    const uint32_t nLoaded = s_nAtlas.load();
    if (nLoaded != 0) {
        nTexture = nLoaded;
        return true;
    }
    if (Xfn::GetGlobal() == nullptr)
        return false;
    // The resource folder comes with its trailing separator.
    const XString strPath = Xfn::GetResourcePath() + "dotum.xhf";
    std::vector<BYTE> atlas(kHangulAtlasBytes);
    try {
        XFile file;
        if (!file.Open(strPath, XFile::modeRead | XFile::shareDenyNone, nullptr))
            return false;
        // A short file would leave texels unread: no texture from it.
        if (file.GetLength() < static_cast<uint64_t>(kHangulAtlasBytes)) {
            XTrace("### dotum.xhf is %llu bytes, not %d\n", static_cast<unsigned long long>(file.GetLength()),
                   kHangulAtlasBytes);
            file.Close();
            return false;
        }
        const unsigned int nRead = file.Read(atlas.data(), kHangulAtlasBytes);
        file.Close();
        if (nRead != static_cast<unsigned int>(kHangulAtlasBytes))
            return false;
    } catch (const XException&) {
        return false;
    }
    GLuint name = 0;
    glEnable(GL_TEXTURE_2D);
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    // Rows of 512 bytes need no padding under any GL unpack alignment (1, 2, 4 or 8). With alpha
    // only, the current colour tints the glyphs.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_ALPHA, 512, 512, 0, GL_ALPHA, GL_UNSIGNED_BYTE, atlas.data());
    glDisable(GL_TEXTURE_2D);
    // The name is stored only after this test, so a failed load leaves s_nAtlas and nTexture
    // unchanged.
    if (name == 0)
        return false;
    s_nAtlas = name;
    nTexture = name;
    return true;
}

void XgrResetHangulFont()
{
    // Reading and clearing in one step keeps a second reset from deleting the same name again.
    const GLuint name = s_nAtlas.exchange(0);
    if (name != 0 && Platform::GetCurrentGLContext() != nullptr)
        glDeleteTextures(1, &name);
}

void XgrDrawHangulGlyphs(uint16_t nCode, double ax, double ay, double bx, double by, double cx, double cy, double dx,
                         double dy)
{
    const tagXHangulGlyphs g = XgrComposeHangulGlyphs(nCode);
    for (const int index : {g.nInitial, g.nVowel, g.nFinal}) {
        if (index == kNoHangulGlyph)
            continue;
        double cu = 0, cv = 0;
        XgrHangulCellOrigin(index, cu, cv);
        glTexCoord2d(cu, cv);
        glVertex2d(ax, ay);
        glTexCoord2d(cu, cv + kCell);
        glVertex2d(bx, by);
        glTexCoord2d(cu + kCell, cv + kCell);
        glVertex2d(cx, cy);
        glTexCoord2d(cu + kCell, cv);
        glVertex2d(dx, dy);
    }
}

void XgrDrawHangulText(uint32_t nTexture, const char* pText, int nBytes, const XVertex3<double>& p0,
                       const XVertex3<double>& p1, const XVertex3<double>& /*p2*/, const XVertex3<double>& p3)
{
    if (pText == nullptr || nBytes <= 0)
        return;
    std::vector<uint16_t> units(static_cast<size_t>(nBytes) * 2);
    const int n = XgrHangulTextUnits(pText, nBytes, units.data(), static_cast<int>(units.size()));
    if (n <= 0)
        return;
    const double sx = (p3.x - p0.x) / n, sy = (p3.y - p0.y) / n;
    glDisable(GL_POLYGON_STIPPLE);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glBindTexture(GL_TEXTURE_2D, nTexture);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_TEXTURE_2D);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP);
    // The atlas has only level 0, while GL's default minifying filter expects mipmaps, so this
    // must be set, and after the bind because it belongs to the bound texture.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glBegin(GL_QUADS);
    double ax = p1.x, ay = p1.y, bx = p0.x, by = p0.y;
    double cx = p0.x + sx, cy = p0.y + sy, dx = p1.x + sx, dy = p1.y + sy;
    for (int i = 0; i < n; ++i) {
        XgrDrawHangulGlyphs(units[static_cast<size_t>(i)], ax, ay, bx, by, cx, cy, dx, dy);
        // The right side becomes the next left side before the new right side is derived from it,
        // so neighbouring cells share an edge.
        ax = dx, ay = dy, bx = cx, by = cy;
        cx = bx + sx, cy = by + sy, dx = ax + sx, dy = ay + sy;
    }
    glEnd();
    // Blending, its function, the fill mode and the disabled stipple stay in force after the
    // return.
    glDisable(GL_TEXTURE_2D);
}

}  // namespace Veltrane::QOV::GR
