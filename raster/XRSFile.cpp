/*
 * Keeps the parts of a raster dataset together and computes the covariance and correlation of its
 * bands. The parts sit in lists of raw pointers: adding appends and ignores null, and the clearing
 * methods delete the items when m_bOwnsContents is set. Georeference queries are answered from
 * band 0, except the extent, which joins the bands. A covariance run checks the bands, reads them
 * in chunks of rows, adds up each pair in a PairSums and turns the totals into two symmetric
 * matrices, which are kept for later calls.
 */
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
    // The points are heap copies made by AddGCP, so the set deletes them itself.
    for (int i = 0; i < m_gcps.GetSize(); ++i)
        delete m_gcps.GetAt(i);
    m_gcps.RemoveAll();
}

void tagXGCPSet::AddGCP(const tagXGCP& g) { m_gcps.Add(new tagXGCP(g)); }

void DeleteGCPSet(tagXGCPSet* pSet) { delete pSet; }

// ---- metadata ----

XRSMetaData::XRSMetaData() : XMap<XString, XMap<XString, XString>*>(10) { InitHashTable(17); }

XRSMetaData::~XRSMetaData() { RemoveAll(); }

// Returns the existing domain map or creates one, so repeated calls with one name share the same
// entries. An entry holding null counts as absent and is replaced. The returned map stays owned by
// this object.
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

// GetNextAssoc moves pos on before the value is deleted; the base RemoveAll then drops the
// entries, whose pointers are dead by that time. That call must stay qualified, or this method
// would call itself.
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

