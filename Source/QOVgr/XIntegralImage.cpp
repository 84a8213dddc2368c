#include "Source/QOVgr/XIntegralImage.h"

#include "rastergrid/XDataType.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <typeinfo>
#include <vector>

namespace Veltrane::QOV::IP {

namespace {

constexpr int kColumnBlock = 64;  // columns of one pass-1 share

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

// Integer sources of up to 32 bits, plain and neither normalised nor
// squared: scanned and copied in their own type (exact, and the loops
// vectorise). A row's sums fit 64 bits: at most 2^31 cells of 2^32.
template <class S>
tagScan ScanIntegers(const XGrid& g)
{
    const int rows = g.GetRSize(), cols = g.GetCSize();
    const S* p = reinterpret_cast<const S*>(g.GetData());
    S lo = p[0], hi = p[0];
    __int128 total = 0, positive = 0, negative = 0;
    for (int r = 0; r < rows; ++r) {
        const S* in = p + static_cast<int64_t>(r) * cols;
        int64_t pos = 0, neg = 0;
        S rlo = in[0], rhi = in[0];
        for (int c = 0; c < cols; ++c) {
            const int64_t v = in[c];
            rlo = std::min(rlo, in[c]), rhi = std::max(rhi, in[c]);
            pos += v > 0 ? v : 0;
            neg += v < 0 ? v : 0;
        }
        lo = std::min(lo, rlo), hi = std::max(hi, rhi);
        positive += pos, negative += neg;
    }
    total = positive + negative;
    tagScan s;
    s.dMin = static_cast<double>(lo), s.dMax = static_cast<double>(hi);
    s.dTotal = static_cast<double>(total), s.dPositive = static_cast<double>(positive);
    s.dNegative = static_cast<double>(negative), s.bNegative = negative < 0 || lo < 0;
    return s;
}

template <class S, class T>
void CopyIntegers(const XGrid& g, XGrid& table)
{
    const int64_t n = static_cast<int64_t>(g.GetRSize()) * g.GetCSize();
    const S* in = reinterpret_cast<const S*>(g.GetData());
    T* out = reinterpret_cast<T*>(table.GetData());
    for (int64_t i = 0; i < n; ++i)
        out[i] = static_cast<T>(in[i]);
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
                const int rows = source.GetRSize(), cols = source.GetCSize();
                const int type = TableType(true, ScanIntegers<S>(source));
                if (!Alloc(rows, cols, type) || GetData() == nullptr)
                    return;
                ForType(type, [&](auto zeroT) { CopyIntegers<S, decltype(zeroT)>(source, *this); });
                bBuilt = RunPasses(nWorkers);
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
