// The spatial reference and the transformation over the GDAL driver, bound
// from "CCDrivers/" beside this test program.

#include "coordref/XSpatialReference.h"

#include "coordref/XCoordinateTransformation.h"
#include "coordref/XQOVccGlobal.h"
#include "foundation/XGlobal.h"
#include "foundation/XProcHub.h"

#include <cpl_conv.h>
#include <gtest/gtest.h>
#include <ogr_spatialref.h>
#include <proj.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace Veltrane::QOV::CC {
namespace {

// Only line feeds and spaces are removed, and only at the two ends; a tab or carriage return
// stays. A string of nothing but blanks is emptied by the first loop, and substr(0) on it is still
// valid.
std::string Trim(std::string s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    size_t i = 0;
    while (i < s.size() && (s[i] == '\n' || s[i] == ' ')) ++i;
    return s.substr(i);
}

// A file that cannot be opened gives an empty string, so a missing fixture makes the comparison
// fail instead of skipping it.
std::string Fixture(const std::string& name)
{
    std::ifstream in(std::string(QOV_SOURCE_DIR) + "/tests/data/coordref/gdalsrsinfo/" + name);
    std::stringstream ss;
    ss << in.rdbuf();
    return Trim(ss.str());
}

TEST(QOVccGlobal, BindsTheGDALDriver)
{
    QOVccGlobal* pGlobal = GetQOVccGlobal();
    ASSERT_NE(pGlobal, nullptr);
    EXPECT_TRUE(pGlobal->m_bLoaded);
    EXPECT_NE(pGlobal->m_hModule, nullptr);
    // The entry pointers are read as one array of kQOVccEntryCount slots, so they must lie next to
    // each other in the table, with eQOVccCreateCoordTrans first.
    const void* const* entries = reinterpret_cast<const void* const*>(&pGlobal->eQOVccCreateCoordTrans);
    for (int i = 0; i < kQOVccEntryCount; ++i)
        EXPECT_NE(entries[i], nullptr) << i;
    EXPECT_EQ(GetQOVccGlobal(), pGlobal);
    EXPECT_EQ(GetGlobalCC(), pGlobal);
    EXPECT_EQ(Xfn::GetGlobal()->m_pfnShutdown[QOV_SHUTDOWN_CC], &ReleaseQOVccGlobal);
    XString error;
    // A second load on a bound table is refused with a text and leaves the table loaded.
    EXPECT_FALSE(pGlobal->LoadDriver(&error));
    EXPECT_STREQ(error.c_str(), "QOVccHandle had been Initialized");
    EXPECT_TRUE(pGlobal->m_bLoaded);
}

// The coordinate type follows the outcome of the last import: 3 for a defined reference, 2 for an
// empty one, 0 after a rejection. It can disagree with the definition the driver still holds, as
// the proj4 case shows, where the type is 0 and IsProjected is still 1.
TEST(XSpatialReference, ImportsAndTypes)
{
    XSpatialReference wgs;
    EXPECT_NE(wgs.GetHandle(), nullptr);
    EXPECT_EQ(wgs.importFromEPSG(4326), 0);
    EXPECT_EQ(wgs.GetCoordType(), 3);
    EXPECT_EQ(wgs.IsGeographic(), 1);
    EXPECT_EQ(wgs.IsProjected(), 0);
    EXPECT_STREQ(wgs.GetDatumName().c_str(), "WGS_1984");
    EXPECT_STREQ(wgs.GetUnitName().c_str(), "degree");
    EXPECT_EQ(wgs.GetUnitCode(), 9122);

    XSpatialReference unknown;
    EXPECT_NE(unknown.importFromEPSG(999999), 0);
    EXPECT_EQ(unknown.GetCoordType(), 0);

    // A rejected WKT keeps the type of a defined reference, gives 2 on an empty one.
    EXPECT_NE(wgs.importFromWkt(XString("GEOGCS[broken")), 0);
    EXPECT_EQ(wgs.GetCoordType(), 3);
    EXPECT_EQ(wgs.IsGeographic(), 1) << "the definition stays";
    XSpatialReference empty;
    EXPECT_NE(empty.importFromWkt(XString("nonsense")), 0);
    EXPECT_EQ(empty.GetCoordType(), 2);
    // Through the import rule a rejection always gives 0.
    XSpatialReference proj4;
    EXPECT_EQ(proj4.importFromEPSG(3857), 0);
    EXPECT_NE(proj4.importFromProj4("+proj=nothing"), 0);
    EXPECT_EQ(proj4.GetCoordType(), 0);
    EXPECT_EQ(proj4.IsProjected(), 1) << "the previous definition stays in the driver";

    XSpatialReference utm;
    EXPECT_EQ(utm.importFromEPSG(32652), 0);
    EXPECT_EQ(utm.IsUTM(), 1);
    // The flag starts at -1 so that a value the call did not write would show. EPSG 32652 is UTM
    // zone 52 north, hence 52 and 1.
    int32_t north = -1;
    EXPECT_EQ(utm.GetUTMZone(&north), 52);
    EXPECT_EQ(north, 1);
    EXPECT_STREQ(utm.GetProjectionName().c_str(), "Transverse_Mercator");
    EXPECT_STREQ(utm.GetUnitName().c_str(), "metre");
    EXPECT_EQ(wgs.IsUTM(), 0);

    XSpatialReference well;
    EXPECT_EQ(well.SetWellKnownGeogCS("WGS84"), 0);
    EXPECT_EQ(well.GetCoordType(), 3);
    // IsSame compares the definitions and not the handles: one reference came from a name, the
    // other from a code.
    EXPECT_EQ(well.IsSame(&wgs), 1);
    EXPECT_EQ(well.IsSame(&utm), 0);
    EXPECT_EQ(well.IsSame(nullptr), 0);
    EXPECT_EQ(well.CopyGeogCSFrom(nullptr), 6);
    EXPECT_NE(well.SetWellKnownGeogCS("NOT_A_DATUM"), 0);
    EXPECT_EQ(well.GetCoordType(), 0);
}

TEST(XSpatialReference, ExportsEqualGdalsrsinfo)
{
    for (int code : {4326, 4230, 32652, 32731, 3857, 27700, 26783}) {
        SCOPED_TRACE(code);
        XSpatialReference srs;
        ASSERT_EQ(srs.importFromEPSG(code), 0);
        XString wkt;
        EXPECT_EQ(srs.exportToWkt(&wkt), 0);
        // The one-line WKT is compared untrimmed, so a stray line feed at its end would fail. The
        // pretty and PROJ.4 texts are trimmed first, as the fixtures are.
        EXPECT_EQ(std::string(wkt.c_str()), Fixture(std::to_string(code) + ".wkt1line"));
        char* pretty = nullptr;
        EXPECT_EQ(srs.exportToPrettyWkt(&pretty, 0), 0);
        // This has to be an ASSERT, because Trim would build a std::string from the null pointer.
        ASSERT_NE(pretty, nullptr);
        EXPECT_EQ(Trim(pretty), Fixture(std::to_string(code) + ".wkt1"));
        // The char** exports hand the buffer to the caller, who releases it with std::free. The
        // XString form above leaves nothing to free.
        std::free(pretty);
        char* proj4 = nullptr;
        EXPECT_EQ(srs.exportToProj4(&proj4), 0);
        ASSERT_NE(proj4, nullptr);
        EXPECT_EQ(Trim(proj4), Fixture(std::to_string(code) + ".proj4"));
        std::free(proj4);
        // The XML form frees the driver's text once (ASan would tell).
        XString xml;
        srs.exportToXML(xml);
        XString units;
        XString projName;
        srs.exportToPCI(projName, units, nullptr);
    }
}

// Entries GDAL carries answered fixed defaults (4, null, -1 from
// FindProjParm's 4); each now gives GDAL's own answer.
TEST(XSpatialReference, AxesExtensionsParametersAndExportsAnswerAsGdal)
{
    // The handler stays in place for the whole test and is popped at its end, because GDAL keeps
    // handlers on a stack.
    CPLPushErrorHandler(CPLQuietErrorHandler);  // the peer's own messages
    for (const int epsg : {32652, 3857, 2154, 4326}) {
        SCOPED_TRACE(epsg);
        XSpatialReference ours;
        ASSERT_EQ(ours.importFromEPSG(epsg), 0);
        OGRSpatialReference gdal;
        ASSERT_EQ(gdal.importFromEPSG(epsg), OGRERR_NONE);
        gdal.SetAxisMappingStrategy(OAMS_TRADITIONAL_GIS_ORDER);
        // 4326 has no PROJCS node, so its axes, parameters and extensions are looked up under
        // GEOGCS. The other three codes are projected.
        const char* target = gdal.IsProjected() ? "PROJCS" : "GEOGCS";
        for (int axis = 0; axis < 2; ++axis) {
            // -7 is no axis orientation, so an output left unwritten cannot match the peer's
            // value.
            int32_t o = -7;
            OGRAxisOrientation g = OAO_Other;
            const char* mine = ours.GetAxis(target, axis, &o);
            const char* theirs = gdal.GetAxis(target, axis, &g);
            ASSERT_NE(theirs, nullptr);
            ASSERT_NE(mine, nullptr) << axis;
            EXPECT_STREQ(mine, theirs);
            EXPECT_EQ(o, int32_t(g));
        }
        for (const char* parm : {"central_meridian", "scale_factor", "false_easting", "standard_parallel_1",
                                 "latitude_of_origin", "no_such_parameter"}) {
            SCOPED_TRACE(parm);
            void* node = ours.GetAttrNode(target);
            ASSERT_NE(node, nullptr);
            // Each side gets a node from its own tree. The node is an opaque pointer into the
            // reference it came from.
            EXPECT_EQ(ours.FindProjParm(parm, node), gdal.FindProjParm(parm, gdal.GetAttrNode(target)));
        }
        // The value for an absent parameter is fixed here as well, since the line above only shows
        // that both sides agree.
        EXPECT_EQ(ours.FindProjParm("no_such_parameter", ours.GetAttrNode(target)), -1);
        // Extensions set and read back as GDAL keeps them.
        EXPECT_STREQ(ours.GetExtension(target, "PROJ4", "none"), gdal.GetExtension(target, "PROJ4", "none"));
        // The same extension is set on both references, so they still hold the same definition for
        // the exports that follow.
        EXPECT_EQ(ours.SetExtension(target, "QOV_NOTE", "kept"), int32_t(gdal.SetExtension(target, "QOV_NOTE", "kept")));
        EXPECT_STREQ(ours.GetExtension(target, "QOV_NOTE", "none"), "kept");
        // USGS and Panorama exports.
        int32_t sys = -9, zone = -9, datum = -9;
        double* parms = nullptr;
        // GDAL writes long here and the reference int32_t. The start values differ too, 0 against
        // -9, so an output that is left unwritten on our side fails the comparison, even when the
        // export reports an error.
        long gsys = 0, gzone = 0, gdatum = 0;
        double* gparms = nullptr;
        const OGRErr gerr = gdal.exportToUSGS(&gsys, &gzone, &gparms, &gdatum);
        EXPECT_EQ(ours.exportToUSGS(&sys, &zone, &parms, &datum), int32_t(gerr));
        EXPECT_EQ(sys, gsys);
        EXPECT_EQ(zone, gzone);
        EXPECT_EQ(datum, gdatum);
        // Both sides must agree on whether there is a parameter array at all. Only then does the
        // loop read its 15 values.
        ASSERT_EQ(parms != nullptr, gparms != nullptr);
        for (int k = 0; parms != nullptr && k < 15; ++k) EXPECT_EQ(parms[k], gparms[k]) << k;
        // Each array goes back to the allocator of its own side: std::free for ours, CPLFree for
        // GDAL's. Both accept null, so no check is needed.
        std::free(parms);
        CPLFree(gparms);
        int32_t psys = -9, pdatum = -9, pellips = -9, pzone = -9;
        long gp[4] = {};
        // Here the caller supplies the array of seven, so nothing is freed. Both start at zero and
        // can be compared even if an export fails early.
        double pp[7] = {}, gpp[7] = {};
        const OGRErr perr = gdal.exportToPanorama(&gp[0], &gp[1], &gp[2], &gp[3], gpp);
        EXPECT_EQ(ours.exportToPanorama(&psys, &pdatum, &pellips, &pzone, pp), int32_t(perr));
        EXPECT_EQ(psys, gp[0]);
        EXPECT_EQ(pdatum, gp[1]);
        EXPECT_EQ(pellips, gp[2]);
        EXPECT_EQ(pzone, gp[3]);
        for (int k = 0; k < 7; ++k) EXPECT_EQ(pp[k], gpp[k]) << k;
    }
    // Axes set on a projected system read back.
    XSpatialReference utm;
    ASSERT_EQ(utm.importFromEPSG(32652), 0);
    OGRSpatialReference gutm;
    ASSERT_EQ(gutm.importFromEPSG(32652), OGRERR_NONE);
    // The peer gets the same change, and the two return codes are compared before the names are
    // read back.
    EXPECT_EQ(utm.SetAxes("PROJCS", "Westing", int32_t(OAO_West), "Southing", int32_t(OAO_South)),
              int32_t(gutm.SetAxes("PROJCS", "Westing", OAO_West, "Southing", OAO_South)));
    int32_t o = 0;
    EXPECT_STREQ(utm.GetAxis("PROJCS", 0, &o), "Westing");
    EXPECT_EQ(o, int32_t(OAO_West));
    // SetRoot takes a copy of another reference's tree; the other keeps its own.
    XSpatialReference wgs, copy;
    ASSERT_EQ(wgs.importFromEPSG(4326), 0);
    copy.SetRoot(wgs.GetRoot());
    XString a, b;
    // The source is exported after SetRoot, so this also shows that its own tree was not taken
    // away.
    ASSERT_EQ(wgs.exportToWkt(&a), 0);
    ASSERT_EQ(copy.exportToWkt(&b), 0);
    EXPECT_STREQ(a.c_str(), b.c_str());
    EXPECT_EQ(copy.IsGeographic(), 1);
    CPLPopErrorHandler();
}

TEST(XSpatialReference, CopiesOwnTheirObjects)
{
    XSpatialReference a;
    ASSERT_EQ(a.importFromEPSG(32731), 0);
    XSpatialReference b(a);
    // The copy has a handle of its own with an equal definition, so each object can destroy its
    // handle without touching the other's.
    EXPECT_NE(b.GetHandle(), a.GetHandle());
    EXPECT_EQ(b.IsSame(&a), 1);
    XSpatialReference c;
    c = a;
    EXPECT_NE(c.GetHandle(), a.GetHandle());
    EXPECT_EQ(c.IsSame(&a), 1);
    void* const before = c.GetHandle();
    c = c;  // self-assignment changes nothing
    EXPECT_EQ(c.GetHandle(), before);
    // With true as the second argument the new reference gets no driver object, although its
    // source has one.
    XSpatialReference none(a, true);
    EXPECT_EQ(none.GetHandle(), nullptr);
    // Assigning from a reference without a handle leaves c without one too, in place of the object
    // it held.
    c = none;
    EXPECT_EQ(c.GetHandle(), nullptr) << "never a clone of handle 0";
    // The source is projected, so a geographic result shows that only the base system was cloned.
    // The caller owns the returned object and deletes it.
    XSpatialReference* geog = a.CloneGeogCS();
    ASSERT_NE(geog, nullptr);
    EXPECT_EQ(geog->IsGeographic(), 1);
    delete geog;
    XSpatialReference noDriverAttr;
    EXPECT_STREQ(noDriverAttr.GetAttrValue(XString("PROJCS"), 0).c_str(), kQOVccNotLoaded)
        << "a missing attribute reads as the fixed text";
}

// PROJ in its visualisation order (longitude, easting first), the peer.
class ProjPair {
public:
    // Normalising returns a new PJ, so the raw one is destroyed at once and only the normalised
    // one is kept. Without that step EPSG:4326 would take latitude first, and the points would be
    // compared with x and y swapped.
    ProjPair(int from, int to)
    {
        ctx_ = proj_context_create();
        PJ* raw = proj_create_crs_to_crs(ctx_, ("EPSG:" + std::to_string(from)).c_str(),
                                         ("EPSG:" + std::to_string(to)).c_str(), nullptr);
        pj_ = proj_normalize_for_visualization(ctx_, raw);
        proj_destroy(raw);
    }
    // The PJ was created in this context, so it goes first and the context after it.
    ~ProjPair()
    {
        proj_destroy(pj_);
        proj_context_destroy(ctx_);
    }
    // The destructor frees two raw pointers, so a copy would free them twice.
    ProjPair(const ProjPair&) = delete;
    ProjPair& operator=(const ProjPair&) = delete;
    // Height and time are 0; the comparison is in two dimensions only.
    PJ_COORD Trans(double x, double y) const { return proj_trans(pj_, PJ_FWD, proj_coord(x, y, 0, 0)); }

private:
    PJ_CONTEXT* ctx_ = nullptr;
    PJ* pj_ = nullptr;
};

// Picks a point inside the area where the given system is usable, in its own units with x first.
// For 32652 that is x from 200000 to 800000 and y from 100000 to 8100000. The default covers 4326
// with longitudes 120 to 135 and latitudes -40 to 40. A new code in the test needs its own case,
// or it gets these degrees.
void RandomInDomain(std::mt19937_64& rng, int code, double* x, double* y)
{
    std::uniform_real_distribution<double> u(0, 1);
    switch (code) {
    case 32652: *x = 200000 + 600000 * u(rng); *y = 100000 + 8000000 * u(rng); break;
    case 32731: *x = 200000 + 600000 * u(rng); *y = 2000000 + 7900000 * u(rng); break;
    case 3857: *x = -2e7 + 4e7 * u(rng); *y = -1.5e7 + 3e7 * u(rng); break;
    case 4230: *x = -10 + 40 * u(rng); *y = 35 + 30 * u(rng); break;  // Europe
    default: *x = 120 + 15 * u(rng); *y = -40 + 80 * u(rng); break;
    }
}

bool Geographic(int code) { return code == 4326 || code == 4230; }

TEST(XCoordinateTransformation, MatchesProj)
{
    const int codes[] = {4326, 32652, 32731, 3857, 4230};
    // The seed is fixed, so a failing point comes up again on the next run with the same standard
    // library.
    std::mt19937_64 rng(103);
    for (int from : codes) {
        for (int to : codes) {
            if (from == to) continue;
            SCOPED_TRACE(std::to_string(from) + " -> " + std::to_string(to));
            XSpatialReference src, dst;
            ASSERT_EQ(src.importFromEPSG(from), 0);
            ASSERT_EQ(dst.importFromEPSG(to), 0);
            XCoordinateTransformation* ct = CreateCoordinateTransformation(&src, &dst);
            ASSERT_NE(ct, nullptr);
            // The transformation keeps its own copies of both references, so the caller's may
            // change or go away without affecting it.
            EXPECT_NE(ct->GetSourceCS(), &src);
            EXPECT_NE(ct->GetSourceCS()->GetHandle(), src.GetHandle());
            EXPECT_EQ(ct->GetSourceCS()->IsSame(&src), 1);
            EXPECT_EQ(ct->GetTargetCS()->IsSame(&dst), 1);
            ProjPair peer(from, to);
            std::vector<double> x(1000), y(1000);
            for (int i = 0; i < 1000; ++i) {
                if (from == 4326 && (to == 32652 || to == 32731)) {
                    // Within the zone's reach.
                    const double cm = to == 32652 ? 129 : 3;
                    // The central meridian of a UTM zone is 6 * zone - 183: 129 for zone 52 and 3
                    // for zone 31. Longitudes therefore run from 123 to 135 or from -3 to 9, and
                    // latitudes from 0 to 80 in the north or -80 to 0 in the south.
                    x[i] = cm - 6 + 12 * std::uniform_real_distribution<double>(0, 1)(rng);
                    y[i] = (to == 32652 ? 0 : -80) + 80 * std::uniform_real_distribution<double>(0, 1)(rng);
                } else {
                    RandomInDomain(rng, from, &x[i], &y[i]);
                }
            }
            // TransformEx overwrites x and y, so the originals are kept for the peer and for the
            // failure messages.
            std::vector<double> ox = x, oy = y;
            std::vector<int32_t> flags(1000, -1);
            ct->TransformEx(1000, x.data(), y.data(), nullptr, flags.data());
            // The tolerance is in target units: 1e-9 degrees is about 0.1 mm on the ground, 1e-3
            // metres is 1 mm.
            const double tol = Geographic(to) ? 1e-9 : 1e-3;
            int converted = 0;
            for (int i = 0; i < 1000; ++i) {
                const PJ_COORD r = peer.Trans(ox[i], oy[i]);
                if (flags[i] == 0) {
                    // A point flagged as failed must fail in PROJ as well, which reports an error
                    // as HUGE_VAL coordinates.
                    EXPECT_FALSE(std::isfinite(r.xy.x) && std::isfinite(r.xy.y) && r.xy.x != HUGE_VAL)
                        << ox[i] << " " << oy[i];
                    continue;
                }
                ++converted;
                EXPECT_NEAR(x[i], r.xy.x, tol) << ox[i] << " " << oy[i];
                EXPECT_NEAR(y[i], r.xy.y, tol) << ox[i] << " " << oy[i];
            }
            // Failed points skip the coordinate checks, so without this floor a transformation
            // that flagged nearly everything would pass.
            EXPECT_GT(converted, 900);
            delete ct;
        }
    }
}

TEST(XCoordinateTransformation, OutsideTheDomain)
{
    XSpatialReference geo, merc;
    ASSERT_EQ(geo.importFromEPSG(4326), 0);
    ASSERT_EQ(merc.importFromEPSG(3857), 0);
    XCoordinateTransformation* ct = CreateCoordinateTransformation(&geo, &merc);
    ASSERT_NE(ct, nullptr);
    // The second latitude, 95, lies beyond the pole and cannot be converted, while the first point
    // is an ordinary one.
    double x[2] = {10, 10}, y[2] = {45, 95};
    int32_t flags[2] = {-1, -1};
    // One failed point makes the whole call return 0, but the good point is still converted and
    // flagged 1. Callers need the flags to tell them apart.
    EXPECT_EQ(ct->TransformEx(2, x, y, nullptr, flags), 0);
    EXPECT_EQ(flags[0], 1);
    EXPECT_EQ(flags[1], 0);
    double px = 10, py = 45;
    EXPECT_EQ(ct->Transform(&px, &py), 1);
    double ox = 0, oy = 0;
    EXPECT_EQ(ct->Transform(10.0, 45.0, &ox, &oy), 1);
    // The in-place form and the form with separate outputs must give the very same number, so no
    // tolerance is used.
    EXPECT_EQ(ox, px);
    delete ct;
    EXPECT_EQ(CreateCoordinateTransformation(nullptr, &merc), nullptr);
    EXPECT_EQ(CreateCoordinateTransformation(&geo, nullptr), nullptr);
    XSpatialReference empty;
    // A reference without a definition is refused like a null one, although it does have a driver
    // handle.
    EXPECT_EQ(CreateCoordinateTransformation(&geo, &empty), nullptr);
}

TEST(QOVccGlobal, ShutdownReleasesOnce)
{
    // Last in this program: the hook uninitialises, frees and withdraws the table.
    ASSERT_NE(GetQOVccGlobal(), nullptr);
    // Release also clears the shutdown slot, so the hook cannot run again on a freed table, and
    // the next request builds a new one.
    ReleaseQOVccGlobal();
    EXPECT_EQ(GetGlobalCC(), nullptr);
    EXPECT_EQ(Xfn::GetGlobal()->m_pfnShutdown[QOV_SHUTDOWN_CC], nullptr);
    // Eight first callers get one table.
    std::vector<std::thread> threads;
    // Each thread stores into its own slot, and the slots are read after the joins. Comparing all
    // of them with the first shows that the threads shared one table.
    QOVccGlobal* seen[8] = {};
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&seen, i] { seen[i] = GetQOVccGlobal(); });
    for (auto& t : threads) t.join();
    for (int i = 1; i < 8; ++i) EXPECT_EQ(seen[i], seen[0]);
    // The new table is loaded again, so a release does not prevent a later binding in the same
    // process.
    EXPECT_TRUE(seen[0]->m_bLoaded);
}

}  // namespace
}  // namespace Veltrane::QOV::CC
