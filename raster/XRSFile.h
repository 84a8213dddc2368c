#pragma once
// RS::XRSFile, the raster dataset: its bands, regions of interest, GCP sets and
// extra objects (owned while the owns-contents flag is set), the header's
// version, description and band covariance and correlation, a metadata
// dictionary, and where its pixels live (a data file or a data path). The
// header document's reader is here too (its helpers in XRSHeader.h).
//
// Threads: none of it locks; one thread at a time. Failures are results
// (false, null, -1); the header readers also give an English message.

#include "coordref/XSpatialReference.h"
#include "foundation/QOVDefs.h"
#include "foundation/XArray.h"
#include "foundation/XList.h"
#include "foundation/XMap.h"
#include "foundation/XObject.h"
#include "foundation/XString.h"
#include "geodesy/XGCP.h"
#include "geodesy/XMat.h"

#include <cstdint>

namespace tinyxml2 {
class XMLDocument;
class XMLElement;
}  // namespace tinyxml2

namespace Veltrane::QOV {
class XFile;
class XThread;
}  // namespace Veltrane::QOV

namespace Veltrane::QOV::RS {

class XDMBand;
class XROI;

/// GCP purposes.
enum : int32_t {
    XRSGCP_IMG_MAP = 0,
    XRSGCP_IMG_MAP_DEM = 1,
    XRSGCP_IMG_IMG = 2,
    XRSGCP_IMG_FILM = 3,
};

/// A named set of ground control points; owns its points.
struct QOV_API tagXGCPSet {
    XString m_strName;
    CC::XSpatialReference m_srs;  ///< of the reference coordinates; type 0 at first
    int32_t m_nPurpose = -1;
    int32_t m_nRefType = -1;
    XArray<tagXGCP*> m_gcps;

    tagXGCPSet();
    ~tagXGCPSet();
    tagXGCPSet(const tagXGCPSet&) = delete;
    tagXGCPSet& operator=(const tagXGCPSet&) = delete;

    int GetGCPCount() const noexcept { return m_gcps.GetSize(); }
    tagXGCP* GetGCP(int i) const noexcept { return i >= 0 && i < m_gcps.GetSize() ? m_gcps.GetAt(i) : nullptr; }
    /// Appends a copy of the point.
    void AddGCP(const tagXGCP& g);
};

/// Destroys a set and frees its memory (null: nothing).
QOV_API void DeleteGCPSet(tagXGCPSet* pSet);

/// Domain -> (key -> value), both case-sensitive; owns its domain maps.
class QOV_API XRSMetaData : public XMap<XString, XMap<XString, XString>*> {
public:
    XRSMetaData();
    ~XRSMetaData() override;
    XRSMetaData(const XRSMetaData&) = delete;
    XRSMetaData& operator=(const XRSMetaData&) = delete;

    /// The domain's map, created empty when absent.
    XMap<XString, XString>* AddDomain(const XString& strDomain);
    /// The domain's map; null when absent.
    XMap<XString, XString>* FindDomain(const XString& strDomain) const;
    /// Appends every domain name in bucket order.
    void GetDomainNames(XArray<XString>& names) const;
    /// Deletes every domain map and empties the dictionary.
    void RemoveAll();
};

class QOV_API XRSFile : public XObject {
    XDECLARE_DYNAMIC(XRSFile)
public:
    XRSFile();
    ~XRSFile() override;
    XRSFile(const XRSFile&) = delete;
    XRSFile& operator=(const XRSFile&) = delete;

    /// Deletes the dataset; true.
    virtual bool Release();

    // ---- bands ----
    /// Sets the band's dataset to this one and appends it.
    void AddBand(XDMBand* pBand);
    int32_t GetBandCount() const noexcept { return m_bands.GetCount(); }
    XDMBand* GetBand(int32_t i) const noexcept;
    int32_t GetBandIndex(const XDMBand* pBand) const noexcept;
    /// The first band whose index field is n; null for n < 0 or none.
    XDMBand* FindBandByIndex(int32_t n) const noexcept;
    /// Unlinks every band, deleting each while the dataset owns its contents.
    void RemoveAllBands();

