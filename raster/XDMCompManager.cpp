/*
 * Keeps a list of composites that share one output spatial reference and fits their warps to it.
 * Adding a composite, or giving one its bands, first settles the reference and then asks for the
 * union extent, which fails while no reference is set. Removal goes through Unlink, which deletes
 * an owned composite; the stored corner is refreshed, and the reference is dropped once no banded
 * composite is left, so that a later band can set a new one. Extents are worked out from the bands
 * at each call; only the union's minimum x and maximum y are stored.
 */
#include "raster/XDMCompManager.h"

#include "coordref/XCoordinateTransformation.h"
#include "coordref/XSRSWarp.h"
#include "raster/XDMBand.h"
#include "raster/XDMComposite.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace Veltrane::QOV::RS {

XIMPLEMENT_DYNAMIC(XDMCompManager, XObject)

namespace {

// Band type for which SetCompositeBands switches the range method of channel 0 to
// XDMCOMP_RANGE_NONE.
constexpr int kBandTypeGIS = 8;
// Coordinate type that both references must have before BandExtent transforms a corner. Type 0
// marks the output reference as unset.
constexpr int kDefined = 3;

// The cast is unchecked, so only XDMComposite objects may go on the list. Null stays null.
XDMComposite* AsComposite(XObject* p)
{
    return static_cast<XDMComposite*>(p);
}

// Callers test this before GetCompositeExtent, which returns true without writing its outputs when
// no channel has a band.
bool HasAnyBand(const XDMComposite* c)
{
    return c && (c->GetBand(0) || c->GetBand(1) || c->GetBand(2));
}

}  // namespace

XDMCompManager::XDMCompManager()
{
    m_SpatialRef.SetRoot(nullptr);
    m_SpatialRef.SetCoordType(0);
}

XDMCompManager::~XDMCompManager()
{
    RemoveAll();
}

void XDMCompManager::SetSpatialReference(const CC::XSpatialReference* pReference)
{
    if (!pReference)
        return;
    // The copy comes first because the warps below are fitted to m_SpatialRef.
    m_SpatialRef = *pReference;
    for (POSITION pos = GetHeadPosition(); pos;)
        BuildCompositeWarps(AsComposite(GetNext(pos)));
}

void XDMCompManager::AdoptReference(const XDMComposite* pComposite)
{
    // The first reference adopted wins; later bands are warped to it. If the adopted band has
    // coordinate type 0 itself, the reference still counts as unset and the next call tries again.
    if (m_SpatialRef.GetCoordType() != 0 || !pComposite)
        return;
    for (int ch = 0; ch < 3; ++ch)
        if (XDMBand* band = pComposite->GetBand(ch)) {
            m_SpatialRef = band->GetSpatialReference();
            return;
        }
}

// Shared body of both add methods. A false result has two meanings: for a null or listed composite
// nothing has changed, but after a failed union extent the composite is on the list, so the caller
// must not delete it while the manager owns its composites.
bool XDMCompManager::Add(XDMComposite* pComposite, bool bHead)
{
    // Listed twice, a composite would later be deleted twice.
    if (!pComposite || Find(pComposite))
        return false;
    if (bHead)
        AddHead(pComposite);
    else
        AddTail(pComposite);
    // Must precede the warps and the extent: both give up while the coordinate type is 0.
    AdoptReference(pComposite);
    BuildCompositeWarps(pComposite);
    double x0, y0, x1, y1;
    if (!GetUnionExtent(&x0, &y0, &x1, &y1))
        return false;
    m_dUnionMinX = x0;
    m_dUnionMaxY = y1;
    return true;
}

bool XDMCompManager::AddXDMComposite(XDMComposite* pComposite)
{
    return Add(pComposite, true);
}

bool XDMCompManager::AddXDMCompositeTail(XDMComposite* pComposite)
{
    return Add(pComposite, false);
}

