/*
 * Supplies map tests with a tile source that needs no files, a render layer that records its
 * calls, and two helpers for setting up draw states and reading key maps. The scale names the
 * tiles of an extent, then turns each "row_col" key back into a tile whose bounds and colour
 * follow from row and column alone, so a test can work out the expected pixel itself. Loads are
 * counted under a mutex, because they may come from several threads. The public fields are plain
 * switches to be set before the scale is used, as they carry no lock of their own.
 */
#pragma once
// Shared by the map-module tests: a scale over a square tile grid whose tiles
// are made in memory (one colour a tile, or a north-marked picture), and draw
// states set up over it.

#include "Source/QOVgr/XRenderLayer.h"
#include "Source/QOVgr/XTexture.h"
#include "Source/QOVtacchart/XTacchartDrawArgs.h"
#include "Source/QOVtacchart/XTacchartScale.h"
#include "Source/QOVtacchart/XTacchartTile.h"
#include "drawing/XDXT1.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace Veltrane::QOV::TACCHART::Testing {

struct tagRGBA {
    uint8_t r, g, b, a;
};

/// Tiles of dTileSize degrees over the globe; key "row_col", row 0 from
/// latitude -90, column 0 from longitude -180. Pixel size (dPixel, dPixel)
/// inside the data box, 0 outside.
class XTestScale : public XTacchartScale {
public:
    enum class eContent { Solid, NorthMarked, Virtual };

    explicit XTestScale(double dTileSize = 10.0, double dPixel = 0.01) : XTacchartScale(TYPE_KLI), m_dTileSize(dTileSize), m_dPixel(dPixel)
    {
        SetName("test scale");
    }

    int Rows() const { return static_cast<int>(std::lround(180.0 / m_dTileSize)); }
    int Cols() const { return static_cast<int>(std::lround(360.0 / m_dTileSize)); }

    XVertex2<double> GetPixelSize(XVertex2<double> p) override
    {
        // The box includes its edges. Outside it the zero size stands for "no data here", and
        // m_nNoData records how often that answer was given.
        if (p.x >= m_dataMin.x && p.x <= m_dataMax.x && p.y >= m_dataMin.y && p.y <= m_dataMax.y)
            return {m_dPixel, m_dPixel};
        ++m_nNoData;
        return {0.0, 0.0};
    }

    bool GetTileKeys(XTacchartDrawArgs* pArgs, XMap<XString, XString>& keys) override
    {
        // Declining leaves the caller's map untouched, so a test can tell a refusal from an empty
        // listing.
        if (m_bDeclineKeys)
            return false;
        XVertex2<double> mn, mx;
        pArgs->GetExtent(mn, mx);
        // Columns may run past either end here and are wrapped below, while rows are clamped. With
        // 10 degree tiles an extent from 175 to 185 gives columns 35 and 36, listed as 35 and 0.
        const int c0 = static_cast<int>(std::floor((mn.x + 180.0) / m_dTileSize));
        int c1 = static_cast<int>(std::floor((mx.x + 180.0) / m_dTileSize));
        // An extent wider than the globe is cut to one full turn, so no column is listed twice.
        if (c1 - c0 >= Cols())
            c1 = c0 + Cols() - 1;
        const int r0 = std::max(0, static_cast<int>(std::floor((mn.y + 90.0) / m_dTileSize)));
        const int r1 = std::min(Rows() - 1, static_cast<int>(std::floor((mx.y + 90.0) / m_dTileSize)));
        for (int r = r0; r <= r1; ++r)
            for (int c = c0; c <= c1; ++c) {
                // In C++ the remainder of a negative number is negative: column -1 of 36 gives -1,
                // and adding 36 before the second remainder turns it into 35.
                const int cc = ((c % Cols()) + Cols()) % Cols();
                keys.SetAt(Key(r, cc), "");
            }
        return true;
    }

    XString GetTileKey(XVertex2<double> p) override
    {
        // Nothing is wrapped or clamped here, unlike in GetTileKeys: longitude 180 with 10 degree
        // tiles gives column 36, a key for which LoadTile returns an empty pointer.
        return Key(static_cast<int>(std::floor((p.y + 90.0) / m_dTileSize)),
                   static_cast<int>(std::floor((p.x + 180.0) / m_dTileSize)));
    }

