/*
 * Checks a wrapper that owns one native hit record, holding a flag and an index. Copies get a
 * record of their own and a move takes the record away from its source. After Dispose the getters
 * fall back to Null and -1.
 */
#include "managed/foundation/XHitFlag.h"

#include "geodesy/XHitFlag.h"

#include <gtest/gtest.h>

#include <utility>

using namespace Veltrane::NQOV;

TEST(HostXHitFlag, OwnsItsRecord)
{
    XHitFlag f;
    EXPECT_EQ(f.GetFlag(), eHitFlag::Null);
    EXPECT_EQ(f.GetIndex(), -1);
    ASSERT_NE(f.m_pHitFlag, nullptr);
    f.SetFlag(eHitFlag::LineSeg);
    f.SetIndex(4);
    // The enum value is stored in the native record as a plain number, 2 for LineSeg.
    EXPECT_EQ(f.m_pHitFlag->nFlag, 2);

    XHitFlag copy(f);
    EXPECT_NE(copy.m_pHitFlag, f.m_pHitFlag) << "a record of its own";
    EXPECT_EQ(copy.GetFlag(), eHitFlag::LineSeg);
    EXPECT_EQ(copy.GetIndex(), 4);
    copy.SetIndex(5);
    EXPECT_EQ(f.GetIndex(), 4);

    const Veltrane::QOV::tagXHitFlag rec{6, 9};
    const XHitFlag fromNative(&rec);
    // The native flag 6 reads back as RightTop.
    EXPECT_EQ(fromNative.GetFlag(), eHitFlag::RightTop);
    EXPECT_EQ(fromNative.GetIndex(), 9);

    XHitFlag moved(std::move(copy));
    EXPECT_EQ(moved.GetIndex(), 5);
    EXPECT_EQ(copy.m_pHitFlag, nullptr);
}

TEST(HostXHitFlag, AfterDispose)
{
    XHitFlag f;
    f.SetIndex(3);
    f.Dispose();
    EXPECT_EQ(f.m_pHitFlag, nullptr);
    f.Dispose();  // idempotent
    EXPECT_EQ(f.GetFlag(), eHitFlag::Null);
    // Without a record the default is reported, not the 3 set before.
    EXPECT_EQ(f.GetIndex(), -1);
    f.SetIndex(2);  // does nothing
    EXPECT_EQ(f.GetIndex(), -1);
    XHitFlag g;
    g = f;  // a disposed source assigns the default record
    EXPECT_EQ(g.GetIndex(), -1);
}