// Works on a composite whether or not it is listed; the union corner covers listed ones only. On
// failure after the bands are set, the new bands stay in place, but the warps and the mode are
// left as they were.
bool XDMCompManager::SetCompositeBands(XDMComposite* pComposite, int mode, XDMBand* band0, XDMBand* band1,
                                       XDMBand* band2)
{
    if (!pComposite || (!band0 && !band1 && !band2))
        return false;
    if (mode == XDMCOMP_MODE_ONE_BAND) {
        if (!band0)
            return false;
        pComposite->SetBand(0, band0);
        if (band0->GetBandType() == kBandTypeGIS)
            pComposite->SetRangeMethod(0, XDMCOMP_RANGE_NONE);
    } else if (mode == XDMCOMP_MODE_THREE) {
        // A null argument empties its channel here, while one-band mode leaves channels 1 and 2
        // untouched.
        pComposite->SetBand(0, band0);
        pComposite->SetBand(1, band1);
        pComposite->SetBand(2, band2);
    } else {
        return false;
    }
    AdoptReference(pComposite);
    double x0, y0, x1, y1;
    if (!GetUnionExtent(&x0, &y0, &x1, &y1))
        return false;
    m_dUnionMinX = x0;
    m_dUnionMaxY = y1;
    BuildCompositeWarps(pComposite);
    // The mode is switched last, so it changes only when every step before it has succeeded.
    pComposite->m_nMode = mode;
    return true;
}

XDMComposite* XDMCompManager::GetAt(int index) const
{
    if (index < 0 || index >= GetCount())
        return nullptr;
    POSITION pos = FindIndex(index);
    // The qualified name is needed because this class's GetAt takes an index and hides the list's
    // own, which takes a position.
    return pos ? AsComposite(const_cast<XDMCompManager*>(this)->XObList::GetAt(pos)) : nullptr;
}

bool XDMCompManager::HasBandedComposite() const
{
    auto* self = const_cast<XDMCompManager*>(this);
    for (POSITION pos = self->GetHeadPosition(); pos;) {
        const XDMComposite* c = AsComposite(self->GetNext(pos));
        if (!c)
            continue;
        // Stricter than HasAnyBand: in one-band mode only channel 0 counts, so a band left in
        // channel 1 or 2 does not keep the reference alive.
        if (c->GetBand(0) || (c->m_nMode != XDMCOMP_MODE_ONE_BAND && (c->GetBand(1) || c->GetBand(2))))
            return true;
    }
    return false;
}

void XDMCompManager::ClearReference()
{
    m_SpatialRef.SetRoot(nullptr);
    m_SpatialRef.SetCoordType(0);
    m_dUnionMinX = m_dUnionMaxY = NAN_REAL64;
}

void XDMCompManager::UpdateUnionCorner()
{
    double x0, y0, x1, y1;
    // On failure the old corner stays. With a reference but no banded composite the union is (0,
    // 0, 0, 0), so the corner becomes (0, 0).
    if (GetUnionExtent(&x0, &y0, &x1, &y1)) {
        m_dUnionMinX = x0;
        m_dUnionMaxY = y1;
    }
}

// pComposite must be the object stored at pos. It leaves the list before it is deleted, so the
// list never holds a dangling pointer here.
void XDMCompManager::Unlink(POSITION pos, XDMComposite* pComposite)
{
    XObList::RemoveAt(pos);
    if (m_bOwnComposites)
        delete pComposite;
}

void XDMCompManager::RemoveXDMComposite(XDMComposite* pComposite)
{
    POSITION pos = pComposite ? Find(pComposite) : nullptr;
    if (!pos)
        return;
    Unlink(pos, pComposite);
    // Runs before ClearReference, which then replaces the (0, 0) corner of an empty union with
    // NAN_REAL64.
    UpdateUnionCorner();
    if (!HasBandedComposite())
        ClearReference();
}

void XDMCompManager::RemoveXDMCompositeAt(int index)
{
    if (index < 0 || index >= GetCount())
        return;
    XDMComposite* c = GetAt(index);
    Unlink(FindIndex(index), c);
    UpdateUnionCorner();
    if (!HasBandedComposite())
        ClearReference();
}

void XDMCompManager::RemoveAll()
{
    // GetNext moves pos on before the object is deleted. The nodes hold dead pointers until the
    // list is emptied below, so nothing may read the list in between.
    if (m_bOwnComposites)
        for (POSITION pos = GetHeadPosition(); pos;)
            delete AsComposite(GetNext(pos));
    XObList::RemoveAll();
    ClearReference();
}

