#pragma once
// Enhanced metafiles of the drawing layer: pictures held as EMF records behind
// a 32-bit handle, played by one record interpreter onto two back-ends, the
// drawing layer's device contexts (here) and Cairo (PlatformGdiMetafileCairo.h).
//
// A metafile is outside input. SetEnhMetaFileBits accepts it only when the
// header is sound; every record then passes libuemf's size and content checks
// (U_emf_record_sizeok, U_emf_record_safe) before anything reads it, and the
// metafile ends at the first record that does not. Playback checks again what
// the checks leave open (object indices, counts against sizes, bitmap offsets,
// transforms, SaveDC nesting) and skips a record that fails, so no record is
// read outside its own bytes. Bad input writes one log line.
//
// Handles are numbers from a process-wide table of live metafiles; a stale or
// foreign handle gets the failure result. The records never change after
// creation, so any thread may play, query or delete a metafile; each playback
// keeps its state to itself (one device context still belongs to one thread).
//
// Played records: map modes, window and viewport origins and extents, world
// transforms, SaveDC/RestoreDC, pens, brushes (solid, hollow, hatched) and
// fonts, lines, polylines, polygons and poly-polygons in 16 and 32 bits,
// rectangles, rounded rectangles (as rectangles), ellipses, Bézier curves,
// paths, ExtTextOutW, StretchDIBits and BitBlt (with a picture, or PATCOPY,
// BLACKNESS and WHITENESS), text and background colours and modes, text
// alignment and the polygon fill mode. Other records are skipped.

#include "platform/gdi/PlatformGdi.h"

#include <cstdint>

namespace Veltrane::QOV::Platform {

/// An enhanced-metafile handle; 0 is none.
using HENHMETAFILE = uint32_t;

struct RECTL {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
};

struct SIZEL {
    int32_t cx;
    int32_t cy;
};

/// The EMF header record as stored (108 bytes with the pixel-format and
/// OpenGL fields, which older files leave out: they read 0 then).
struct ENHMETAHEADER {
    uint32_t iType;           ///< EMR_HEADER (1)
    uint32_t nSize;           ///< bytes of the header record
    RECTL rclBounds;          ///< inclusive bounds in device pixels
    RECTL rclFrame;           ///< inclusive picture frame in 0.01 mm
    uint32_t dSignature;      ///< ENHMETA_SIGNATURE
    uint32_t nVersion;
    uint32_t nBytes;          ///< bytes of the whole metafile
    uint32_t nRecords;
    uint16_t nHandles;        ///< object table entries, entry 0 reserved
    uint16_t sReserved;
    uint32_t nDescription;    ///< UTF-16 characters of the description
    uint32_t offDescription;
    uint32_t nPalEntries;
    SIZEL szlDevice;          ///< reference device in pixels
    SIZEL szlMillimeters;     ///< reference device in millimetres
    uint32_t cbPixelFormat;
    uint32_t offPixelFormat;
    uint32_t bOpenGL;
    SIZEL szlMicrometers;
};
static_assert(sizeof(ENHMETAHEADER) == 108, "ENHMETAHEADER keeps its stored layout");

/// One record as stored: type, size in bytes (a multiple of 4), parameters.
struct ENHMETARECORD {
    uint32_t iType;
    uint32_t nSize;
    uint32_t dParm[1];
};

inline constexpr uint32_t EMR_HEADER = 1;
inline constexpr uint32_t EMR_EOF = 14;
inline constexpr uint32_t ENHMETA_SIGNATURE = 0x464D4520;
/// Object indices with this bit name stock objects (GetStockObject's index).
inline constexpr uint32_t ENHMETA_STOCK_OBJECT = 0x80000000;

/// Limits of what a metafile may ask for.
inline constexpr uint32_t kMetafileMaxHandles = 16384;
inline constexpr uint32_t kMetafileMaxBytes = 256u << 20;
inline constexpr int kMetafileMaxSaveDepth = 256;

/// A metafile from EMF bytes (copied). 0 when the bytes are not an EMF: no
/// sound header record first, a handle count above kMetafileMaxHandles or 0,
/// or more than kMetafileMaxBytes. The records end at the first one that
/// fails libuemf's checks or lies past nBytes (that one and the rest are
/// dropped, with a log line).
QOV_API HENHMETAFILE SetEnhMetaFileBits(uint32_t nSize, const uint8_t* pb);
/// A metafile from a placeable WMF (the 22-byte header with its bounding box
/// and units per inch, then the WMF header and records), turned into EMF
/// records: the frame is the placeable box, the reference device has one
/// pixel per WMF unit. Records with an EMF counterpart are kept; the others
/// are skipped. The WMF records pass libuemf's WMF checks first; the
/// conversion ends at the first that does not. 0 for bytes that are not a
/// placeable WMF.
QOV_API HENHMETAFILE SetWinMetaFileBitsPlaceable(uint32_t nSize, const uint8_t* pb);
/// Copies the metafile's bytes (the records that were kept); with pb null it
/// returns the size only. 0 for a bad handle or a buffer too small.
QOV_API uint32_t GetEnhMetaFileBits(HENHMETAFILE h, uint32_t nSize, uint8_t* pb);
/// Copies up to nSize bytes of the header (at most sizeof(ENHMETAHEADER);
/// fields the file did not store read 0). With pHeader null: the size it
/// would copy. 0 for a bad handle.
QOV_API uint32_t GetEnhMetaFileHeader(HENHMETAFILE h, uint32_t nSize, ENHMETAHEADER* pHeader);
/// The picture frame at the reference device's resolution, in pixels:
/// (frame width or height in 0.01 mm) x device pixels / (100 x millimetres).
QOV_API bool GetEnhMetaFileFrameSize(HENHMETAFILE h, double* pWidth, double* pHeight);
/// Plays the metafile on the context's selected bitmap, its frame mapped onto
/// the rectangle. The context's objects, modes and colours are as before
/// afterwards. False for a bad handle, context or rectangle.
QOV_API bool PlayEnhMetaFile(HDC hdc, HENHMETAFILE h, const RECT* pRect);
/// Deletes the metafile; false for a handle that is not live. A playback
/// running on another thread finishes with its own reference.
QOV_API bool DeleteEnhMetaFile(HENHMETAFILE h);

/// The record callback of EnumEnhMetaFile: a non-zero result goes on.
/// `handleTable` is the enumeration's player, to hand to PlayEnhMetaFileRecord.
using ENHMFENUMPROC = int (*)(HDC hdc, void* handleTable, const ENHMETARECORD* pRecord, int nObj, void* pData);
/// Calls the callback for every kept record in order, the header first. With
/// a live context and a rectangle the player draws there, as PlayEnhMetaFile
/// does, when the callback plays the records; otherwise it only keeps the
/// state. False for a bad handle or callback, or when a callback stops.
QOV_API bool EnumEnhMetaFile(HDC hdc, HENHMETAFILE h, ENHMFENUMPROC pProc, void* pData, const RECT* pRect);
/// Plays one record of an enumeration on its player (`handleTable` as handed
/// to the callback). The record must lie within the enumerated metafile.
QOV_API bool PlayEnhMetaFileRecord(HDC hdc, void* handleTable, const ENHMETARECORD* pRecord, uint32_t nObj);

/// Where the log lines of bad metafiles go (stderr by default; null: nowhere).
using MetafileLogProc = void (*)(const char* pszLine);
QOV_API void SetMetafileLog(MetafileLogProc pProc);

}  // namespace Veltrane::QOV::Platform
