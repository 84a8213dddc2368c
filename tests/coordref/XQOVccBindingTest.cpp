// Binding without a usable driver, in a host of its own folder: no CCDrivers
// folder, a driver file that is no ELF object, or a driver lacking an export.
// Each gives a published empty table and the fixed results.

#include "coordref/XQOVccGlobal.h"

#include "coordref/XCoordinateTransformation.h"
#include "coordref/XSpatialReference.h"
#include "foundation/XGlobal.h"
#include "foundation/XProcHub.h"

#include <gtest/gtest.h>

namespace Veltrane::QOV::CC {
namespace {

TEST(QOVccBinding, EmptyTableIsPublished)
{
    QOVccGlobal* pGlobal = GetQOVccGlobal();
    ASSERT_NE(pGlobal, nullptr) << QOV_CC_CASE;
    EXPECT_FALSE(pGlobal->m_bLoaded);
    EXPECT_EQ(pGlobal->m_hModule, nullptr);
    const void* const* entries = reinterpret_cast<const void* const*>(&pGlobal->eQOVccCreateCoordTrans);
    for (int i = 0; i < kQOVccEntryCount; ++i)
        EXPECT_EQ(entries[i], nullptr) << i;
    EXPECT_EQ(GetQOVccGlobal(), pGlobal) << "no retry";
    EXPECT_EQ(GetGlobalCC(), pGlobal);
}

TEST(QOVccBinding, FixedResultsWithoutDriver)
{
    XSpatialReference srs;
    EXPECT_EQ(srs.GetHandle(), nullptr);
    EXPECT_STREQ(srs.GetProjectionName().c_str(), "Error: QOVcc Ext driver not loaded");
    EXPECT_STREQ(srs.GetDatumName().c_str(), "Error: QOVcc Ext driver not loaded");
    EXPECT_STREQ(srs.GetUnitName().c_str(), "Error: QOVcc Ext driver not loaded");
    EXPECT_EQ(srs.importFromEPSG(4326), -1);
    EXPECT_EQ(srs.GetCoordType(), -1);
    EXPECT_EQ(srs.SetWellKnownGeogCS("WGS84"), -1);
    EXPECT_EQ(srs.IsGeographic(), 0);
    EXPECT_EQ(srs.GetSemiMajor(nullptr), -1.0);
    EXPECT_EQ(srs.GetRoot(), nullptr);
    // GetUTMZone's -1 (no driver) is no zone: IsUTM answered 1.
    EXPECT_EQ(srs.GetUTMZone(nullptr), -1);
    EXPECT_EQ(srs.IsUTM(), 0);
    EXPECT_EQ(srs.CopyGeogCSFrom(nullptr), 6);
    XString wkt("untouched");
    EXPECT_EQ(srs.exportToWkt(&wkt), -1);
    EXPECT_STREQ(wkt.c_str(), "untouched");
    XSpatialReference other;
    EXPECT_EQ(CreateCoordinateTransformation(&srs, &other), nullptr);
}

TEST(QOVccBinding, LoadDriverStillFails)
{
    QOVccGlobal* pGlobal = GetQOVccGlobal();
    ASSERT_NE(pGlobal, nullptr);
    XString error("unchanged");
    EXPECT_FALSE(pGlobal->LoadDriver(&error));
    EXPECT_STREQ(error.c_str(), "unchanged") << "a missing file or export writes no text";
    EXPECT_FALSE(pGlobal->m_bLoaded);
    ReleaseQOVccGlobal();
    EXPECT_EQ(GetGlobalCC(), nullptr);
    EXPECT_EQ(Xfn::GetGlobal()->m_pfnShutdown[QOV_SHUTDOWN_CC], nullptr);
}

}  // namespace
}  // namespace Veltrane::QOV::CC
