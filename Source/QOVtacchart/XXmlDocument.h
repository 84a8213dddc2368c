#pragma once
// XML::XMLDocument: the TinyXML-2 document every XML document of the system is
// held in, with the path of its last load and a LoadFile that also reads
// "trnq://" paths through the process record's remote read-whole hook.

#include "foundation/QOVDefs.h"

#include <tinyxml2.h>

#include <cstddef>

namespace Veltrane::QOV::XML {

// TinyXML-2's node and value types under the names the system uses.
using tinyxml2::XMLAttribute;
using tinyxml2::XMLComment;
using tinyxml2::XMLDeclaration;
using tinyxml2::XMLElement;
using tinyxml2::XMLError;
using tinyxml2::XMLHandle;
using tinyxml2::XMLNode;
using tinyxml2::XMLPrinter;
using tinyxml2::XMLText;
using tinyxml2::Whitespace;
using tinyxml2::COLLAPSE_WHITESPACE;
using tinyxml2::PRESERVE_WHITESPACE;

/// A number as "%lf" reads it in the "C" locale, whatever the process locale:
/// leading blanks, then the longest number prefix. False (value untouched)
/// for null or text that starts with no number.
QOV_API bool ReadDouble(const char* psz, double& dValue) noexcept;
/// An integer as "%d" reads it: leading blanks, a sign, the decimal digits.
/// False (value untouched) for null, without digits, or beyond the int range.
QOV_API bool ReadInt(const char* psz, int& nValue) noexcept;
/// Equality ignoring the case of ASCII letters only (no locale).
QOV_API bool EqualsNoCaseAscii(const char* a, const char* b) noexcept;

/// The TinyXML-2 document plus a file-name member and its own LoadFile. All
/// other operations are TinyXML-2's. One thread at a time, as TinyXML-2.
class QOV_API XMLDocument : public tinyxml2::XMLDocument {
public:
    /// Room of the file-name member, terminator included (PATH_MAX).
    static constexpr size_t kFileNameSize = 4096;

    /// TinyXML-2's arguments; the file name starts empty.
    explicit XMLDocument(bool bProcessEntities = true, Whitespace eWhitespace = PRESERVE_WHITESPACE);

    XMLDocument(const XMLDocument&) = delete;
    XMLDocument& operator=(const XMLDocument&) = delete;

    /// Loads and parses a file, replacing the document's content, and
    /// remembers the path. A path starting with "trnq" (lower case, byte
    /// comparison) is read whole through the remote read-whole hook of the
    /// process record and parsed from memory; any other path is a local file
    /// read by TinyXML-2.
    /// @return 0 on success; 3 when a local file cannot be opened (recorded
    ///         with the path); 4 when a remote path cannot be read (no record,
    ///         no hook, or the hook failed: nothing recorded and the content
    ///         left as it was); otherwise the parser's code.
    int LoadFile(const char* pszPath);
    /// TinyXML-2's load from an open stream, unchanged.
    using tinyxml2::XMLDocument::LoadFile;

    /// The path given to the last LoadFile; empty before the first and when
    /// that path did not fit kFileNameSize - 1 characters (the load itself
    /// used the whole path).
    const char* GetFileName() const noexcept { return m_szFileName; }

private:
    int LoadRemote(const char* pszPath);

    char m_szFileName[kFileNameSize];
};

}  // namespace Veltrane::QOV::XML
