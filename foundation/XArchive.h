#pragma once
// XArchive: the binary serialisation stream of the library, a buffer in
// front of an XFile that stores or loads typed values, strings, style
// records, class records and whole object graphs.

#include "foundation/QOVDefs.h"
#include "foundation/XArray.h"
#include "foundation/XMap.h"
#include "foundation/XPoint.h"
#include "foundation/XString.h"
#include "foundation/XStyle.h"

#include <cstdint>

namespace Veltrane::QOV {

class XFile;
class XObject;
class XRuntimeClass;
class XObArray;
class XObList;
class XMapStringToOb;
class XMapWordToOb;

/// One entry of a loading archive's index: what the index stands for.
struct tagXArchiveEntry {
    void* pValue;   ///< the class record or the object
    int32_t nKind;  ///< XArchive::eEntryKind
};

/// An object made by the current load, released again when the load fails.
struct tagXArchiveCreated {
    XObject* pObject;
    int32_t nIndex;  ///< its entry in the index
};

/// Binary archive over a file. Multi-byte values are stored most significant
/// byte first unless mode bit bNoByteSwap is set (least significant first);
/// strings carry a length prefix; classes and objects share one numbering,
/// so an object stored twice is written once and referred to afterwards.
///
/// Failures raise XArchiveException (causes badSchema, badIndex, badClass,
/// endOfFile), XMemoryException when a loaded class cannot make an object,
/// and the file's own XFileException unchanged. A file being loaded is
/// outside input: every length and count is checked before anything is
/// allocated, nesting of object records is limited, and the objects made by
/// a load that raises are released again (see ReadObject).
///
/// An archive is used by one thread at a time and takes no lock. It neither
/// owns nor closes its file.
class QOV_API XArchive {
public:
    /// Mode bits.
    enum Mode : unsigned int {
        store = 0,              ///< writing
        load = 0x1,             ///< reading
        bNoFlushOnDelete = 0x2, ///< the destructor does not flush
        bNoByteSwap = 0x4,      ///< least significant byte first
    };
    /// Kinds of index entries (tagXArchiveEntry::nKind).
    enum eEntryKind : int32_t {
        eEntryNull = 0,      ///< index 0
        eEntryClass = 1,
        eEntryObject = 2,
        eEntryReleased = 3,  ///< an object released after a failed load
    };

    /// The tag that opens a class record.
    static constexpr uint32_t kClassTag = 0xFA2D481Cu;
    /// Deepest nesting of object records that a load accepts.
    static constexpr int kMaxLoadDepth = 1000;

    /// Attaches to `pFile` (not owned; it must outlive the archive or its
    /// Close/Abort) and takes the file's path as the name that exceptions
    /// carry. `nBufSize` below 128 becomes 128, and `lpBuf` is then ignored;
    /// a caller's buffer of `nBufSize` bytes stays the caller's. Throws
    /// std::bad_alloc when its own buffer cannot be made.
    XArchive(XFile* pFile, unsigned int nMode, int nBufSize = 4096, void* lpBuf = nullptr);
    /// Flushes (unless bNoFlushOnDelete) and detaches. A flush that fails
    /// here is traced, not raised.
    ~XArchive();
    XArchive(const XArchive&) = delete;
    XArchive& operator=(const XArchive&) = delete;

    bool IsLoading() const noexcept { return (m_nMode & load) != 0; }
    bool IsStoring() const noexcept { return (m_nMode & load) == 0; }
    bool IsByteSwapping() const noexcept { return (m_nMode & bNoByteSwap) == 0; }
    /// The attached file; null after Close or Abort.
    XFile* GetFile() const noexcept { return m_pFile; }
    /// The name exceptions carry: the file's path at construction.
    const XString& GetFileName() const noexcept { return m_strFileName; }

    /// Flush, then detach the file (which stays open).
    void Close();
    /// Detach without flushing; frees the buffer and the index.
    void Abort() noexcept;
    /// Storing: writes the buffered bytes. Loading: moves the file back over
    /// the bytes not consumed, so the file stands behind the last byte read.
    void Flush();

    /// Up to `nCount` bytes; fewer only at the end of the file. Never raises
    /// by itself (the file may).
    unsigned int Read(void* lpBuf, unsigned int nCount);
    void Write(const void* lpBuf, unsigned int nCount);
    /// Makes `nBytesNeeded` more bytes available behind the read position, or
    /// raises endOfFile (with an empty name).
    void FillBuffer(unsigned int nBytesNeeded);

    /// The characters of `psz`, without length or terminator.
    void WriteString(const char* psz);
    /// One text line without its line end (LF, CR LF; a CR followed by any
    /// other character ends the line with that character). False at the end
    /// of the file before any character (the line is then empty).
    [[nodiscard]] bool ReadString(XString& rLine);

    // Typed values, in the archive's byte order.
    XArchive& operator<<(int8_t v);
    XArchive& operator<<(uint8_t v);
    XArchive& operator<<(char v);
    XArchive& operator<<(int16_t v);
    XArchive& operator<<(uint16_t v);
    XArchive& operator<<(int32_t v);
    XArchive& operator<<(uint32_t v);
    XArchive& operator<<(int64_t v);
    XArchive& operator<<(uint64_t v);
    XArchive& operator<<(float v);
    XArchive& operator<<(double v);
    XArchive& operator>>(int8_t& v);
    XArchive& operator>>(uint8_t& v);
    XArchive& operator>>(char& v);
    XArchive& operator>>(int16_t& v);
    XArchive& operator>>(uint16_t& v);
    XArchive& operator>>(int32_t& v);
    XArchive& operator>>(uint32_t& v);
    XArchive& operator>>(int64_t& v);
    XArchive& operator>>(uint64_t& v);
    XArchive& operator>>(float& v);
    XArchive& operator>>(double& v);

