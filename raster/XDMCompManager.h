#pragma once
// RS::XDMCompManager: the composites one map view shows, in one output
// spatial reference. It adopts the reference of the first band it is given,
// fits every channel's warps between band and output references, keeps the
// union corner of the composites' extents, reorders and removes composites
// (deleting them while it owns them). The layout is shared with outside code.
//
// Threads: no lock of its own; the image-process layer's lock guards the
// list (around additions and around its render pass). Failures are results.

#include "coordref/XSpatialReference.h"
#include "foundation/QOVDefs.h"
#include "foundation/XList.h"

#include <cstdint>

namespace Veltrane::QOV::RS {

class XDMBand;
class XDMComposite;
class XRSFile;

class QOV_API XDMCompManager : public XObList {
    XDECLARE_DYNAMIC(XDMCompManager)
public:
    /// Unset output reference (root cleared, coordinate type 0), owning.
    XDMCompManager();
    /// RemoveAll, then the reference and the list go.
    ~XDMCompManager() override;
    XDMCompManager(const XDMCompManager&) = delete;
    XDMCompManager& operator=(const XDMCompManager&) = delete;

    /// The output reference becomes a copy of it (null: nothing); the warps of
    /// every listed composite are built again.
    void SetSpatialReference(const CC::XSpatialReference* pReference);
    CC::XSpatialReference& GetSpatialReference() noexcept { return m_SpatialRef; }

    /// Inserts at the head (drawn beneath the others) or the tail, adopts the
    /// first band's reference when none is set and builds the warps. False
    /// for a null or already listed composite (nothing changes), or when the
    /// union extent fails (the composite stays listed).
    bool AddXDMComposite(XDMComposite* pComposite);
    bool AddXDMCompositeTail(XDMComposite* pComposite);
    /// Sets the bands of mode 0 (band0) or 1 (all three), adopts the reference,
    /// stores the union corner and builds the warps; the composite is not listed.
    bool SetCompositeBands(XDMComposite* pComposite, int mode, XDMBand* band0, XDMBand* band1, XDMBand* band2);

    XDMComposite* GetAt(int index) const;
    XDMComposite* GetLast() const { return GetAt(GetCount() - 1); }

    void RemoveXDMComposite(XDMComposite* pComposite);
    void RemoveXDMCompositeAt(int index);
    void RemoveAll();
    /// Every composite with a band of the dataset (null: nothing).
    void RemoveCompositesOfDataset(const XRSFile* pDataset);

    void SwapComposites(int i, int j);
    /// The composite at `from` ends at index `to`; from == to changes nothing.
    void MoveComposite(int from, int to);

    /// Band extents of the composite's channels, two corners each through the
    /// transformation to the output reference; false for a null composite.
    bool GetCompositeExtent(const XDMComposite* pComposite, double* minX, double* minY, double* maxX,
                            double* maxY) const;
    bool GetBandExtent(XDMBand* pBand, double* minX, double* minY, double* maxX, double* maxY) const;
    /// The union of the banded composites' extents ((0, 0, 0, 0) without
    /// any); false without an output reference.
    bool GetUnionExtent(double* minX, double* minY, double* maxX, double* maxY) const;
    /// Both warps of every banded channel (hidden ones too) over the band extent.
    void BuildCompositeWarps(XDMComposite* pComposite);
    /// The first composite in list order whose extent holds the point strictly.
    XDMComposite* HitTest(double x, double y) const;
    /// The "nice" number nearest n among 5q, p, 2p, 3p, 5p, 10p (p the power of
    /// ten of n's printed length less one, q a tenth of it), the earlier on a tie.
    static int NiceValue(int n) noexcept;

    double GetUnionMinX() const noexcept { return m_dUnionMinX; }
    double GetUnionMaxY() const noexcept { return m_dUnionMaxY; }
    bool IsOwningComposites() const noexcept { return m_bOwnComposites; }
    void SetOwnComposites(bool b) noexcept { m_bOwnComposites = b; }

protected:
    bool Add(XDMComposite* pComposite, bool bHead);
    void AdoptReference(const XDMComposite* pComposite);
    /// Extent of one band through the output reference into the running box.
    bool BandExtent(XDMBand* pBand, double& minX, double& minY, double& maxX, double& maxY) const;
    bool HasBandedComposite() const;
    void ClearReference();
    void UpdateUnionCorner();
    void Unlink(POSITION pos, XDMComposite* pComposite);

    CC::XSpatialReference m_SpatialRef;
    double m_dUnionMinX = NAN_REAL64;
    double m_dUnionMaxY = NAN_REAL64;
    int32_t m_nReserved;  ///< not used here; keeps the shared layout
    bool m_bOwnComposites = true;
};

}  // namespace Veltrane::QOV::RS
