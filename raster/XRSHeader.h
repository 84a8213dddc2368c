#pragma once
// Helpers of the XDM raster header document (root "TMR_XDM"): the spelling
// table of data types with each reader's words, band-type, compression and
// GCP-purpose words, list and element parsers, and the number and text forms.
//
// Numbers are always written and read in the "C" locale, whatever the process
// locale is; names and words are upper-cased in ASCII. Free texts are UTF-8
// in the document and in the ANSI code page in memory.

#include "foundation/QOVDefs.h"
#include "foundation/XString.h"

#include <cstdint>

namespace tinyxml2 {
class XMLDocument;
class XMLElement;
}  // namespace tinyxml2

namespace Veltrane::QOV::RS {

/// The writer's word of a data type; other codes as "%d".
QOV_API XString DataTypeToString(int32_t nCode);
/// The band-record reader's code of an upper-cased word; -1 when unknown.
QOV_API int32_t DataTypeFromBandWord(const char* pszWord);
/// The size reader's bytes per pixel of an upper-cased word; 0 when unknown.
QOV_API int32_t DataSizeFromSizeWord(const char* pszWord);
/// "XDM_BANDTYPE_..." of a band type; other codes as "%d".
QOV_API XString BandTypeToString(int32_t nCode);
/// The band type of an upper-cased word; 7 (general) when unknown.
QOV_API int32_t BandTypeFromString(const char* pszWord);
/// "XEPOT_CM_..." of a mode; other modes "XEPOT_CM_NONE".
QOV_API XString CompressionToString(int32_t nMode);
/// The mode of an upper-cased word; 0 when unknown.
QOV_API int32_t CompressionFromString(const char* pszWord);
/// "XRSGCP_IMG_..." of a purpose; other purposes "XRSGCP_IMG_MAP".
QOV_API XString GCPPurposeToString(int32_t nPurpose);
/// The purpose of an upper-cased word; -1 when unknown.
QOV_API int32_t GCPPurposeFromString(const char* pszWord);

/// True when b begins with a, ignoring ASCII case.
QOV_API bool StartsWithNoCase(const XString& a, const XString& b);
/// ASCII upper case (other bytes unchanged).
QOV_API XString UpperAscii(const char* psz);

/// The values of a separated list (new[], the caller's); null and count 1 for
/// an empty text. count = separators + 1; empty pieces are 0.
QOV_API double* ParseDoubleList(const XString& strText, char chSeparator, int* pCount);
/// The same for 64-bit integers; the count is given when asked for.
QOV_API int64_t* ParseInt64List(const XString& strText, char chSeparator, int* pCount = nullptr);

/// "RED", "GREEN", "BLUE" children (names in any case) as bytes; all 0 first.
QOV_API bool ReadColorElement(const tinyxml2::XMLElement* pElement, uint8_t* pRed, uint8_t* pGreen, uint8_t* pBlue);
/// "X", "Y", "Z" children as reals; true only when all three are there (each
/// absent one NAN_REAL64).
QOV_API bool ReadPointElement(const tinyxml2::XMLElement* pElement, double* pX, double* pY, double* pZ);
/// The last "XRS_TAG_BAND" child; null when none.
QOV_API tinyxml2::XMLElement* LastBandElement(tinyxml2::XMLElement* pElement);

// ---- number and text forms ----
/// printf in the "C" locale ("%lld"/PRId64 for 64-bit values).
QOV_API XString FormatC(const char* pszFormat, ...);
/// C-library longest-prefix conversions in the "C" locale (0 when none);
/// integers saturate at their type's range.
QOV_API int32_t ReadInt(const char* psz);
QOV_API int64_t ReadInt64(const char* psz);
QOV_API double ReadReal(const char* psz);
/// The text of the element's first child when that is a text node, else "".
QOV_API const char* ElementText(const tinyxml2::XMLElement* pElement);
/// Whether the bytes are well-formed UTF-8.
QOV_API bool IsValidUtf8(const char* p, size_t n);
/// ANSI code page -> UTF-8 (bytes that do not convert become U+FFFD).
QOV_API XString AnsiToUtf8(const XString& s);
/// UTF-8 -> ANSI code page; the text unchanged when it does not convert.
QOV_API XString Utf8ToAnsi(const XString& s);
/// Whether every text and comment of the document is well-formed UTF-8.
QOV_API bool IsDocumentUtf8(const tinyxml2::XMLDocument* pDoc);

/// Data-type codes of this chapter's tables (codes 1..33).
struct tagXDataTypeSpelling {
    int32_t nCode;
    const char* pszWriter;
    const char* pszBand[3];  ///< the band reader's words (null ends)
    const char* pszSize[3];  ///< the size reader's words (null ends)
    int32_t nSizeBytes;      ///< bytes per pixel the size reader counts
};
/// The table, one row per code 1..33.
QOV_API const tagXDataTypeSpelling* GetDataTypeSpellings(int* pCount);

}  // namespace Veltrane::QOV::RS
