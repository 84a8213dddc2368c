/*
 * Hands out decoded RPF frames by path and remembers recent ones in a list ordered by last use.
 * GetFrame takes a found entry out, opens the file if that gave no frame, then appends the entry
 * at the back, so the front is the next to be dropped. CanOpenFrame goes through the same opening
 * helper but leaves the list alone.
 */
#include "Source/QOVdfs/XRPFFrameLoader.h"

#include "Source/QOVdfs/XRPFReaderImpl.h"

#include <new>

namespace Veltrane::QOV::DFS {

namespace {

constexpr const char* kLogFile = "Source/QOVdfs/XRPFFrameLoader.cpp";
constexpr const char* kFnGetFrame = "Veltrane::QOV::DFS::XRPFFrameLoader::GetFrame";

/// A new frame opened on the path (with decoding when asked), or null.
XSmartPtr<IO::RPF::XRPFFrame> OpenFrame(const XString& strPath, bool bDecode)
{
    XSmartPtr<IO::RPF::XRPFFrame> pFrame;
    try {
        pFrame = new IO::RPF::XRPFFrame;
        if (!pFrame->Open(strPath, bDecode))
            pFrame = nullptr;
    } catch (...) {
        // Open catches the file layer's errors; memory exhaustion lands here.
        IO::RPF::Impl::LogRefusal(__LINE__, kLogFile, kFnGetFrame, strPath, "cannot make a frame");
        pFrame = nullptr;
    }
    return pFrame;
}

}  // namespace

XRPFFrameLoader::XRPFFrameLoader() = default;

XRPFFrameLoader::~XRPFFrameLoader() = default;

XSmartPtr<IO::RPF::XRPFFrame> XRPFFrameLoader::GetFrame(XString strPath)
{
    XLock lock(&m_cs);
    XSmartPtr<IO::RPF::XRPFFrame> pFrame;
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        if (it->m_strPath == strPath) {
            // The reference is copied before erase destroys the entry, and the loop must stop
            // there because erase invalidates the iterator.
            pFrame = it->m_pFrame;
            m_entries.erase(it);
            break;
        }
    }
    if (!pFrame)
        pFrame = OpenFrame(strPath, true);
    try {
        m_entries.push_back(_TYPE_{strPath, pFrame});
        // With a limit of 20, a 21st distinct path drops the front entry; a caller that holds that
        // frame keeps it alive.
        if (static_cast<int>(m_entries.size()) > m_nLimit)
            m_entries.erase(m_entries.begin());
    } catch (const std::bad_alloc&) {
        // The frame is still handed out; only the list lost it.
    }
    return pFrame;
}

bool XRPFFrameLoader::CanOpenFrame(XString strPath) const
{
    return static_cast<bool>(OpenFrame(strPath, false));
}

std::vector<XString> XRPFFrameLoader::GetPaths() const
{
    XLock lock(&m_cs);
    std::vector<XString> paths;
    for (const _TYPE_& e : m_entries)
        paths.push_back(e.m_strPath);
    return paths;
}

int XRPFFrameLoader::GetCount() const
{
    XLock lock(&m_cs);
    return static_cast<int>(m_entries.size());
}

}  // namespace Veltrane::QOV::DFS
