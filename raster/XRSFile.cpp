#include "raster/XRSFile.h"

#include "foundation/XException.h"
#include "foundation/XFile.h"
#include "foundation/XThread.h"
#include "raster/XDMBand.h"
#include "raster/XROI.h"
#include "rastergrid/XGrid.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace Veltrane::QOV::RS {

XIMPLEMENT_DYNAMIC(XRSFile, XObject)

// ---- GCP sets ----

tagXGCPSet::tagXGCPSet() { m_srs.SetCoordType(0); }

tagXGCPSet::~tagXGCPSet()
{
    for (int i = 0; i < m_gcps.GetSize(); ++i)
        delete m_gcps.GetAt(i);
    m_gcps.RemoveAll();
}

void tagXGCPSet::AddGCP(const tagXGCP& g) { m_gcps.Add(new tagXGCP(g)); }

void DeleteGCPSet(tagXGCPSet* pSet) { delete pSet; }

// ---- metadata ----

XRSMetaData::XRSMetaData() : XMap<XString, XMap<XString, XString>*>(10) { InitHashTable(17); }

XRSMetaData::~XRSMetaData() { RemoveAll(); }

XMap<XString, XString>* XRSMetaData::AddDomain(const XString& strDomain)
{
    XMap<XString, XString>* p = nullptr;
    if (Lookup(strDomain, p) && p)
        return p;
    p = new XMap<XString, XString>(10);
    p->InitHashTable(17);
    SetAt(strDomain, p);
    return p;
}

XMap<XString, XString>* XRSMetaData::FindDomain(const XString& strDomain) const
{
    XMap<XString, XString>* p = nullptr;
    return Lookup(strDomain, p) ? p : nullptr;
}

void XRSMetaData::GetDomainNames(XArray<XString>& names) const
{
    POSITION pos = GetStartPosition();
    while (pos) {
        XString key;
        XMap<XString, XString>* p = nullptr;
        GetNextAssoc(pos, key, p);
        names.Add(key);
    }
}

void XRSMetaData::RemoveAll()
{
    POSITION pos = GetStartPosition();
    while (pos) {
        XString key;
        XMap<XString, XString>* p = nullptr;
        GetNextAssoc(pos, key, p);
        delete p;
    }
    XMap<XString, XMap<XString, XString>*>::RemoveAll();
}

// ---- the dataset ----

XRSFile::XRSFile() = default;

XRSFile::~XRSFile()
{
    RemoveAllBands();
    RemoveAllGCPSets();
    RemoveAllROIs();
    RemoveAllExtras();
    if (m_bOwnsFile && m_pDataFile) {
        try {
            m_pDataFile->Close();
        } catch (...) {
            // a failed close of a file being discarded changes nothing here
        }
        delete m_pDataFile;
        m_pDataFile = nullptr;
    }
    m_metadata.RemoveAll();
}

bool XRSFile::Release()
{
    delete this;
    return true;
}

void XRSFile::AddBand(XDMBand* pBand)
{
    if (!pBand)
        return;
    pBand->m_pRSFile = this;
    m_bands.AddTail(pBand);
}

XDMBand* XRSFile::GetBand(int32_t i) const noexcept
{
    if (i < 0 || i >= GetBandCount())
        return nullptr;
    return static_cast<XDMBand*>(const_cast<XObList&>(m_bands).GetAt(m_bands.FindIndex(i)));
}

int32_t XRSFile::GetBandIndex(const XDMBand* pBand) const noexcept
{
    int32_t i = 0;
    for (POSITION pos = m_bands.GetHeadPosition(); pos; ++i)
        if (const_cast<XObList&>(m_bands).GetNext(pos) == pBand)
            return i;
    return -1;
}

XDMBand* XRSFile::FindBandByIndex(int32_t n) const noexcept
{
    if (n < 0)
        return nullptr;
    for (POSITION pos = m_bands.GetHeadPosition(); pos;) {
        auto* b = static_cast<XDMBand*>(const_cast<XObList&>(m_bands).GetNext(pos));
        if (b && b->GetIndex() == n)
            return b;
    }
    return nullptr;
}

void XRSFile::RemoveAllBands()
{
    std::vector<XObject*> bands;
    for (POSITION pos = m_bands.GetHeadPosition(); pos;)
        bands.push_back(m_bands.GetNext(pos));
    m_bands.RemoveAll();
    if (m_bOwnsContents)
        for (XObject* b : bands)
            delete b;
}

void XRSFile::AddGCPSet(tagXGCPSet* pSet)
{
    if (pSet)
        m_gcpSets.AddTail(pSet);
}

