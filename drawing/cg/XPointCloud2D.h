#pragma once
// CG::XPointCloud2D<T>: points with an x-order and a y-order index, answering a
// sampled rectangle query: along each axis, at most one point per step, the
// point nearest each sample line, kept when it lies in the closed rectangle.
// T begins with two doubles, x and y; only those are read. Filled once, then
// read only: queries need no lock.

#include "foundation/XArray.h"

#include <cmath>
#include <cstdint>

namespace Veltrane::QOV::CG {

template <class T>
class XPointCloud2D : public XArray<T> {
public:
    using PFNCOMPARE = int (*)(const T& key, const T& point);

    /// Copies n points and the index arrays that are given; n below 1 does nothing.
    void SetData(int n, const T* pPoints, const int* pXIndex, const int* pYIndex)
    {
        if (n < 1 || !pPoints)
            return;
        if (!this->SetSize(n))
            return;
        for (int i = 0; i < n; ++i)
            (*this)[i] = pPoints[i];
        if (pXIndex && m_xIndex.SetSize(n))
            for (int i = 0; i < n; ++i)
                m_xIndex[i] = pXIndex[i];
        if (pYIndex && m_yIndex.SetSize(n))
            for (int i = 0; i < n; ++i)
                m_yIndex[i] = pYIndex[i];
    }

    /// Record numbers of the sampled query over the closed rectangle lo..hi
    /// with the sampling steps in step (x and y), ascending. Leaves result as
    /// it was when the cloud or its indexes are incomplete; empties it when a
    /// step is not positive or a sample number would leave 64 bits.
    void QueryRect(XArray<int>& result, const T& lo, const T& hi, const T& step) const
    {
        const int n = this->GetSize();
        if (n == 0 || m_xIndex.GetSize() != n || m_yIndex.GetSize() != n)
            return;
        XArraySort<int> chosen;
        Pass(chosen, lo, hi, lo.x, hi.x, step.x, m_xIndex, &XPointCloud2D::CompareX, true);
        Pass(chosen, lo, hi, lo.y, hi.y, step.y, m_yIndex, &XPointCloud2D::CompareY, false);
        result.SetSize(chosen.GetSize());
        for (int i = 0; i < chosen.GetSize(); ++i)
            result[i] = chosen[i];
    }

    /// Binary search of key through an index: the position of an equal point
    /// (found true) or the insertion position (found false).
    static int FindInIndex(const T* pPoints, const int* pIndex, int n, const T& key, bool& found, PFNCOMPARE compare)
    {
        int lo = 0, hi = n - 1;
        found = false;
        while (lo <= hi) {
            const int mid = (lo + hi) >> 1;
            const int c = compare(key, pPoints[pIndex[mid]]);
            if (c > 0) {
                lo = mid + 1;
            } else if (c < 0) {
                hi = mid - 1;
            } else {
                found = true;
                return mid;
            }
        }
        return lo;
    }

    static int CompareX(const T& key, const T& p) { return key.x > p.x ? 1 : (key.x < p.x ? -1 : 0); }
    static int CompareY(const T& key, const T& p) { return key.y > p.y ? 1 : (key.y < p.y ? -1 : 0); }

    const XArray<int>& GetXIndex() const noexcept { return m_xIndex; }
    const XArray<int>& GetYIndex() const noexcept { return m_yIndex; }

private:
    static double Axis(const T& p, bool bX) { return bX ? p.x : p.y; }

    void Pass(XArraySort<int>& chosen, const T& lo, const T& hi, double a0, double a1, double step,
              const XArray<int>& index, PFNCOMPARE compare, bool bX) const
    {
        const int n = this->GetSize();
        const T* pts = this->GetData();
        const double m = Axis(pts[index[0]], bX);
        const double f0 = (a0 - m) / step, f1 = (a1 - m) / step;
        // Sample numbers beyond 64 bits (a tile size of 0, a very deep level)
        // give no samples rather than an undefined conversion.
        constexpr double LIMIT = 9.0e18;
        if (!(step > 0) || !std::isfinite(f0) || !std::isfinite(f1) || std::fabs(f0) > LIMIT || std::fabs(f1) > LIMIT)
            return;
        const int64_t k0 = int64_t(f0), k1 = int64_t(f1) + 1;
        for (int64_t k = k0; k <= k1; ++k) {
            T key = pts[index[0]];
            if (bX)
                key.x = m + double(k) * step;
            else
                key.y = m + double(k) * step;
            bool found = false;
            const int p = FindInIndex(pts, index.GetData(), n, key, found, compare);
            int j;
            if (found)
                j = index[p];
            else if (p == 0)
                j = index[0];
            else if (p == n)
                j = index[n - 1];
            else {
                const double dPrev = Axis(key, bX) - Axis(pts[index[p - 1]], bX);
                const double dNext = Axis(pts[index[p]], bX) - Axis(key, bX);
                j = dPrev <= dNext ? index[p - 1] : index[p];
            }
            const T& c = pts[j];
            if (lo.x <= c.x && c.x <= hi.x && lo.y <= c.y && c.y <= hi.y)
                chosen.AddReplacingEqual(j);
        }
    }

    XArray<int> m_xIndex;
    XArray<int> m_yIndex;
};

}  // namespace Veltrane::QOV::CG