    XSmartPtr<XTacchartTile> LoadTile(const XString& strKey) override
    {
        {
            // The lock ends with this block, before the sleep, so slow loads on several threads
            // can overlap.
            std::lock_guard lock(m_mutex);
            ++m_loads[std::string(strKey)];
        }
        ++m_nLoads;
        if (m_nLoadSleepUs > 0)
            std::this_thread::sleep_for(std::chrono::microseconds(m_nLoadSleepUs));
        int r = 0, c = 0;
        // Both numbers must parse and lie on the grid. A refused key has already been counted as a
        // load by now.
        if (std::sscanf(strKey, "%d_%d", &r, &c) != 2 || r < 0 || c < 0 || r >= Rows() || c >= Cols())
            return {};
        return MakeTile(r, c);
    }

    bool IsTileExist(XString strKey) override
    {
        int r = 0, c = 0;
        return std::sscanf(strKey, "%d_%d", &r, &c) == 2 && r >= 0 && c >= 0 && r < Rows() && c < Cols();
    }

    static XString Key(int r, int c)
    {
        XString s;
        s.Format("%d_%d", r, c);
        return s;
    }

    /// One colour a tile, from its row and column.
    static tagRGBA ColorOf(int r, int c)
    {
        // Each channel stays within 40..239, so a tile is never black and can be told from a
        // composite's zero cells. Row 9, column 18 gives 106, 117, 223.
        return {static_cast<uint8_t>(40 + (c * 37) % 200), static_cast<uint8_t>(40 + (r * 53) % 200),
                static_cast<uint8_t>(40 + ((r + c) * 29) % 200), 255};
    }

    XSmartPtr<XTacchartTile> MakeTile(int r, int c)
    {
        XSmartPtr<XTacchartTile> t(new XTacchartTile);
        t->m_strKey = Key(r, c);
        // Row 9, column 18 at 10 degrees spans longitude 0 to 10 and latitude 0 to 10.
        t->m_dWest = c * m_dTileSize - 180.0, t->m_dEast = t->m_dWest + m_dTileSize;
        t->m_dSouth = r * m_dTileSize - 90.0, t->m_dNorth = t->m_dSouth + m_dTileSize;
        t->m_pTexture = MakeTexture(ColorOf(r, c));
        return t;
    }

    GR::tagXTexture* MakeTexture(tagRGBA colour) const
    {
        if (m_eContent == eContent::Virtual) {
            // Counted but never drawn: no pixels, the byte size of a big picture.
            auto* p = new GR::tagXTexture;
            p->m_nWidth = p->m_nHeight = 512;
            p->m_nFormat = GR::kTextureRGBA;
            p->m_nByteSize = m_nVirtualBytes;
            return p;
        }
        const int n = m_nPixels;
        std::vector<uint8_t> rgba(static_cast<size_t>(n) * n * 4);
        for (int y = 0; y < n; ++y)  // rows bottom-up
            for (int x = 0; x < n; ++x) {
                tagRGBA px = colour;
                // Row 0 is the southern edge, so the upper half of the rows is the north: with 8
                // pixels, rows 4 to 7 are white and 0 to 3 black.
                if (m_eContent == eContent::NorthMarked)
                    px = y >= n / 2 ? tagRGBA{255, 255, 255, 255} : tagRGBA{0, 0, 0, 255};
                uint8_t* q = &rgba[(static_cast<size_t>(y) * n + x) * 4];
                q[0] = px.r, q[1] = px.g, q[2] = px.b, q[3] = px.a;
            }
        if (m_bDXT1) {
            std::vector<uint8_t> blocks(XDXT1GetStorageSize(n, n));
            // The texture is given the byte count the compressor returns, not the size of the
            // buffer reserved for it.
            const uint32_t nBytes = XDXT1CompressImage(GR::kTextureRGBA, rgba.data(), n, n, blocks.data());
            return GR::XgrCreateTexture(n, n, GR::kTextureDXT1, blocks.data(), static_cast<int>(nBytes), false,
                                        GR::kTextureFilterNearest);
        }
        return GR::XgrCreateTexture(n, n, GR::kTextureRGBA, rgba.data(), static_cast<int>(rgba.size()), false,
                                    GR::kTextureFilterNearest);
    }