    // ---- GCP sets ----
    void AddGCPSet(tagXGCPSet* pSet);
    int32_t GetGCPSetCount() const noexcept { return m_gcpSets.GetCount(); }
    tagXGCPSet* GetGCPSet(int32_t i) const noexcept;
    /// The first set of that name (byte compare) and purpose; null when none.
    tagXGCPSet* FindGCPSet(const XString& strName, int32_t nPurpose) const;
    void RemoveAllGCPSets();

    // ---- regions of interest and extra objects ----
    void AddROI(XROI* pROI);
    int32_t GetROICount() const noexcept { return m_rois.GetCount(); }
    XROI* GetROI(int32_t i) const noexcept;
    /// Unlinks and deletes the region when it is in the list; else nothing.
    void RemoveROI(XROI* pROI);
    void RemoveAllROIs();
    void AddExtra(XObject* pObject);
    int32_t GetExtraCount() const noexcept { return m_extras.GetCount(); }
    XObject* GetExtra(int32_t i) const noexcept;
    void RemoveExtra(XObject* pObject);
    void RemoveAllExtras();

    // ---- georeference summaries ----
    /// Copies the reference into every band's.
    void SetSpatialReference(CC::XSpatialReference* pSRS);
    /// The first band's reference; null without bands.
    CC::XSpatialReference* GetSpatialReference() const;
    double GetPixelSizeX() const;
    double GetPixelSizeY() const;
    /// Min and max over the bands' extents (NAN_REAL64 / -NAN_REAL64 starts).
    void GetExtent(double* minX, double* maxX, double* minY, double* maxY) const;
    /// 3 for a pixel grid in world units (unit pixels, upper-left (0, rows));
    /// 1 otherwise, and without bands.
    int32_t GetCoordinateKind() const;

    // ---- statistics ----
    /// Covariance and correlation of every band pair, read in row chunks of
    /// about memoryMB megabytes of one band (each chunk of every band read
    /// once, all held while its pairs are summed). False without bands, for bands
    /// of another size or of a type outside 1..10, a failed read, a failed
    /// allocation or a stop request. With force false, an existing result
    /// is kept (true).
    bool ComputeCovariance(int32_t nMemoryMB, bool bForce, XThread* pProgress);
    bool HasCorrelation() const noexcept { return m_correlation.GetCSize() > 0; }
    const XMat<double>& GetCovariance() const noexcept { return m_covariance; }
    const XMat<double>& GetCorrelation() const noexcept { return m_correlation; }
    XMat<double>& GetCovariance() noexcept { return m_covariance; }
    XMat<double>& GetCorrelation() noexcept { return m_correlation; }

    // ---- paths, texts, version ----
    XFile* GetDataFile() const noexcept { return m_pDataFile; }
    /// Attaches the open data file; with bOwn the dataset closes and deletes it.
    void SetDataFile(XFile* pFile, bool bOwn) noexcept
    {
        m_pDataFile = pFile;
        m_bOwnsFile = bOwn;
    }
    const XString& GetDataPath() const noexcept { return m_strDataPath; }
    void SetDataPath(const XString& s) { m_strDataPath = s; }
    void SetOwnsContents(bool b) noexcept { m_bOwnsContents = b; }
    bool GetOwnsContents() const noexcept { return m_bOwnsContents; }
    /// The data file's path when one is attached, else the data path.
    XString GetFilePath() const;
    XString GetText() const { return m_strText; }
    void SetText(const XString& s) { m_strText = s; }
    XString GetDescription() const { return m_strDescription; }
    void SetDescription(const XString& s) { m_strDescription = s; }
    int32_t GetVersion() const noexcept { return m_nVersion; }
    void SetVersion(int32_t n) noexcept { m_nVersion = n; }
    const XString& GetHeaderText() const noexcept { return m_strHeaderText; }
    void SetHeaderText(const XString& s) { m_strHeaderText = s; }
    XRSMetaData& GetMetaData() noexcept { return m_metadata; }

