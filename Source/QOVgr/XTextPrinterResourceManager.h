#pragma once
// XTextPrinterResourceManager: one text printer per font description, shared
// by every user that draws with that font. The graphics record owns the one
// instance; printers made directly with the printer's constructor are not
// filed here, but ReleaseTextPrinter disposes of them too.
//
// The key holds the fields separated, face name last ("12|400|0|0|0|Arial"),
// so two descriptions never share a key ("Arial1" with height 2 and "Arial"
// with height 12 are two printers).

#include "Source/QOVgr/XResourceManager.h"
#include "Source/QOVgr/XTextPrinter.h"
#include "foundation/QOVDefs.h"
#include "foundation/XString.h"

namespace Veltrane::QOV {

template <>
struct XResourceDestroy<GR::XTextPrinter> {
    static void Destroy(GR::XTextPrinter* p) { delete p; }
};

}  // namespace Veltrane::QOV

namespace Veltrane::QOV::GR {

class QOV_API XTextPrinterResourceManager {
public:
    XTextPrinterResourceManager() = default;
    /// Deletes every printer still filed, whatever its count.
    virtual ~XTextPrinterResourceManager() = default;
    XTextPrinterResourceManager(const XTextPrinterResourceManager&) = delete;
    XTextPrinterResourceManager& operator=(const XTextPrinterResourceManager&) = delete;

    /// The printer of the description with one more reference (the owner of
    /// a filed printer is not changed); null only when it cannot be allocated.
    XTextPrinter* GetTextPrinter(void* pOwner, const XString& strFace, int nHeight, int nWeight, bool bItalic,
                                 bool bUnderline, bool bStrikeOut);
    /// Gives a filed printer's reference back; deletes any other printer at
    /// once. False for null.
    bool ReleaseTextPrinter(XTextPrinter* pPrinter);

    /// The key of a description.
    static XString MakeKey(const XString& strFace, int nHeight, int nWeight, bool bItalic, bool bUnderline,
                           bool bStrikeOut);
    /// Descriptions filed now.
    int GetCount() const { return m_manager.GetCount(); }

private:
    XResourceManager<XString, XTextPrinter> m_manager;
    XCriticalSection m_csCreate;  ///< one maker of a new key at a time
};

}  // namespace Veltrane::QOV::GR
