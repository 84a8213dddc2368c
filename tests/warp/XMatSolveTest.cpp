// Solvers and decompositions of XMat against hand cases and Eigen.

#include "geodesy/XMat.h"

#include "warp/XAlglibArray.h"

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace Veltrane::QOV {
namespace {

// The helpers below copy between XMat and Eigen element by element, so no comparison depends on
// the two sharing a memory layout.
template <class T>
using EMat = Eigen::Matrix<T, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
template <class T>
using EVec = Eigen::Matrix<T, Eigen::Dynamic, 1>;

// The values are listed row by row and there must be r * c of them. They are given as double and
// cast, so the same notation serves float and double matrices.
template <class T>
XMat<T> Make(int r, int c, std::initializer_list<double> values)
{
    XMat<T> m(r, c);
    int k = 0;
    for (double v : values) m.GetData()[k++] = static_cast<T>(v);
    return m;
}

template <class T>
XVec<T> MakeVec(std::initializer_list<double> values)
{
    XVec<T> v(static_cast<int>(values.size()));
    int k = 0;
    for (double x : values) v[k++] = static_cast<T>(x);
    return v;
}

template <class T>
EMat<T> ToEigen(const XMat<T>& m)
{
    EMat<T> e(m.GetRSize(), m.GetCSize());
    for (int i = 0; i < m.GetRSize(); ++i)
        for (int j = 0; j < m.GetCSize(); ++j) e(i, j) = m(i, j);
    return e;
}

template <class T>
EVec<T> ToEigen(const XVec<T>& v)
{
    EVec<T> e(v.GetSize());
    for (int i = 0; i < v.GetSize(); ++i) e(i) = v[i];
    return e;
}

// Test data is built in double and rounded to T once, here. The tests then hand the rounded matrix
// back to Eigen through ToEigen, so both sides work on the same numbers and input rounding does
// not count as solver error. T cannot be deduced from the argument and has to be named at the
// call.
template <class T>
XMat<T> FromEigen(const EMat<double>& e)
{
    XMat<T> m(static_cast<int>(e.rows()), static_cast<int>(e.cols()));
    for (int i = 0; i < e.rows(); ++i)
        for (int j = 0; j < e.cols(); ++j) m(i, j) = static_cast<T>(e(i, j));
    return m;
}

template <class T>
XVec<T> FromEigen(const EVec<double>& e)
{
    XVec<T> v(static_cast<int>(e.size()));
    for (int i = 0; i < e.size(); ++i) v[i] = static_cast<T>(e(i));
    return v;
}

// The Q factor of a matrix of normal random numbers is orthogonal, so multiplying by it leaves
// singular values unchanged. Each call takes n * n values from rng, so adding a call shifts the
// data of the cases after it.
EMat<double> RandomOrthogonal(std::mt19937_64& rng, int n)
{
    std::normal_distribution<double> g;
    EMat<double> a(n, n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) a(i, j) = g(rng);
    Eigen::HouseholderQR<EMat<double>> qr(a);
    return qr.householderQ();
}

/// m x n with singular values log-spaced from 1 down to 1/cond.
EMat<double> WithCondition(std::mt19937_64& rng, int m, int n, double cond)
{
    const int k = std::min(m, n);
    EMat<double> s = EMat<double>::Zero(m, n);
    // With k = 3 and cond = 1e6 the diagonal is 1, 1e-3, 1e-6. A single value is set apart because
    // the exponent would be 0 / 0.
    for (int i = 0; i < k; ++i) s(i, i) = k == 1 ? 1.0 : std::pow(cond, -double(i) / (k - 1));
    return RandomOrthogonal(rng, m) * s * RandomOrthogonal(rng, n);
}

EVec<double> RandomVec(std::mt19937_64& rng, int n)
{
    std::uniform_real_distribution<double> u(-1, 1);
    EVec<double> v(n);
    for (int i = 0; i < n; ++i) v(i) = u(rng);
    return v;
}

// Divides by the length of ref, so the reference must not be zero.
template <class T>
double RelErr(const EVec<T>& x, const EVec<T>& ref)
{
    return double((x - ref).norm() / ref.norm());
}

// ---- Hand cases -----------------------------------------------------------

TEST(XMatSolve, LeastSquaresThreeByTwoAndUnderdeterminedFails)
{
    // Fit of y = a x + b through (0, 1), (1, 3), (2, 4): a = 1.5, b = 7/6.
    const XMat<double> a = Make<double>(3, 2, {0, 1, 1, 1, 2, 1});
    // The normal equations are 5a + 3b = 11 and 3a + 3b = 8, with determinant 6, which gives a =
    // 9/6 and b = 7/6.
    const XVec<double> b = MakeVec<double>({1, 3, 4});
    XVec<double> x;
    ASSERT_TRUE(a.Solve(b, x));
    ASSERT_EQ(x.GetSize(), 2);
    EXPECT_NEAR(x[0], 1.5, 1e-14);
    EXPECT_NEAR(x[1], 7.0 / 6.0, 1e-14);

    // Fewer rows than columns leaves infinitely many solutions; Solve reports failure and does not
    // pick one of them.
    const XMat<double> wide = Make<double>(2, 3, {1, 2, 3, 4, 5, 6});
    EXPECT_FALSE(wide.Solve(MakeVec<double>({1, 2}), x));
}

// The cases vary the structure of the matrix, since Solve treats square systems differently
// according to it, and add matrices that have no unique solution or contain NaN.
TEST(XMatSolve, SquarePathsAndSingularCases)
{
    // For cases with ok set to false x stays empty, as the loop moves on before reading it.
    struct Case {
        const char* label;
        XMat<double> a;
        XVec<double> b;
        bool ok;
        std::vector<double> x;
    };
    // "general" has a 0 in its top left corner, so elimination works only with a row exchange. In
    // "singular general" the scaling by 0 wipes out the first matrix, leaving the negative of {1,
    // 2, 3, 6}, whose determinant 1 * 6 - 2 * 3 is 0.
    const Case cases[] = {
        {"diagonal", Make<double>(3, 3, {2, 0, 0, 0, 4, 0, 0, 0, -8}), MakeVec<double>({2, 2, 2}), true, {1, 0.5, -0.25}},
        {"upper", Make<double>(2, 2, {2, 1, 0, 4}), MakeVec<double>({4, 8}), true, {1, 2}},
        {"lower", Make<double>(2, 2, {2, 0, 1, 4}), MakeVec<double>({2, 9}), true, {1, 2}},
        {"spd", Make<double>(2, 2, {4, 2, 2, 3}), MakeVec<double>({8, 7}), true, {1.25, 1.5}},
        // Symmetric but indefinite: Cholesky fails, LU solves it.
        {"indefinite", Make<double>(2, 2, {-1, 2, 2, 1}), MakeVec<double>({3, 4}), true, {1, 2}},
        {"general", Make<double>(2, 2, {0, 1, 1, 0}), MakeVec<double>({2, 3}), true, {3, 2}},
        {"singular general", Make<double>(2, 2, {1, 2, 2, 4.0000000001}).Scale(0) - Make<double>(2, 2, {1, 2, 3, 6}),
         MakeVec<double>({1, 1}), false, {}},
        {"zero diagonal", Make<double>(2, 2, {1, 0, 0, 0}), MakeVec<double>({1, 1}), false, {}},
        {"singular symmetric", Make<double>(2, 2, {1, 1, 1, 1}), MakeVec<double>({1, 2}), false, {}},
        {"nan", Make<double>(2, 2, {NAN, 1, 2, 3}), MakeVec<double>({1, 2}), false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        XVec<double> x;
        ASSERT_EQ(c.a.Solve(c.b, x), c.ok);
        if (!c.ok) continue;
        // The size has to match before the loop below, which indexes c.x by the length of x.
        ASSERT_EQ(x.GetSize(), static_cast<int>(c.x.size()));
        for (int i = 0; i < x.GetSize(); ++i) EXPECT_NEAR(x[i], c.x[i], 1e-14) << i;
    }
    // A least-squares system with a zero column (zero R diagonal) fails too.
    XVec<double> x;
    EXPECT_FALSE(Make<double>(3, 2, {1, 0, 2, 0, 3, 0}).Solve(MakeVec<double>({1, 2, 3}), x));
}

TEST(XMatSolve, CramerTwoAndThree)
{
    // The Cramer solvers write into a vector that the caller has already sized; the last check of
    // this test shows that one too short is refused.
    XVec<double> x(2);
    // The determinant is -1 here, so the limit on small determinants must apply to the magnitude
    // and not to the signed value.
    ASSERT_TRUE(Make<double>(2, 2, {0, 1, 1, 0}).SolveCramer2x2(MakeVec<double>({2, 3}), x));
    EXPECT_EQ(x[0], 3);
    EXPECT_EQ(x[1], 2);
    // det exactly 1e-307 fails, x untouched.
    x[0] = 42;
    EXPECT_FALSE(Make<double>(2, 2, {1e-307, 0, 0, 1}).SolveCramer2x2(MakeVec<double>({1, 1}), x));
    EXPECT_EQ(x[0], 42);
    XVec<float> xf(2);
    // The float version has its own, much higher limit: a determinant of 1e-37 is refused here,
    // though it is far above the 1e-307 used for double.
    EXPECT_FALSE(Make<float>(2, 2, {1e-37, 0, 0, 1}).SolveCramer2x2(MakeVec<float>({1, 1}), xf));
    ASSERT_TRUE(Make<float>(2, 2, {0, 1, 1, 0}).SolveCramer2x2(MakeVec<float>({2, 3}), xf));
    EXPECT_EQ(xf[0], 3.0f);

    XVec<double> x3(3);
    const XMat<double> a = Make<double>(3, 3, {2, 1, -1, -3, -1, 2, -2, 1, 2});
    ASSERT_TRUE(a.SolveCramer3x3(MakeVec<double>({8, -11, -3}), x3));
    EXPECT_NEAR(x3[0], 2, 1e-14);
    EXPECT_NEAR(x3[1], 3, 1e-14);
    EXPECT_NEAR(x3[2], -1, 1e-14);
    // The second row is twice the first, so the determinant is 0.
    EXPECT_FALSE(Make<double>(3, 3, {1, 2, 3, 2, 4, 6, 0, 0, 1}).SolveCramer3x3(MakeVec<double>({1, 1, 1}), x3));
    XVec<double> tooShort(1);
    EXPECT_FALSE(a.SolveCramer3x3(MakeVec<double>({8, -11, -3}), tooShort));
}

// GaussJordan works in place: on success the matrix is replaced by its inverse and the right-hand
// side by the solution. Callers who still need the inputs must keep copies.
TEST(XMatSolve, GaussJordanInvertsAndFindsZeroRow)
{
    XMat<double> a = Make<double>(2, 2, {4, 7, 2, 6});
    XMat<double> b = Make<double>(2, 1, {1, 2});
    // The determinant is 24 - 14 = 10, so the inverse is {0.6, -0.7, -0.2, 0.4} and the solution
    // is 0.6 - 1.4 = -0.8 and -0.2 + 0.8 = 0.6.
    ASSERT_EQ(XMat<double>::GaussJordan(a, b), 1);
    EXPECT_NEAR(a(0, 0), 0.6, 1e-15);
    EXPECT_NEAR(a(0, 1), -0.7, 1e-15);
    EXPECT_NEAR(a(1, 0), -0.2, 1e-15);
    EXPECT_NEAR(a(1, 1), 0.4, 1e-15);
    EXPECT_NEAR(b(0, 0), -0.8, 1e-15);
    EXPECT_NEAR(b(1, 0), 0.6, 1e-15);

    XMat<double> z = Make<double>(3, 3, {1, 2, 3, 0, 0, 0, 4, 5, 6});
    XMat<double> zb = Make<double>(3, 1, {1, 1, 1});
    EXPECT_EQ(XMat<double>::GaussJordan(z, zb), -1);
    XMat<double> empty;
    EXPECT_EQ(XMat<double>::GaussJordan(a, empty), 1);  // inverse back, no right-hand side
    EXPECT_NEAR(a(0, 0), 4, 1e-14);
}

TEST(XMatSolve, NullVectorOfRankTwo)
{
    // Rows span the plane orthogonal to (1, -2, 1).
    const XMat<double> a = Make<double>(3, 3, {1, 1, 1, 2, 1, 0, 3, 2, 1});
    XVec<double> v;
    ASSERT_TRUE(a.NullVector(v));
    ASSERT_EQ(v.GetSize(), 3);
    EXPECT_NEAR(v.Norm(), 1.0, 1e-14);
    // A unit null vector is fixed only up to sign. Multiplying by sqrt(6) and by the sign of its
    // first entry brings either choice to (1, -2, 1).
    const double s = std::sqrt(6.0) * (v[0] > 0 ? 1 : -1);
    EXPECT_NEAR(v[0] * s, 1, 1e-12);
    EXPECT_NEAR(v[1] * s, -2, 1e-12);
    EXPECT_NEAR(v[2] * s, 1, 1e-12);
}

TEST(XMatSolve, JacobiOnDiagonalMakesNoRotation)
{
    XMat<double> a = Make<double>(3, 3, {3, 0, 0, 0, 1, 0, 0, 0, 2});
    XVec<double> d;
    XMat<double> v;
    // The return value 0 means that no rotation was needed, so v must be exactly the identity and
    // can be compared without tolerance.
    EXPECT_EQ(a.JacobiEigen(d, v), 0);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_EQ(v(i, j), i == j ? 1.0 : 0.0);
    // JacobiEigen does not promise an order, so SortEigen is a separate step. It sorts the values
    // from large to small and moves the columns of v with them, which keeps each vector beside its
    // value.
    XMat<double>::SortEigen(d, v);
    EXPECT_EQ(d[0], 3);
    EXPECT_EQ(d[1], 2);
    EXPECT_EQ(d[2], 1);
    EXPECT_EQ(v(2, 1), 1.0);  // column 1 is the old column 2
}

TEST(XMatSolve, SmallHelpers)
{
    const XMat<double> a = Make<double>(3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9});
    const XMat<double> s = a.SubMatrix(5, -1, 1, 1);  // swapped, clamped rows; one column
    ASSERT_EQ(s.GetRSize(), 3);
    ASSERT_EQ(s.GetCSize(), 1);
    // Row limits 5 and -1 become 0 to 2, and column limits 1 and 1 are inclusive, so the result is
    // the middle column 2, 5, 8.
    EXPECT_EQ(s(2, 0), 8);
    EXPECT_EQ(a.Scale(2)(1, 1), 10);
    EXPECT_NEAR(Make<double>(1, 2, {3, 4}).Norm(), 5, 1e-15);
    EXPECT_EQ((a - a.Scale(2))(2, 2), -9);
    // Subtracting matrices of different size yields an empty matrix with a null data pointer, so
    // callers have to check the size before reading the result.
    const XMat<double> mismatch = a - Make<double>(1, 2, {1, 2});
    EXPECT_EQ(mismatch.GetRSize(), 0);
    EXPECT_EQ(mismatch.GetData(), nullptr);
    EXPECT_TRUE(Make<double>(2, 2, {1, 0, 3, 4}).IsLowerTriangular());
    EXPECT_FALSE(Make<double>(2, 2, {1, 0, 3, 4}).IsUpperTriangular());
    EXPECT_TRUE(Make<double>(2, 2, {1, 3, 3, 4}).IsSymmetric());
    // A matrix that is not square never counts as symmetric, even when it holds nothing but zeros.
    EXPECT_FALSE(Make<double>(2, 3, {0, 0, 0, 0, 0, 0}).IsSymmetric());

    XMat<double> p = a;
    XVec<int> piv(3);
    // piv[i] names the old row that moves to row i. Row 0 therefore comes from old row 2 and
    // starts with 7, and row 1 comes from old row 0 and starts with 1.
    piv[0] = 2, piv[1] = 0, piv[2] = 1;
    p.PermuteRows(piv);
    EXPECT_EQ(p(0, 0), 7);
    EXPECT_EQ(p(1, 0), 1);
    XVec<int> shortPiv(2);
    shortPiv[0] = 1, shortPiv[1] = 0;
    // A pivot list of the wrong length changes nothing. Had the swap been applied to the first two
    // rows, p(0, 0) would now be 1.
    p.PermuteRows(shortPiv);
    EXPECT_EQ(p(0, 0), 7);
}

// Indices shift by one between the two types: a(0, 0) is arr(1, 1) and a(1, 2) is arr(2, 3).
// FromArray2D sizes its target itself, and an empty matrix cannot be converted.
TEST(XMatSolve, AlglibArrayIsOneBased)
{
    const XMat<float> a = Make<float>(2, 3, {1, 2, 3, 4, 5, 6});
    XAlglibArray2D arr;
    ASSERT_TRUE(a.ToArray2D(arr));
    EXPECT_EQ(arr.GetRows(), 2);
    EXPECT_EQ(arr.GetCols(), 3);
    EXPECT_EQ(arr(1, 1), 1.0);
    EXPECT_EQ(arr(2, 3), 6.0);
    XMat<double> back;
    ASSERT_TRUE(back.FromArray2D(arr));
    EXPECT_EQ(back(1, 2), 6.0);
    EXPECT_FALSE(XMat<double>().ToArray2D(arr));
}

// ---- Against Eigen ----------------------------------------------------------

template <class T>
struct Tol;
// Relative error grows roughly with condition number times machine precision. For double that is
// 1e6 * 2.2e-16 = 2.2e-10, which leaves some room below kRel. Raising kCond without raising kRel
// can make correct solvers fail.
template <>
struct Tol<double> {
    static constexpr double kRel = 1e-9;
    static constexpr double kCond = 1e6;
};
// For float the same estimate is 100 * 1.2e-7 = 1.2e-5, below the allowed 1e-4.
template <>
struct Tol<float> {
    static constexpr double kRel = 1e-4;
    static constexpr double kCond = 100;
};

// Each TYPED_TEST below runs once for double and once for float. A further type in Reals also
// needs a Tol specialisation, because the primary template has no definition.
template <class T>
class XMatSolveTyped : public ::testing::Test {};
using Reals = ::testing::Types<double, float>;
TYPED_TEST_SUITE(XMatSolveTyped, Reals);

// Solves square systems of size 1 to 12 in four structures, so the solver's special routes and its
// general one are all compared with a single independent method, Eigen's LU with full pivoting.
TYPED_TEST(XMatSolveTyped, SolveMatchesEigen)
{
    using T = TypeParam;
    std::mt19937_64 rng(7);
    for (int n = 1; n <= 12; ++n) {
        for (const char* kind : {"general", "spd", "upper", "lower"}) {
            SCOPED_TRACE(testing::Message() << kind << " n=" << n);
            EMat<double> e;
            if (std::string(kind) == "spd") {
                const EMat<double> q = RandomOrthogonal(rng, n);
                EMat<double> d = EMat<double>::Zero(n, n);
                // The eigenvalues fall from 1 to 1 / kCond and stay positive, which makes the
                // matrix positive definite with a known condition number.
                for (int i = 0; i < n; ++i) d(i, i) = n == 1 ? 1.0 : std::pow(Tol<T>::kCond, -double(i) / (n - 1));
                e = q * d * q.transpose();
                // Rounding in the product can leave mirrored entries different in the last bit, so
                // averaging restores exact symmetry. eval() builds the result in a temporary, as e
                // is read transposed while being assigned.
                e = (0.5 * (e + e.transpose())).eval();
            } else if (std::string(kind) == "general") {
                e = WithCondition(rng, n, n, Tol<T>::kCond);
            } else {
                e = EMat<double>::Random(n, n);
                // Eigen's Random gives entries from -1 to 1, so the diagonal ends up between 1 and
                // 3 and no triangular matrix is singular.
                for (int i = 0; i < n; ++i) e(i, i) = 2 + e(i, i);
                if (std::string(kind) == "upper") e = e.template triangularView<Eigen::Upper>();
                else e = e.template triangularView<Eigen::Lower>();
            }
            const XMat<T> a = FromEigen<T>(e);
            const EMat<T> ea = ToEigen(a);
            const EVec<T> eb = RandomVec(rng, n).cast<T>();
            XVec<T> x;
            // The detour through double is there because FromEigen takes double input; float
            // values survive it unchanged.
            ASSERT_TRUE(a.Solve(FromEigen<T>(EVec<double>(eb.template cast<double>())), x));
            const EVec<T> ref = ea.fullPivLu().solve(eb);
            EXPECT_LT(RelErr<T>(ToEigen(x), ref), Tol<T>::kRel);
        }
    }
}

TYPED_TEST(XMatSolveTyped, LeastSquaresMatchesEigen)
{
    using T = TypeParam;
    std::mt19937_64 rng(11);
    // The shapes are all taller than wide, since Solve refuses the opposite.
    const int shapes[][2] = {{2, 1}, {5, 3}, {20, 6}, {64, 10}, {256, 10}, {300, 12}};
    for (const auto& s : shapes) {
        SCOPED_TRACE(testing::Message() << s[0] << "x" << s[1]);
        const XMat<T> a = FromEigen<T>(WithCondition(rng, s[0], s[1], Tol<T>::kCond));
        const EMat<T> ea = ToEigen(a);
        const EVec<T> eb = RandomVec(rng, s[0]).cast<T>();
        XVec<T> x;
        ASSERT_TRUE(a.Solve(FromEigen<T>(EVec<double>(eb.template cast<double>())), x));
        // Eigen solves by QR as well and not by normal equations, which would square the condition
        // number from 1e6 to 1e12 and spoil the reference.
        const EVec<T> ref = ea.colPivHouseholderQr().solve(eb);
        // A random b does not lie in the column space of a, and the leftover residual makes the
        // solution more sensitive than in the square case, hence the tenfold tolerance.
        EXPECT_LT(RelErr<T>(ToEigen(x), ref), Tol<T>::kRel * 10);
    }
}

// Takes one matrix per size through Gauss-Jordan, LU and QR, then derives a positive definite
// matrix from it for Cholesky and builds a separate symmetric one for the eigenvalues.
TYPED_TEST(XMatSolveTyped, DecompositionsMatchEigen)
{
    using T = TypeParam;
    const double tol = Tol<T>::kRel;
    std::mt19937_64 rng(3);
    for (int n = 1; n <= 12; ++n) {
        SCOPED_TRACE(n);
        const XMat<T> a = FromEigen<T>(WithCondition(rng, n, n, Tol<T>::kCond));
        const EMat<T> ea = ToEigen(a);

        // Gauss-Jordan inverse.
        XMat<T> inv = a, rhs(n, 1);
        for (int i = 0; i < n; ++i) rhs(i, 0) = T(1);
        ASSERT_EQ(XMat<T>::GaussJordan(inv, rhs), 1);
        const EMat<T> einv = ea.inverse();
        EXPECT_LT(double((ToEigen(inv) - einv).norm() / einv.norm()), tol);

        // LU with equal pivots.
        XMat<T> l, u;
        XVec<int> piv;
        ASSERT_TRUE(a.LUDecompose(l, u, piv));
        Eigen::PartialPivLU<EMat<T>> lu(ea);
        const EMat<T> p = lu.permutationP().toDenseMatrix().template cast<T>();
        for (int i = 0; i < n; ++i) {
            int col = 0;
            // Row i of the permutation matrix has a single 1, and its column is the original row
            // moved to position i. Finding the largest entry therefore turns the matrix into the
            // index form used by piv.
            p.row(i).maxCoeff(&col);
            EXPECT_EQ(piv[i], col) << "pivot " << i;
        }
        const EMat<T> elu = lu.matrixLU();
        // Eigen packs both factors into one matrix, so the part below the diagonal belongs to L
        // and is masked out before U is compared.
        const EMat<T> eu = elu.template triangularView<Eigen::Upper>();
        EXPECT_LT(double((ToEigen(u) - eu).norm() / eu.norm()), tol);
        // The product has to equal the matrix with its rows permuted, not a itself.
        EXPECT_LT(double((ToEigen(l) * ToEigen(u) - p * ea).norm() / ea.norm()), tol);

        // QR: product and factors up to signs.
        XMat<T> q, r;
        ASSERT_TRUE(a.QRDecompose(q, r));
        EXPECT_LT(double((ToEigen(q) * ToEigen(r) - ea).norm() / ea.norm()), tol);
        Eigen::HouseholderQR<EMat<T>> eqr(ea);
        const EMat<T> er = eqr.matrixQR().template triangularView<Eigen::Upper>();
        // Negating a column of Q together with the matching row of R leaves the product unchanged,
        // so the factors are compared by magnitude.
        EXPECT_LT(double((ToEigen(r).cwiseAbs() - er.cwiseAbs()).norm() / er.norm()), tol);

        // Cholesky of A A^T + I.
        EMat<T> spd = ea * ea.transpose() + EMat<T>::Identity(n, n);
        spd = (T(0.5) * (spd + spd.transpose())).eval();
        XMat<T> chol;
        ASSERT_TRUE(FromEigen<T>(EMat<double>(spd.template cast<double>())).Cholesky(chol));
        const EMat<T> el = spd.llt().matrixL();
        EXPECT_LT(double((ToEigen(chol) - el).norm() / el.norm()), tol);

        // Jacobi with SortEigen against the self-adjoint solver, on a symmetric
        // indefinite matrix with eigenvalues 1 apart.
        const EMat<double> qs = RandomOrthogonal(rng, n);
        EMat<double> lam = EMat<double>::Zero(n, n);
        // For n = 4 this gives 1, -2, 3, -4, which SortEigen must order by signed value as 3, 1,
        // -2, -4. Distinct eigenvalues matter because they fix each eigenvector up to its sign.
        for (int i = 0; i < n; ++i) lam(i, i) = (i + 1) * (i % 2 == 0 ? 1.0 : -1.0);
        EMat<double> symd = qs * lam * qs.transpose();
        symd = (0.5 * (symd + symd.transpose())).eval();
        XMat<T> sym = FromEigen<T>(symd);
        // spd is reused to hold the symmetric matrix after rounding to T, so Eigen decomposes the
        // same numbers as JacobiEigen.
        spd = ToEigen(sym);
        XVec<T> d;
        XMat<T> v;
        ASSERT_GE(sym.JacobiEigen(d, v), 0);
        XMat<T>::SortEigen(d, v);
        Eigen::SelfAdjointEigenSolver<EMat<T>> es(spd);
        for (int i = 0; i < n; ++i) {
            const int k = n - 1 - i;  // Eigen ascends
            // The tolerance grows with n because the largest eigenvalue has magnitude n.
            EXPECT_NEAR(double(d[i]), double(es.eigenvalues()(k)), tol * n);
            const EVec<T> ev = es.eigenvectors().col(k);
            EVec<T> mine(n);
            for (int j = 0; j < n; ++j) mine(j) = v(j, i);
            // Either sign of an eigenvector is correct, so the dot product picks the one that
            // points the same way as Eigen's.
            const double sgn = mine.dot(ev) < 0 ? -1 : 1;
            EXPECT_LT(double((mine * T(sgn) - ev).norm()), tol * n);
        }
    }
}

// Covers wide, square and tall inputs. L has the shape of the input and Q is a full n x n matrix
// in each case, so the product can be formed directly.
TYPED_TEST(XMatSolveTyped, LQMatchesEigen)
{
    using T = TypeParam;
    const double tol = Tol<T>::kRel;
    std::mt19937_64 rng(5);
    const int shapes[][2] = {{1, 1}, {3, 5}, {5, 3}, {6, 6}, {4, 12}, {30, 8}};
    for (const auto& s : shapes) {
        const int m = s[0], n = s[1];
        SCOPED_TRACE(testing::Message() << m << "x" << n);
        const XMat<T> a = FromEigen<T>(WithCondition(rng, m, n, Tol<T>::kCond));
        const EMat<T> ea = ToEigen(a);
        XMat<T> l, q;
        ASSERT_TRUE(a.LQDecompose(l, q));
        ASSERT_EQ(l.GetRSize(), m);
        ASSERT_EQ(l.GetCSize(), n);
        ASSERT_EQ(q.GetRSize(), n);
        ASSERT_EQ(q.GetCSize(), n);
        EXPECT_LT(double((ToEigen(l) * ToEigen(q) - ea).norm() / ea.norm()), tol);
        // A^T = Q' R' gives L = R'^T and Q = Q'^T, up to signs.
        Eigen::HouseholderQR<EMat<T>> qr(ea.transpose());
        const EMat<T> rt = EMat<T>(qr.matrixQR().template triangularView<Eigen::Upper>()).transpose();
        const EMat<T> qt = EMat<T>(qr.householderQ()).transpose();
        // Only the first min(m, n) rows of Q are determined by the input. For 3 x 5 the last two
        // rows may be any orthonormal completion, so they are not compared.
        const int k = std::min(m, n);
        for (int i = 0; i < k; ++i) {
            // The sign found from row i of Q is used for column i of L as well, because flipping
            // one without the other would change the product.
            const double sgn = ToEigen(q).row(i).dot(qt.row(i)) < 0 ? -1 : 1;
            EXPECT_LT(double((ToEigen(q).row(i) * T(sgn) - qt.row(i)).norm()), tol * 10) << "row " << i;
            EXPECT_LT(double((ToEigen(l).col(i) * T(sgn) - rt.col(i)).norm() / ea.norm()), tol * 10) << "col " << i;
        }
    }
}

// Checks sizes, singular values, vectors and the rebuilt product, in double only. U and VT are
// full square matrices, while w holds just the min(m, n) singular values.
TEST(XMatSolve, SvdMatchesEigen)
{
    std::mt19937_64 rng(13);
    const int shapes[][2] = {{1, 1}, {3, 3}, {9, 9}, {12, 12}, {5, 3}, {3, 5}, {256, 10}, {300, 12}, {4, 9}};
    for (const auto& s : shapes) {
        const int m = s[0], n = s[1];
        SCOPED_TRACE(testing::Message() << m << "x" << n);
        const XMat<double> a = FromEigen<double>(WithCondition(rng, m, n, 1e6));
        const EMat<double> ea = ToEigen(a);
        XMat<double> u, vt;
        XVec<double> w;
        ASSERT_TRUE(a.SVD(u, w, vt));
        ASSERT_EQ(u.GetRSize(), m);
        ASSERT_EQ(u.GetCSize(), m);
        ASSERT_EQ(vt.GetRSize(), n);
        ASSERT_EQ(vt.GetCSize(), n);
        const int k = std::min(m, n);
        ASSERT_EQ(w.GetSize(), k);
        Eigen::JacobiSVD<EMat<double>> svd(ea, Eigen::ComputeFullU | Eigen::ComputeFullV);
        const double largest = svd.singularValues()(0);
        for (int i = 0; i < k; ++i) {
            // The tolerance is tied to the largest singular value because the small ones, down to
            // 1e-6 of it, are accurate only in absolute terms.
            EXPECT_NEAR(w[i], svd.singularValues()(i), 1e-12 * largest) << i;
            const EVec<double> eu = svd.matrixU().col(i), ev = svd.matrixV().col(i);
            EVec<double> mu(m), mv(n);
            for (int j = 0; j < m; ++j) mu(j) = u(j, i);
            // Right singular vectors are the rows of vt but the columns of Eigen's V, hence the
            // swapped indices.
            for (int j = 0; j < n; ++j) mv(j) = vt(i, j);
            // A singular pair may change sign only together, so the sign taken from the U column
            // must also bring the VT row into line. A separate sign for each would hide a mismatch
            // between them.
            const double sgn = mu.dot(eu) < 0 ? -1 : 1;
            EXPECT_LT((mu * sgn - eu).norm(), 1e-9) << "U col " << i;
            EXPECT_LT((mv * sgn - ev).norm(), 1e-9) << "VT row " << i;
        }
        // Sigma has to be m x n, with zeros beyond the first k diagonal entries, for the full U
        // and VT to multiply back to the input.
        EMat<double> sig = EMat<double>::Zero(m, n);
        for (int i = 0; i < k; ++i) sig(i, i) = w[i];
        EXPECT_LT((ToEigen(u) * sig * ToEigen(vt) - ea).norm() / ea.norm(), 1e-12);
    }
}

}  // namespace
}  // namespace Veltrane::QOV
