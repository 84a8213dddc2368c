#pragma once
// XTacchartViewLink: the tie between a map panel and its native view, shared
// with everything that may outlive the native view (draw arguments, host
// layers). The panel clears it before the native view is deleted; from then
// on every reader finds no view and answers with its defaults.

#include "platform/PlatformDefs.h"

#include <shared_mutex>
#include <utility>

namespace Veltrane::QOV::TACCHART {
class XTacchartView;
}

namespace Veltrane::NQOV::NXTacchart {

/// Threads: any. Readers hold the lock shared for one native call and take
/// no other host-API lock inside; Clear takes it alone, so once Clear has
/// returned no reader is still inside the native view.
class QOV_API XTacchartViewLink {
public:
    /// A link to a live native view with its view id.
    XTacchartViewLink(QOV::TACCHART::XTacchartView* pView, int nViewId) noexcept : m_pView(pView), m_nViewId(nViewId) {}
    XTacchartViewLink(const XTacchartViewLink&) = delete;
    XTacchartViewLink& operator=(const XTacchartViewLink&) = delete;

    /// Runs f(view) while the view lives, under the shared lock; whether it ran.
    template <class F>
    bool With(F&& f) const
    {
        std::shared_lock lock(m_mutex);
        if (m_pView == nullptr)
            return false;
        std::forward<F>(f)(*m_pView);
        return true;
    }
    /// Forgets the view, waiting for the readers inside it.
    void Clear() noexcept
    {
        std::unique_lock lock(m_mutex);
        m_pView = nullptr;
    }
    bool IsAlive() const
    {
        std::shared_lock lock(m_mutex);
        return m_pView != nullptr;
    }
    /// The native view's id (kept after Clear).
    int GetViewId() const noexcept { return m_nViewId; }

private:
    mutable std::shared_mutex m_mutex;
    QOV::TACCHART::XTacchartView* m_pView;
    const int m_nViewId;
};

}  // namespace Veltrane::NQOV::NXTacchart