void XDMCompManager::RemoveCompositesOfDataset(const XRSFile* pDataset)
{
    if (!pDataset)
        return;
    // Walks backwards so that removing entry i does not shift the indices still to be visited. The
    // bands are read through the composites, so they must still exist when this is called.
    for (int i = GetCount() - 1; i >= 0; --i) {
        XDMComposite* c = GetAt(i);
        if (!c)
            continue;
        bool ofDataset = false;
        for (int ch = 0; ch < 3; ++ch)
            if (const XDMBand* b = c->GetBand(ch); b && b->m_pRSFile == pDataset)
                ofDataset = true;
        if (!ofDataset)
            continue;
        Unlink(FindIndex(i), c);
        if (!HasBandedComposite())
            ClearReference();
    }
    // If the loop has cleared the reference, the union extent fails and the corner keeps its
    // NAN_REAL64 values.
    UpdateUnionCorner();
}

void XDMCompManager::SwapComposites(int i, int j)
{
    if (i < 0 || j < 0 || i >= GetCount() || j >= GetCount())
        return;
    POSITION a = FindIndex(i), b = FindIndex(j);
    XObject* ca = XObList::GetAt(a);
    XObject* cb = XObList::GetAt(b);
    if (!ca || !cb)
        return;
    // Only the pointers change places, not the nodes. Warps and union do not depend on the order,
    // so neither is rebuilt.
    SetAt(a, cb);
    SetAt(b, ca);
}

void XDMCompManager::MoveComposite(int from, int to)
{
    if (from < 0 || to < 0 || from >= GetCount() || to >= GetCount() || from == to)
        return;
    POSITION src = FindIndex(from);
    XObject* c = XObList::GetAt(src);
    if (!c)
        return;
    // The target position is taken while the moved entry is still listed. Moving 0 to 2 in A B C D
    // finds C, removes A and inserts it after C, giving B C A D. Moving 2 to 0 inserts C before A,
    // giving C A B D.
    POSITION dst = FindIndex(to);
    XObList::RemoveAt(src);
    if (from > to)
        InsertBefore(dst, c);
    else
        InsertAfter(dst, c);
}

bool XDMCompManager::BandExtent(XDMBand* pBand, double& minX, double& minY, double& maxX, double& maxY) const
{
    double x0, x1, y0, y1;
    pBand->GetExtent(x0, x1, y0, y1);
    auto& out = const_cast<CC::XSpatialReference&>(m_SpatialRef);
    CC::XSpatialReference& in = pBand->GetSpatialReference();
    // A transformation is made only when both references are defined and differ; otherwise the
    // extent stays in band coordinates.
    if (in.GetCoordType() == kDefined && out.GetCoordType() == kDefined && in.IsSame(&out) != 1) {
        std::unique_ptr<CC::XCoordinateTransformation> t(CC::CreateCoordinateTransformation(&in, &out));
        if (t) {
            // A corner that does not convert keeps its band coordinates.
            double ax = x0, ay = y0, bx = x1, by = y1;
            if (t->Transform(1, &ax, &ay, nullptr) == 1 && std::isfinite(ax) && std::isfinite(ay))
                x0 = ax, y0 = ay;
            if (t->Transform(1, &bx, &by, nullptr) == 1 && std::isfinite(bx) && std::isfinite(by))
                x1 = bx, y1 = by;
        }
    }
    minX = x0, minY = y0, maxX = x1, maxY = y1;
    return true;
}

bool XDMCompManager::GetBandExtent(XDMBand* pBand, double* minX, double* minY, double* maxX, double* maxY) const
{
    if (!pBand)
        return false;
    double a, b, c, d;
    BandExtent(pBand, a, b, c, d);
    if (minX)
        *minX = a;
    if (minY)
        *minY = b;
    if (maxX)
        *maxX = c;
    if (maxY)
        *maxY = d;
    return true;
}

bool XDMCompManager::GetCompositeExtent(const XDMComposite* pComposite, double* minX, double* minY, double* maxX,
                                        double* maxY) const
{
    if (!pComposite)
        return false;
    bool first = true;
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    for (int ch = 0; ch < 3; ++ch) {
        XDMBand* band = pComposite->GetBand(ch);
        if (!band)
            continue;
        double a, b, c, d;
        BandExtent(band, a, b, c, d);
        if (first) {
            x0 = a, y0 = b, x1 = c, y1 = d;
            first = false;
        } else {
            x0 = std::min(x0, a), y0 = std::min(y0, b), x1 = std::max(x1, c), y1 = std::max(y1, d);
        }
    }
    // Only null composites give false, so a caller that needs values must first make sure a band
    // exists.
    if (first)
        return true;  // no band: the outputs stay as they were
    if (minX)
        *minX = x0;
    if (minY)
        *minY = y0;
    if (maxX)
        *maxX = x1;
    if (maxY)
        *maxY = y1;
    return true;
}

