#pragma once
// XTacchartScaleRPF: a map scale over RPF tables of contents. A tile is one
// 256 x 256 subframe of a frame file, keyed "%d_%d_%d" (subframe row counted
// northwards from the zone's south edge, subframe column eastwards from its
// west edge, zone index in the scale's zone list).

#include "Source/QOVdfs/XRPFFrameLoader.h"
#include "Source/QOVdfs/XRPFToc.h"
#include "Source/QOVdfs/XRPFZone.h"
#include "Source/QOVtacchart/XTacchartScale.h"
#include "foundation/XSmartPtr.h"

#include <vector>

namespace Veltrane::QOV::TACCHART {

/// RPF map scale. Filled by AddDataSource before it is shared, then only
/// read: GetPixelSize and GetTileKeys on the render thread, LoadTile and
/// IsTileExist on loader threads (the frame loader locks its own list).
class QOV_API XTacchartScaleRPF : public XTacchartScale {
public:
    XTacchartScaleRPF();
    ~XTacchartScaleRPF() override;

    /// Opens a table of contents and adds a zone per usable rectangle (a CIB
    /// table of contents skips rectangles above 20 m; intervals must be
    /// positive and finite; polar zones are skipped). False, nothing kept,
    /// when it does not open.
    bool AddDataSource(XString strPath);

    /// (longitude, latitude interval) of the first zone holding the point;
    /// (0, 0) where none does.
    XVertex2<double> GetPixelSize(XVertex2<double> lonLat) override;
    /// Adds the keys of the listed subframes over the extent, with the parts
    /// reaching over the antimeridian folded back; always true.
    bool GetTileKeys(XTacchartDrawArgs* pArgs, XMap<XString, XString>& keys) override;
    /// The same keys, made without text.
    bool ListTileKeys(XTacchartDrawArgs* pArgs, XMap<XTacchartTileKey, XTacchartTileKey>& keys) override;
    /// The key of the listed subframe at the point; "" outside the globe or
    /// where no zone lists one.
    XString GetTileKey(XVertex2<double> lonLat) override;
    /// A tile of the key's subframe with a 256 x 256 RGBA texture (rows
    /// south to north; index 255 and indices without a colour transparent),
    /// clipped at the antimeridian; null for a bad key, a missing frame, or
    /// a clip narrower than one pixel. Never raises.
    XSmartPtr<XTacchartTile> LoadTile(const XString& strKey) override;
    /// Whether the key's subframe's frame file is listed and opens.
    bool IsTileExist(XString strKey) override;

    int GetZoneCount() const noexcept { return static_cast<int>(m_zones.size()); }
    DFS::XRPFZone* GetZone(int i) const noexcept { return m_zones[static_cast<size_t>(i)].Get(); }
    int GetTocCount() const noexcept { return static_cast<int>(m_tocs.size()); }
    DFS::XRPFFrameLoader& GetFrameLoader() noexcept { return m_loader; }

private:
    /// Subframe (row, column) of the point in zone z; false when negative.
    bool SubframeOf(const DFS::XRPFZone& z, double dLon, double dLat, int& nRow, int& nCol) const noexcept;
    /// The frame path of the key's subframe, the zone index and the subframe.
    bool ParseKey(const XString& strKey, int& nRow, int& nCol, int& nZone) const;
    /// Both forms of GetTileKeys (text keys or tile keys, each its own value).
    template <class K>
    bool ListKeys(XTacchartDrawArgs* pArgs, XMap<K, K>& keys) const;
    /// Adds the keys of the rectangle's subframes that have a frame; with
    /// pBound, only adds the number of its subframes there instead.
    template <class K>
    void CollectKeys(double dWest, double dSouth, double dEast, double dNorth, XMap<K, K>& keys,
                     int64_t* pBound = nullptr) const;

    std::vector<XSmartPtr<IO::RPF::XRPFToc>> m_tocs;
    std::vector<XSmartPtr<DFS::XRPFZone>> m_zones;
    DFS::XRPFFrameLoader m_loader;
};

}  // namespace Veltrane::QOV::TACCHART
