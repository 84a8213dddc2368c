#pragma once
// XTextAtlas: the text printers' rasterised texts as places in one shared
// texture of each GL share group, drawn as pixel-aligned quads instead of
// glBitmap calls. A place holds both bitmaps of a text in one byte a texel
// (bit 0 the ink, bit 1 the halo); a label's two passes are two quads with
// their colour in the vertices, so labels of any colour and printer go out in
// one draw. The quads cover exactly the pixels glBitmap would, at the raster
// position GL itself computes (glRasterPos), with the raster position's
// depth; a fragment program fetches the texel of each pixel by its integer
// coordinates and drops the pixels without ink, so the picture is the one
// glBitmap makes, pixel for pixel.
//
// Places are held under the atlas's size (its memory budget) and the least
// recently used goes first when a text finds no room; a place drawn by a
// batch still open is never taken. A text larger than the atlas, a context
// without OpenGL 3.0 programs, a display list being compiled, a render mode
// other than GL_RENDER or fog make the printer draw with glBitmap as before.
//
// XTextBatch: while one is open on a thread, the labels its printers draw are
// queued and go out together when the outermost batch closes (or Flush). The
// GL state the quads meet is the state at that moment: between the labels of
// a batch the caller changes no GL state. Without a batch each label is drawn
// at once.
//
// The atlas of a share group is used on the threads whose current context
// belongs to it; one lock, a leaf, guards its places (GL calls are made under
// it, by the thread whose context is current).

#include "foundation/QOVDefs.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace Veltrane::QOV::GR {

struct tagTextRaster;

/// Shelf packing of rectangles in a W x H area; places are freed one by one,
/// free runs of a shelf merge, an empty shelf takes any height that fits it
/// and an empty top shelf gives its rows back.
class QOV_API XTextAtlasPacker {
public:
    /// A place; nShelf identifies its shelf for Free.
    struct tagPlace {
        int x = 0, y = 0, w = 0, h = 0;
        int nShelf = -1;
    };

    XTextAtlasPacker(int nWidth, int nHeight);

    /// A place of w x h texels (1 <= w, h); false when there is no room.
    bool Allocate(int w, int h, tagPlace& place);
    /// Gives back a place Allocate made (once).
    void Free(const tagPlace& place);
    /// Forgets every place.
    void Reset();

    int GetWidth() const noexcept { return m_nWidth; }
    int GetHeight() const noexcept { return m_nHeight; }
    /// Texels inside live places.
    int64_t GetUsedArea() const noexcept { return m_nUsedArea; }

private:
    struct tagRun {
        int x, w;
    };
    struct tagShelf {
        int y = 0, h = 0;
        int nPlaces = 0;
        std::vector<tagRun> free;  ///< sorted by x, never adjacent
    };
    static bool TakeRun(tagShelf& shelf, int w, int& x);

    int m_nWidth, m_nHeight;
    int m_nTop = 0;  ///< rows below it belong to shelves
    int64_t m_nUsedArea = 0;
    std::vector<tagShelf> m_shelves;  ///< by y
};

/// Counters of the atlases, for tests and benchmarks.
struct tagTextAtlasStats {
    uint64_t nUploads = 0;    ///< places filled
    uint64_t nEvictions = 0;  ///< places taken back for room
    uint64_t nQuads = 0;      ///< quads drawn
    uint64_t nDraws = 0;      ///< draw calls (one a flush)
    uint64_t nFallbacks = 0;  ///< labels drawn with glBitmap instead
    size_t nPlaces = 0;       ///< places held now (the calling thread's current atlas)
};

/// What one label asks of the atlas: its bitmaps, GL's raster position and
/// the two passes' corners and colours.
struct tagTextQuadRequest {
    std::shared_ptr<const tagTextRaster> pRaster;
    float fOriginX = 0, fOriginY = 0;  ///< the text pass's glBitmap origin
    float fHaloX = 0, fHaloY = 0;      ///< the halo pass's
    int nTextRows = 0;                 ///< rows of the text pass (cy, cy + 4 bordered)
    int nHaloRows = 0;                 ///< rows of the halo pass (cy), 0 without one
    float text[4] = {0, 0, 0, 1};      ///< RGBA, as given to glColor4f
    float halo[4] = {0, 0, 0, 1};
};

class QOV_API XTextAtlas {
public:
    /// Texels a side of an atlas made from now on (2048: 4 MiB).
    static constexpr int kDefaultSize = 2048;

    /// Render thread, context current: queues (or, without a batch, draws)
    /// the label at the raster position of (x, y, z), ink before halo with
    /// the depth test on, halo before ink without; the colour is left white.
    /// True when it was
    /// handled (drawn, queued, or dropped for an invalid raster position as
    /// glBitmap drops it); false: the caller draws it with glBitmap.
    static bool DrawLabel(const tagTextQuadRequest& request, double x, double y, double z);

    /// The road of all printers: false draws with glBitmap (any thread; the
    /// next label sees it). True after start-up.
    static void SetEnabled(bool bEnabled) noexcept;
    static bool IsEnabled() noexcept;
    /// The side of atlases made from now on, texels (64 to 16384); the
    /// current share group's atlas is dropped and remade at that size at its
    /// next use. Context current (its texture is deleted).
    static void SetSize(int nTexels);
    static tagTextAtlasStats GetStats();
};

/// Queues the labels its thread's printers draw until the outermost batch
/// closes. Render thread; one context current throughout.
class QOV_API XTextBatch {
public:
    XTextBatch() noexcept;
    ~XTextBatch();
    XTextBatch(const XTextBatch&) = delete;
    XTextBatch& operator=(const XTextBatch&) = delete;

    /// Draws what is queued now.
    static void Flush();
};

}  // namespace Veltrane::QOV::GR
