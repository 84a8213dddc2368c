/*
 * Checks that control points and attitudes behave as values. Points are built by default or from a
 * native record, written back to one, copied and assigned. After each copy one side is changed and
 * the other is read to prove that nothing is shared.
 */
#include "managed/foundation/XGCP.h"

#include "managed/foundation/XAttitude.h"

#include "geodesy/XGCP.h"

#include <gtest/gtest.h>

using namespace Veltrane::NQOV;

TEST(HostXGCP, DefaultsAndNativeRecord)
{
    const XGCP g;
    EXPECT_TRUE(g.GetUsed());
    EXPECT_EQ(g.GetID(), 0);
    EXPECT_TRUE(g.GetImgCoord().IsEqual(XVertex2d()));
    EXPECT_TRUE(g.GetRefCoord().IsEqual(XVertex3d()));

    Veltrane::QOV::tagXGCP rec;
    rec.nID = 7;
    rec.bUsed = false;
    rec.imgCoord = {1, 2};
    rec.refCoord = {3, 4, 5};
    const XGCP h(&rec);
    EXPECT_EQ(h.GetID(), 7);
    EXPECT_FALSE(h.GetUsed());
    EXPECT_TRUE(h.GetRefCoord().IsEqual(XVertex3d(3, 4, 5)));
    Veltrane::QOV::tagXGCP out;
    // The caller provides the record, and the same pointer comes back after it has been filled.
    EXPECT_EQ(h.GetUnmanObj(&out), &out);
    EXPECT_EQ(out.nID, 7);
    EXPECT_FALSE(out.bUsed);
    EXPECT_EQ(out.imgCoord.y, 2.0);
    EXPECT_EQ(out.refCoord.z, 5.0);
}

// A copy has vectors of its own: changing the copy's reference x leaves the
// source point alone.
TEST(HostXGCP, CopiesDoNotShareVectors)
{
    XGCP a;
    a.SetRefCoord(XVertex3d(1, 2, 3));
    XGCP b(a);
    XVertex3d ref = b.GetRefCoord();
    // Changes a local vector only; b takes the new x through the SetRefCoord call that follows.
    ref.x = 100;
    b.SetRefCoord(ref);
    EXPECT_EQ(a.GetRefCoord().x, 1.0);
    XGCP c;
    c = a;
    c.SetImgCoord(XVertex2d(9, 9));
    EXPECT_TRUE(a.GetImgCoord().IsEqual(XVertex2d()));
    c.Dispose();  // nothing to release
    EXPECT_EQ(c.GetImgCoord().x, 9.0);
}

TEST(HostXAttitude, AnglesAreCopied)
{
    XAngle yaw(0.5);
    XAttitude att(yaw, XAngle(0.25), XAngle(0.125));
    yaw.rad = 9;
    EXPECT_EQ(att.GetYaw().rad, 0.5);
    EXPECT_EQ(att.GetRoll().rad, 0.125);
    EXPECT_EQ(XAttitude().GetPitch().rad, 0.0);
    // Pitch takes the 9 that yaw holds at this moment, and the later change to 1 does not reach
    // it.
    att.SetPitch(yaw);
    yaw.rad = 1;
    EXPECT_EQ(att.GetPitch().rad, 9.0);
}
