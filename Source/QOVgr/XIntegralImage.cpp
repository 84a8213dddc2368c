#include "Source/QOVgr/XIntegralImage.h"

#include "rastergrid/XDataType.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <type_traits>
#include <typeinfo>
#include <vector>

namespace Veltrane::QOV::IP {

namespace {

constexpr int kColumnBlock = 64;  // columns of one pass-1 share
// Below this many cells a table is built on the caller's thread: the workers'
// start and hand-over cost more than they would share out.
constexpr int64_t kCallerThreadCells = int64_t(1) << 20;
// Fewest rows a worker's strip holds.
constexpr int kStripRows = 16;
constexpr uintptr_t kCacheLine = 64;

/// Workers for a table of rows x cols: 1 (the caller's thread) for a small
/// one, else the count asked for (below 1: one per processor), never more
/// than the strips the rows make.
int WorkersFor(int rows, int cols, int nWorkers)
{
    if (static_cast<int64_t>(rows) * cols < kCallerThreadCells)
        return 1;
    const int cpus = XParallelProcess::GetNumberOfProcessors();
    const int n = nWorkers >= 1 ? std::min(nWorkers, cpus) : cpus;
    return std::max(1, std::min(n, rows / kStripRows));
}

/// Runs a job as fn(k) for k = 0 .. n - 1: on the caller's thread for n = 1,
/// else one call a worker of a pool started once for all the job's passes.
class Shares {
public:
    explicit Shares(int n) : m_n(n)
    {
        if (n > 1) {
            m_pool = std::make_unique<Pool>();
            if (m_pool->GetThreadCount() != n && m_pool->SetThreadCount(n) != n)
                m_pool.reset();
        }
    }
    int Count() const noexcept { return m_n; }
    /// False when the pool could not be had or a worker failed.
    template <class F>
    bool Run(F&& fn)
    {
        if (m_n <= 1) {
            fn(0);
            return true;
        }
        if (!m_pool)
            return false;
        const std::function<void(int)> job(std::forward<F>(fn));
        m_pool->pJob = &job;
        return m_pool->Run();
    }

private:
    struct Pool : XParallelProcess {
        const std::function<void(int)>* pJob = nullptr;
        ~Pool() override { StopAll(); }
        void Process(int k) override { (*pJob)(k); }
    };
    int m_n;
    std::unique_ptr<Pool> m_pool;
};

// A source row as doubles: typed reads for plain grids of the real types,
// the grid's magnitude otherwise (complex and colour cells, subclasses).
template <class T>
void TypedRow(const void* ctx, int r, double* out)
{
    const auto* g = static_cast<const XGrid*>(ctx);
    const int cols = g->GetCSize();
    const T* in = reinterpret_cast<const T*>(g->GetData()) + static_cast<int64_t>(r) * cols;
    for (int c = 0; c < cols; ++c)
        out[c] = static_cast<double>(in[c]);
}

void MagnitudeRow(const void* ctx, int r, double* out)
{
    const auto* g = static_cast<const XGrid*>(ctx);
    for (int c = 0; c < g->GetCSize(); ++c)
        out[c] = g->GetMagnitude(r, c);
}

using RowFn = void (*)(const void*, int, double*);

RowFn ReaderOf(const XGrid& g)
{
    // A subclass may answer GetValue its own way: only plain grids are read raw.
    if (typeid(g) != typeid(XGrid) || g.GetData() == nullptr)
        return &MagnitudeRow;
    switch (g.GetDataType()) {
    case UINT08: return &TypedRow<uint8_t>;
    case SINT08: return &TypedRow<int8_t>;
    case UINT16: return &TypedRow<uint16_t>;
    case SINT16: return &TypedRow<int16_t>;
    case UINT32: return &TypedRow<uint32_t>;
    case SINT32: return &TypedRow<int32_t>;
    case UINT64: return &TypedRow<uint64_t>;
    case SINT64: return &TypedRow<int64_t>;
    case REAL32: return &TypedRow<float>;
    case REAL64: return &TypedRow<double>;
    default: return &MagnitudeRow;
    }
}

bool IsIntegerSource(int type) { return (type >= 1 && type <= 8) || (type >= 21 && type <= 33); }

struct tagScan {
    double dMin = HUGE_VAL, dMax = -HUGE_VAL, dTotal = 0, dPositive = 0, dNegative = 0;
    bool bNegative = false;
    // One row, summed in order: the totals are those of a cell-by-cell scan.
    void AddRow(const double* v, int n)
    {
        double lo = dMin, hi = dMax;
        for (int i = 0; i < n; ++i) {
            lo = std::min(lo, v[i]), hi = std::max(hi, v[i]);
            dTotal += v[i];
            if (v[i] < 0)
                dNegative += v[i], bNegative = true;
            else
                dPositive += v[i];
        }
        dMin = lo, dMax = hi;
    }
};

// Open intervals of the integer table types, narrowest first.
struct tagRange {
    int nType;
    double dLow, dHigh;
};
constexpr tagRange kIntegerTypes[] = {
    {UINT08, 0.0, 255.0},
    {SINT08, -128.0, 127.0},
    {UINT16, 0.0, 65535.0},
    {SINT16, -32768.0, 32767.0},
    {UINT32, 0.0, 4294967295.0},
    {SINT32, -2147483648.0, 2147483647.0},
    {UINT64, 0.0, 1.8446744073709552e19},
    {SINT64, -9.223372036854776e18, 9.223372036854776e18},
};

bool Holds(double low, double high, const tagScan& s)
{
    auto in = [&](double v) { return low < v && v < high; };
    // Every partial sum lies between the sum of the negative values and that
    // of the positive ones; without negative values the total bounds them.
    return in(s.dTotal) && in(s.dMin) && in(s.dMax) && in(s.dPositive) && (!s.bNegative || in(s.dNegative));
}

int TableType(bool integerSource, const tagScan& s)
{
    if (integerSource)
        for (const tagRange& t : kIntegerTypes)
            if (Holds(t.dLow, t.dHigh, s))
                return t.nType;
    // Single precision loses whole units far from the origin (a normalised
    // 4096 x 4096 table reaches 1.7e7, where floats are 2 apart): every
    // non-integer table is double.
    return REAL64;
}

template <class T>
T* Cells(XGrid& g)
{
    return reinterpret_cast<T*>(g.GetData());
}

// Integer tables keep values truncated toward zero, as the grid's own
// SetValue stores them.
template <class T>
void StoreRow(T* out, const double* v, int n)
{
    for (int i = 0; i < n; ++i) {
        if constexpr (std::is_integral_v<T>)
            out[i] = static_cast<T>(std::trunc(v[i]));
        else
            out[i] = static_cast<T>(v[i]);
    }
}

template <class F>
bool ForType(int type, F&& f)
{
    switch (type) {
    case UINT08: f(uint8_t{}); return true;
    case SINT08: f(int8_t{}); return true;
    case UINT16: f(uint16_t{}); return true;
    case SINT16: f(int16_t{}); return true;
    case UINT32: f(uint32_t{}); return true;
    case SINT32: f(int32_t{}); return true;
    case UINT64: f(uint64_t{}); return true;
    case SINT64: f(int64_t{}); return true;
    case REAL32: f(float{}); return true;
    case REAL64: f(double{}); return true;
    default: return false;
    }
}

// The partial sums fit the table's type by its choice, so the typed sums
// equal the sums of the stored values exactly (REAL32 sums round as a
// double sum stored in single precision would).
template <class T>
void PassRows(T* s, int rows, int cols, int t, int n)
{
    for (int r = t; r < rows; r += n) {
        T* row = s + static_cast<int64_t>(r) * cols;
        for (int c = 1; c < cols; ++c)
            row[c] = static_cast<T>(row[c - 1] + row[c]);
    }
}

template <class T>
void PassColumns(T* s, int rows, int cols, int t, int n)
{
    const int blocks = (cols + kColumnBlock - 1) / kColumnBlock;
    for (int b = t; b < blocks; b += n) {
        const int c0 = b * kColumnBlock, c1 = std::min(cols, c0 + kColumnBlock);
        for (int r = 1; r < rows; ++r) {
            const T* above = s + static_cast<int64_t>(r - 1) * cols;
            T* row = s + static_cast<int64_t>(r) * cols;
            for (int c = c0; c < c1; ++c)
                row[c] = static_cast<T>(above[c] + row[c]);
        }
    }
}

struct tagProduct {
    RowFn fa, fb;
    const XGrid* a;
    const XGrid* b;
    int dx, dy;
    mutable std::vector<double> rowB;
};

void ProductRow(const void* ctx, int r, double* out)
{
    const auto* p = static_cast<const tagProduct*>(ctx);
    const int cols = p->a->GetCSize(), rb = r + p->dy;
    p->fa(p->a, r, out);
    if (rb < 0 || rb >= p->b->GetRSize()) {
        std::fill(out, out + cols, 0.0);
        return;
    }
    p->rowB.resize(static_cast<size_t>(cols));
    p->fb(p->b, rb, p->rowB.data());
    for (int c = 0; c < cols; ++c) {
        const int cb = c + p->dx;
        out[c] = cb < 0 || cb >= cols ? 0.0 : out[c] * p->rowB[static_cast<size_t>(cb)];
    }
}

// ---- integer tables in strips: one pass reads, one pass writes ----
//
// Strip k holds rows rows·k/n .. rows·(k+1)/n − 1. The first pass scans each
// strip (min, max and the sums of positive and negative values, each row's
// in 64 bits) and sums its columns; from those
// sums every strip's first row knows the row above it, S(r0 − 1, c), and the
// second pass writes each strip's sums straight from the source. Integer sums
// are exact in the table's type, so the table is the two passes' to the bit.
// A strip's writes start at the first cell of its first row that begins a
// cache line (the cells before it are its predecessor's), so no two workers
// write one line.

template <class S>
struct tagStripScan {
    S lo{}, hi{};
    __int128 positive = 0, negative = 0;
    std::vector<int64_t> columns;  ///< the strip's column sums
};

template <class S>
void ScanStrip(const XGrid& g, int r0, int r1, tagStripScan<S>& out)
{
    const int cols = g.GetCSize();
    const S* p = reinterpret_cast<const S*>(g.GetData());
    out.columns.assign(static_cast<size_t>(cols), 0);
    std::vector<int64_t> negatives(std::is_signed_v<S> ? static_cast<size_t>(cols) : 0, 0);
    int64_t* sums = out.columns.data();
    int64_t* neg = negatives.data();
    S lo = p[static_cast<int64_t>(r0) * cols], hi = lo;
    // Separate simple loops, each of which vectorises.
    for (int r = r0; r < r1; ++r) {
        const S* in = p + static_cast<int64_t>(r) * cols;
        S rlo = in[0], rhi = in[0];
        for (int c = 0; c < cols; ++c) {
            const S v = in[c];
            rlo = v < rlo ? v : rlo;
            rhi = v > rhi ? v : rhi;
        }
        lo = std::min(lo, rlo), hi = std::max(hi, rhi);
        for (int c = 0; c < cols; ++c)
            sums[c] += static_cast<int64_t>(in[c]);
        if constexpr (std::is_signed_v<S>)
            for (int c = 0; c < cols; ++c)
                neg[c] += in[c] < 0 ? static_cast<int64_t>(in[c]) : 0;
    }
    // Column sums of at most 2^31 cells of 32 bits stay inside 64 bits.
    __int128 total = 0, negative = 0;
    for (int c = 0; c < cols; ++c) {
        total += sums[c];
        if constexpr (std::is_signed_v<S>)
            negative += neg[c];
    }
    out.positive = total - negative, out.negative = negative;
    out.lo = lo, out.hi = hi;
}

template <class S>
tagScan JoinScans(const std::vector<tagStripScan<S>>& strips)
{
    S lo = strips[0].lo, hi = strips[0].hi;
    __int128 positive = 0, negative = 0;
    for (const tagStripScan<S>& k : strips) {
        lo = std::min(lo, k.lo), hi = std::max(hi, k.hi);
        positive += k.positive, negative += k.negative;
    }
    tagScan s;
    s.dMin = static_cast<double>(lo), s.dMax = static_cast<double>(hi);
    s.dTotal = static_cast<double>(positive + negative), s.dPositive = static_cast<double>(positive);
    s.dNegative = static_cast<double>(negative), s.bNegative = negative < 0 || lo < 0;
    return s;
}

/// First cell of row r at or after which a cache line begins (0 when the
/// row holds no line start).
template <class T>
int LineStart(const T* table, int cols, int r)
{
    const auto a = reinterpret_cast<uintptr_t>(table + static_cast<int64_t>(r) * cols);
    const uintptr_t skip = (kCacheLine - a % kCacheLine) % kCacheLine;
    if (skip % sizeof(T) != 0 || skip / sizeof(T) >= static_cast<uintptr_t>(cols))
        return 0;
    return static_cast<int>(skip / sizeof(T));
}

/// Writes rows r0 .. r1 − 1 of the table from the source: the first row from
/// column c0 on (its sums before c0 made here, not written), the row r1 up to
/// column c1 − 1. above is S(r0 − 1, c) for every column.
template <class S, class T>
void WriteStrip(const S* src, T* table, int cols, int r0, int c0, int r1, int c1, const std::vector<T>& above)
{
    std::vector<T> first(static_cast<size_t>(cols));
    const T* prev = above.data();
    for (int r = r0; r <= r1; ++r) {
        const int end = r == r1 ? c1 : cols;
        if (r == r1 && end == 0)
            break;
        const S* in = src + static_cast<int64_t>(r) * cols;
        T* out = table + static_cast<int64_t>(r) * cols;
        T running = 0;
        if (r == r0 && c0 > 0) {
            // Sums of the first row's leading cells: the predecessor writes them.
            for (int c = 0; c < c0; ++c) {
                running = static_cast<T>(running + static_cast<T>(in[c]));
                first[static_cast<size_t>(c)] = static_cast<T>(prev[c] + running);
            }
            for (int c = c0; c < end; ++c) {
                running = static_cast<T>(running + static_cast<T>(in[c]));
                first[static_cast<size_t>(c)] = out[c] = static_cast<T>(prev[c] + running);
            }
            prev = first.data();
            continue;
        }
        for (int c = 0; c < end; ++c) {
            running = static_cast<T>(running + static_cast<T>(in[c]));
            out[c] = static_cast<T>(prev[c] + running);
        }
        prev = out;
    }
}

/// The table of a plain integer source of up to 32 bits in n strips.
template <class S>
bool BuildIntegerStrips(const XGrid& g, XIntegralImage& table, int n)
{
    const int rows = g.GetRSize(), cols = g.GetCSize();
    std::vector<int> starts(static_cast<size_t>(n) + 1);
    for (int k = 0; k <= n; ++k)
        starts[static_cast<size_t>(k)] = static_cast<int>(static_cast<int64_t>(rows) * k / n);
    std::vector<tagStripScan<S>> scans(static_cast<size_t>(n));
    Shares shares(n);
    if (!shares.Run([&](int k) {
            ScanStrip(g, starts[static_cast<size_t>(k)], starts[static_cast<size_t>(k) + 1],
                      scans[static_cast<size_t>(k)]);
        }))
        return false;
    const int type = TableType(true, JoinScans(scans));
    if (!table.Alloc(rows, cols, type) || table.GetData() == nullptr)
        return false;
    bool ok = false;
    ForType(type, [&](auto zeroT) {
        using T = decltype(zeroT);
        T* cells = reinterpret_cast<T*>(table.GetData());
        // Row above each strip: the row sums of every earlier strip's columns.
        std::vector<std::vector<T>> above(static_cast<size_t>(n), std::vector<T>(static_cast<size_t>(cols), T(0)));
        std::vector<int64_t> columns(static_cast<size_t>(cols), 0);
        for (int k = 1; k < n; ++k) {
            const std::vector<int64_t>& sums = scans[static_cast<size_t>(k) - 1].columns;
            __int128 running = 0;
            for (int c = 0; c < cols; ++c) {
                columns[static_cast<size_t>(c)] += sums[static_cast<size_t>(c)];
                running += columns[static_cast<size_t>(c)];
                above[static_cast<size_t>(k)][static_cast<size_t>(c)] = static_cast<T>(running);
            }
        }
        const S* src = reinterpret_cast<const S*>(g.GetData());
        ok = shares.Run([&](int k) {
            const int r0 = starts[static_cast<size_t>(k)], r1 = starts[static_cast<size_t>(k) + 1];
            const int c0 = k == 0 ? 0 : LineStart(cells, cols, r0);
            const int c1 = k == n - 1 ? 0 : LineStart(cells, cols, r1);
            WriteStrip(src, cells, cols, r0, c0, r1, c1, above[static_cast<size_t>(k)]);
        });
    });
    return ok;
}

}  // namespace

bool XIntegralImage::Create(const XGrid& source, bool normalize, bool square, int nWorkers)
{
    if (!source.IsValid())
        return false;
    if (!normalize && !square && typeid(source) == typeid(XGrid)) {
        bool bBuilt = false, bDone = false;
        ForType(source.GetDataType(), [&](auto zeroS) {
            using S = decltype(zeroS);
            if constexpr (std::is_integral_v<S> && sizeof(S) <= 4) {
                bDone = true;
                bBuilt = BuildIntegerStrips<S>(source, *this,
                                               WorkersFor(source.GetRSize(), source.GetCSize(), nWorkers));
            }
        });
        if (bDone)
            return bBuilt;
    }
    return Build(source.GetRSize(), source.GetCSize(), normalize, square, IsIntegerSource(source.GetDataType()),
                 ReaderOf(source), &source, nWorkers);
}

bool XIntegralImage::CreateProduct(const XGrid& a, const XGrid& b, bool normalize, int dx, int dy, int nWorkers)
{
    if (!a.IsValid() || !b.IsValid() || a.GetRSize() != b.GetRSize() || a.GetCSize() != b.GetCSize() ||
        a.GetDataType() != b.GetDataType())
        return false;
    const tagProduct product{ReaderOf(a), ReaderOf(b), &a, &b, dx, dy, {}};
    return Build(a.GetRSize(), a.GetCSize(), normalize, false, IsIntegerSource(a.GetDataType()), &ProductRow,
                 &product, nWorkers);
}

bool XIntegralImage::Build(int rows, int cols, bool normalize, bool square, bool integerSource, RowFn row,
                           const void* ctx, int nWorkers)
{
    std::vector<double> v(static_cast<size_t>(cols));
    tagScan raw;
    for (int r = 0; r < rows; ++r) {
        row(ctx, r, v.data());
        raw.AddRow(v.data(), cols);
    }
    const bool bNormalize = normalize && raw.dMax > raw.dMin;
    const double dLow = raw.dMin, dSpan = raw.dMax - raw.dMin;
    // A value is normalised first, then squared.
    auto stored = [&](int r) {
        row(ctx, r, v.data());
        for (double& x : v) {
            if (bNormalize)
                x = (x - dLow) / dSpan;
            if (square)
                x *= x;
        }
    };
    tagScan kept = raw;
    if (bNormalize || square) {
        kept = tagScan();
        for (int r = 0; r < rows; ++r) {
            stored(r);
            kept.AddRow(v.data(), cols);
        }
    }
    const int type = TableType(integerSource && !normalize, kept);
    if (!Alloc(rows, cols, type) || GetData() == nullptr)
        return false;
    ForType(type, [&](auto zero) {
        using T = decltype(zero);
        for (int r = 0; r < rows; ++r) {
            stored(r);
            StoreRow(Cells<T>(*this) + static_cast<int64_t>(r) * cols, v.data(), cols);
        }
    });
    return RunPasses(nWorkers);
}

bool XIntegralImage::RunPasses(int nWorkers)
{
    if (WorkersFor(GetRSize(), GetCSize(), nWorkers) == 1) {
        // A small table: both passes here, as one worker would make them.
        return ForType(GetDataType(), [&](auto zero) {
            using T = decltype(zero);
            PassRows(Cells<T>(*this), GetRSize(), GetCSize(), 0, 1);
            PassColumns(Cells<T>(*this), GetRSize(), GetCSize(), 0, 1);
        });
    }
    XGenIntegralImagePP job;
    if (nWorkers >= 1)
        job.SetThreadCount(nWorkers);
    job.m_pTarget = this;
    job.m_nPass = 0;
    if (!job.Run())
        return false;
    job.m_nPass = 1;
    return job.Run();
}

double XIntegralImage::GetSum(int r, int c) const
{
    if (r < 0 || c < 0 || GetData() == nullptr)
        return 0.0;
    const int64_t i = static_cast<int64_t>(r) * GetCSize() + c;
    double v = 0.0;
    ForType(GetDataType(), [&](auto zero) {
        using T = decltype(zero);
        v = static_cast<double>(reinterpret_cast<const T*>(GetData())[i]);
    });
    return v;
}

double XIntegralImage::GetBoxSum(int x, int y, int width, int height) const
{
    const int lastC = GetCSize() - 1, lastR = GetRSize() - 1;
    const int64_t x0 = std::min<int64_t>(static_cast<int64_t>(x) - 1, lastC);
    const int64_t y0 = std::min<int64_t>(static_cast<int64_t>(y) - 1, lastR);
    const int64_t x1 = std::min<int64_t>(static_cast<int64_t>(x) - 1 + width, lastC);
    const int64_t y1 = std::min<int64_t>(static_cast<int64_t>(y) - 1 + height, lastR);
    auto at = [&](int64_t r, int64_t c) { return r < 0 || c < 0 ? 0.0 : GetSum(static_cast<int>(r), static_cast<int>(c)); };
    return at(y0, x0) - at(y0, x1) - at(y1, x0) + at(y1, x1);
}

void XIntegralImage::GetLevelSize(int level, int& width, int& height) const
{
    width = GetCSize() >> level;
    height = GetRSize() >> level;
}

double XIntegralImage::GetLevelValue(int x, int y, int level) const
{
    const int s = 1 << level;
    return GetBoxSum(x * s, y * s, s, s) / (static_cast<double>(s) * s);
}

double XIntegralImage::GetHaarX(int x, int y, int size) const
{
    const int h = size / 2;
    return GetBoxSum(x, y - h, h, size) - GetBoxSum(x - h, y - h, h, size);
}

double XIntegralImage::GetHaarY(int x, int y, int size) const
{
    const int h = size / 2;
    return GetBoxSum(x - h, y, size, h) - GetBoxSum(x - h, y - h, size, h);
}

XGenIntegralImagePP::~XGenIntegralImagePP()
{
    StopAll();
}

void XGenIntegralImagePP::Process(int nThread)
{
    XIntegralImage* s = m_pTarget;
    if (s == nullptr || !s->IsValid())
        return;
    const int n = std::max(1, GetThreadCount());
    ForType(s->GetDataType(), [&](auto zero) {
        using T = decltype(zero);
        T* cells = reinterpret_cast<T*>(s->GetData());
        if (m_nPass == 0)
            PassRows(cells, s->GetRSize(), s->GetCSize(), nThread, n);
        else
            PassColumns(cells, s->GetRSize(), s->GetCSize(), nThread, n);
    });
}

namespace {

// The correlation over the samples `sample(col, row)` of both windows.
template <class A, class B>
double Correlate(A sampleA, B sampleB, int widthA, int heightA, int widthB, int heightB, int colA, int rowA,
                 int colB, int rowB, int windowWidth, int windowHeight, bool cross, double sumA, double sumSqA,
                 double sumB, double sumSqB)
{
    const int hx = windowWidth >> 1, hy = windowHeight >> 1;
    auto inside = [](int c, int r, int hx, int hy, int w, int h) {
        return c - hx >= 0 && c + hx < w && r - hy >= 0 && r + hy < h;
    };
    if (windowWidth < 1 || windowHeight < 1 || !inside(colA, rowA, hx, hy, widthA, heightA) ||
        !inside(colB, rowB, hx, hy, widthB, heightB))
        return -1.0;
    const bool bSumsA = sumA == NAN_REAL64 || sumSqA == NAN_REAL64;
    const bool bSumsB = sumB == NAN_REAL64 || sumSqB == NAN_REAL64;
    if (bSumsA)
        sumA = sumSqA = 0.0;
    if (bSumsB)
        sumB = sumSqB = 0.0;
    double sumPQ = 0.0;
    int64_t n = 0;
    for (int dy = -hy; dy <= hy; ++dy)
        for (int dx = -hx; dx <= hx; ++dx) {
            if (cross && dx != 0 && dy != 0)
                continue;
            const double p = sampleA(colA + dx, rowA + dy), q = sampleB(colB + dx, rowB + dy);
            sumPQ += p * q;
            if (bSumsA)
                sumA += p, sumSqA += p * p;
            if (bSumsB)
                sumB += q, sumSqB += q * q;
            ++n;
        }
    // The count is the samples visited: an even window size reaches one
    // sample further than the size on each axis.
    const double dn = static_cast<double>(n);
    const double varA = sumSqA - sumA * sumA / dn, varB = sumSqB - sumB * sumB / dn;
    if (!(varA > 0.0 && varB > 0.0))
        return -1.0;
    return (sumPQ - sumA * sumB / dn) / (std::sqrt(varB) * std::sqrt(varA));
}

}  // namespace

double XNCCWindow(const XGrid& a, const XGrid& b, int colA, int rowA, int colB, int rowB, int windowWidth,
                  int windowHeight, bool cross, double sumA, double sumSqA, double sumB, double sumSqB)
{
    if (!a.IsValid() || !b.IsValid())
        return -1.0;
    return Correlate([&](int c, int r) { return a.GetAsREAL64(r, c); }, [&](int c, int r) { return b.GetAsREAL64(r, c); },
                     a.GetCSize(), a.GetRSize(), b.GetCSize(), b.GetRSize(), colA, rowA, colB, rowB, windowWidth,
                     windowHeight, cross, sumA, sumSqA, sumB, sumSqB);
}

double XNCCWindowIntegral(const XIntegralImage& a, const XIntegralImage& b, int level, int colA, int rowA, int colB,
                          int rowB, int windowWidth, int windowHeight, bool cross, double sumA, double sumSqA,
                          double sumB, double sumSqB)
{
    if (!a.IsValid() || !b.IsValid() || level < 0 || level > 30)
        return -1.0;
    int wa = 0, ha = 0, wb = 0, hb = 0;
    a.GetLevelSize(level, wa, ha);
    b.GetLevelSize(level, wb, hb);
    return Correlate([&](int c, int r) { return a.GetLevelValue(c, r, level); },
                     [&](int c, int r) { return b.GetLevelValue(c, r, level); }, wa, ha, wb, hb, colA, rowA, colB,
                     rowB, windowWidth, windowHeight, cross, sumA, sumSqA, sumB, sumSqB);
}

}  // namespace Veltrane::QOV::IP