// The order matters: bands may have stores opened on the data file, as OpenPyramidDataset sets
// them up, so they go before the file is closed and deleted. A file that is not owned is left
// alone.
XRSFile::~XRSFile()
{
    RemoveAllBands();
    RemoveAllGCPSets();
    RemoveAllROIs();
    RemoveAllExtras();
    if (m_bOwnsFile && m_pDataFile) {
        // An exception leaving a destructor would end the program, so it stops here and the delete
        // still runs.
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

// The place in the list is the number GetBand takes, counted from 0, so the order of the calls
// matters. The band also gets a pointer back to this dataset.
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

// Matches the number the band itself reports, which need not be its place in the list as used by
// GetBand. When numbers repeat, the first band in list order wins.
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

// The pointers are copied out and the list emptied before the deletes, so a destructor that looks
// at the dataset finds no dead entries. The clearing methods for GCP sets, regions and extras work
// the same way.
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
        // Equal lengths are required first, so memcmp stays inside both strings. The match is by
        // exact bytes and therefore case-sensitive.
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
    // A pointer the list does not hold is neither removed nor deleted.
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
    // The reference is passed to the bands and not kept by the dataset, so with no bands the call
    // has no effect, and AddBand does not pass it to later ones.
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
    // The range starts inverted so that the first band replaces both ends: x ranges 0..10 and
    // 5..20 join to 0..20. With no bands the caller gets these start values, with the minimum
    // above the maximum.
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

// Gives 3 when band 0 has 1 by 1 pixels, its left edge at 0 and its upper edge at the row count,
// for example 200 with 200 rows. The comparisons are exact; other bands, or none, give 1.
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

// Sums of one band pair. Integer bands of up to 32 bits are summed exactly
// and reals in extended precision, each pair in row-major order, so the
// result is the same for every chunking.
struct PairSums {
    __int128 ix = 0, iy = 0, ixy = 0;
    long double rx = 0, ry = 0, rxy = 0;
    int64_t n = 0;

    // Sample covariance. The exact branch uses (n*Sxy - Sx*Sy) / (n*(n-1)), whose numerator is a
    // whole number, so the subtraction loses no digits. For x = 1, 2, 3 and y = 2, 4, 6 the sums
    // are 6, 12 and 28, giving (84 - 72) / 6 = 2. Fewer than two samples give 0.
    double Covariance(bool bExact) const
    {
        if (n < 2)
            return 0.0;
        if (bExact) {
            __int128 a, b, num;
            if (!__builtin_mul_overflow(ixy, __int128(n), &a) && !__builtin_mul_overflow(ix, iy, &b) &&
                !__builtin_sub_overflow(a, b, &num))
                return double(static_cast<long double>(num) / (static_cast<long double>(n) * (n - 1)));
            // Reached when a 128-bit step overflows. The sums are still exact, but the arithmetic
            // from here on is rounded.
            const long double sx = static_cast<long double>(ix), sy = static_cast<long double>(iy);
            return double((static_cast<long double>(ixy) - sx * sy / n) / (n - 1));
        }
        return double((rxy - rx * ry / n) / (n - 1));
    }
};

// Narrow integer pairs (8 and 16 bits): products below 2^32, so one row's
// sums fit 64 bits.
template <class TX, class TY>
void AccumulateNarrow(const void* px, const void* py, int32_t rows, int32_t cols, PairSums& s)
{
    const auto* x = static_cast<const TX*>(px);
    const auto* y = static_cast<const TY*>(py);
    for (int32_t r = 0; r < rows; ++r, x += cols, y += cols) {
        // With products below 2^32 and fewer than 2^31 columns, a row total stays below 2^63. The
        // 128-bit sums are then touched once per row instead of once per pixel.
        int64_t sx = 0, sy = 0, sxy = 0;
        for (int32_t c = 0; c < cols; ++c) {
            const int64_t a = x[c], b = y[c];
            sx += a;
            sy += b;
            sxy += a * b;
        }
        s.ix += sx, s.iy += sy, s.ixy += sxy;
    }
    s.n += int64_t(rows) * cols;
}

template <class TX>
void AccumulateNarrowX(const void* px, const void* py, int32_t ty, int32_t rows, int32_t cols, PairSums& s)
{
    // TX is already fixed, so this picks TY. Other codes would add nothing, not even to n; the
    // caller takes this path after finding the types of all bands within 1..4.
    switch (ty) {
    case 1: AccumulateNarrow<TX, uint8_t>(px, py, rows, cols, s); break;
    case 2: AccumulateNarrow<TX, int8_t>(px, py, rows, cols, s); break;
    case 3: AccumulateNarrow<TX, uint16_t>(px, py, rows, cols, s); break;
    case 4: AccumulateNarrow<TX, int16_t>(px, py, rows, cols, s); break;
    default: break;
    }
}

// One row of types 1..10 converted (unsigned 64-bit by its full magnitude).
template <class T>
void ConvertRow(const BYTE* p, int32_t type, int32_t cols, T* out)
{
    auto put = [&](auto* src) {
        for (int32_t i = 0; i < cols; ++i)
            out[i] = static_cast<T>(src[i]);
    };
    switch (type) {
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

// Any pair, row by row through converted rows.
void AccumulateRows(const XGrid& gx, const XGrid& gy, bool bExact, std::vector<int64_t>& ax,
                    std::vector<int64_t>& ay, std::vector<long double>& rx, std::vector<long double>& ry,
                    PairSums& s)
{
    const int32_t rows = gx.GetRSize(), cols = gx.GetCSize();
    // Rows are taken as packed without padding, so row r starts at r times these sizes. Both grids
    // must have the same shape, since gx alone sets the loop bounds.
    const size_t bx = size_t(cols) * size_t(gx.GetDataSize()), by = size_t(cols) * size_t(gy.GetDataSize());
    for (int32_t r = 0; r < rows; ++r) {
        const BYTE* px = gx.GetData() + size_t(r) * bx;
        const BYTE* py = gy.GetData() + size_t(r) * by;
        if (bExact) {
            ConvertRow(px, gx.GetDataType(), cols, ax.data());
            ConvertRow(py, gy.GetDataType(), cols, ay.data());
            for (int32_t c = 0; c < cols; ++c) {
                s.ix += ax[size_t(c)];
                s.iy += ay[size_t(c)];
                // Widened before multiplying: two unsigned 32-bit values near 4294967295 give
                // almost 2^64, more than int64_t can hold.
                s.ixy += __int128(ax[size_t(c)]) * ay[size_t(c)];
            }
        } else {
            ConvertRow(px, gx.GetDataType(), cols, rx.data());
            ConvertRow(py, gy.GetDataType(), cols, ry.data());
            for (int32_t c = 0; c < cols; ++c) {
                s.rx += rx[size_t(c)];
                s.ry += ry[size_t(c)];
                s.rxy += rx[size_t(c)] * ry[size_t(c)];
            }
        }
    }
    s.n += int64_t(rows) * cols;
}

// NaN needs its own test, because an ordered comparison with it is false.
bool IsUnsetReal(double v) { return std::isnan(v) || std::fabs(v) >= NAN_REAL64; }

}  // namespace

// An existing correlation matrix counts as a finished result and is returned without looking at
// the bands again, so pass bForce after bands or pixels have changed. With no bands the call fails
// and leaves the matrices as they are.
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
    std::vector<XDMBand*> bands(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i)
        bands[size_t(i)] = GetBand(i);
    XDMBand* first = bands[0];
    const int32_t C = first->GetColumns(), R = first->GetRows();
    if (C < 1 || R < 1)
        return false;
    // These describe the whole band set, not single pairs: one band of type 7 to 10 moves all
    // pairs to long double sums, and one of type 5 or 6 rules out the narrow loops.
    bool bExact = true, bNarrow = true;
    for (XDMBand* b : bands) {
        if (!b || b->GetColumns() != C || b->GetRows() != R || b->GetDataType() < 1 || b->GetDataType() > 10)
            return false;
        bExact = bExact && b->GetDataType() <= 6;
        bNarrow = bNarrow && b->GetDataType() <= 4;
    }
    if (!m_correlation.Alloc(n, n) || !m_covariance.Alloc(n, n))
        return false;
    m_correlation.SetZero();
    m_covariance.SetZero();

    // Chunks of about the budget for one band, in 64 bits, at least one row each.
    const int64_t bytes = int64_t(first->GetDataSize()) * R * C;
    const int64_t budget = int64_t(std::max<int32_t>(nMemoryMB, 1)) * 1000000;
    // Example: 10000 by 10000 pixels of 2 bytes make 200000000 bytes; a budget of 50 gives k = 4
    // and chunks of 2500 rows. The budget applies per band, and the chunks of all n bands are held
    // at once.
    const int64_t k = std::max<int64_t>(bytes / budget, 1);
    const int32_t h = int32_t(std::max<int64_t>(R / k, 1));
    // Rounded up to count a short last chunk: 10 rows with h = 3 give 4 chunks, the last of one
    // row.
    const int64_t chunks = (int64_t(R) + h - 1) / h;
    const double total = double(chunks) * double(n) * double(n + 1) / 2.0;

    // Each chunk of every band is read once and serves all its pairs; each
    // pair still sums its elements in row-major order.
    std::vector<XGrid> grids(static_cast<size_t>(n));
    // Indexed as i * n + j; entries with j below i stay unused, since a pair and its mirror have
    // the same sums.
    std::vector<PairSums> sums(size_t(n) * size_t(n));
    std::vector<int64_t> ax, ay;
    std::vector<long double> rx, ry;
    if (!bNarrow) {
        if (bExact)
            ax.resize(size_t(C)), ay.resize(size_t(C));
        else
            rx.resize(size_t(C)), ry.resize(size_t(C));
    }
    int64_t done = 0;
    for (int32_t r = 0; r < R; r += h) {
        // The last row is inclusive and cut at the raster's end; adding in 64 bits keeps r + h
        // from overflowing.
        const int32_t r1 = int32_t(std::min<int64_t>(int64_t(r) + h - 1, R - 1));
        for (int32_t i = 0; i < n; ++i)
            if (!bands[size_t(i)]->ReadSubset(&grids[size_t(i)], 0, 0, C - 1, r, r1))
                return false;
        for (int32_t i = 0; i < n; ++i) {
            // Starting at i includes the band paired with itself, which yields its variance on the
            // diagonal.
            for (int32_t j = i; j < n; ++j) {
                const XGrid& gx = grids[size_t(i)];
                const XGrid& gy = grids[size_t(j)];
                PairSums& s = sums[size_t(i) * size_t(n) + size_t(j)];
                if (bNarrow) {
                    switch (gx.GetDataType()) {
                    case 1: AccumulateNarrowX<uint8_t>(gx.GetData(), gy.GetData(), gy.GetDataType(), gx.GetRSize(), C, s); break;
                    case 2: AccumulateNarrowX<int8_t>(gx.GetData(), gy.GetData(), gy.GetDataType(), gx.GetRSize(), C, s); break;
                    case 3: AccumulateNarrowX<uint16_t>(gx.GetData(), gy.GetData(), gy.GetDataType(), gx.GetRSize(), C, s); break;
                    default: AccumulateNarrowX<int16_t>(gx.GetData(), gy.GetData(), gy.GetDataType(), gx.GetRSize(), C, s); break;
                    }
                } else {
                    AccumulateRows(gx, gy, bExact, ax, ay, rx, ry, s);
                }
                // A stop request is noticed after each pair; returning false makes
                // ComputeCovariance free both matrices. Since done is raised after the report, two
                // bands in one chunk show 0, 33 and 66, and the 100 is sent after the matrices are
                // filled.
                if (pProgress) {
                    if (pProgress->IsStopRequested())
                        return false;
                    pProgress->OnMessagePercent(int(double(done) * 100.0 / total));
                }
                ++done;
            }
        }
    }
    for (int32_t i = 0; i < n; ++i) {
        for (int32_t j = i; j < n; ++j) {
            const double cov = sums[size_t(i) * size_t(n) + size_t(j)].Covariance(bExact);
            m_covariance(i, j) = m_covariance(j, i) = cov;
            // The diagonal is set to 1 directly, even for a constant band whose deviation is 0.
            double corr = 1.0;
            if (i != j) {
                double a, b, c, sdi, sdj;
                bands[size_t(i)]->GetStatistics(a, b, c, sdi);
                bands[size_t(j)]->GetStatistics(a, b, c, sdj);
                // The deviations come from the bands' own statistics, not from the sums above. A
                // covariance of 2 with deviations 1 and 2 gives 1; an unset or zero deviation
                // gives 0 instead of a division by zero.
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
