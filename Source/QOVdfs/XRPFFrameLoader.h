#pragma once
// XRPFFrameLoader: keeps the most recently used decoded RPF frames, keyed by
// frame file path, so that neighbouring tiles decode a frame once.

#include "Source/QOVdfs/XRPFFrame.h"
#include "foundation/QOVDefs.h"
#include "foundation/XLock.h"
#include "foundation/XSmartPtr.h"
#include "foundation/XString.h"

#include <vector>

namespace Veltrane::QOV::DFS {

/// Frames by path, least recently used first, at most `limit` entries. A
/// failed open is kept as a null entry and tried again on its next request.
/// Thread-safe: GetFrame runs under the loader's lock (open and decode too).
class QOV_API XRPFFrameLoader {
public:
    /// One entry: the path and its frame (null when the open failed).
    struct _TYPE_ {
        XString m_strPath;
        XSmartPtr<IO::RPF::XRPFFrame> m_pFrame;
    };

    /// Most entries kept.
    static constexpr int kDefaultLimit = 20;

    XRPFFrameLoader();
    virtual ~XRPFFrameLoader();
    XRPFFrameLoader(const XRPFFrameLoader&) = delete;
    XRPFFrameLoader& operator=(const XRPFFrameLoader&) = delete;

    /// The decoded frame of the file at `strPath`, or null when it cannot be
    /// opened. The caller holds its own reference; the frame is read-only.
    /// Never raises.
    XSmartPtr<IO::RPF::XRPFFrame> GetFrame(XString strPath);
    /// Whether a frame opens on `strPath` without decoding; neither uses nor
    /// changes the list and takes no lock. Never raises.
    bool CanOpenFrame(XString strPath) const;

    /// The kept paths, least recently used first (for inspection).
    std::vector<XString> GetPaths() const;
    /// How many entries are kept.
    int GetCount() const;
    int GetLimit() const noexcept { return m_nLimit; }

private:
    std::vector<_TYPE_> m_entries;
    mutable XCriticalSection m_cs;
    int m_nLimit = kDefaultLimit;
};

}  // namespace Veltrane::QOV::DFS
