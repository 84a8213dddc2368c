/*
 * Checks a geographic point that can be set and read as longitude, latitude and height or as ECR
 * and EEC vectors. Setting one form must bring the others into step, with a native point as the
 * reference. The form that was given must be kept exactly and not recomputed, and copies must
 * carry it along. Values handed in or out are independent of the point.
 */
#include "managed/foundation/XGeoPoint.h"

#include "geodesy/XGeoPoint.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Veltrane::NQOV;

TEST(HostXGeoPoint, EcrOfTheOrigin)
{
    const XGeoPoint p = XGeoPoint::FromDegree(0, 0, 0);
    // Longitude 0 and latitude 0 lie on the x axis, one equatorial radius of 6378137 m from the
    // centre.
    EXPECT_TRUE(p.GetEcr().IsEqual(XVertex3d(6378137, 0, 0)));
    EXPECT_TRUE(XGeoPoint().GetEcr().IsEqual(XVertex3d(6378137, 0, 0)));
    EXPECT_TRUE(XGeoPoint().GetEec().IsEqual(XVertex3d(0, 0, 0)));
}

// Every form agrees with the native point of the same coordinates.
TEST(HostXGeoPoint, FormsKeptInStep)
{
    const Veltrane::QOV::XGeoPoint native = Veltrane::QOV::XGeoPoint::FromDegree(127.5, 37.25, 150.0);
    XGeoPoint p;
    p.llhd(127.5, 37.25, 150.0);
    EXPECT_TRUE(p.GetEcr().IsEqual(XVertex3d(native.ecr())));
    EXPECT_TRUE(p.GetEec().IsEqual(XVertex3d(native.eec())));
    EXPECT_DOUBLE_EQ(p.GetLond(), 127.5);
    EXPECT_EQ(p.GetHgt(), 150.0);

    XGeoPoint q;
    q.SetLond(127.5);
    q.SetLatd(37.25);
    q.SetHgt(150.0);
    // Setting the parts one by one must end at the same point as setting them together.
    EXPECT_TRUE(q.IsEqual(p));

    const XGeoPoint fromEcr = XGeoPoint::FromEcr(p.GetEcr());
    // The way back from ECR involves rounding, hence a tolerance, while the ECR itself is compared
    // with what was given.
    EXPECT_NEAR(fromEcr.GetLond(), 127.5, 1e-9);
    EXPECT_NEAR(fromEcr.GetLatd(), 37.25, 1e-9);
    EXPECT_NEAR(fromEcr.GetHgt(), 150.0, 1e-5);
    EXPECT_TRUE(fromEcr.GetEcr().IsEqual(p.GetEcr())) << "the ECR given is kept as it is";
    // Digits that a trip through the angles might not restore, so a copy that recomputed its ECR
    // could be noticed.
    const XVertex3d odd(4000000.123456789, 3000000.987654321, 3500000.5);
    const XGeoPoint set = XGeoPoint::FromEcr(odd);
    XGeoPoint copies[2] = {set, set};
    copies[1] = copies[0];
    EXPECT_TRUE(copies[1].GetEcr().IsEqual(odd)) << "a copy keeps all five parts as they are";

    const XGeoPoint fromEec = XGeoPoint::FromEec(p.GetEec());
    EXPECT_NEAR(fromEec.GetLatd(), 37.25, 1e-9);
    EXPECT_TRUE(fromEec.GetEec().IsEqual(p.GetEec()));

    const XVertex3d llh = p.llhd();
    EXPECT_DOUBLE_EQ(llh.x, 127.5);
    EXPECT_DOUBLE_EQ(llh.y, 37.25);
    EXPECT_EQ(p.llhr().x, p.GetLonr());
}

// A value type: an angle handed to a setter, and a copy of the point, do not
// change with later updates of the point.
TEST(HostXGeoPoint, NoAliasing)
{
    XAngle lon = XAngle::FromDegree(10);
    XGeoPoint p = XGeoPoint::FromAngle(lon, XAngle::FromDegree(20), 0);
    const XGeoPoint copy = p;
    p.SetEcr(XVertex3d(0, 6378137, 0));
    EXPECT_DOUBLE_EQ(lon.GetDeg(), 10.0) << "the caller's angle stays";
    // The new position lies on the y axis, which is longitude 90.
    EXPECT_NEAR(p.GetLond(), 90.0, 1e-9);
    EXPECT_DOUBLE_EQ(copy.GetLond(), 10.0) << "the copy stays";
    XAngle got = p.GetLon();
    got.rad = 0;
    EXPECT_EQ(got.rad, 0.0);
    EXPECT_NEAR(p.GetLond(), 90.0, 1e-9) << "a getter hands out a copy";
    XVertex3d ecr = p.GetEcr();
    ecr.x = 1;
    EXPECT_EQ(ecr.x, 1.0);
    // Still the 0 passed to SetEcr, as the change to 1 went into a local vector.
    EXPECT_EQ(p.GetEcr().x, 0.0);
}

TEST(HostXGeoPoint, NativeValues)
{
    const XGeoPoint p = XGeoPoint::FromRadian(0.5, -0.25, 10);
    Veltrane::QOV::XGeoPoint native;
    EXPECT_EQ(p.GetUnmanObj(&native), &native);
    EXPECT_EQ(native.lonr(), 0.5);
    EXPECT_EQ(native.latr(), -0.25);
    EXPECT_TRUE(XGeoPoint(native).IsEqual(p));
    // A null target is accepted and handed back as null.
    EXPECT_EQ(p.GetUnmanObj(nullptr), nullptr);
}
