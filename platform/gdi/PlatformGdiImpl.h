#pragma once
// Inside of the drawing layer, shared by its sources only: the objects behind
// the handles, the table of live handles and the pixel helpers. Drawing calls
// added later build on these without changing them.

#include "platform/gdi/PlatformGdi.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace Veltrane::QOV::Platform {

/// What every object carries for the table.
struct tagGdiHeader {
    uint32_t nType;          ///< OBJ_* value
    bool bStock = false;     ///< never deleted
    int nSelectCount = 0;    ///< device contexts that hold it selected (under the table lock)
};

struct tagPenObject final : tagGdiPen {
    tagGdiHeader hdr{OBJ_PEN};
    tagXPenInfo info;
    // What drawing needs, worked out once at creation.
    COLORREF crColor = 0;
    uint32_t nDash = PS_SOLID;          ///< the dash kind (PS_STYLE_MASK bits)
    uint32_t nEndCap = PS_ENDCAP_ROUND;
    bool bGeometric = false;
    uint32_t nWidth = 0;                ///< drawing width in pixels (0 and 1 draw thin lines)
    std::vector<double> dashes;         ///< on, off, ... in pixels; empty: solid
};

struct tagBrushObject final : tagGdiBrush {
    tagGdiHeader hdr{OBJ_BRUSH};
    tagXBrushInfo info;
};

struct tagFontObject final : tagGdiFont {
    tagGdiHeader hdr{OBJ_FONT};
    LOGFONTA lf{};
};

struct tagDCObject;

struct tagBitmapObject final : tagGdiBitmap {
    tagGdiHeader hdr{OBJ_BITMAP};
    int32_t nWidth = 0;
    int32_t nHeight = 0;      ///< rows, always positive
    bool bBottomUp = true;
    std::unique_ptr<uint32_t[]> pBits;  ///< 0x00RRGGBB words, rows as stored
    tagDCObject* pSelectedInto = nullptr;  ///< under the table lock

    /// The stored word of pixel (x, y), y counted from the top; no check.
    uint32_t* PixelAt(int32_t x, int32_t y) const noexcept
    {
        const int32_t row = bBottomUp ? nHeight - 1 - y : y;
        return pBits.get() + static_cast<size_t>(row) * static_cast<size_t>(nWidth) + static_cast<size_t>(x);
    }
};

struct tagDCObject final : tagGdiDC {
    tagGdiHeader hdr{OBJ_MEMDC};
    tagPenObject* pPen = nullptr;
    tagBrushObject* pBrush = nullptr;
    tagFontObject* pFont = nullptr;
    tagBitmapObject* pBitmap = nullptr;
    int nRop2 = R2_COPYPEN;
    int nBkMode = OPAQUE;
    COLORREF crBk = RGB(255, 255, 255);
    POINT ptCurrent{0, 0};
    double dStylePos = 0;  ///< dash position carried from one line to the next
    // Blits, fills, paths and text (PlatformGdiBlit.h).
    int nPolyFillMode = 1;       ///< ALTERNATE
    int nStretchMode = 1;        ///< BLACKONWHITE
    COLORREF crText = 0;
    uint32_t nTextAlign = 0;     ///< TA_LEFT | TA_TOP
    bool bInPath = false;
    std::vector<std::vector<POINT>> path;  ///< figures recorded between BeginPath and EndPath
};

/// The object behind a handle of a known type; no check.
inline tagPenObject* PenOf(tagGdiObject* p) noexcept { return static_cast<tagPenObject*>(static_cast<tagGdiPen*>(p)); }
inline tagBrushObject* BrushOf(tagGdiObject* p) noexcept
{
    return static_cast<tagBrushObject*>(static_cast<tagGdiBrush*>(p));
}
inline tagFontObject* FontOf(tagGdiObject* p) noexcept { return static_cast<tagFontObject*>(static_cast<tagGdiFont*>(p)); }
inline tagBitmapObject* BitmapOf(tagGdiObject* p) noexcept
{
    return static_cast<tagBitmapObject*>(static_cast<tagGdiBitmap*>(p));
}
inline tagDCObject* DCOf(tagGdiObject* p) noexcept { return static_cast<tagDCObject*>(static_cast<tagGdiDC*>(p)); }

/// The live handles. Every entry point looks its handles up here first.
class XGdiTable {
public:
    static XGdiTable& Get();

    void Add(tagGdiObject* pObject, tagGdiHeader* pHeader);
    /// Removes and returns true when the object is live and not selected.
    bool RemoveUnselected(tagGdiObject* pObject);
    /// The header of a live object of type nType (0: any), else null. The
    /// caller holds Mutex().
    tagGdiHeader* FindLocked(tagGdiObject* p, uint32_t nType) const;
    /// The same under the lock: true when live and of the type.
    bool IsLive(tagGdiObject* p, uint32_t nType)
    {
        std::scoped_lock lock(m_mutex);
        return FindLocked(p, nType) != nullptr;
    }
    std::mutex& Mutex() noexcept { return m_mutex; }

private:
    XGdiTable() = default;

    mutable std::mutex m_mutex;
    std::unordered_map<tagGdiObject*, tagGdiHeader*> m_live;
};

/// The context behind a handle, or null when it is not a live context.
inline tagDCObject* FindDC(HDC hdc)
{
    return XGdiTable::Get().IsLive(hdc, OBJ_MEMDC) ? DCOf(hdc) : nullptr;
}

/// The stored word of a colour (0x00RRGGBB).
constexpr uint32_t PixelFromColor(COLORREF c) noexcept
{
    return (static_cast<uint32_t>(GetRValue(c)) << 16) | (static_cast<uint32_t>(GetGValue(c)) << 8) |
           GetBValue(c);
}
constexpr COLORREF ColorFromPixel(uint32_t p) noexcept
{
    return RGB(static_cast<uint8_t>(p >> 16), static_cast<uint8_t>(p >> 8), static_cast<uint8_t>(p));
}
/// A binary raster operation on whole words: the operation's code less one
/// is its truth table, bit (2 * pen + destination).
constexpr uint32_t ApplyRop2(int nRop2, uint32_t dst, uint32_t pen) noexcept
{
    const unsigned t = static_cast<unsigned>(nRop2 - 1);
    uint32_t r = 0;
    if (t & 8u)
        r |= pen & dst;
    if (t & 4u)
        r |= pen & ~dst;
    if (t & 2u)
        r |= ~pen & dst;
    if (t & 1u)
        r |= ~pen & ~dst;
    return r;
}

}  // namespace Veltrane::QOV::Platform
