#pragma once
// RS::XRSFileSaver: builds an XDM header document element by element (band
// records, description, GCP sets, regions, matrices), prints it or saves it
// as a header file, and writes a band's pixels as a TIP pyramid store into an
// output data file together with the band's size and statistics elements.
//
// Writers do nothing until CreateDocument has made the "TMR_XDM" root, or
// when the document carries an error. Band writers append to the last band
// record (one is added when there is none). Numbers are written in the "C"
// locale; free texts go out as UTF-8 from the ANSI code page.
// Threads: one thread at a time; no lock.

#include "foundation/QOVDefs.h"
#include "foundation/XString.h"

#include <cstdint>
#include <memory>

namespace tinyxml2 {
class XMLElement;
}

namespace Veltrane::QOV {
class XFile;
class XThread;
namespace CC {
class XSpatialReference;
}
namespace XML {
class XMLDocument;
}
}  // namespace Veltrane::QOV

namespace Veltrane::QOV::RS {

class XDMBand;
class XROI;
class XRSFile;
struct tagXGCPSet;

class QOV_API XRSFileSaver {
public:
    XRSFileSaver();
    virtual ~XRSFileSaver();
    XRSFileSaver(const XRSFileSaver&) = delete;
    XRSFileSaver& operator=(const XRSFileSaver&) = delete;

    /// The header path used by Save when no output data file is attached.
    void SetPath(const XString& strPath) { m_strPath = strPath; }
    const XString& GetPath() const noexcept { return m_strPath; }
    /// The output data file (not owned; null detaches).
    void SetOutputFile(XFile* pFile) noexcept { m_pOutput = pFile; }
    XFile* GetOutputFile() const noexcept { return m_pOutput; }

    /// Deletes every node and clears the error state.
    void ResetDocument();
    /// Declaration, root "TMR_XDM", magic "XDM" and version 2 (the content replaced).
    void CreateDocument();
    /// The indented text; empty when the document carries an error.
    XString GetDocumentText() const;
    /// Writes the document to a temporary file beside the header path (from
    /// the output file's path when one is attached), checking every write and
    /// the flush to disk, then renames it over the header. False, the old
    /// header untouched, on any failure.
    bool Save();

    // ---- band records ----
    void AddBand();
    bool WriteBandInfo(int32_t levels, int32_t tileWidth, int32_t tileHeight, int32_t columns, int32_t rows,
                       int32_t dataType, double dMin, double dMax, double dMean, double dStdDev,
                       const int64_t* pHistogram);
    void WriteBandInfo(int32_t columns, int32_t rows, int32_t dataType, int32_t levels, int32_t tileWidth,
                       int32_t tileHeight);
    void WriteStatistics(double dMin, double dMax, double dMean, double dStdDev, const int64_t* pHistogram);
    /// Name (an unnamed band is named "Band" first), type and null value.
    void WriteBandIdentity(XDMBand* pBand);
    void WriteBandName(const XString& strName);
    void WriteBandType(int32_t nBandType);
    void WriteCompression(int32_t nMode);
    void WriteGeoreference(double ulx, double uly, double pixelWidth, double pixelHeight);
    void WriteUpperLeft(XDMBand* pBand, int32_t x0, int32_t y0, int32_t y1);
    void WritePixelSize(XDMBand* pBand);
    void WriteProjection(XDMBand* pBand);
    void WriteProjection(CC::XSpatialReference& reference);
    void WriteSceneOrientation(XDMBand* pBand);
    void WriteAcquisition(XDMBand* pBand);
    void WriteSunAngles(XDMBand* pBand);
    void WriteGainBias(XDMBand* pBand);
    void WriteCenter(XDMBand* pBand);
    void WriteGISData(XDMBand* pBand);
    void WriteSensorModel(bool bUseSensorModel, double dFocalLength, double dCellSize, const XString& strOriginCorner,
                          double dOffsetX, double dOffsetY, double dScaleX, double dScaleY);

    // ---- dataset elements ----
    void WriteDescription(XRSFile* pDataset);
    void WriteGCPSets(XRSFile* pDataset);
    void WriteGCPSet(tagXGCPSet* pSet);
    void WriteROIs(XRSFile* pDataset);
    void WriteROI(XROI* pROI);
    void WriteCovariance(const double* pValues, int32_t nCount);
    void WriteCorrelation(const double* pValues, int32_t nCount);

    // ---- pixel data ----
    /// The window's level-0 pixels as a TIP store at *pOffset of the output
    /// file (*pOffset advanced past it), the window's statistics into the
    /// source band and its size and statistics elements into the current
    /// band record. False without an output file, for an empty window, when
    /// the store refuses its header ("Fail to write output band", nothing
    /// written), a failed read ("Fail to read source band(s)") or write, or
    /// a stop request.
    bool WriteBandData(int64_t* pOffset, XDMBand* pSource, int32_t levels, int32_t x0, int32_t x1, int32_t y0,
                       int32_t y1, XThread* pProgress, int32_t nPercentFrom, int32_t nPercentTo, XString* pMessage);

    /// The document (for its printer and element navigation).
    XML::XMLDocument& GetDocument() noexcept { return *m_pDoc; }

private:
    tinyxml2::XMLElement* Root() const;
    tinyxml2::XMLElement* CurrentBand();
    tinyxml2::XMLElement* Append(tinyxml2::XMLElement* pParent, const char* pszName, const XString& strText);
    void WriteMatrix(const char* pszName, const double* pValues, int32_t nCount);

    XFile* m_pOutput = nullptr;
    XString m_strPath;
    std::unique_ptr<XML::XMLDocument> m_pDoc;
};

}  // namespace Veltrane::QOV::RS
