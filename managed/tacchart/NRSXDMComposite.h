#pragma once
// The managed raster classes the map host API hands composites through:
// a composite (NRS::XDMComposite) and a composite manager
// (NRS::XDMCompManager), each holding a native raster object of
// libNXTacchart. A host makes a composite from a stored raster dataset and
// adds it to a manager, usually the one NXTacchartLayerImageProcess hands out.
//
// Threads: one thread at a time per object (the host's UI thread); a
// manager of an image-process layer adds under that layer's lock, so its
// compositing thread never sees a half-made list.

#include "platform/PlatformDefs.h"

#include <memory>
#include <string>

namespace Veltrane::QOV::RS {
class XDMComposite;
class XDMCompManager;
}  // namespace Veltrane::QOV::RS

namespace Veltrane::NQOV::NRS {

class XDMCompManager;

/// A native composite (one band drawn grey, or three bands as red, green and
/// blue). The wrapper owns it until a manager lists it; from then on the
/// manager owns it (and deletes it with itself), and the wrapper no longer
/// reaches it.
class QOV_API XDMComposite {
public:
    /// Wraps pNative (null: an empty wrapper), owning it: Dispose releases it
    /// unless a manager has taken it.
    explicit XDMComposite(QOV::RS::XDMComposite* pNative) noexcept;
    /// Dispose.
    ~XDMComposite();
    XDMComposite(const XDMComposite&) = delete;
    XDMComposite& operator=(const XDMComposite&) = delete;

    /// A one-band composite of band nBand (0 = the first) of the dataset
    /// stored at strPath: a raster header document (".xhm", the data file
    /// beside it with the extension ".dat") or the data file itself (its
    /// header beside it). The band is drawn grey, cut at the minimum and
    /// maximum of each window it shows, no colour key. The composite keeps
    /// the dataset open until it is deleted. Null (and a log line) when the
    /// dataset does not open or has no such band.
    static std::unique_ptr<XDMComposite> FromHeader(const std::string& strPath, int nBand);
    /// The same with three bands: nRed, nGreen and nBlue (0-based) give the
    /// picture's red, green and blue; null when any of them is missing.
    static std::unique_ptr<XDMComposite> FromHeader(const std::string& strPath, int nRed, int nGreen, int nBlue);

    /// The native composite while this wrapper owns it; null when it is
    /// empty, after Dispose, and once a manager took the composite.
    [[nodiscard]] QOV::RS::XDMComposite* GetNative() const noexcept { return m_pNative; }
    /// Whether a manager has taken the composite (it is drawn and owned there).
    [[nodiscard]] bool IsTaken() const noexcept { return m_bTaken; }
    /// Releases a composite that no manager took; afterwards the wrapper is
    /// empty. Idempotent.
    void Dispose() noexcept;

private:
    friend class XDMCompManager;
    /// The manager now owns the native composite: the wrapper lets go of it.
    void HandOver() noexcept;

    QOV::RS::XDMComposite* m_pNative = nullptr;  ///< owned while not taken
    bool m_bTaken = false;
};

/// A native composite manager that this wrapper does not own.
class QOV_API XDMCompManager {
public:
    /// Over a native manager whose list the caller guards: adds go straight
    /// to it. Null: a manager that refuses every add.
    explicit XDMCompManager(QOV::RS::XDMCompManager* pNative);
    ~XDMCompManager();
    XDMCompManager(const XDMCompManager&) = delete;
    XDMCompManager& operator=(const XDMCompManager&) = delete;

    /// Lists the composite at the head of the manager's list (drawn beneath
    /// the others), as its owner styled it, and returns the manager's
    /// result: false for an empty or already taken wrapper, for a manager
    /// that is gone (its layer deleted), for a composite the manager already
    /// lists, or when the manager cannot place it in its output reference.
    /// Whenever the manager lists the composite, also with a false result,
    /// it takes it over (composite.IsTaken()).
    bool AddXDMComposite(XDMComposite& composite);
    /// The native manager; null once its image-process layer was deleted.
    [[nodiscard]] QOV::RS::XDMCompManager* GetNative() const;

    /// How a manager reaches its native side (libNXTacchart's own; hosts use
    /// the constructor above).
    struct tagRoute;
    explicit XDMCompManager(std::shared_ptr<tagRoute> route) noexcept;

private:
    std::shared_ptr<tagRoute> m_route;
};

}  // namespace Veltrane::NQOV::NRS