    // ---- the header document ----
    /// Applies a header text to the existing bands; the text is kept on success.
    bool LoadHeaderText(XString strText, XString* pMessage);
    /// Applies a parsed document (root not checked by name).
    bool ParseHeader(tinyxml2::XMLDocument* pDoc, XString* pMessage);
    /// Applies one band record; the record's compression and level count out.
    bool ReadBandRecord(tinyxml2::XMLElement* pElement, XDMBand* pBand, int32_t* pCompression, int32_t* pLevels,
                        XString* pMessage);
    /// A new set (the caller's) or null when it holds no complete GCP.
    tagXGCPSet* ReadGCPSet(tinyxml2::XMLElement* pElement);
    /// Total raw pixel bytes of the bands a header file describes.
    static bool GetDataSizeFromHeader(XString strHeaderPath, int64_t* pSize, XString* pMessage);
    /// Whether the held header text, or else the header file (its older
    /// name as fallback), carries exactly that version text.
    bool IsHeaderVersion(XString strVersion);
    /// The data path's last extension replaced by "xhm", or ".xhm" appended
    /// when its last component has none.
    static XString GetHeaderPath(XString strDataPath);
    /// The header file of a data path, for reading and for writing alike:
    /// GetHeaderPath's name when a file has it, else the older
    /// GetLegacyHeaderPath name when a file has that, else GetHeaderPath's
    /// (a header still to be written). Remote paths take GetHeaderPath's.
    static XString FindHeaderPath(XString strDataPath);
    /// The level-data name: the path itself when its last component's
    /// extension reads "XLD" (ASCII, any case), else that extension replaced
    /// by "xld", or ".xld" appended when there is none.
    static XString GetLevelDataPath(XString strPath);

    // ---- the level-data file ----
    /// Opens the level-data file beside the path (creating it first as the
    /// mode says), applies its header and links a level band to every raw
    /// band. The error text gets the loader's and the writer's messages.
    bool AttachLevelData(XString strPath, int32_t nMode, XString* pError, XThread* pProgress);
    /// Writes the level-data file: per band a plain pyramid of the half-size
    /// image (modes 2 and 3, when the bands allow it), then the header
    /// document with the statistics. False (nothing left behind) on failure.
    bool CreateLevelData(XString strPath, int32_t nMode, XString* pError, XThread* pProgress);

    // ---- in-place header edits (the .xhm, or the level-data file's header
    // when a header text is held); false, the stored header unchanged, when
    // the header is missing, not an XDM document, lacks what the edit needs,
    // or cannot be written whole. An .xhm is replaced as a whole (a synced
    // new file renamed over it), so a crash leaves the old or the new one.
    // The level-data file's header is rewritten in place at its offset and
    // synced before the call returns; a crash during that write leaves the
    // level stores whole but the header text cut or mixed, so the file no
    // longer attaches (its header does not load) until the level data is
    // made again (remove the .xld and attach with a creating mode). ----
    bool RemoveGCPSetFromHeader(tagXGCPSet* pSet);
    bool RemoveBandFromHeader(int32_t nPosition);
    bool SetHeaderElement(XString strValue, XString strName);
    bool SetHeaderVersion(XString strVersion);
    bool RemoveHeaderElement(XString strName);
    bool UpdateHeaderCovariance(XMat<double>* pMatrix);
    bool UpdateHeaderCorrelation(XMat<double>* pMatrix);
    bool AddGCPSetToHeader(tagXGCPSet* pSet);
    bool AddBandToHeader(XDMBand* pBand);

    /// The name older writers gave: the last four characters replaced by ".xhm".
    static XString GetLegacyHeaderPath(XString strDataPath);

private:
    bool ComputeCovarianceRun(int32_t nMemoryMB, XThread* pProgress);
    bool IsUtf8Document(const tinyxml2::XMLDocument* pDoc) const;

    XFile* m_pDataFile = nullptr;
    XString m_strDataPath;
    int32_t m_nVersion = 0;
    XObList m_bands;
    XList<XROI*> m_rois{10};
    XList<tagXGCPSet*> m_gcpSets{10};
    XList<XObject*> m_extras{10};
    XMat<double> m_correlation;
    XMat<double> m_covariance;
    bool m_bOwnsFile = true;
    XRSMetaData m_metadata;
    XString m_strDescription;
    bool m_bOwnsContents = true;
    XString m_strText;
    XString m_strHeaderText;
    const tinyxml2::XMLDocument* m_pScannedDoc = nullptr;  ///< during ParseHeader
    bool m_bScannedUtf8 = false;
};

}  // namespace Veltrane::QOV::RS
