/*
 * Turns a font description into a string key and hands out one shared printer for each key,
 * counted by m_manager. A request looks the key up, creates and files a printer on a miss, and is
 * paired with a later release.
 */
#include "Source/QOVgr/XTextPrinterResourceManager.h"

#include <new>

namespace Veltrane::QOV::GR {

XString XTextPrinterResourceManager::MakeKey(const XString& strFace, int nHeight, int nWeight, bool bItalic,
                                             bool bUnderline, bool bStrikeOut)
{
    XString key;
    // The face is free text and so goes last: a '|' inside it cannot shift the five numbers before
    // it.
    key.Format("%d|%d|%d|%d|%d|%s", nHeight, nWeight, bItalic ? 1 : 0, bUnderline ? 1 : 0, bStrikeOut ? 1 : 0,
               strFace.c_str() != nullptr ? strFace.c_str() : "");
    return key;
}

XTextPrinter* XTextPrinterResourceManager::GetTextPrinter(void* pOwner, const XString& strFace, int nHeight,
                                                          int nWeight, bool bItalic, bool bUnderline,
                                                          bool bStrikeOut)
{
    const XString key = MakeKey(strFace, nHeight, nWeight, bItalic, bUnderline, bStrikeOut);
    // This first lookup runs outside m_csCreate, so a key already filed does not wait while
    // another printer is being built.
    if (XTextPrinter* p = m_manager.Get(key))
        return p;
    // Two threads asking for one new key: the second finds the first's printer.
    XLock lock(&m_csCreate);
    if (XTextPrinter* p = m_manager.Get(key))
        return p;
    XTextPrinter* p = new (std::nothrow) XTextPrinter(pOwner, strFace, nHeight, nWeight, bItalic, bUnderline,
                                                      bStrikeOut);
    if (p == nullptr)
        return nullptr;
    m_manager.Add(key, p);
    return p;
}

bool XTextPrinterResourceManager::ReleaseTextPrinter(XTextPrinter* pPrinter)
{
    if (pPrinter == nullptr)
        return false;
    // False means the manager does not hold this printer, so nobody else shares it through the
    // manager and it is deleted here.
    if (!m_manager.Release(pPrinter))
        delete pPrinter;
    return true;
}

}  // namespace Veltrane::QOV::GR
