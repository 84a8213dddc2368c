/*
 * Loads point names and their two sort orders from a file into a point cloud, then answers which
 * names to show in a quarter of a tile. The path constructor opens the file and runs Load, which
 * fills m_points only after its checks on length, coordinates and both indexes have passed. A file
 * that fails one of them leaves the cloud empty. Queries use the cloud alone, so the file can be
 * closed once it is loaded.
 */
#include "Source/QOVdfs/XPNameFile.h"

#include "Source/QOVgr/XTileGrid.h"
#include "foundation/XGlobal.h"
#include "foundation/XMMFile.h"
#include "platform/PlatformSystem.h"

#include <cmath>
#include <cstring>
#include <new>
#include <vector>

namespace Veltrane::QOV::IO {

namespace {

constexpr int64_t HEADER_BYTES = 12;
constexpr int64_t RECORD_BYTES = 80;
// 15 pixels of a 512-pixel tile.
constexpr double SAMPLE_STEP = 0.001953125 * 15.0;

// Each index must list 0..n-1 once, in non-decreasing order of its axis.
bool IsOrderedPermutation(const std::vector<int32_t>& index, const std::vector<tagPName>& pts, bool bX)
{
    // Load passes as many indices as points, so values in range without a repeat already cover
    // every point and no final look at seen is needed.
    std::vector<bool> seen(pts.size(), false);
    for (size_t k = 0; k < index.size(); ++k) {
        const int32_t i = index[k];
        if (i < 0 || size_t(i) >= pts.size() || seen[size_t(i)])
            return false;
        seen[size_t(i)] = true;
        if (k > 0) {
            const tagPName& a = pts[size_t(index[k - 1])];
            const tagPName& b = pts[size_t(i)];
            if ((bX ? b.x < a.x : b.y < a.y))
                return false;
        }
    }
    return true;
}

}  // namespace

XPNameFile::XPNameFile(XString strPath, int nOpenFlags) : m_strPath(strPath)
{
    // Leaves m_bValid false, so Load never runs and GetTileNames returns false.
    if ((nOpenFlags & 2) != 0 && !Platform::PathWritable(strPath.c_str()))
        return;
    m_nOpenFlags = nOpenFlags;
    m_pFile = std::make_unique<XMMFile>();
    m_bValid = m_pFile->Open(strPath.c_str(), unsigned(nOpenFlags));
    Load();
}

XPNameFile::XPNameFile(unsigned char byHeaderA, unsigned char byHeaderB)
    : m_bValid(true), m_nOpenFlags(2), m_byHeaderA(byHeaderA), m_byHeaderB(byHeaderB)
{
}

XPNameFile::~XPNameFile()
{
    Close();
}

bool XPNameFile::Close()
{
    m_bValid = false;
    if (m_pFile) {
        m_pFile->Close();
        m_pFile.reset();
    }
    return true;
}

void XPNameFile::Load()
{
    if (!m_bValid || !m_pFile)
        return;
    uint8_t header[HEADER_BYTES];
    if (!m_pFile->Seek(0) || m_pFile->Read(header, unsigned(HEADER_BYTES)) != unsigned(HEADER_BYTES))
        return;
    m_byHeaderA = header[3];
    m_byHeaderB = header[4];
    int32_t n;
    std::memcpy(&n, header + 8, 4);
    m_nCount = n;
    // A name takes 80 + 4 + 4 = 88 bytes, so a file with one name has exactly 100. The product is
    // 64-bit and cannot overflow, and the test comes before any memory is sized from n.
    if (n <= 0 || int64_t(m_pFile->GetLength()) != HEADER_BYTES + 88 * int64_t(n))
        return;
    std::vector<tagPName> records;
    std::vector<int32_t> xIndex, yIndex;
    try {
        records.resize(size_t(n));
        xIndex.resize(size_t(n));
        yIndex.resize(size_t(n));
    } catch (const std::bad_alloc&) {
        return;
    }
    const uint64_t recordBytes = uint64_t(RECORD_BYTES) * uint64_t(n), indexBytes = 4 * uint64_t(n);
    // The reads follow the file order straight after the header. Read takes an unsigned length,
    // hence the limit on recordBytes; indexBytes is smaller and needs none.
    if (recordBytes > UINT32_MAX || m_pFile->Read(records.data(), unsigned(recordBytes)) != unsigned(recordBytes) ||
        m_pFile->Read(xIndex.data(), unsigned(indexBytes)) != unsigned(indexBytes) ||
        m_pFile->Read(yIndex.data(), unsigned(indexBytes)) != unsigned(indexBytes))
        return;
    m_pFile->Close();
    for (tagPName& r : records) {
        // Comparisons with NaN are false, so one would slip through the order checks below.
        if (!std::isfinite(r.x) || !std::isfinite(r.y))
            return;  // holds no names
        r.szName[63] = '\0';
    }
    if (!IsOrderedPermutation(xIndex, records, true) || !IsOrderedPermutation(yIndex, records, false))
        return;
    m_points.SetData(n, records.data(), xIndex.data(), yIndex.data());
}

bool XPNameFile::GetTileNames(int nLevel, int nRow, int nCol, int nQuadrant, XArray<tagPName>& names) const
{
    if (!m_bValid)
        return false;
    // With S = 36, column 5 starts at longitude 0, quarter 1 spans 18 to 36, and the step is 36 *
    // 15 / 512 = 1.0546875 degrees.
    const double S = GR::XgrGetTileSize(nLevel);
    double x0 = nCol * S - 180.0, y0 = nRow * S - 90.0;
    if (nQuadrant == 1 || nQuadrant == 3)
        x0 += S / 2;
    if (nQuadrant == 2 || nQuadrant == 3)
        y0 += S / 2;
    tagPName lo, hi, step;
    lo.x = x0;
    lo.y = y0;
    hi.x = x0 + S / 2;
    hi.y = y0 + S / 2;
    step.x = step.y = S * SAMPLE_STEP;
    XArray<int> found;
    m_points.QueryRect(found, lo, hi, step);
    for (int i = 0; i < found.GetSize(); ++i)
        names.Add(m_points[found[i]]);
    return true;
}

}  // namespace Veltrane::QOV::IO
