#pragma once
// Inside the metafile player: the stored metafile, the handle table and the
// record interpreter with its back-end interface. Not for callers outside
// platform/gdi.

#include "platform/gdi/PlatformGdiMetafile.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Veltrane::QOV::Platform::Metafile {

/// A kept metafile: its bytes (the checked records only) and where each
/// record starts. Never changed after creation.
struct tagMetafile {
    std::vector<uint8_t> bytes;
    std::vector<uint32_t> offsets;
    ENHMETAHEADER header{};
    uint32_t nHeaderBytes = 0;  ///< header bytes the file stored (<= 108)
};

/// The metafile behind a live handle, or null.
std::shared_ptr<const tagMetafile> Find(HENHMETAFILE h);
/// Checks and keeps the bytes; 0 when they are not a sound EMF.
HENHMETAFILE Create(const uint8_t* pb, uint32_t nSize);
void Log(const char* pszFormat, ...) __attribute__((format(printf, 1, 2)));

struct PointD {
    double x;
    double y;
};

struct tagFigure {
    std::vector<PointD> pts;
    bool closed = false;
};

/// A fill: solid, or one of the 8 x 8 hatch pictures in `colour` over the
/// background (painted only when `bkOpaque`).
struct tagPaint {
    bool hatched = false;
    int hatch = 0;
    COLORREF colour = 0;
    COLORREF bk = 0xFFFFFF;
    bool bkOpaque = false;
};

/// A stroke in destination units; `width` 0 draws one pixel wide.
struct tagStroke {
    COLORREF colour = 0;
    double width = 0;
    uint32_t dash = PS_SOLID;  ///< PS_SOLID .. PS_DASHDOTDOT
};

struct tagFont {
    double height = 16;         ///< destination pixels; negative: the em size
    int32_t weight = 400;
    bool italic = false;
    bool underline = false;
    bool strikeOut = false;
    double escapement = 0;      ///< degrees, counter-clockwise
    std::string face;           ///< UTF-8, may be empty
};

/// What the interpreter hands a back-end, in destination coordinates.
class XMetafileSink {
public:
    virtual ~XMetafileSink() = default;
    virtual void Fill(const std::vector<tagFigure>& figures, bool winding, const tagPaint& paint) = 0;
    virtual void Stroke(const std::vector<tagFigure>& figures, const tagStroke& stroke) = 0;
    /// The text at its reference point by the alignment (TA_* bits).
    virtual void Text(const std::u32string& text, PointD at, const tagFont& font, uint32_t align,
                      COLORREF colour) = 0;
    /// w x h pixels 0xFFRRGGBB, top row first: pixel (0, 0)'s corner goes to
    /// corners[0], the top-right corner to corners[1], the bottom-left to corners[2].
    virtual void Image(const PointD corners[3], int w, int h, const uint32_t* pPixels) = 0;
};

/// One playback: the state of the reference device context, the object table
/// and the save stack, all local to it.
class XPlayer {
public:
    /// Maps the metafile's frame onto (x, y, w, h) of the destination.
    XPlayer(std::shared_ptr<const tagMetafile> mf, XMetafileSink* pSink, double x, double y, double w, double h);
    ~XPlayer();
    XPlayer(const XPlayer&) = delete;
    XPlayer& operator=(const XPlayer&) = delete;

    /// Every record in order.
    void PlayAll();
    /// One record given by its offset in the metafile.
    void PlayAt(uint32_t offset);
    const tagMetafile& Source() const noexcept { return *m_mf; }
    uint32_t BadRecords() const noexcept { return m_nBad; }

private:
    struct State;
    struct Impl;
    std::shared_ptr<const tagMetafile> m_mf;
    std::unique_ptr<Impl> m_impl;
    uint32_t m_nBad = 0;
};

/// An enumeration's player: what `handleTable` points to.
struct tagEnumPlayer {
    std::unique_ptr<XMetafileSink> sink;
    std::unique_ptr<XPlayer> player;  // destroyed first
};

/// Hands every kept record to the callback with the player.
bool Enumerate(HDC hdc, const tagMetafile& mf, tagEnumPlayer& e, ENHMFENUMPROC pProc, void* pData);

}  // namespace Veltrane::QOV::Platform::Metafile