    /// Length prefix (1, 3 or 7 bytes) and the characters. Reading also takes
    /// the 16-bit form that another writer marks with 0xFFFE.
    XArchive& operator<<(const XString& str);
    XArchive& operator>>(XString& str);

    XArchive& operator<<(const XPoint& pt);
    XArchive& operator>>(XPoint& pt);
    XArchive& operator<<(const XSize& sz);
    XArchive& operator>>(XSize& sz);
    XArchive& operator<<(const XRect& rc);
    XArchive& operator>>(XRect& rc);

    /// Pattern and scale (6 bytes); reading leaves join and end cap alone.
    XArchive& operator<<(const XLineStyle& style);
    XArchive& operator>>(XLineStyle& style);
    /// The mask as 128 raw bytes, then the code (132 bytes).
    XArchive& operator<<(const XFillStyle& style);
    XArchive& operator>>(XFillStyle& style);
    /// The 65-byte text style record.
    XArchive& operator<<(const XTextStyle& style);
    XArchive& operator>>(XTextStyle& style);

    /// The class record of `pClassRef` and its bases not stored before.
    void WriteClass(const XRuntimeClass* pClassRef);
    /// Reads a class record: without the class tag nothing is consumed and
    /// `pClassRefRequested` comes back; a record of no entries gives it too,
    /// a negative count null; otherwise the first (most derived) class read.
    const XRuntimeClass* ReadClass(const XRuntimeClass* pClassRefRequested);
    /// Stores an object record (null, a reference to an object stored
    /// before, or a new object with its class and its own data).
    void WriteObject(const XObject* pOb);
    /// Loads an object record. `pClassRefRequested` (null: any) is the class
    /// the object must be or derive from. A new object is made by its class
    /// record (reference count 0) and becomes the caller's once the
    /// outermost ReadObject returns. When a load raises, every object it made
    /// is released (after all of them took one reference, in the reverse
    /// order of their making) and their indices refer to nothing afterwards:
    /// an object whose Serialize keeps a loaded object beyond a failure must
    /// hold its own reference to it.
    XObject* ReadObject(const XRuntimeClass* pClassRefRequested);

    /// For Serialize code that allocates by a count read from the archive:
    /// raises endOfFile when `nCount` exceeds INT32_MAX, or when `nCount`
    /// items of at least `nMinBytesEach` bytes cannot remain in a local file.
    void CheckLoadCount(uint64_t nCount, uint32_t nMinBytesEach);
    /// The schema number read with a class record in this archive; -1 when
    /// none was read.
    int64_t GetLoadedSchema(const XRuntimeClass* pClassRef) const;

private:
    void CreateObjectMap();
    /// Raises badIndex when no further index can be given out.
    void CheckIndex();
    /// Loads one class entry and records it (index and schema).
    const XRuntimeClass* LoadClassEntry();
    void ReleaseCreatedSince(int nMark) noexcept;
    /// At least `nBytesNeeded` more bytes behind the read position; false
    /// when the file cannot provide them.
    bool Refill(unsigned int nBytesNeeded);
    /// Bytes that can still be read from a local file, or -1 when unknown.
    int64_t BytesLeft();
    void CheckLoading() const;
    void CheckStoring() const;
    void WriteRaw(const void* p, unsigned int n);
    void ReadRaw(void* p, unsigned int n);
    template <class T>
    void PutScalar(T v);
    template <class T>
    T GetScalar();
    uint32_t ReadStringLength(bool& bWide);
    [[noreturn]] void Raise(int nCause) const;

    bool m_bDirectBuffer;           ///< the file supplies its own buffer
    XString m_strFileName;
    unsigned int m_nMode;
    bool m_bUserBuf;                ///< the buffer belongs to the caller
    int m_nBufSize;
    XFile* m_pFile;
    uint8_t* m_lpBufCur;
    uint8_t* m_lpBufMax;
    uint8_t* m_lpBufStart;
    XMap<const void*, int32_t>* m_pStoreMap;     ///< storing: address to index
    XArray<tagXArchiveEntry>* m_pLoadArray;      ///< loading: index to entry
    int m_nGrowSize;
    int m_nHashSize;
    int32_t m_nMapCount;
    XMap<const void*, uint32_t>* m_pSchemaMap;   ///< loading: class to schema
    XArray<tagXArchiveCreated>* m_pCreated;      ///< objects of the current load
    int m_nDepth;                                ///< nesting of ReadObject
};

/// Object pointers: storing hands the object (or container) to WriteObject;
/// loading calls ReadObject with the XObject record, or with the container's
/// own record, and stores the result in the caller's pointer.
QOV_API XArchive& operator<<(XArchive& ar, const XObject* pOb);
QOV_API XArchive& operator>>(XArchive& ar, XObject*& pOb);
QOV_API XArchive& operator>>(XArchive& ar, const XObject*& pOb);
QOV_API XArchive& operator>>(XArchive& ar, XObArray*& pOb);
QOV_API XArchive& operator>>(XArchive& ar, XObList*& pOb);
QOV_API XArchive& operator>>(XArchive& ar, XMapStringToOb*& pOb);
QOV_API XArchive& operator>>(XArchive& ar, XMapWordToOb*& pOb);

}  // namespace Veltrane::QOV