tagXGCPSet* XRSFile::GetGCPSet(int32_t i) const noexcept
{
    if (i < 0 || i >= GetGCPSetCount())
        return nullptr;
    return m_gcpSets.GetAt(m_gcpSets.FindIndex(i));
}

tagXGCPSet* XRSFile::FindGCPSet(const XString& strName, int32_t nPurpose) const
{
    for (POSITION pos = m_gcpSets.GetHeadPosition(); pos;) {
        tagXGCPSet* s = const_cast<XList<tagXGCPSet*>&>(m_gcpSets).GetNext(pos);
        if (s && s->m_nPurpose == nPurpose && s->m_strName.GetLength() == strName.GetLength() &&
            std::memcmp(s->m_strName.c_str(), strName.c_str(), size_t(strName.GetLength())) == 0)
            return s;
    }
    return nullptr;
}

void XRSFile::RemoveAllGCPSets()
{
    std::vector<tagXGCPSet*> sets;
    for (POSITION pos = m_gcpSets.GetHeadPosition(); pos;)
        sets.push_back(m_gcpSets.GetNext(pos));
    m_gcpSets.RemoveAll();
    if (m_bOwnsContents)
        for (tagXGCPSet* s : sets)
            DeleteGCPSet(s);
}

void XRSFile::AddROI(XROI* pROI)
{
    if (pROI)
        m_rois.AddTail(pROI);
}

XROI* XRSFile::GetROI(int32_t i) const noexcept
{
    if (i < 0 || i >= GetROICount())
        return nullptr;
    return m_rois.GetAt(m_rois.FindIndex(i));
}

void XRSFile::RemoveROI(XROI* pROI)
{
    if (!pROI)
        return;
    if (POSITION pos = m_rois.Find(pROI)) {
        m_rois.RemoveAt(pos);
        delete pROI;
    }
}

void XRSFile::RemoveAllROIs()
{
    std::vector<XROI*> rois;
    for (POSITION pos = m_rois.GetHeadPosition(); pos;)
        rois.push_back(m_rois.GetNext(pos));
    m_rois.RemoveAll();
    if (m_bOwnsContents)
        for (XROI* r : rois)
            delete r;
}

void XRSFile::AddExtra(XObject* pObject)
{
    if (pObject)
        m_extras.AddTail(pObject);
}

XObject* XRSFile::GetExtra(int32_t i) const noexcept
{
    if (i < 0 || i >= GetExtraCount())
        return nullptr;
    return m_extras.GetAt(m_extras.FindIndex(i));
}

void XRSFile::RemoveExtra(XObject* pObject)
{
    if (!pObject)
        return;
    if (POSITION pos = m_extras.Find(pObject)) {
        m_extras.RemoveAt(pos);
        delete pObject;
    }
}

void XRSFile::RemoveAllExtras()
{
    std::vector<XObject*> objects;
    for (POSITION pos = m_extras.GetHeadPosition(); pos;)
        objects.push_back(m_extras.GetNext(pos));
    m_extras.RemoveAll();
    if (m_bOwnsContents)
        for (XObject* o : objects)
            delete o;
}

// ---- georeference summaries ----

void XRSFile::SetSpatialReference(CC::XSpatialReference* pSRS)
{
    if (!pSRS)
        return;
    for (int32_t i = 0; i < GetBandCount(); ++i)
        if (XDMBand* b = GetBand(i))
            b->SetSpatialReference(pSRS);
}

CC::XSpatialReference* XRSFile::GetSpatialReference() const
{
    XDMBand* b = GetBand(0);
    return b ? &b->GetSpatialReference() : nullptr;
}

double XRSFile::GetPixelSizeX() const
{
    const XDMBand* b = GetBand(0);
    return b ? b->GetPixelSizeX() : 1.0;
}

double XRSFile::GetPixelSizeY() const
{
    const XDMBand* b = GetBand(0);
    return b ? b->GetPixelSizeY() : 1.0;
}

void XRSFile::GetExtent(double* minX, double* maxX, double* minY, double* maxY) const
{
    double x0 = NAN_REAL64, x1 = -NAN_REAL64, y0 = NAN_REAL64, y1 = -NAN_REAL64;
    for (int32_t i = 0; i < GetBandCount(); ++i) {
        const XDMBand* b = GetBand(i);
        if (!b)
            continue;
        double a, c, d, e;
        b->GetExtent(a, c, d, e);
        x0 = std::min(x0, a);
        x1 = std::max(x1, c);
        y0 = std::min(y0, d);
        y1 = std::max(y1, e);
    }
    if (minX) *minX = x0;
    if (maxX) *maxX = x1;
    if (minY) *minY = y0;
    if (maxY) *maxY = y1;
}