bool XDMCompManager::GetUnionExtent(double* minX, double* minY, double* maxX, double* maxY) const
{
    // Without an output reference the band extents have no common coordinates to be joined in.
    if (const_cast<CC::XSpatialReference&>(m_SpatialRef).GetCoordType() == 0)
        return false;
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool first = true;
    auto* self = const_cast<XDMCompManager*>(this);
    for (POSITION pos = self->GetHeadPosition(); pos;) {
        const XDMComposite* c = AsComposite(self->GetNext(pos));
        if (!HasAnyBand(c))
            continue;
        double a, b, cc, d;
        if (!GetCompositeExtent(c, &a, &b, &cc, &d))
            return false;
        if (first) {
            x0 = a, y0 = b, x1 = cc, y1 = d;
            first = false;
        } else {
            x0 = std::min(x0, a), y0 = std::min(y0, b), x1 = std::max(x1, cc), y1 = std::max(y1, d);
        }
    }
    if (minX)
        *minX = x0;
    if (minY)
        *minY = y0;
    if (maxX)
        *maxX = x1;
    if (maxY)
        *maxY = y1;
    return true;
}

void XDMCompManager::BuildCompositeWarps(XDMComposite* pComposite)
{
    // With no output reference the composite keeps the warps it has; SetSpatialReference builds
    // them for listed composites later.
    if (!pComposite || m_SpatialRef.GetCoordType() == 0)
        return;
    for (int ch = 0; ch < 3; ++ch) {
        XDMBand* band = pComposite->GetBand(ch);
        if (!band)
            continue;
        double x0, x1, y0, y1;
        band->GetExtent(x0, x1, y0, y1);
        const CC::XSpatialReference* in = &band->GetSpatialReference();
        // The flag picks the direction: false gives band to output, true output to band. Both are
        // fitted over the same extent in band coordinates.
        pComposite->SetBandToOutWarp(ch, CC::CalcWarpBetweenSRS(in, &m_SpatialRef, false, x0, y0, x1, y1));
        pComposite->SetOutToBandWarp(ch, CC::CalcWarpBetweenSRS(in, &m_SpatialRef, true, x0, y0, x1, y1));
    }
}

XDMComposite* XDMCompManager::HitTest(double x, double y) const
{
    auto* self = const_cast<XDMCompManager*>(this);
    for (POSITION pos = self->GetHeadPosition(); pos;) {
        XDMComposite* c = AsComposite(self->GetNext(pos));
        if (!HasAnyBand(c))
            continue;
        double x0, y0, x1, y1;
        if (GetCompositeExtent(c, &x0, &y0, &x1, &y1) && x0 < x && x < x1 && y0 < y && y < y1)
            return c;
    }
    return nullptr;
}

// For 70 the printed length is 2, so p is 10, q is 1 and the candidates are 5, 10, 20, 30, 50 and
// 100; 50 is nearest. For 75, 50 and 100 are both 25 away and the earlier, 50, is kept.
int XDMCompManager::NiceValue(int n) noexcept
{
    char text[16];
    const int len = std::snprintf(text, sizeof(text), "%d", n);
    // Candidates in 64 bits: 10p passes the int range from ten characters on.
    int64_t p = 1;
    for (int k = 1; k < len; ++k)
        p *= 10;
    const int64_t q = p / 10;
    int64_t cand[6];
    int count = 0;
    // A single character has p = 1 and q = 0, so the 5q candidate would be a meaningless 0 and is
    // left out.
    if (len > 1)
        cand[count++] = 5 * q;
    for (int64_t f : {1, 2, 3, 5, 10})
        cand[count++] = f * p;
    int64_t best = cand[0];
    int64_t bestDist = std::llabs(int64_t(n) - best);
    for (int k = 1; k < count; ++k) {
        const int64_t d = std::llabs(int64_t(n) - cand[k]);
        if (d < bestDist)
            best = cand[k], bestDist = d;
    }
    return int(std::clamp<int64_t>(best, INT32_MIN, INT32_MAX));
}

}  // namespace Veltrane::QOV::RS
