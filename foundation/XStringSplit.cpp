// XString::Split lives beside the arrays it fills.
#include "foundation/XArray.h"
#include "foundation/XString.h"

#include <cstring>

namespace Veltrane::QOV {

void XString::Split(char ch, XArray<XString>* pArray) const
{
    const char delim[2] = {ch, '\0'};
    if (ch == '\0') {
        // NUL cannot be searched as text; the string holds none before its length.
        if (!pArray)
            return;
        pArray->RemoveAll();
        if (!IsEmpty())
            pArray->Add(*this);
        return;
    }
    Split(delim, pArray);
}

void XString::Split(const char* pszDelim, XArray<XString>* pArray) const
{
    if (!pArray)
        return;
    pArray->RemoveAll();
    const int len = GetLength();
    if (len == 0)
        return;
    const int nDelim = pszDelim ? static_cast<int>(std::strlen(pszDelim)) : 0;
    if (nDelim == 0) {
        pArray->Add(*this);  // no delimiter can occur: the whole text is the one piece
        return;
    }
    int p = 0;
    for (;;) {
        const int at = (p < len) ? XStrSearch(m_pchData + p, pszDelim) : -1;
        if (at < 0) {
            pArray->Add(XString(m_pchData + p, len - p));
            return;
        }
        pArray->Add(XString(m_pchData + p, at));
        p += at + nDelim;
    }
}

}  // namespace Veltrane::QOV