int32_t XRSFile::GetCoordinateKind() const
{
    const XDMBand* b = GetBand(0);
    if (!b)
        return 1;
    return b->GetPixelSizeX() == 1.0 && b->GetPixelSizeY() == 1.0 && b->GetUpperLeftY() == double(b->GetRows()) &&
                   b->GetUpperLeftX() == 0.0
               ? 3
               : 1;
}

XString XRSFile::GetFilePath() const
{
    return m_pDataFile ? m_pDataFile->GetFilePath() : m_strDataPath;
}

// ---- covariance ----

namespace {

bool IsIntegerType(int32_t t) { return t >= 1 && t <= 6; }

// One chunk's values as 64-bit integers (types 1..6).
void ToInt64(const XGrid& g, std::vector<int64_t>& out)
{
    const size_t n = size_t(g.GetRSize()) * size_t(g.GetCSize());
    out.resize(n);
    const BYTE* p = g.GetData();
    switch (g.GetDataType()) {
    case 1: for (size_t i = 0; i < n; ++i) out[i] = reinterpret_cast<const uint8_t*>(p)[i]; break;
    case 2: for (size_t i = 0; i < n; ++i) out[i] = reinterpret_cast<const int8_t*>(p)[i]; break;
    case 3: for (size_t i = 0; i < n; ++i) out[i] = reinterpret_cast<const uint16_t*>(p)[i]; break;
    case 4: for (size_t i = 0; i < n; ++i) out[i] = reinterpret_cast<const int16_t*>(p)[i]; break;
    case 5: for (size_t i = 0; i < n; ++i) out[i] = reinterpret_cast<const uint32_t*>(p)[i]; break;
    case 6: for (size_t i = 0; i < n; ++i) out[i] = reinterpret_cast<const int32_t*>(p)[i]; break;
    default: break;
    }
}

// Any of types 1..10 as reals (unsigned 64-bit by its full magnitude).
void ToReal(const XGrid& g, std::vector<long double>& out)
{
    const size_t n = size_t(g.GetRSize()) * size_t(g.GetCSize());
    out.resize(n);
    const BYTE* p = g.GetData();
    auto put = [&](auto* src) {
        for (size_t i = 0; i < n; ++i)
            out[i] = static_cast<long double>(src[i]);
    };
    switch (g.GetDataType()) {
    case 1: put(reinterpret_cast<const uint8_t*>(p)); break;
    case 2: put(reinterpret_cast<const int8_t*>(p)); break;
    case 3: put(reinterpret_cast<const uint16_t*>(p)); break;
    case 4: put(reinterpret_cast<const int16_t*>(p)); break;
    case 5: put(reinterpret_cast<const uint32_t*>(p)); break;
    case 6: put(reinterpret_cast<const int32_t*>(p)); break;
    case 7: put(reinterpret_cast<const uint64_t*>(p)); break;
    case 8: put(reinterpret_cast<const int64_t*>(p)); break;
    case 9: put(reinterpret_cast<const float*>(p)); break;
    case 10: put(reinterpret_cast<const double*>(p)); break;
    default: break;
    }
}

// Sums of one band pair. Integer bands of up to 32 bits are summed exactly,
// so the result is the same for every chunking.
struct PairSums {
    bool bExact = true;
    __int128 ix = 0, iy = 0, ixy = 0;
    long double rx = 0, ry = 0, rxy = 0;
    int64_t n = 0;

    double Covariance() const
    {
        if (n < 2)
            return 0.0;
        if (bExact) {
            __int128 a, b, num;
            if (!__builtin_mul_overflow(ixy, __int128(n), &a) && !__builtin_mul_overflow(ix, iy, &b) &&
                !__builtin_sub_overflow(a, b, &num))
                return double(static_cast<long double>(num) / (static_cast<long double>(n) * (n - 1)));
            const long double sx = static_cast<long double>(ix), sy = static_cast<long double>(iy);
            return double((static_cast<long double>(ixy) - sx * sy / n) / (n - 1));
        }
        return double((rxy - rx * ry / n) / (n - 1));
    }
};

bool IsUnsetReal(double v) { return std::isnan(v) || std::fabs(v) >= NAN_REAL64; }

}  // namespace

bool XRSFile::ComputeCovariance(int32_t nMemoryMB, bool bForce, XThread* pProgress)
{
    const int32_t n = GetBandCount();
    if (n < 1)
        return false;
    if (!bForce && m_correlation.GetCSize() > 0)
        return true;
    // A failed run leaves no matrix behind, so a later call does not take a
    // partial result for a finished one.
    if (!ComputeCovarianceRun(nMemoryMB, pProgress)) {
        m_covariance.Free();
        m_correlation.Free();
        return false;
    }
    return true;
}

