/*
 * Fills each target cell from a source grid at a position taken from a map, a homography, a warp
 * or two per-axis position arrays. The public calls check their arguments, leave borrowed pointers
 * in members and run the pool, whose workers enter Process and take interleaved rows, so no two
 * write the same row. Plain grids of one cell type go through typed loops on raw cells; other
 * cases fall back to a virtual read and write per pixel. Separable jobs compute both axes once
 * before any row runs. The member pointers are shared by the workers, so they are set before a run
 * and cleared after it.
 */
#include "warp/XResamplePixels.h"

#include "rastergrid/XCellCodec.h"
#include "rastergrid/XDataType.h"
#include "rastergrid/XInterpolate.h"

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <typeinfo>
#include <vector>

namespace Veltrane::QOV::MT {

namespace {

constexpr int kReal64 = 10;

/// A borrowed REAL64 grid over a matrix's elements.
bool WrapMatrix(XMat<double>& m, XGrid& g) noexcept
{
    // An empty matrix is refused here, so the grid is never attached to null storage or a zero
    // extent.
    if (m.GetData() == nullptr || m.GetRSize() < 1 || m.GetCSize() < 1) return false;
    g.Attach(m.GetData(), m.GetRSize(), m.GetCSize(), kReal64);
    return true;
}

}  // namespace

XResamplePixels::XResamplePixels() = default;

XResamplePixels::~XResamplePixels()
{
    // The workers call this class's Process override, so they are stopped while the derived object
    // still exists; in the base destructor the override would already be gone.
    StopAll();
}

// Common tail of the three member forms, which have checked the arguments and set the one position
// source they use. The fill runs before any source cell is read, so source and target must not
// share storage. Filling first also lets workers simply skip a pixel that has no usable position.
bool XResamplePixels::Start(const XGrid* src, XGrid* dst, int method, double noData)
{
    m_pSource = src;
    m_pTarget = dst;
    m_nMethod = method;
    dst->Fill(noData, NAN_REAL64, NAN_REAL64, NAN_REAL64);
    const bool ok = Run();
    // The objects are only borrowed for the call, so no pointer to them outlives it, whether or
    // not the run succeeded.
    m_pSource = nullptr;
    m_pTarget = nullptr;
    m_pCoordMap = nullptr;
    m_pHomography = nullptr;
    m_pWarp = nullptr;
    return ok;
}

bool XResamplePixels::ResampleByCoordMap(const XGrid* src, XGrid* dst, const XMat<XVertex2<double>>* map, int method,
                                         double noData)
{
    if (src == nullptr || dst == nullptr || map == nullptr || !src->IsValid() || !dst->IsValid()) return false;
    // A map of another shape would be read past its end or leave rows unset.
    if (map->GetRSize() != dst->GetRSize() || map->GetCSize() != dst->GetCSize() || map->GetData() == nullptr)
        return false;
    // Exactly one of the three position sources is non-null during a run. Process tests the map
    // first, then the homography, then the warp, so a leftover earlier one would win over the one
    // asked for.
    m_pCoordMap = map;
    m_pHomography = nullptr;
    m_pWarp = nullptr;
    return Start(src, dst, method, noData);
}

bool XResamplePixels::ResampleByHomography(const XGrid* src, XGrid* dst, const XHomography* h, int method,
                                           double noData)
{
    if (src == nullptr || dst == nullptr || h == nullptr || !src->IsValid() || !dst->IsValid()) return false;
    m_pCoordMap = nullptr;
    m_pHomography = h;
    m_pWarp = nullptr;
    return Start(src, dst, method, noData);
}

bool XResamplePixels::ResampleByWarp(const XGrid* src, XGrid* dst, const XWarpCoeff* warp, int method,
                                     double noData)
{
    if (src == nullptr || dst == nullptr || warp == nullptr || !src->IsValid() || !dst->IsValid()) return false;
    m_pCoordMap = nullptr;
    m_pHomography = nullptr;
    m_pWarp = warp;
    return Start(src, dst, method, noData);
}

bool XResamplePixels::ResampleByCoordMapOnce(const XGrid* src, XGrid* dst, const XMat<XVertex2<double>>* map,
                                             int method, double noData)
{
    // Null arguments are turned away before the local object is built, because building it starts
    // a pool of workers. The remaining checks are left to the member form.
    if (src == nullptr || dst == nullptr || map == nullptr) return false;
    XResamplePixels r;
    return r.ResampleByCoordMap(src, dst, map, method, noData);
}

bool XResamplePixels::ResampleByHomographyOnce(const XGrid* src, XGrid* dst, const XHomography* h, int method,
                                               double noData)
{
    if (src == nullptr || dst == nullptr || h == nullptr) return false;
    XResamplePixels r;
    return r.ResampleByHomography(src, dst, h, method, noData);
}

bool XResamplePixels::ResampleByWarpOnce(const XGrid* src, XGrid* dst, const XWarpCoeff* warp, int method,
                                         double noData)
{
    if (src == nullptr || dst == nullptr || warp == nullptr) return false;
    XResamplePixels r;
    return r.ResampleByWarp(src, dst, warp, method, noData);
}

bool XResamplePixels::ResampleByCoordMap(const XGrid* src, XMat<double>& dst, const XMat<XVertex2<double>>* map,
                                         int method, double noData)
{
    // The wrapper grid uses the matrix's own storage, so results land in the matrix directly and
    // nothing is copied back. The map must have the matrix's shape, which the member form checks.
    XGrid g;
    if (src == nullptr || map == nullptr || !WrapMatrix(dst, g)) return false;
    return ResampleByCoordMapOnce(src, &g, map, method, noData);
}

bool XResamplePixels::ResampleByHomography(const XGrid* src, XMat<double>& dst, const XHomography* h, int method,
                                           double noData)
{
    XGrid g;
    if (src == nullptr || h == nullptr || !WrapMatrix(dst, g)) return false;
    return ResampleByHomographyOnce(src, &g, h, method, noData);
}

bool XResamplePixels::ResampleByWarp(const XGrid* src, XMat<double>& dst, const XWarpCoeff* warp, int method,
                                     double noData)
{
    XGrid g;
    if (src == nullptr || warp == nullptr || !WrapMatrix(dst, g)) return false;
    return ResampleByWarpOnce(src, &g, warp, method, noData);
}

namespace {

// A coordinate-map resample between plain grids of one real code, nearest or
// bilinear, with the steps of the grid's sampling and cell writer (the block
// read with clamped indices, the bilinear blend, the store's limits) on typed
// cells instead of a virtual read and a dispatched write per pixel.
template <class T>
void ResampleMapRows(const XGrid& src, XGrid& dst, const XMat<XVertex2<double>>& map, int method, int first,
                     int step) noexcept
{
    const int rows = src.GetRSize(), cols = src.GetCSize();
    const auto* cells = reinterpret_cast<const T*>(src.GetData());
    uint8_t* out = dst.GetData();
    const int outRows = dst.GetRSize(), outCols = dst.GetCSize();
    // Cells are row-major with no gap between rows. The product is taken in size_t because an int
    // would overflow on large grids: row 50000 of a 50000-column grid starts at cell
    // 2,500,000,000.
    const auto at = [&](int r, int c) { return static_cast<double>(cells[size_t(r) * size_t(cols) + size_t(c)]); };
    for (int r = first; r < outRows; r += step) {
        for (int c = 0; c < outCols; ++c) {
            const XVertex2<double>& p = map(r, c);
            const double x = p.x, y = p.y;
            if (x == NAN_REAL64 || y == NAN_REAL64) continue;
            // Written as a negated conjunction so that a true NaN, for which every comparison is
            // false, is skipped too. The open lower bound of -1 keeps the truncated index at 0 or
            // above, and y < rows keeps it at rows - 1 or below.
            if (!(y > -1.0 && y < rows && x > -1.0 && x < cols)) continue;
            // Truncation goes towards zero: 2.9 gives index 2, and -0.4 gives index 0 with a
            // fraction of -0.4 in the blend.
            const int ir = static_cast<int>(y), ic = static_cast<int>(x);
            double v;
            if (method == 0) {
                v = at(ir, ic);
            } else {
                // The second index can pass the edge, so both are clamped. With 4 columns and x =
                // 3.25 the pair is 3 and 3, and the last column stands in for its missing
                // neighbour.
                const int c0 = std::clamp(ic, 0, cols - 1), c1 = std::clamp(ic + 1, 0, cols - 1);
                const int r0 = std::clamp(ir, 0, rows - 1), r1 = std::clamp(ir + 1, 0, rows - 1);
                // The order is down the left column, then down the right one, the same order the
                // separable rows hand to BilinearBlend.
                const double s[4] = {at(r0, c0), at(r1, c0), at(r0, c1), at(r1, c1)};
                if constexpr (std::is_same_v<T, double>) {
                    // Only double cells can hold the 1.7e308 marker. One marked neighbour marks
                    // the result, even where its weight is zero, and the value stored is the
                    // marker itself, not the caller's fill value.
                    if (s[0] == NAN_REAL64 || s[1] == NAN_REAL64 || s[2] == NAN_REAL64 || s[3] == NAN_REAL64) {
                        v = NAN_REAL64;
                        CellCodec::WritePart<T>(out + (size_t(r) * size_t(outCols) + size_t(c)) * sizeof(T), v);
                        continue;
                    }
                }
                v = Xfn::BilinearInterpolate(s, x - ic, y - ir);
            }
            CellCodec::WritePart<T>(out + (size_t(r) * size_t(outCols) + size_t(c)) * sizeof(T), v);
        }
    }
}

// The typed path for the real codes; false for the others.
bool ResampleMapRowsTyped(const XGrid& src, XGrid& dst, const XMat<XVertex2<double>>& map, int method, int first,
                          int step)
{
    // The typed loops bypass the virtual accessors, so both grids must be exactly XGrid; a derived
    // grid may store or compute its cells differently. Returning false writes nothing and sends
    // the caller to the per-pixel loop, which also handles bicubic and differing cell types.
    if (typeid(src) != typeid(XGrid) || typeid(dst) != typeid(XGrid) || !src.GetData() || !dst.GetData() ||
        src.GetDataType() != dst.GetDataType() || (method != 0 && method != 1) || map.GetRSize() < dst.GetRSize() ||
        map.GetCSize() < dst.GetCSize())
        return false;
    switch (src.GetDataType()) {
    case UINT08: ResampleMapRows<uint8_t>(src, dst, map, method, first, step); return true;
    case SINT08: ResampleMapRows<int8_t>(src, dst, map, method, first, step); return true;
    case UINT16: ResampleMapRows<uint16_t>(src, dst, map, method, first, step); return true;
    case SINT16: ResampleMapRows<int16_t>(src, dst, map, method, first, step); return true;
    case UINT32: ResampleMapRows<uint32_t>(src, dst, map, method, first, step); return true;
    case SINT32: ResampleMapRows<int32_t>(src, dst, map, method, first, step); return true;
    case REAL32: ResampleMapRows<float>(src, dst, map, method, first, step); return true;
    case REAL64: ResampleMapRows<double>(src, dst, map, method, first, step); return true;
    default: return false;
    }
}

// One axis of a separable resample: per target column (or row) whether the
// position lies inside the source, the truncated index, the clamped pair of
// the bilinear block and the fraction, each as the per-pixel form has them.
struct AxisSample {
    int32_t valid = 0;
    int32_t i = 0, i0 = 0, i1 = 0;
    double f = 0;
};

// Samples one axis once, so the cost is one pass per row and column instead of one per pixel. For
// size 4, position 3.25 gives i = 3, i0 = i1 = 3 and f = 0.25; position -0.5 gives i = 0, i0 = 0,
// i1 = 1 and f = -0.5; position 4 is not valid.
void SampleAxis(const double* pos, int32_t count, int32_t size, std::vector<AxisSample>& out)
{
    out.resize(size_t(count));
    for (int32_t k = 0; k < count; ++k) {
        const double v = pos[k];
        AxisSample& a = out[size_t(k)];
        a.valid = v != NAN_REAL64 && v > -1.0 && v < size;
        if (!a.valid)
            continue;
        a.i = static_cast<int>(v);
        a.i0 = std::clamp(a.i, 0, size - 1);
        a.i1 = std::clamp(a.i + 1, 0, size - 1);
        a.f = v - a.i;
    }
}

}  // namespace

/// A separable resample in progress: its grids and sampled axes.
struct SeparableJob {
    const XGrid* src = nullptr;
    XGrid* dst = nullptr;
    std::vector<AxisSample> cols, rows;
    int method = 0;
};

namespace {

// The step between the columns when every one lies inside the source at a
// whole position and they are evenly spaced forwards; 0 otherwise.
int32_t WholeStep(const std::vector<AxisSample>& cols) noexcept
{
    if (cols.empty())
        return 0;
    // A single column has no spacing to measure, so 1 is used. Positions 4, 6, 8 give 2; repeated
    // or descending positions give a step below 1 and take the cell-by-cell path.
    const int32_t step = cols.size() > 1 ? cols[1].i0 - cols[0].i0 : 1;
    if (step < 1)
        return 0;
    for (size_t c = 0; c < cols.size(); ++c)
        if (!cols[c].valid || cols[c].f != 0.0 || cols[c].i0 != cols[0].i0 + int32_t(c) * step)
            return 0;
    return step;
}

template <class T>
void ResampleSeparableRows(const XGrid& src, XGrid& dst, const std::vector<AxisSample>& cols,
                           const std::vector<AxisSample>& rows, int method, size_t first, size_t step) noexcept
{
    // Only integer cells may use the strided copy. With real cells a zero weight does not cancel
    // an infinite neighbour, and doubles can carry the no-data marker, so those must go through
    // the blend to match the map form.
    const int32_t wholeStep = method == 1 && std::is_integral_v<T> ? WholeStep(cols) : 0;
    const size_t srcCols = size_t(src.GetCSize());
    const auto* cells = reinterpret_cast<const T*>(src.GetData());
    const auto outCols = size_t(dst.GetCSize());
    const size_t n = cols.size();
    for (size_t r = first; r < rows.size(); r += step) {
        const AxisSample& y = rows[r];
        // A row outside the source is left alone and keeps the fill PrepareSeparable gave it.
        if (!y.valid)
            continue;
        uint8_t* out = dst.GetData() + r * outCols * sizeof(T);
        if (method == 0) {
            const T* row = cells + size_t(y.i) * srcCols;
            for (size_t c = 0; c < n; ++c)
                if (cols[c].valid)
                    CellCodec::WritePart<T>(out + c * sizeof(T), static_cast<double>(row[cols[c].i]));
            continue;
        }
        // a and b are the upper and lower source rows of the bilinear block; on the last source
        // row both point to the same row.
        const T* a = cells + size_t(y.i0) * srcCols;
        const T* b = cells + size_t(y.i1) * srcCols;
        if constexpr (std::is_integral_v<T>) {
            if (y.f == 0.0 && wholeStep > 0) {
                // Every column at a whole position, evenly spaced: a strided copy.
                T* o = reinterpret_cast<T*>(out);
                // A positive wholeStep has already proved every column valid, so no check is
                // needed per cell. With first column 4 and step 2 the cells read are source
                // columns 4, 6, 8 and so on.
                const T* p = a + cols[0].i0;
                for (size_t c = 0; c < n; ++c)
                    o[c] = p[c * size_t(wholeStep)];
                continue;
            }
        }
        for (size_t c = 0; c < n; ++c) {
            const AxisSample& x = cols[c];
            if (!x.valid)
                continue;
            if constexpr (std::is_integral_v<T>) {
                // Whole positions of integer cells: every term but the first is
                // a zero, so the blend is the cell itself.
                if (x.f == 0.0 && y.f == 0.0) {
                    std::memcpy(out + c * sizeof(T), a + x.i0, sizeof(T));
                    continue;
                }
            }
            const double s0 = a[x.i0], s1 = b[x.i0], s2 = a[x.i1], s3 = b[x.i1];
            if constexpr (std::is_same_v<T, double>) {
                // Tested before the blend, since arithmetic on the marker would produce an
                // ordinary-looking or overflowing number.
                if (s0 == NAN_REAL64 || s1 == NAN_REAL64 || s2 == NAN_REAL64 || s3 == NAN_REAL64) {
                    CellCodec::WritePart<T>(out + c * sizeof(T), NAN_REAL64);
                    continue;
                }
            }
            CellCodec::WritePart<T>(out + c * sizeof(T), Xfn::BilinearBlend(s0, s1, s2, s3, x.f, y.f));
        }
    }
}

// Checks a separable resample, samples its axes and fills what it leaves;
// false for what the typed rows do not take.
bool PrepareSeparable(const XGrid* src, XGrid* dst, const double* columns, const double* rows, int method,
                      double noData, SeparableJob& job)
{
    // Every refusal comes before the fill below, so a false return leaves the target untouched and
    // the caller can still use the map form.
    if (!src || !dst || !columns || !rows || typeid(*src) != typeid(XGrid) || typeid(*dst) != typeid(XGrid) ||
        !src->GetData() || !dst->GetData() || src->GetDataType() != dst->GetDataType() || (method != 0 && method != 1))
        return false;
    const int32_t type = src->GetDataType();
    if (type != UINT08 && type != SINT08 && type != UINT16 && type != SINT16 && type != UINT32 && type != SINT32 &&
        type != REAL32 && type != REAL64)
        return false;
    // The column positions follow the target's column count but are bounded by the source's, and
    // likewise for rows. The caller's arrays must hold at least that many values.
    SampleAxis(columns, dst->GetCSize(), src->GetCSize(), job.cols);
    SampleAxis(rows, dst->GetRSize(), src->GetRSize(), job.rows);
    job.src = src;
    job.dst = dst;
    job.method = method;
    // Cells at a position outside the source keep the fill; with none there,
    // every cell is written by the rows.
    const auto inside = [](const AxisSample& a) { return a.valid != 0; };
    // The fill is skipped when it would be completely overwritten. A single outside position on
    // either axis brings it back, because that whole column or row is then never written.
    if (!std::all_of(job.cols.begin(), job.cols.end(), inside) || !std::all_of(job.rows.begin(), job.rows.end(), inside))
        dst->Fill(noData, NAN_REAL64, NAN_REAL64, NAN_REAL64);
    return true;
}

// Rows first, first + step ... of a prepared separable resample.
void RunSeparable(const SeparableJob& job, size_t first, size_t step) noexcept
{
    const XGrid& src = *job.src;
    XGrid& dst = *job.dst;
    // The default branch stands for REAL64 alone, as PrepareSeparable has already refused any type
    // not listed in it.
    switch (src.GetDataType()) {
    case UINT08: ResampleSeparableRows<uint8_t>(src, dst, job.cols, job.rows, job.method, first, step); break;
    case SINT08: ResampleSeparableRows<int8_t>(src, dst, job.cols, job.rows, job.method, first, step); break;
    case UINT16: ResampleSeparableRows<uint16_t>(src, dst, job.cols, job.rows, job.method, first, step); break;
    case SINT16: ResampleSeparableRows<int16_t>(src, dst, job.cols, job.rows, job.method, first, step); break;
    case UINT32: ResampleSeparableRows<uint32_t>(src, dst, job.cols, job.rows, job.method, first, step); break;
    case SINT32: ResampleSeparableRows<int32_t>(src, dst, job.cols, job.rows, job.method, first, step); break;
    case REAL32: ResampleSeparableRows<float>(src, dst, job.cols, job.rows, job.method, first, step); break;
    default: ResampleSeparableRows<double>(src, dst, job.cols, job.rows, job.method, first, step); break;
    }
}

/// Target cells from which a separable resample shares its rows out, and the
/// cells each worker taking part gets at least.
constexpr int64_t kShareCells = int64_t(1) << 17;
constexpr int64_t kCellsPerWorker = int64_t(1) << 16;
// The cap is reached at 524,288 target cells, eight times the per-worker minimum; larger targets
// give each worker more cells, not more workers.
constexpr int kMostSeparableWorkers = 8;

}  // namespace

bool XResamplePixels::ResampleSeparable(const XGrid* src, XGrid* dst, const double* columns, const double* rows,
                                        int method, double noData)
{
    SeparableJob job;
    if (!PrepareSeparable(src, dst, columns, rows, method, noData, job))
        return false;
    RunSeparable(job, 0, 1);
    return true;
}

bool XResamplePixels::ResampleSeparableShared(const XGrid* src, XGrid* dst, const double* columns,
                                              const double* rows, int method, double noData)
{
    SeparableJob job;
    if (!PrepareSeparable(src, dst, columns, rows, method, noData, job))
        return false;
    const int64_t cells = int64_t(dst->GetRSize()) * dst->GetCSize();
    // The smallest limit wins. A 512 x 512 target has 262,144 cells, enough for 4 workers if the
    // pool has them; a target of one very long row gets 1, since rows are the unit shared out.
    const int workers = int(std::min<int64_t>({GetThreadCount(), cells / kCellsPerWorker, kMostSeparableWorkers,
                                               dst->GetRSize()}));
    if (cells < kShareCells || workers < 2) {
        RunSeparable(job, 0, 1);
        return true;
    }
    // The job lives on this stack frame and Process looks at this pointer before anything else. It
    // must be cleared after the run, or a later map, homography or warp call would be taken for a
    // separable one with a dead job.
    m_pSeparable = &job;
    const bool ok = Run(workers);
    m_pSeparable = nullptr;
    // A pool that could not run leaves rows unwritten: they are made here.
    if (!ok)
        RunSeparable(job, 0, 1);
    // True even when the pool failed, since the caller's thread has then made all rows. Rows a
    // worker had already written are simply written again with the same values.
    return true;
}

// Runs on each worker with its own index, which is both its first row and its offset in the
// stride. The members are only read here, and workers share no target row, so no locking is done.
void XResamplePixels::Process(int nIndex)
{
    if (const SeparableJob* job = m_pSeparable) {
        // The stride is the number of workers in this run, not the pool size. With 8 in the pool
        // and 3 running, a stride of 8 would leave five of every eight rows unwritten. The lower
        // bound of 1 keeps the row loop advancing.
        RunSeparable(*job, size_t(nIndex), size_t(std::max(1, GetRunThreadCount())));
        return;
    }
    const XGrid* src = m_pSource;
    XGrid* dst = m_pTarget;
    if (src == nullptr || dst == nullptr) return;
    // Start runs the whole pool, so here the stride is the full thread count.
    const int n = std::max(1, GetThreadCount());
    if (m_pCoordMap != nullptr && ResampleMapRowsTyped(*src, *dst, *m_pCoordMap, m_nMethod, nIndex, n)) return;
    const int rows = dst->GetRSize(), cols = dst->GetCSize();
    for (int r = nIndex; r < rows; r += n) {
        for (int c = 0; c < cols; ++c) {
            // The starting position is the target pixel itself; the homography and the warp change
            // it in place, while the map replaces it.
            double x = c, y = r;
            if (m_pCoordMap != nullptr) {
                const XVertex2<double>& p = (*m_pCoordMap)(r, c);
                x = p.x;
                y = p.y;
            } else if (m_pHomography != nullptr) {
                // A pixel sent to infinity has no source position.
                if (!m_pHomography->Transform(x, y)) continue;
            } else if (m_pWarp != nullptr) {
                (void)m_pWarp->WarpPoint(x, y);  // Null and NoChange keep the position
            }
            if (x == NAN_REAL64 || y == NAN_REAL64) continue;
            double a, b, cc, d;
            // When the source gives no value at this position, nothing is stored and the cell
            // keeps the fill. The four values carry the parts of a cell, as in the fill call.
            if (src->GetInterpolatedValue(m_nMethod, y, x, a, b, cc, d)) dst->SetValue(r, c, a, b, cc, d);
        }
    }
}

}  // namespace Veltrane::QOV::MT