    int LoadsOf(int r, int c)
    {
        // Counts every LoadTile call for the key, repeats included, and gives 0 for a tile that
        // was never asked for.
        std::lock_guard lock(m_mutex);
        const auto it = m_loads.find(std::string(Key(r, c)));
        return it == m_loads.end() ? 0 : it->second;
    }

    double m_dTileSize;
    double m_dPixel;
    // The default box lies far beyond any longitude or latitude, so there is data everywhere until
    // a test narrows it.
    XVertex2<double> m_dataMin{-1e9, -1e9};
    XVertex2<double> m_dataMax{1e9, 1e9};
    eContent m_eContent = eContent::Solid;
    bool m_bDXT1 = false;
    int m_nPixels = 8;
    int m_nVirtualBytes = 1 << 20;
    bool m_bDeclineKeys = false;
    int m_nLoadSleepUs = 0;
    std::atomic<int> m_nLoads{0};
    std::atomic<int> m_nNoData{0};  ///< pixel-size questions answered with no data
    std::mutex m_mutex;
    std::map<std::string, int> m_loads;
};

/// A layer that counts its calls and can refuse its initialisation.
class XCountingLayer : public GR::XRenderLayer {
public:
    explicit XCountingLayer(bool bInit = true, std::atomic<int>* pDeleted = nullptr)
        : m_bInit(bInit), m_pDeleted(pDeleted) {}
    ~XCountingLayer() override
    {
        // The counter belongs to the test and has to outlive the layer.
        if (m_pDeleted != nullptr)
            ++*m_pDeleted;
        s_lastDeleter = std::this_thread::get_id();
    }
    bool Initialize() override
    {
        ++m_nInit;
        // The flag and the result agree, so a refusing layer also reports itself as not
        // initialized.
        SetInitialized(m_bInit);
        return m_bInit;
    }
    bool Clear() override
    {
        ++m_nClear;
        return true;
    }
    bool Render(GR::XDrawArgs*) override
    {
        ++m_nRender;
        return true;
    }
    bool RenderOrthoMode(GR::XDrawArgs*) override
    {
        ++m_nOrtho;
        return true;
    }
    bool PreTranslateMessage(MSG*) override
    {
        ++m_nMessages;
        return true;
    }
    bool m_bInit;
    std::atomic<int>* m_pDeleted;
    std::atomic<int> m_nInit{0}, m_nClear{0}, m_nRender{0}, m_nOrtho{0}, m_nMessages{0};
    // Shared by all counting layers: it holds the thread that destroyed the latest one, and the
    // next destruction overwrites it.
    static inline std::atomic<std::thread::id> s_lastDeleter{};
};

/// A draw state over `pScale` with that viewport, centred on (lon, lat) and
/// updated once.
inline void SetUpArgs(XTacchartDrawArgs& args, XTacchartScale* pScale, int w, int h, double lon, double lat,
                      int nViewId = 0)
{
    args.m_nViewId = nViewId;
    args.SetScale(pScale, 0);
    args.SetViewport(GR::XViewport(w, h));
    args.SetGeoToCenter({lon, lat});
    // Update comes last, so that it works from the scale, viewport and centre set above.
    args.Update();
}

/// Keys and values of a key listing in map order, as text.
template <class K>
std::vector<std::pair<std::string, std::string>> InMapOrder(const XMap<K, K>& keys)
{
    // The pairs are left unsorted on purpose: comparing two results then also compares the
    // iteration order of the two maps.
    std::vector<std::pair<std::string, std::string>> out;
    POSITION pos = keys.GetStartPosition();
    while (pos != nullptr) {
        K k, v;
        keys.GetNextAssoc(pos, k, v);
        // The branch not taken is discarded at compile time, so a key type needs only the
        // conversion its own branch uses.
        if constexpr (std::is_same_v<K, XString>)
            out.emplace_back(k.c_str(), v.c_str());
        else
            out.emplace_back(k.ToString().c_str(), v.ToString().c_str());
    }
    return out;
}

}  // namespace Veltrane::QOV::TACCHART::Testing