bool XRSFile::ComputeCovarianceRun(int32_t nMemoryMB, XThread* pProgress)
{
    const int32_t n = GetBandCount();

    XDMBand* first = GetBand(0);
    const int32_t C = first->GetColumns(), R = first->GetRows();
    if (C < 1 || R < 1)
        return false;
    bool bExact = true, bNarrow = true;
    for (int32_t i = 0; i < n; ++i) {
        XDMBand* b = GetBand(i);
        if (!b || b->GetColumns() != C || b->GetRows() != R || b->GetDataType() < 1 || b->GetDataType() > 10)
            return false;
        bExact = bExact && IsIntegerType(b->GetDataType());
        bNarrow = bNarrow && b->GetDataType() <= 4;
    }

    if (!m_correlation.Alloc(n, n) || !m_covariance.Alloc(n, n))
        return false;
    m_correlation.SetZero();
    m_covariance.SetZero();

    // Chunks of about the budget for one band, in 64 bits, at least one row each.
    const int64_t bytes = int64_t(first->GetDataSize()) * R * C;
    const int64_t budget = int64_t(std::max<int32_t>(nMemoryMB, 1)) * 1000000;
    const int64_t k = std::max<int64_t>(bytes / budget, 1);
    const int32_t h = int32_t(std::max<int64_t>(R / k, 1));
    const int64_t chunks = (int64_t(R) + h - 1) / h;
    const double total = double(chunks) * double(n) * double(n + 1) / 2.0;

    XGrid gi, gj;
    std::vector<int64_t> vi, vj;
    std::vector<long double> ri, rj;
    int64_t done = 0;
    for (int32_t i = 0; i < n; ++i) {
        for (int32_t j = i; j < n; ++j) {
            XDMBand* bi = GetBand(i);
            XDMBand* bj = GetBand(j);
            PairSums s;
            s.bExact = bExact;
            for (int32_t r = 0; r < R; r += h) {
                const int32_t r1 = int32_t(std::min<int64_t>(int64_t(r) + h - 1, R - 1));
                if (!bi->ReadSubset(&gi, 0, 0, C - 1, r, r1))
                    return false;
                if (j != i && !bj->ReadSubset(&gj, 0, 0, C - 1, r, r1))
                    return false;
                const XGrid& gy = j != i ? gj : gi;
                if (bExact) {
                    ToInt64(gi, vi);
                    if (j != i)
                        ToInt64(gy, vj);
                    const std::vector<int64_t>& y = j != i ? vj : vi;
                    const size_t m = vi.size();
                    if (bNarrow) {
                        // Products below 2^32: one row's sums fit 64 bits.
                        for (size_t e0 = 0; e0 < m; e0 += size_t(C)) {
                            int64_t sx = 0, sy = 0, sxy = 0;
                            for (size_t e = e0; e < e0 + size_t(C); ++e) {
                                sx += vi[e];
                                sy += y[e];
                                sxy += vi[e] * y[e];
                            }
                            s.ix += sx, s.iy += sy, s.ixy += sxy;
                        }
                    } else {
                        for (size_t e = 0; e < m; ++e) {
                            s.ix += vi[e];
                            s.iy += y[e];
                            s.ixy += __int128(vi[e]) * y[e];
                        }
                    }
                    s.n += int64_t(m);
                } else {
                    ToReal(gi, ri);
                    if (j != i)
                        ToReal(gy, rj);
                    const std::vector<long double>& y = j != i ? rj : ri;
                    for (size_t e = 0; e < ri.size(); ++e) {
                        s.rx += ri[e];
                        s.ry += y[e];
                        s.rxy += ri[e] * y[e];
                    }
                    s.n += int64_t(ri.size());
                }
                if (pProgress) {
                    if (pProgress->IsStopRequested())
                        return false;
                    pProgress->OnMessagePercent(int(double(done) * 100.0 / total));
                }
                ++done;
            }
            const double cov = s.Covariance();
            m_covariance(i, j) = m_covariance(j, i) = cov;
            double corr = 1.0;
            if (i != j) {
                double a, b, c, sdi, sdj;
                bi->GetStatistics(a, b, c, sdi);
                bj->GetStatistics(a, b, c, sdj);
                corr = IsUnsetReal(sdi) || IsUnsetReal(sdj) || sdi * sdj == 0.0 ? 0.0 : cov / (sdi * sdj);
            }
            m_correlation(i, j) = m_correlation(j, i) = corr;
        }
    }
    if (pProgress)
        pProgress->OnMessagePercent(100);
    return true;
}

}  // namespace Veltrane::QOV::RS
