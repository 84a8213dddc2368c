/*
 * Turns map points and view extents into tile keys, and keys into textured tiles, over RPF tables
 * of contents. AddDataSource must run first: it fills the zone list, and a zone's position there
 * is part of a key. Listing goes from ListKeys, which folds the extent at the antimeridian, to
 * CollectKeys, which asks the tables which frames exist and stores the keys. LoadTile and
 * IsTileExist go the other way: ParseKey splits a key and the shared frame loader reaches the
 * file.
 */
#include "Source/QOVtacchart/XTacchartScaleRPF.h"

#include "Source/QOVgr/XTexture.h"
#include "Source/QOVtacchart/XTacchartDrawArgs.h"
#include "Source/QOVtacchart/XTacchartTile.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <new>
#include <vector>

namespace Veltrane::QOV::TACCHART {

namespace {

constexpr int kSubframe = 256;
// Dividing a subframe index by this gives the frame, and the remainder the place inside it:
// subframe row 8 is row 2 of frame row 1.
constexpr int kSubframesPerFrame = 6;
constexpr double kCibMaxResolution = 20.0;  // metres

/// Truncation toward zero, defined for any double (out of range: INT_MIN).
int Trunc(double d) noexcept
{
    // The open bounds lie one unit outside int, so 2147483647.5 still truncates to a valid int.
    // The negated test also sends NaN to INT_MIN; casting such values would be undefined.
    if (!(d > static_cast<double>(INT_MIN) - 1.0 && d < static_cast<double>(INT_MAX) + 1.0))
        return INT_MIN;
    return static_cast<int>(d);
}

// "row_col_zone" in decimal, as "%d_%d_%d" writes it, without the format
// parser: a world view lists hundreds of thousands of keys.
XString KeyOf(int nRow, int nCol, int nZone)
{
    char buf[3 * 12];  // three ints of at most 11 characters and two separators
    char* const end = buf + sizeof buf;
    char* p = std::to_chars(buf, end, nRow).ptr;
    for (const int n : {nCol, nZone}) {
        if (p == end)
            break;
        *p++ = '_';
        p = std::to_chars(p, end, n).ptr;
    }
    // to_chars writes no terminator, so the length has to be passed.
    return XString(buf, static_cast<int>(p - buf));
}

// A listed subframe's key, as its own value.
void PutKey(XMap<XString, XString>& keys, int nRow, int nCol, int nZone)
{
    const XString key = KeyOf(nRow, nCol, nZone);
    keys.SetAt(key, key);
}

// Overload for tile keys: CollectKeys is written once and gets the right PutKey from the type of
// its map.
void PutKey(XMap<XTacchartTileKey, XTacchartTileKey>& keys, int nRow, int nCol, int nZone)
{
    const XTacchartTileKey key(nRow, nCol, nZone);
    keys.SetAt(key, key);
}

}  // namespace

XTacchartScaleRPF::XTacchartScaleRPF() : XTacchartScale(TYPE_RPF)
{
    SetName("Unknown RPF scale");
}

XTacchartScaleRPF::~XTacchartScaleRPF() = default;

// Zone numbers run on across calls: if the first table gave 3 zones, the first usable rectangle of
// the next becomes zone 3. Each zone is also given its rectangle's own index, because skipped
// rectangles make the two numbers differ and GetFramePath is asked by rectangle.
bool XTacchartScaleRPF::AddDataSource(XString strPath)
{
    try {
        XSmartPtr<IO::RPF::XRPFToc> toc(new IO::RPF::XRPFToc);
        if (!toc->Open(strPath))
            return false;
        m_tocs.push_back(toc);
        const bool bCib = toc->GetType() == IO::RPF::XRPFToc::TOC_CIB;
        for (int i = 0; i < toc->GetBoundaryRectCount(); ++i) {
            const IO::RPF::tagRPFBoundaryRect& rect = toc->GetBoundaryRect(i);
            if ((bCib && rect.m_dVertResolution > kCibMaxResolution) || !DFS::XRPFZone::IsUsableRect(rect))
                continue;
            XSmartPtr<DFS::XRPFZone> zone(new DFS::XRPFZone(i, toc));
            zone->SetFrameLoader(&m_loader);
            m_zones.push_back(zone);
        }
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// The first zone added wins where zones overlap. Unlike GetTileKey, this does not ask whether a
// frame is listed at the point.
XVertex2<double> XTacchartScaleRPF::GetPixelSize(XVertex2<double> lonLat)
{
    for (const XSmartPtr<DFS::XRPFZone>& z : m_zones)
        if (z->Contains(lonLat.x, lonLat.y))
            return z->GetPixelSize();
    return XVertex2<double>(0.0, 0.0);
}

// Divides the distance from the zone's south-west corner by the size of a subframe in degrees.
// With 0.001 degrees a pixel a subframe is 0.256 wide, so a point 1 degree east of the west edge
// is in column 3 (1 / 0.256 = 3.9).
bool XTacchartScaleRPF::SubframeOf(const DFS::XRPFZone& z, double dLon, double dLat, int& nRow,
                                   int& nCol) const noexcept
{
    const XVertex2<double> px = z.GetPixelSize();
    nCol = Trunc((dLon - z.GetWest()) / (kSubframe * px.x));
    nRow = Trunc((dLat - z.GetSouth()) / (kSubframe * px.y));
    return nRow >= 0 && nCol >= 0;
}

XString XTacchartScaleRPF::GetTileKey(XVertex2<double> lonLat)
{
    // Written as a negated range test so that NaN coordinates are refused too.
    if (!(lonLat.x >= -180.0 && lonLat.x <= 180.0 && lonLat.y >= -90.0 && lonLat.y <= 90.0))
        return XString();
    for (size_t i = 0; i < m_zones.size(); ++i) {
        const DFS::XRPFZone& z = *m_zones[i];
        int r = 0, c = 0;
        if (!SubframeOf(z, lonLat.x, lonLat.y, r, c))
            continue;  // a negative subframe names no tile
        // A zone that lists no frame at the point does not end the search; a later zone may still
        // supply the tile.
        if (!z.GetToc()->GetFramePath(r / kSubframesPerFrame, c / kSubframesPerFrame, z.GetRectIndex()).IsEmpty())
            return KeyOf(r, c, static_cast<int>(i));
    }
    return XString();
}

// Expects finite bounds, which ListKeys checks. Works zone by zone on index ranges with both ends
// included. With pBound the map is left alone and the sizes of the ranges are summed, which is an
// upper bound because subframes without a frame count too.
template <class K>
void XTacchartScaleRPF::CollectKeys(double dWest, double dSouth, double dEast, double dNorth, XMap<K, K>& keys,
                                    int64_t* pBound) const
{
    dWest = std::clamp(dWest, -180.0, 180.0);
    dEast = std::clamp(dEast, -180.0, 180.0);
    dSouth = std::clamp(dSouth, -90.0, 90.0);
    dNorth = std::clamp(dNorth, -90.0, 90.0);
    for (size_t i = 0; i < m_zones.size(); ++i) {
        const DFS::XRPFZone& z = *m_zones[i];
        const XSmartPtr<IO::RPF::XRPFToc> toc = z.GetToc();
        const XVertex2<double> px = z.GetPixelSize();
        const double w = kSubframe * px.x, h = kSubframe * px.y;
        // Lower ends skip negatives; the frame index bounds the upper ends.
        const int64_t c0 = std::max(0, Trunc((dWest - z.GetWest()) / w));
        const int64_t r0 = std::max(0, Trunc((dSouth - z.GetSouth()) / h));
        // With a highest frame column of 9, the last subframe column is (9 + 1) * 6 - 1 = 59,
        // however far the extent reaches. The 64-bit arithmetic keeps a large frame index from
        // overflowing.
        const int64_t c1 = std::min<int64_t>(Trunc((dEast - z.GetWest()) / w),
                                             (static_cast<int64_t>(toc->GetMaxFrameCol()) + 1) * kSubframesPerFrame - 1);
        const int64_t r1 = std::min<int64_t>(Trunc((dNorth - z.GetSouth()) / h),
                                             (static_cast<int64_t>(toc->GetMaxFrameRow()) + 1) * kSubframesPerFrame - 1);
        if (pBound != nullptr) {
            if (r1 >= r0 && c1 >= c0)
                *pBound += (r1 - r0 + 1) * (c1 - c0 + 1);
            continue;
        }
        // An empty range has to be dropped before the vector below is sized from the difference of
        // its ends.
        if (r1 < r0 || c1 < c0)
            continue;
        // One frame look-up serves its 6 x 6 subframes: the frames of the
        // row of frames being walked, looked up when first met.
        const int64_t fc0 = c0 / kSubframesPerFrame;
        // One entry per frame column touched: subframe columns 4 to 13 lie in frames 0 to 2, so
        // three entries. An entry is -1 before the look-up, then 0 for no frame or 1 for a listed
        // one.
        std::vector<int8_t> listed(static_cast<size_t>(c1 / kSubframesPerFrame - fc0 + 1));
        int64_t frListed = -1;
        for (int64_t r = r0; r <= r1; ++r) {
            const int fr = static_cast<int>(r / kSubframesPerFrame);
            if (fr != frListed) {
                std::fill(listed.begin(), listed.end(), int8_t{-1});  // not looked up
                frListed = fr;
            }
            for (int64_t c = c0; c <= c1; ++c) {
                const int fc = static_cast<int>(c / kSubframesPerFrame);
                int8_t& known = listed[static_cast<size_t>(fc - fc0)];
                if (known < 0)
                    known = toc->GetFramePath(fr, fc, z.GetRectIndex()).IsEmpty() ? 0 : 1;
                if (known != 0)
                    PutKey(keys, static_cast<int>(r), static_cast<int>(c), static_cast<int>(i));
            }
        }
    }
}

bool XTacchartScaleRPF::GetTileKeys(XTacchartDrawArgs* pArgs, XMap<XString, XString>& keys)
{
    return ListKeys(pArgs, keys);
}

bool XTacchartScaleRPF::ListTileKeys(XTacchartDrawArgs* pArgs, XMap<XTacchartTileKey, XTacchartTileKey>& keys)
{
    return ListKeys(pArgs, keys);
}

// Shared body of GetTileKeys and ListTileKeys. A null argument or an extent that is not finite
// adds no keys and still returns true.
template <class K>
bool XTacchartScaleRPF::ListKeys(XTacchartDrawArgs* pArgs, XMap<K, K>& keys) const
{
    if (pArgs == nullptr)
        return true;
    XVertex2<double> mn, mx;
    pArgs->GetExtent(mn, mx);
    if (!std::isfinite(mn.x) || !std::isfinite(mx.x) || !std::isfinite(mn.y) || !std::isfinite(mx.y))
        return true;
    // Each side over the antimeridian folds back to one rectangle: every
    // further turn of a 360-degree walk would give the same one again.
    // The first round bounds the keys to size the map, the second lists them.
    for (const bool bCount : {true, false}) {
        int64_t nBound = 0;
        int64_t* const pBound = bCount ? &nBound : nullptr;
        // Part beyond the west edge, moved east by whole turns. For -190 to -170, x becomes 170;
        // that lies east of the end -170, so the end is set to 180 and the strip 170 to 180 is
        // collected.
        if (mn.x < -180.0) {
            double e = std::min(mx.x, 180.0);
            const double x = mn.x + 360.0 * std::ceil((-180.0 - mn.x) / 360.0);
            if (x > e)
                e = 180.0;
            CollectKeys(x, mn.y, e, mx.y, keys, pBound);
        }
        // Mirror case beyond the east edge: for 170 to 190, y becomes -170, which lies west of
        // 170, so the strip runs from -180 to -170.
        if (mx.x > 180.0) {
            double w = std::max(mn.x, -180.0);
            const double y = mx.x - 360.0 * std::ceil((mx.x - 180.0) / 360.0);
            if (y < w)
                w = -180.0;
            CollectKeys(w, mn.y, y, mx.y, keys, pBound);
        }
        // The part inside the globe; CollectKeys clamps whatever sticks out.
        CollectKeys(mn.x, mn.y, mx.x, mx.y, keys, pBound);
        // The map is sized between the two rounds, before this call stores its first key.
        // Subframes met by more than one of the collections above are counted again, so the bound
        // may be generous.
        if (bCount)
            SizeKeyMap(keys, nBound);
    }
    return true;
}

// Callers index m_zones without a check of their own, so the zone range is tested here. Refusing
// negative rows and columns keeps the later divisions and remainders by 6 meaningful.
bool XTacchartScaleRPF::ParseKey(const XString& strKey, int& nRow, int& nCol, int& nZone) const
{
    if (std::sscanf(strKey.c_str(), "%d_%d_%d", &nRow, &nCol, &nZone) != 3)
        return false;
    return nZone >= 0 && static_cast<size_t>(nZone) < m_zones.size() && nRow >= 0 && nCol >= 0;
}

bool XTacchartScaleRPF::IsTileExist(XString strKey)
{
    int r = 0, c = 0, z = 0;
    if (!ParseKey(strKey, r, c, z))
        return false;
    const DFS::XRPFZone& zone = *m_zones[static_cast<size_t>(z)];
    const XString path =
        zone.GetToc()->GetFramePath(r / kSubframesPerFrame, c / kSubframesPerFrame, zone.GetRectIndex());
    return !path.IsEmpty() && m_loader.CanOpenFrame(path);
}

// Places the tile by the frame's own coverage, not by the zone's edges, then copies its subframe
// through the palette into a new texture.
XSmartPtr<XTacchartTile> XTacchartScaleRPF::LoadTile(const XString& strKey)
{
    int r = 0, c = 0, z = 0;
    if (!ParseKey(strKey, r, c, z))
        return XSmartPtr<XTacchartTile>();
    try {
        const DFS::XRPFZone& zone = *m_zones[static_cast<size_t>(z)];
        const XSmartPtr<IO::RPF::XRPFToc> toc = zone.GetToc();
        const XString path = toc->GetFramePath(r / kSubframesPerFrame, c / kSubframesPerFrame, zone.GetRectIndex());
        if (path.IsEmpty())
            return XSmartPtr<XTacchartTile>();
        const XSmartPtr<IO::RPF::XRPFFrame> frame = m_loader.GetFrame(path);
        if (!frame)
            return XSmartPtr<XTacchartTile>();
        const IO::RPF::tagRPFCoverage& cov = frame->GetCoverage();
        const int sr = r % kSubframesPerFrame, sc = c % kSubframesPerFrame;
        XSmartPtr<XTacchartTile> tile(new XTacchartTile);
        tile->m_strKey = strKey;
        double west = cov.m_dSWLon + sc * kSubframe * cov.m_dLonInterval;
        const double south = cov.m_dSWLat + sr * kSubframe * cov.m_dLatInterval;
        double east = west + kSubframe * cov.m_dLonInterval;
        const double north = south + kSubframe * cov.m_dLatInterval;
        // The cut share of the width becomes the left texture coordinate: a tile from -181 to -179
        // gets 0.5 and then starts at -180. The share must be taken before west is moved.
        if (west < -180.0) {
            tile->m_dS0 = (-180.0 - west) / (east - west);
            west = -180.0;
        }
        if (east > 180.0) {
            tile->m_dS1 = (180.0 - west) / (east - west);
            east = 180.0;
        }
        // Also catches a tile lying wholly past the antimeridian, whose clipped width is negative,
        // and a NaN width.
        if (!(east - west >= cov.m_dLonInterval))
            return XSmartPtr<XTacchartTile>();  // narrower than one pixel
        tile->m_dWest = west;
        tile->m_dSouth = south;
        tile->m_dEast = east;
        tile->m_dNorth = north;
        GR::tagXTexture* t = GR::XgrCreateTexture(kSubframe, kSubframe, GR::kTextureRGBA, nullptr, 0, false,
                                                  GR::kTextureFilterLinear, GR::kTextureWrapClampToEdge);
        if (t == nullptr)
            return XSmartPtr<XTacchartTile>();
        tile->m_pTexture = t;
        const bool bGrey = toc->GetType() == IO::RPF::XRPFToc::TOC_CIB;
        const uint8_t* red = frame->GetRed();
        // CIB tables are shown in grey, so the red entry serves all three channels.
        const uint8_t* green = bGrey ? red : frame->GetGreen();
        const uint8_t* blue = bGrey ? red : frame->GetBlue();
        const int nColors = frame->GetColorCount();
        for (int k = 0; k < kSubframe; ++k) {
            // Subframe rows count from the south but frame rows from the north, so sr = 0 reads
            // frame rows 1280 to 1535 and sr = 5 reads 0 to 255.
            const uint8_t* row = frame->GetRow((kSubframesPerFrame - 1 - sr) * kSubframe + k);
            if (row == nullptr)
                continue;
            // Fills the texture from its last row back, which puts the southernmost row first.
            uint8_t* out = t->m_pPixels + static_cast<size_t>(kSubframe - 1 - k) * kSubframe * 4;
            for (int x = 0; x < kSubframe; ++x, out += 4) {
                const int p = row[sc * kSubframe + x];
                // 255 and indices without a colour stay transparent.
                if (p == IO::RPF::kRPFTransparent || p >= nColors)
                    continue;
                out[0] = red[p];
                out[1] = green[p];
                out[2] = blue[p];
                out[3] = 255;
            }
        }
        return tile;
    } catch (const std::bad_alloc&) {
        return XSmartPtr<XTacchartTile>();
    }
}

}  // namespace Veltrane::QOV::TACCHART
