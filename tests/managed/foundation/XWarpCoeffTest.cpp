/*
 * Exercises the managed warp wrapper over the native object it holds in m_pWC: rotations in
 * degrees, failure through the bool result, and ownership across copy, move and Dispose. WarpPoint
 * has a form with separate outputs and a form that overwrites its arguments, and both are tried
 * for success and for failure.
 */
#include "managed/foundation/XWarpCoeff.h"

#include "warp/XWarpCoeff.h"

#include <gtest/gtest.h>

#include <utility>

using namespace Veltrane::NQOV;

TEST(HostXWarpCoeff, RotationWarp)
{
    XWarpCoeff w;
    EXPECT_TRUE(w.IsUnchanged());
    w.CreateRotation(90, 0, 0);
    EXPECT_FALSE(w.IsUnchanged());
    double xo = 5, yo = 5;
    EXPECT_TRUE(w.WarpPoint(1, 0, xo, yo));
    EXPECT_NEAR(xo, 0.0, 1e-12);
    EXPECT_NEAR(yo, 1.0, 1e-12);
    double x = 0, y = 2;
    EXPECT_TRUE(w.WarpPoint(x, y));
    EXPECT_NEAR(x, -2.0, 1e-12);
    EXPECT_NEAR(y, 0.0, 1e-12);
    // About another centre.
    XWarpCoeff c;
    // The point (2, 1) lies at offset (1, 0) from the centre (1, 1); half a turn makes that (-1,
    // 0), hence (0, 1).
    c.CreateRotation(180, 1, 1);
    EXPECT_TRUE(c.WarpPoint(2, 1, xo, yo));
    EXPECT_NEAR(xo, 0.0, 1e-12);
    EXPECT_NEAR(yo, 1.0, 1e-12);
}

// A warp that fails reports it, and its outputs stay 0.0 rather than
// echoing the input.
TEST(HostXWarpCoeff, FailureIsReported)
{
    const XWarpCoeff nullWarp;
    double xo = 7, yo = 7;
    EXPECT_FALSE(nullWarp.WarpPoint(3, 4, xo, yo));
    EXPECT_EQ(xo, 0.0);
    EXPECT_EQ(yo, 0.0);
    double x = 3, y = 4;
    EXPECT_FALSE(nullWarp.WarpPoint(x, y));
    EXPECT_EQ(x, 0.0);
    EXPECT_EQ(y, 0.0);

    Veltrane::QOV::XWarpCoeff noChange;
    noChange.m_eMethod = Veltrane::QOV::eWarpMethod::NoChange;
    const XWarpCoeff same(&noChange);
    EXPECT_TRUE(same.IsUnchanged());
    EXPECT_TRUE(same.WarpPoint(3, 4, xo, yo));
    EXPECT_EQ(xo, 3.0);
    EXPECT_EQ(yo, 4.0);
}

TEST(HostXWarpCoeff, CopiesOwnTheirWarp)
{
    XWarpCoeff a;
    a.CreateRotation(90, 0, 0);
    XWarpCoeff b(a);
    EXPECT_NE(b.m_pWC, a.m_pWC);
    XWarpCoeff c;
    c = a;
    // Resets the source after copying: had c shared its warp, (1, 0) would now stay put and yo
    // would be 0.
    a.CreateRotation(0, 0, 0);
    double xo = 0, yo = 0;
    EXPECT_TRUE(c.WarpPoint(1, 0, xo, yo));
    EXPECT_NEAR(yo, 1.0, 1e-12);
    XWarpCoeff moved(std::move(b));
    EXPECT_EQ(b.m_pWC, nullptr);
    EXPECT_FALSE(b.WarpPoint(1, 0, xo, yo));
    moved.Dispose();
    moved.Dispose();
    EXPECT_EQ(moved.m_pWC, nullptr);
    // IsUnchanged is also true without a native warp, so it does not promise that WarpPoint
    // succeeds.
    EXPECT_TRUE(moved.IsUnchanged());
}
