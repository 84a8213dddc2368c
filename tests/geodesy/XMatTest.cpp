/*
 * Checks a row-major matrix and its vector counterpart against hand-worked results and against
 * Eigen. Small helpers turn literal lists into matrices, compare shape and elements, and copy a
 * matrix into Eigen, which supplies an independent product, determinant or inverse. The storage
 * tests follow one object through successive calls, so a step there relies on the capacity and
 * shape left by the step before. The inverse tests rest on one contract: Inverse overwrites the
 * matrix and returns the determinant, or returns 0.0 and leaves the matrix alone, so reference
 * values are taken before the call.
 */
#include "geodesy/XMat.h"

#include "geodesy/XVertex.h"

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <vector>

namespace Veltrane::QOV {
namespace {

using EMat = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// Fills the buffer in storage order, so the values read row by row: {1, 2, 3, 4, 5, 6} as 2 x 3
// puts 4 at (1, 0). Nothing compares the list with r * c, so callers must pass no more values than
// that.
XMat<double> Make(int r, int c, std::initializer_list<double> values)
{
    XMat<double> m(r, c);
    int k = 0;
    for (double v : values) m.GetData()[k++] = v;
    return m;
}

// The shape is checked first because the loop indexes the raw buffer. ASSERT_EQ leaves only this
// helper, so the calling test carries on after a wrong shape. A list shorter than r * c checks
// just the leading elements.
void ExpectElements(const XMat<double>& m, int r, int c, std::initializer_list<double> values)
{
    ASSERT_EQ(m.GetRSize(), r);
    ASSERT_EQ(m.GetCSize(), c);
    int k = 0;
    for (double v : values) {
        EXPECT_EQ(m.GetData()[k], v) << "element " << k;
        ++k;
    }
}

EMat ToEigen(const XMat<double>& m)
{
    EMat e(m.GetRSize(), m.GetCSize());
    for (int i = 0; i < m.GetRSize(); ++i)
        for (int j = 0; j < m.GetCSize(); ++j) e(i, j) = m(i, j);
    return e;
}

// Draws from [-1, 1) in row order and advances the caller's generator, so the matrices a test sees
// depend on its seed and on the order of its calls.
XMat<double> Random(std::mt19937_64& rng, int r, int c)
{
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    XMat<double> m(r, c);
    for (int i = 0; i < r; ++i)
        for (int j = 0; j < c; ++j) m(i, j) = u(rng);
    return m;
}

TEST(XMat, AllocReusesLargeEnoughBuffers)
{
    XMat<double> m;
    EXPECT_EQ(m.GetData(), nullptr);
    ASSERT_TRUE(m.Alloc(2, 3));
    EXPECT_EQ(m.GetCapacity(), 6);
    const double* first = m.GetData();
    m(1, 2) = 42.0;

    struct Step {
        const char* label;
        int r, c, capacity;
        bool sameBuffer;
    };
    // The steps share m and run in order. Reuse depends on r * c against the capacity, not on the
    // shape: 3 x 2 needs the same six elements as 2 x 3, 1 x 1 shrinks the shape but keeps
    // capacity 6, and 4 x 4 needs 16 and so a new buffer.
    const Step steps[] = {
        {"3 x 2 reuses", 3, 2, 6, true},
        {"1 x 1 reuses", 1, 1, 6, true},
        {"4 x 4 replaces", 4, 4, 16, false},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.label);
        ASSERT_TRUE(m.Alloc(s.r, s.c));
        EXPECT_EQ(m.GetRSize(), s.r);
        EXPECT_EQ(m.GetCSize(), s.c);
        EXPECT_EQ(m.GetCapacity(), s.capacity);
        EXPECT_EQ(m.GetData() == first, s.sameBuffer);
    }
    m.Free();
    EXPECT_EQ(m.GetData(), nullptr);
    EXPECT_EQ(m.GetRSize() + m.GetCSize() + m.GetCapacity(), 0);
}

// A zero size counts as success and keeps the other dimension, so null data alone does not mean
// that an allocation failed.
TEST(XMat, AllocOfZeroRowsAllocatesNothing)
{
    XMat<double> m;
    ASSERT_TRUE(m.Alloc(0, 5));
    EXPECT_EQ(m.GetRSize(), 0);
    EXPECT_EQ(m.GetCSize(), 5);
    EXPECT_EQ(m.GetData(), nullptr);
    EXPECT_EQ(m.GetCapacity(), 0);
}

TEST(XMat, BorrowedView)
{
    double storage[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    XMat<double> view;
    ASSERT_TRUE(view.Borrow(storage, 3, 3));
    EXPECT_TRUE(view.IsBorrowed());
    EXPECT_EQ(view.GetCapacity(), 0);

    // Growing would need 16 elements where nine were lent, and a view may not swap the caller's
    // memory for its own, so the call fails with shape and pointer intact.
    EXPECT_FALSE(view.Alloc(4, 4));
    EXPECT_EQ(view.GetRSize(), 3);
    EXPECT_EQ(view.GetCSize(), 3);
    EXPECT_EQ(view.GetData(), storage);

    // Shrinking stays inside the lent memory. With two columns, (1, 1) is element 1 * 2 + 1 = 3,
    // which holds 4; under the old three columns it was element 4, holding 5.
    ASSERT_TRUE(view.Alloc(2, 2));
    EXPECT_EQ(view.GetData(), storage);
    EXPECT_EQ(view(1, 1), 4.0);  // the memory is untouched, only the shape changed

    // Assignment writes into the borrowed memory.
    view = Make(2, 2, {10, 20, 30, 40});
    EXPECT_EQ(storage[0], 10);
    EXPECT_EQ(storage[3], 40);
    EXPECT_EQ(storage[4], 5);

    view.Free();  // forgets, never frees
    EXPECT_EQ(view.GetData(), nullptr);
    EXPECT_EQ(storage[8], 9);

    EXPECT_FALSE(view.Borrow(nullptr, 2, 2));
    EXPECT_FALSE(view.Borrow(storage, 0, 2));
}

TEST(XMat, SizesAreCheckedIn64Bits)
{
    struct Case {
        const char* label;
        int r, c;
    };
    // 65536 * 65536 is 2^32, which wraps to 0; 46341 squared is 2147488281, just above the int
    // maximum; 536870912 doubles take 2^32 bytes although their count fits. The last row needs a
    // sign check on each dimension, since -4 * -4 gives a plausible 16.
    const Case cases[] = {
        {"product wraps in 32 bits", 65536, 65536},
        {"product overflows int", 46341, 46341},
        {"byte size above 32 bits", 536870912, 1},
        {"negative rows", -1, 5},
        {"negative columns", 5, -1},
        {"both negative", -4, -4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        XMat<double> m;
        EXPECT_FALSE(m.Alloc(c.r, c.c));
        EXPECT_EQ(m.GetData(), nullptr);
        EXPECT_EQ(m.GetRSize(), 0);
        EXPECT_EQ(m.GetCSize(), 0);
    }
    // Too big for a buffer the matrix holds: it is released, the matrix empty.
    XMat<double> owned(2, 2);
    EXPECT_FALSE(owned.Alloc(536870912, 1));
    EXPECT_EQ(owned.GetCapacity(), 0);
    EXPECT_EQ(owned.GetData(), nullptr);
    // A negative size is refused before anything changes.
    XMat<double> kept(2, 2);
    EXPECT_FALSE(kept.Alloc(-2, 2));
    EXPECT_EQ(kept.GetRSize(), 2);
    EXPECT_EQ(kept.GetCapacity(), 4);

    XVec<double> v;
    EXPECT_FALSE(v.Alloc(536870912));
    EXPECT_FALSE(v.Alloc(-1));
    EXPECT_EQ(v.GetSize(), 0);
    XMat<uint8_t> bytes;
    EXPECT_FALSE(bytes.Alloc(65536, 32768));  // 2^31 elements do not fit the count
}

TEST(XMat, CopyAndAssignment)
{
    const double src[6] = {1, 2, 3, 4, 5, 6};
    XMat<double> m;
    ASSERT_TRUE(m.Copy(src, 2, 3));
    ExpectElements(m, 2, 3, {1, 2, 3, 4, 5, 6});
    EXPECT_FALSE(m.Copy(nullptr, 2, 2));

    XMat<double> copy(m);
    ExpectElements(copy, 2, 3, {1, 2, 3, 4, 5, 6});
    EXPECT_NE(copy.GetData(), m.GetData());

    XMat<double> assigned(5, 5);
    assigned = m;
    ExpectElements(assigned, 2, 3, {1, 2, 3, 4, 5, 6});
    // The six elements fit the 25 already owned, so assignment keeps the buffer and changes only
    // the shape.
    EXPECT_EQ(assigned.GetCapacity(), 25);

    auto& self = assigned;
    assigned = self;
    ExpectElements(assigned, 2, 3, {1, 2, 3, 4, 5, 6});

    XMat<double> moved(std::move(copy));
    ExpectElements(moved, 2, 3, {1, 2, 3, 4, 5, 6});
    EXPECT_EQ(copy.GetData(), nullptr);

    // Copying a view makes an owned copy.
    double storage[4] = {1, 2, 3, 4};
    XMat<double> view;
    view.Borrow(storage, 2, 2);
    XMat<double> owned(view);
    // A capacity of 4 shows ownership, because a view reports 0.
    EXPECT_EQ(owned.GetCapacity(), 4);
    EXPECT_NE(owned.GetData(), storage);
}

TEST(XMat, IdentityZeroNegateTranspose)
{
    XMat<double> rect = Make(2, 3, {1, 2, 3, 4, 5, 6});
    // A matrix that is not square has no identity and is left as it was; the checks below rely on
    // rect still holding 1 to 6.
    rect.SetIdentity();
    ExpectElements(rect, 2, 3, {1, 2, 3, 4, 5, 6});

    XMat<double> sq(3, 3);
    sq.SetIdentity();
    ExpectElements(sq, 3, 3, {1, 0, 0, 0, 1, 0, 0, 0, 1});
    sq.SetZero();
    ExpectElements(sq, 3, 3, {0, 0, 0, 0, 0, 0, 0, 0, 0});
    XMat<double> empty;
    empty.SetZero();
    empty.SetIdentity();

    ExpectElements(-rect, 2, 3, {-1, -2, -3, -4, -5, -6});

    // Element (i, j) moves to (j, i): the 4 at (1, 0) lands at (0, 1), second in the new row
    // order. The copy leaves rect alone, so the in-place call after it starts from the same
    // values.
    ExpectElements(rect.TransposedCopy(), 3, 2, {1, 4, 2, 5, 3, 6});
    ASSERT_TRUE(rect.Transpose());
    ExpectElements(rect, 3, 2, {1, 4, 2, 5, 3, 6});
    XMat<double> square = Make(2, 2, {1, 2, 3, 4});
    ASSERT_TRUE(square.Transpose());
    ExpectElements(square, 2, 2, {1, 3, 2, 4});
}

TEST(XMat, AttachAndReshape)
{
    std::unique_ptr<double[]> values(new double[6]{1, 2, 3, 4, 5, 6});
    XMat<double> m(4, 4);
    ASSERT_TRUE(m.Attach(std::move(values), 6));
    ExpectElements(m, 1, 6, {1, 2, 3, 4, 5, 6});
    EXPECT_EQ(m.GetCapacity(), 6);

    ASSERT_TRUE(m.Reshape(2, 3));
    ExpectElements(m, 2, 3, {1, 2, 3, 4, 5, 6});
    EXPECT_TRUE(m.Reshape(2, 3));
    // Reshape keeps the element count, and 2 x 2 is four against six. -2 * -3 does equal 6, so the
    // signs have to be checked apart from the product.
    EXPECT_FALSE(m.Reshape(2, 2));
    EXPECT_FALSE(m.Reshape(-2, -3));
    EXPECT_EQ(m.GetRSize(), 2);
    XMat<double> none;
    EXPECT_FALSE(none.Reshape(0, 0));
    EXPECT_FALSE(none.Attach(nullptr, 3));
}

TEST(XMat, ProductsAgreeWithEigen)
{
    std::mt19937_64 rng(7);
    // The triples are rows of a, the shared dimension and columns of b. Unequal ones such as {5,
    // 2, 7} expose swapped loop bounds, which 4 x 4 would hide.
    const int shapes[][3] = {{1, 1, 1}, {2, 3, 4}, {4, 4, 4}, {5, 2, 7}, {8, 8, 1}};
    for (const auto& s : shapes) {
        SCOPED_TRACE(testing::Message() << s[0] << "x" << s[1] << " * " << s[1] << "x" << s[2]);
        const XMat<double> a = Random(rng, s[0], s[1]), b = Random(rng, s[1], s[2]);
        const XMat<double> p = a * b;
        ASSERT_EQ(p.GetRSize(), s[0]);
        ASSERT_EQ(p.GetCSize(), s[2]);
        const EMat ref = ToEigen(a) * ToEigen(b);
        for (int i = 0; i < s[0]; ++i)
            for (int j = 0; j < s[2]; ++j) EXPECT_NEAR(p(i, j), ref(i, j), 1e-14);

        XVec<double> v(s[1]);
        for (int j = 0; j < s[1]; ++j) v[j] = 0.25 * j - 1.0;
        const XVec<double> av = a * v;
        ASSERT_EQ(av.GetSize(), s[0]);
        const Eigen::VectorXd ev = ToEigen(a) * Eigen::Map<const Eigen::VectorXd>(v.GetData(), s[1]);
        for (int i = 0; i < s[0]; ++i) EXPECT_NEAR(av[i], ev(i), 1e-14);
    }
}

TEST(XMat, MismatchedProductsAreEmpty)
{
    const XMat<double> a = Make(2, 3, {1, 2, 3, 4, 5, 6});
    // The inner dimensions are 3 and 2. A mismatch is reported by an empty result, so callers must
    // look at the size before reading elements.
    const XMat<double> p = a * a;
    EXPECT_EQ(p.GetRSize(), 0);
    EXPECT_EQ(p.GetCSize(), 0);
    EXPECT_EQ(p.GetData(), nullptr);
    const XVec<double> v(2);
    const XVec<double> av = a * v;
    EXPECT_EQ(av.GetSize(), 0);
    EXPECT_EQ(av.GetData(), nullptr);
}

TEST(XMat, InverseCases)
{
    struct Case {
        const char* label;
        int n;
        std::vector<double> in, out;
        double det;
    };
    // The general case has determinant 4 * 6 - 7 * 2 = 10 and inverse {6, -7, -2, 4} / 10. In the
    // exchange case the first pivot is 0; adding one row to another fills it without changing the
    // determinant, whereas a swap would flip its sign.
    const Case cases[] = {
        {"exchange repaired by adding rows", 2, {0, 1, 1, 0}, {0, 1, 1, 0}, -1.0},
        {"diagonal", 2, {2, 0, 0, 4}, {0.5, 0, 0, 0.25}, 8.0},
        {"identity", 3, {1, 0, 0, 0, 1, 0, 0, 0, 1}, {1, 0, 0, 0, 1, 0, 0, 0, 1}, 1.0},
        {"general", 2, {4, 7, 2, 6}, {0.6, -0.7, -0.2, 0.4}, 10.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        XMat<double> m;
        ASSERT_TRUE(m.Copy(c.in.data(), c.n, c.n));
        EXPECT_DOUBLE_EQ(m.Inverse(), c.det);
        for (int k = 0; k < c.n * c.n; ++k) EXPECT_NEAR(m.GetData()[k], c.out[k], 1e-15) << k;
    }
    XMat<double> empty;
    // The determinant of an empty matrix is the empty product, 1, which also keeps it distinct
    // from the 0.0 that reports failure.
    EXPECT_EQ(empty.Inverse(), 1.0);
}

TEST(XMat, SingularOrNonSquareInverseLeavesTheMatrix)
{
    struct Case {
        const char* label;
        int r, c;
        std::vector<double> in;
    };
    // With dependent rows, plain elimination meets the zero only after a first step, 4 - 2 * 2 =
    // 0, so the input must survive a failure found midway. The tiny matrix has determinant 1e-32
    // and is regular on paper, yet it counts as singular.
    const Case cases[] = {
        {"dependent rows", 2, 2, {1, 2, 2, 4}},
        {"repeated row", 3, 3, {1, 2, 3, 4, 5, 6, 1, 2, 3}},
        {"zero column", 3, 3, {1, 0, 3, 4, 0, 6, 7, 0, 9}},
        {"zero row", 3, 3, {1, 2, 3, 0, 0, 0, 7, 8, 9}},
        {"zero", 2, 2, {0, 0, 0, 0}},
        {"tiny", 2, 2, {1e-16, 0, 0, 1e-16}},
        {"not square", 2, 3, {1, 2, 3, 4, 5, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        XMat<double> m;
        ASSERT_TRUE(m.Copy(c.in.data(), c.r, c.c));
        EXPECT_EQ(m.Inverse(), 0.0);
        ASSERT_EQ(m.GetRSize(), c.r);
        ASSERT_EQ(m.GetCSize(), c.c);
        for (int k = 0; k < c.r * c.c; ++k) EXPECT_EQ(m.GetData()[k], c.in[k]) << k;
    }
}

TEST(XMat, InverseAgreesWithEigen)
{
    std::mt19937_64 rng(2024);
    for (int n = 1; n <= 8; ++n) {
        for (int trial = 0; trial < 25; ++trial) {
            SCOPED_TRACE(testing::Message() << n << "x" << n << " trial " << trial);
            // Diagonally dominant with random signs: well conditioned, and the
            // elimination meets no small pivot.
            XMat<double> m = Random(rng, n, n);
            // The shift takes the sign of the element so that the two cannot cancel. For n = 8 a
            // diagonal entry is at least 9 in size, while the other seven in its row sum to at
            // most 7.
            for (int i = 0; i < n; ++i) m(i, i) += (m(i, i) < 0 ? -1.0 : 1.0) * (n + 1);
            const EMat e = ToEigen(m);
            const EMat inv = e.inverse();
            const double det = m.Inverse();
            // The tolerance is relative because the determinant grows quickly with n, to the order
            // of 10^7 at n = 8. Elements of the inverse are judged against its largest one
            // instead, so that entries near zero do not demand impossible accuracy.
            EXPECT_NEAR(det, e.determinant(), 1e-12 * std::fabs(e.determinant()));
            const double scale = inv.cwiseAbs().maxCoeff();
            for (int i = 0; i < n; ++i)
                for (int j = 0; j < n; ++j) ASSERT_NEAR(m(i, j), inv(i, j), 1e-12 * scale);
        }
    }
}

TEST(XMat, InverseWithRepairedPivotsAgreesWithEigen)
{
    // Zero diagonals force the repair pass; a permuted diagonally dominant
    // matrix is still well conditioned.
    std::mt19937_64 rng(99);
    for (int n = 2; n <= 8; ++n) {
        SCOPED_TRACE(n);
        XMat<double> m = Random(rng, n, n);
        // The large entries go one place right of the diagonal, wrapping in the last row, so
        // clearing the diagonal afterwards does not touch them. That needs n >= 2: for n = 1, (i +
        // 1) % n is the diagonal itself and the matrix would become zero.
        for (int i = 0; i < n; ++i) m(i, (i + 1) % n) += 3.0 * n;
        for (int i = 0; i < n; ++i) m(i, i) = 0.0;
        const EMat e = ToEigen(m);
        const EMat inv = e.inverse();
        const double det = m.Inverse();
        EXPECT_NEAR(det, e.determinant(), 1e-12 * std::fabs(e.determinant()));
        const double scale = inv.cwiseAbs().maxCoeff();
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) EXPECT_NEAR(m(i, j), inv(i, j), 1e-12 * scale);
    }
}

TEST(XMat, InverseOfABorrowedViewWritesIntoIt)
{
    double storage[4] = {2, 0, 0, 4};
    XMat<double> view;
    view.Borrow(storage, 2, 2);
    EXPECT_EQ(view.Inverse(), 8.0);
    EXPECT_EQ(storage[0], 0.5);
    EXPECT_EQ(storage[3], 0.25);
}

TEST(XMat, InverseLetsNotANumberThrough)
{
    XMat<double> m = Make(2, 2, {std::numeric_limits<double>::quiet_NaN(), 0, 0, 1});
    // Not-a-number compares unequal to 0.0, so a caller's check for the singular result does not
    // catch it.
    EXPECT_TRUE(std::isnan(m.Inverse()));
}

TEST(XMat, OtherElementTypes)
{
    XMat<signed char> c(2, 2);
    XMat<short> s(2, 2);
    XMat<int> i(2, 2);
    XMat<int64_t> l(2, 2);
    XMat<float> f(3, 3);
    for (auto* m : {&i}) {
        m->SetIdentity();
        EXPECT_EQ((*m)(1, 1), 1);
    }
    c.SetZero();
    s.SetIdentity();
    l.SetIdentity();
    EXPECT_EQ(s(0, 0), 1);
    EXPECT_EQ(l(0, 1), 0);
    const XMat<int> prod = i * i;
    EXPECT_EQ(prod(0, 0), 1);

    f.SetIdentity();
    f(0, 1) = 2.0f;
    // The 2 at (0, 1) leaves the determinant at 1 and is undone by -2 in the same place. Since
    // Inverse works in place, the transposed copy below then has that -2 at (1, 0).
    EXPECT_FLOAT_EQ(f.Inverse(), 1.0f);
    EXPECT_FLOAT_EQ(f(0, 1), -2.0f);
    EXPECT_EQ(f.TransposedCopy()(1, 0), -2.0f);

    XMat<XVertex2<double>> map(2, 3);
    ASSERT_EQ(map.GetCapacity(), 6);
    EXPECT_EQ(map(1, 2), XVertex2<double>());  // new storage starts at zero

    XMat3x3<double> fixed;
    EXPECT_EQ(fixed.GetRSize(), 3);
    EXPECT_EQ(fixed.GetCSize(), 3);
    XMat4x4<double> four;
    four.SetIdentity();
    XMat4x4<double> copy(four);
    EXPECT_EQ(copy(3, 3), 1.0);
    fixed = XMat<double>(3, 3);
    EXPECT_EQ(XMat2x2<double>().GetCapacity(), 4);
    EXPECT_EQ(XMat3x4<double>().GetCSize(), 4);
}

TEST(XVec, AllocAndOwnership)
{
    XVec<double> v;
    ASSERT_TRUE(v.Alloc(4));
    EXPECT_EQ(v.GetCapacity(), 4);
    const double* first = v.GetData();
    // Two elements fit in four, so the pointer stays; nine do not, and the capacity becomes
    // exactly 9.
    ASSERT_TRUE(v.Alloc(2));
    EXPECT_EQ(v.GetData(), first);
    EXPECT_EQ(v.GetSize(), 2);
    ASSERT_TRUE(v.Alloc(9));
    EXPECT_EQ(v.GetCapacity(), 9);

    double storage[3] = {3, 4, 12};
    XVec<double> view;
    ASSERT_TRUE(view.Borrow(storage, 3));
    EXPECT_DOUBLE_EQ(view.Norm(), 13.0);
    EXPECT_FALSE(view.Alloc(4));
    EXPECT_EQ(view.GetSize(), 3);
    ASSERT_TRUE(view.Alloc(2));
    EXPECT_EQ(view.GetData(), storage);
    view.Free();
    EXPECT_EQ(storage[2], 12);

    const double src[3] = {1, 2, 2};
    XVec<double> c;
    ASSERT_TRUE(c.Copy(src, 3));
    EXPECT_EQ(c.Norm(), 3.0);
    XVec<double> d(c);
    EXPECT_EQ(d[2], 2.0);
    XVec<double> e;
    e = d;
    EXPECT_EQ(e.GetSize(), 3);
    EXPECT_EQ(XVec<double>().Norm(), 0.0);
    EXPECT_FALSE(c.Copy(nullptr, 2));

    XVec<bool> mask(3);
    mask[1] = true;
    EXPECT_FALSE(mask[0]);
    EXPECT_TRUE(mask[1]);
    XVec<int> pivots(3);
    pivots[2] = 7;
    EXPECT_EQ(XVec<int>(pivots)[2], 7);
    XVec<float> f(2);
    f[0] = 3;
    f[1] = 4;
    EXPECT_EQ(f.Norm(), 5.0f);
}

}  // namespace
}  // namespace Veltrane::QOV

// Regression: elimination emptied the pivot of row 1 after the repair pass had
// passed it, and this regular matrix (determinant -0.976) was called singular.
TEST(XMat, InverseOfARegularMatrixWhosePivotEmptiesDuringElimination)
{
    // Row 1 has a zero diagonal. If row 0 is added to fill it, row 1 becomes (-0.377, -1, 1), and
    // clearing column 0 with row 0 takes the same row out again, which leaves (0, 0, 1) and a zero
    // pivot. A single repair before elimination is therefore not enough; pivots must also be
    // checked while it runs.
    const double m[3][3] = {{-0.377, -1, 0}, {0, 0, 1}, {1, 0.0647, 0}};
    Veltrane::QOV::XMat<double> a(3, 3);
    Eigen::Matrix3d e;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            a(i, j) = e(i, j) = m[i][j];
    const double det = a.Inverse();
    EXPECT_NEAR(det, e.determinant(), 1e-12);
    const Eigen::Matrix3d inv = e.inverse();
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            EXPECT_NEAR(a(i, j), inv(i, j), 1e-12) << i << "," << j;
}
