/*
 * Builds the XML header document of a dataset in memory and copies band pixels into tiled stores
 * of the output file. CreateDocument has to come first, since the writers add their elements below
 * its root and quietly add nothing without one. AddBand then opens a band record, and the band
 * writers append to the latest record until the next AddBand; descriptions, control points, ROIs
 * and matrices go directly below the root. The finished document leaves either through Save, which
 * replaces the header file as a whole, or as a string from GetDocumentText, which the level-data
 * writer places behind its stores. WriteBandData moves pixels block by block and ends by recording
 * the size and statistics of what it copied.
 */
#include "raster/XRSFileSaver.h"

#include "Source/QOVtacchart/XXmlDocument.h"
#include "coordref/XSpatialReference.h"
#include "foundation/XFile.h"
#include "foundation/XThread.h"
#include "foundation/XfnSystem.h"
#include "platform/PlatformFile.h"
#include "pyramid/XEPOT2D.h"
#include "raster/XDMBand.h"
#include "raster/XROI.h"
#include "raster/XRSFile.h"
#include "raster/XRSHeader.h"
#include "rastergrid/XDataStatistics.h"
#include "rastergrid/XGrid.h"

#include <atomic>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <unordered_map>

namespace Veltrane::QOV::RS {

namespace {

constexpr char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// NAN_REAL64 serves as the mark for "no value": a number of that magnitude or above, of either
// sign, counts as unset, and so do NaN and the infinities. The writers use this to leave an
// optional element out instead of storing the mark.
bool IsSet(double v) { return !std::isnan(v) && std::fabs(v) < NAN_REAL64; }

// A comment text that cannot end the comment early: "--" never stands in it
// and it does not end in "-".
XString SafeComment(const XString& s)
{
    std::string t(s.c_str(), size_t(s.GetLength()));
    // The search resumes at p, not behind the inserted blank, so runs of hyphens are split
    // completely: "a---b" becomes "a- --b" and then "a- - -b".
    for (size_t p = t.find("--"); p != std::string::npos; p = t.find("--", p))
        t.insert(p + 1, " ");
    // A closing hyphen would join the "-->" that ends the comment and form "--->", which XML does
    // not allow.
    if (!t.empty() && t.back() == '-')
        t.push_back(' ');
    return XString(t.data(), int(t.size()));
}

// One pixel of types 1..10 as a real (unsigned 64-bit by its full magnitude).
double PixelAsReal(const BYTE* p, int32_t type, size_t i)
{
    // The type code must match how the buffer was filled, because i counts elements of that type
    // and not bytes. An unknown code gives the unset mark.
    switch (type) {
    case 1: return reinterpret_cast<const uint8_t*>(p)[i];
    case 2: return reinterpret_cast<const int8_t*>(p)[i];
    case 3: return reinterpret_cast<const uint16_t*>(p)[i];
    case 4: return reinterpret_cast<const int16_t*>(p)[i];
    case 5: return reinterpret_cast<const uint32_t*>(p)[i];
    case 6: return reinterpret_cast<const int32_t*>(p)[i];
    // A double holds integers exactly up to 2^53; beyond that, neighbouring 64-bit values may come
    // out equal.
    case 7: return double(reinterpret_cast<const uint64_t*>(p)[i]);
    case 8: return double(reinterpret_cast<const int64_t*>(p)[i]);
    case 9: return reinterpret_cast<const float*>(p)[i];
    case 10: return reinterpret_cast<const double*>(p)[i];
    default: return NAN_REAL64;
    }
}

}  // namespace

// The document starts without a root element, so the writers have nothing to append to until
// CreateDocument has run.
XRSFileSaver::XRSFileSaver() : m_pDoc(std::make_unique<XML::XMLDocument>(true, XML::PRESERVE_WHITESPACE)) {}

XRSFileSaver::~XRSFileSaver()
{
    m_pDoc->Clear();
}

// The error state is cleared along with the content, because Root, GetDocumentText and Save refuse
// to work while the document reports an error.
void XRSFileSaver::ResetDocument()
{
    m_pDoc->Clear();
    m_pDoc->ClearError();
}

// Parsing the bare declaration gives the document its first node; the root goes in behind it,
// followed by the magic string and format version 2 ahead of any band record.
void XRSFileSaver::CreateDocument()
{
    m_pDoc->Parse(kDeclaration);
    tinyxml2::XMLElement* root = m_pDoc->NewElement("TMR_XDM");
    m_pDoc->InsertEndChild(root);
    Append(root, "XRS_TAG_MAGIC_STR", "XDM");
    Append(root, "XRS_TAG_VERSION", FormatC("%d", 2));
}

// A root with another name is treated like a missing one, so nothing is appended to a foreign
// document. The name comparison is case-sensitive.
tinyxml2::XMLElement* XRSFileSaver::Root() const
{
    if (m_pDoc->Error())
        return nullptr;
    tinyxml2::XMLElement* root = m_pDoc->FirstChildElement();
    return root && std::strcmp(root->Name(), "TMR_XDM") == 0 ? root : nullptr;
}

// The record that the band writers fill. If the root has no band yet, one is made here, so a
// single-band header works without AddBand; from the second band on, AddBand must come first or
// the elements land in the previous record.
tinyxml2::XMLElement* XRSFileSaver::CurrentBand()
{
    tinyxml2::XMLElement* root = Root();
    if (!root)
        return nullptr;
    if (tinyxml2::XMLElement* band = LastBandElement(root))
        return band;
    tinyxml2::XMLElement* band = m_pDoc->NewElement("XRS_TAG_BAND");
    root->InsertEndChild(band);
    return band;
}

// Adds a new element at the end of the parent and does not look for an existing one of that name,
// so writing a tag twice leaves two elements. An empty text gives an element without content,
// which is how the group elements are made. A null parent gives null back, so callers may pass on
// the result of CurrentBand or Root unchecked.
tinyxml2::XMLElement* XRSFileSaver::Append(tinyxml2::XMLElement* pParent, const char* pszName,
                                           const XString& strText)
{
    if (!pParent)
        return nullptr;
    tinyxml2::XMLElement* e = m_pDoc->NewElement(pszName);
    if (!strText.IsEmpty())
        e->SetText(strText.c_str());
    pParent->InsertEndChild(e);
    return e;
}

XString XRSFileSaver::GetDocumentText() const
{
    if (m_pDoc->Error())
        return XString();
    tinyxml2::XMLPrinter printer(nullptr, false);
    m_pDoc->Print(&printer);
    // CStrSize counts the terminating zero, which must not become part of the text: for "abc" it
    // is 4 and the length passed on is 3.
    return XString(printer.CStr(), printer.CStrSize() > 0 ? printer.CStrSize() - 1 : 0);
}

bool XRSFileSaver::Save()
{
    if (m_pDoc->Error())
        return false;
    // With an output file set, the header path is derived anew from that file on each save and
    // replaces a path set earlier.
    if (m_pOutput)
        m_strPath = XRSFile::FindHeaderPath(m_pOutput->GetFilePath());
    if (m_strPath.IsEmpty() || StartsWithNoCase("trnq://", m_strPath))
        return false;
    const XString text = GetDocumentText();
    // A file of our own beside the header, renamed over it only when all of
    // it reached the disk (keeping the old header's permission bits): a
    // failed save keeps the old header.
    return Platform::ReplaceFileContents(m_strPath.c_str(), text.c_str(), size_t(text.GetLength()));
}

// ---- band records ----

void XRSFileSaver::AddBand()
{
    if (tinyxml2::XMLElement* root = Root())
        root->InsertEndChild(m_pDoc->NewElement("XRS_TAG_BAND"));
}

// Returns false only when there is no record to write to; the statistics follow the layout
// elements in the same record.
bool XRSFileSaver::WriteBandInfo(int32_t levels, int32_t tileWidth, int32_t tileHeight, int32_t columns,
                                 int32_t rows, int32_t dataType, double dMin, double dMax, double dMean,
                                 double dStdDev, const int64_t* pHistogram)
{
    tinyxml2::XMLElement* band = CurrentBand();
    if (!band)
        return false;
    Append(band, "XRS_TAG_BAND_NX", FormatC("%d", columns));
    Append(band, "XRS_TAG_BAND_NY", FormatC("%d", rows));
    Append(band, "XRS_TAG_BAND_LEVEL", FormatC("%d", levels));
    Append(band, "XRS_TAG_BAND_DATATYPE", DataTypeToString(dataType));
    Append(band, "XRS_TAG_BAND_TILEX", FormatC("%d", tileWidth));
    Append(band, "XRS_TAG_BAND_TILEY", FormatC("%d", tileHeight));
    Append(band, "XRS_TAG_BAND_WORLD_PIXEL_ALIGN", "LEFTTOP");
    WriteStatistics(dMin, dMax, dMean, dStdDev, pHistogram);
    return true;
}

// The same layout elements without statistics. The order of the parameters differs from the other
// overload: here columns, rows and type lead, there levels and tile size do. Since all of these
// are int32_t, swapped arguments compile without complaint.
void XRSFileSaver::WriteBandInfo(int32_t columns, int32_t rows, int32_t dataType, int32_t levels,
                                 int32_t tileWidth, int32_t tileHeight)
{
    tinyxml2::XMLElement* band = CurrentBand();
    if (!band)
        return;
    Append(band, "XRS_TAG_BAND_NX", FormatC("%d", columns));
    Append(band, "XRS_TAG_BAND_NY", FormatC("%d", rows));
    Append(band, "XRS_TAG_BAND_LEVEL", FormatC("%d", levels));
    Append(band, "XRS_TAG_BAND_TILEX", FormatC("%d", tileWidth));
    Append(band, "XRS_TAG_BAND_TILEY", FormatC("%d", tileHeight));
    Append(band, "XRS_TAG_BAND_DATATYPE", DataTypeToString(dataType));
    Append(band, "XRS_TAG_BAND_WORLD_PIXEL_ALIGN", "LEFTTOP");
}

// The four figures are stored with six decimals, so 0.0000001 is written as 0.000000. A null
// histogram leaves its element out; otherwise the pointer must reach 256 counts, which are joined
// with commas in bin order.
void XRSFileSaver::WriteStatistics(double dMin, double dMax, double dMean, double dStdDev,
                                   const int64_t* pHistogram)
{
    tinyxml2::XMLElement* band = CurrentBand();
    if (!band)
        return;
    Append(band, "XRS_TAG_BAND_MIN", FormatC("%lf", dMin));
    Append(band, "XRS_TAG_BAND_MAX", FormatC("%lf", dMax));
    Append(band, "XRS_TAG_BAND_MEAN", FormatC("%lf", dMean));
    Append(band, "XRS_TAG_BAND_STDDEV", FormatC("%lf", dStdDev));
    if (pHistogram) {
        std::string list;
        for (int k = 0; k < 256; ++k) {
            if (k)
                list += ',';
            list += FormatC("%" PRId64, pHistogram[k]).c_str();
        }
        Append(band, "XRS_TAG_BAND_HISTOGRAM", XString(list.c_str()));
    }
}

void XRSFileSaver::WriteBandIdentity(XDMBand* pBand)
{
    // Checked before the name is touched: without a root nothing could be written, and the band
    // should not be renamed for that.
    if (!pBand || !Root())
        return;
    // This changes the caller's band as well: an unnamed band is called "Band" from here on, not
    // just in the header.
    if (pBand->GetName().IsEmpty())
        pBand->SetName("Band");
    tinyxml2::XMLElement* band = CurrentBand();
    Append(band, "XRS_TAG_BAND_NAME", AnsiToUtf8(pBand->GetName()));
    Append(band, "XRS_TAG_BAND_TYPE", BandTypeToString(pBand->GetBandType()));
    if (IsSet(pBand->GetNoDataValue()))
        Append(band, "XRS_TAG_BAND_NULL_VALUE", FormatC("%f", pBand->GetNoDataValue()));
}

void XRSFileSaver::WriteBandName(const XString& strName)
{
    Append(CurrentBand(), "XRS_TAG_BAND_NAME", AnsiToUtf8(strName));
}

void XRSFileSaver::WriteBandType(int32_t nBandType)
{
    Append(CurrentBand(), "XRS_TAG_BAND_TYPE", BandTypeToString(nBandType));
}

void XRSFileSaver::WriteCompression(int32_t nMode)
{
    Append(CurrentBand(), "XRS_TAG_BAND_COMPRESSION", CompressionToString(nMode));
}

// Sixteen decimals, because a small pixel size would lose its digits otherwise: 0.0000089 printed
// with plain %lf becomes 0.000009.
void XRSFileSaver::WriteGeoreference(double ulx, double uly, double pixelWidth, double pixelHeight)
{
    tinyxml2::XMLElement* band = CurrentBand();
    if (!band)
        return;
    Append(band, "XRS_TAG_BAND_ULX", FormatC("%.16lf", ulx));
    Append(band, "XRS_TAG_BAND_ULY", FormatC("%.16lf", uly));
    Append(band, "XRS_TAG_BAND_XPIXELSIZE", FormatC("%.16lf", pixelWidth));
    Append(band, "XRS_TAG_BAND_YPIXELSIZE", FormatC("%.16lf", pixelHeight));
}

void XRSFileSaver::WriteUpperLeft(XDMBand* pBand, int32_t x0, int32_t y0, int32_t y1)
{
    if (!pBand)
        return;
    tinyxml2::XMLElement* band = CurrentBand();
    if (!band)
        return;
    double x, y;
    // Coordinate type 1 is the plain pixel system. The window then gets an origin of its own, with
    // x at 0 and y at the number of rows: y0 = 100 and y1 = 299 give 200. The sum is made in 64
    // bits so that extreme rows cannot overflow.
    if (pBand->GetSpatialReference().GetCoordType() == 1) {
        x = 0.0;
        y = double(int64_t(y1) - y0 + 1);
    } else {
        // For the other types the window's first pixel is converted in place by the source band,
        // so a cut-out keeps its position on the ground.
        x = double(x0);
        y = double(y0);
        pBand->PixelToWorld(x, y);
    }
    Append(band, "XRS_TAG_BAND_ULX", FormatC("%.16lf", x));
    Append(band, "XRS_TAG_BAND_ULY", FormatC("%.16lf", y));
}

void XRSFileSaver::WritePixelSize(XDMBand* pBand)
{
    if (!pBand)
        return;
    tinyxml2::XMLElement* band = CurrentBand();
    Append(band, "XRS_TAG_BAND_XPIXELSIZE", FormatC("%.16lf", pBand->GetPixelSizeX()));
    Append(band, "XRS_TAG_BAND_YPIXELSIZE", FormatC("%.16lf", pBand->GetPixelSizeY()));
}

void XRSFileSaver::WriteProjection(XDMBand* pBand)
{
    if (!pBand || !Root())
        return;
    // Types 1 and 2 have no WKT to export and are stored as marker words. A type outside 1 to 3
    // still gets the element, but with no text in it.
    CC::XSpatialReference& srs = pBand->GetSpatialReference();
    XString text;
    switch (srs.GetCoordType()) {
    case 2: text = "XCC_COORDTYPE_UNKNOWN"; break;
    case 1: text = "XCC_COORDTYPE_PIXEL"; break;
    case 3: srs.exportToWkt(&text); break;
    default: break;
    }
    Append(CurrentBand(), "XRS_TAG_BAND_PROJECTIONWKT", AnsiToUtf8(text));
}

void XRSFileSaver::WriteProjection(CC::XSpatialReference& reference)
{
    if (!Root())
        return;
    XString text;
    // Unlike the band overload, any type other than 1 and 2 is exported as WKT here.
    switch (reference.GetCoordType()) {
    case 2: text = "XCC_COORDTYPE_UNKNOWN"; break;
    case 1: text = "XCC_COORDTYPE_PIXEL"; break;
    default: reference.exportToWkt(&text); break;
    }
    Append(CurrentBand(), "XRS_TAG_BAND_PROJECTIONWKT", AnsiToUtf8(text));
}

void XRSFileSaver::WriteSceneOrientation(XDMBand* pBand)
{
    if (!pBand)
        return;
    if (IsSet(pBand->GetSceneOrientation()))
        Append(CurrentBand(), "XRS_TAG_BAND_SCENEORIENT", FormatC("%lf", pBand->GetSceneOrientation()));
}

void XRSFileSaver::WriteAcquisition(XDMBand* pBand)
{
    if (!pBand)
        return;
    tinyxml2::XMLElement* band = CurrentBand();
    if (!band)
        return;
    // Each field has its own mark for "not known": -1 for altitude and sensor name, 0 for the
    // date, and the NAN_REAL64 test for the real numbers. The sensor number has none and is
    // written in any case.
    if (pBand->GetAltitude() != -1)
        Append(band, "XRS_TAG_BAND_ALTITUDE", FormatC("%d", pBand->GetAltitude()));
    if (IsSet(pBand->GetIncidenceAngle()))
        Append(band, "XRS_TAG_BAND_INCIDENCEANGLE", FormatC("%lf", pBand->GetIncidenceAngle()));
    if (IsSet(pBand->GetWaveLength()))
        Append(band, "XRS_TAG_BAND_WAVE_LENGTH", FormatC("%lf", pBand->GetWaveLength()));
    if (pBand->GetAcquisitionDate() != 0)
        Append(band, "XRS_TAG_BAND_ACQ_DATE", FormatC("%d", pBand->GetAcquisitionDate()));
    Append(band, "XRS_TAG_BAND_SENSOR", FormatC("%d", pBand->GetSensor()));
    if (pBand->GetSensorName() != -1)
        Append(band, "XRS_TAG_BAND_SENSOR_NAME", FormatC("%d", pBand->GetSensorName()));
}

void XRSFileSaver::WriteSunAngles(XDMBand* pBand)
{
    if (!pBand)
        return;
    tinyxml2::XMLElement* band = CurrentBand();
    if (IsSet(pBand->GetSunAzimuth()))
        Append(band, "XRS_TAG_BAND_SUN_AZIMUTH", FormatC("%lf", pBand->GetSunAzimuth()));
    if (IsSet(pBand->GetSunElevation()))
        Append(band, "XRS_TAG_BAND_SUN_ELEVATION", FormatC("%lf", pBand->GetSunElevation()));
}

void XRSFileSaver::WriteGainBias(XDMBand* pBand)
{
    if (!pBand)
        return;
    tinyxml2::XMLElement* band = CurrentBand();
    if (IsSet(pBand->GetGain()))
        Append(band, "XRS_TAG_BAND_GAIN", FormatC("%lf", pBand->GetGain()));
    if (IsSet(pBand->GetBias()))
        Append(band, "XRS_TAG_BAND_BIAS", FormatC("%lf", pBand->GetBias()));
}

void XRSFileSaver::WriteCenter(XDMBand* pBand)
{
    if (!pBand)
        return;
    tinyxml2::XMLElement* band = CurrentBand();
    int32_t cx, cy;
    pBand->GetSceneCenter(cx, cy);
    // INT32_MIN marks a missing coordinate. The axes are tested separately, so a record may carry
    // just one of them.
    if (cx != INT32_MIN)
        Append(band, "XRS_TAG_BAND_CENTERX", FormatC("%d", cx));
    if (cy != INT32_MIN)
        Append(band, "XRS_TAG_BAND_CENTERY", FormatC("%d", cy));
}

// Applies to band type 8 alone, the type whose pixels are item numbers. The pixel counts are taken
// from the items as they stand, and WriteBandData adds to them while copying, so the counts of a
// copy show up here only if it ran before.
void XRSFileSaver::WriteGISData(XDMBand* pBand)
{
    if (!pBand || pBand->GetBandType() != 8 || pBand->GetGISItemCount() < 1)
        return;
    tinyxml2::XMLElement* band = CurrentBand();
    if (!band)
        return;
    for (int32_t i = 0; i < pBand->GetGISItemCount(); ++i) {
        const tagXGISItem* item = pBand->GetGISItem(i);
        if (!item)
            continue;
        tinyxml2::XMLElement* e = Append(band, "XRS_TAG_BAND_GIS_DATA", XString());
        Append(e, "GIS_ID", FormatC("%d", item->m_nID));
        Append(e, "GIS_NAME", AnsiToUtf8(item->m_strName));
        Append(e, "GIS_NUMPIXEL", FormatC("%" PRId64, item->m_nCount));
        tinyxml2::XMLElement* c = Append(e, "GIS_COLOR", XString());
        Append(c, "RED", FormatC("%d", int(item->m_byRed)));
        Append(c, "GREEN", FormatC("%d", int(item->m_byGreen)));
        Append(c, "BLUE", FormatC("%d", int(item->m_byBlue)));
    }
}

void XRSFileSaver::WriteSensorModel(bool bUseSensorModel, double dFocalLength, double dCellSize,
                                    const XString& strOriginCorner, double dOffsetX, double dOffsetY,
                                    double dScaleX, double dScaleY)
{
    tinyxml2::XMLElement* band = CurrentBand();
    if (!band)
        return;
    // Written only when true; a missing element stands for false.
    if (bUseSensorModel)
        Append(band, "XRS_TAG_BAND_USE_SENSOR_MODEL", FormatC("%d", 1));
    if (IsSet(dFocalLength))
        Append(band, "XRS_TAG_BAND_FOCALLENGTH", FormatC("%lf", dFocalLength));
    if (IsSet(dCellSize))
        Append(band, "XRS_TAG_BAND_CELLSIZE", FormatC("%lf", dCellSize));
    // Offset and scale are left out together when they change nothing, that is 0, 0 and 1, 1. One
    // differing value brings both elements: offset 5, 0 with scale 1, 1 gives "5.000000,0.000000"
    // and "1.000000,1.000000".
    if (!(dOffsetX == 0.0 && dOffsetY == 0.0 && dScaleX == 1.0 && dScaleY == 1.0)) {
        Append(band, "XRS_TAG_BAND_SMOFFSET", FormatC("%lf,%lf", dOffsetX, dOffsetY));
        Append(band, "XRS_TAG_BAND_SMSCALE", FormatC("%lf,%lf", dScaleX, dScaleY));
    }
    Append(band, "XRS_TAG_BAND_ORIGINCORNER", AnsiToUtf8(strOriginCorner));
}

// ---- dataset elements ----

void XRSFileSaver::WriteDescription(XRSFile* pDataset)
{
    if (!pDataset || pDataset->GetDescription().IsEmpty())
        return;
    Append(Root(), "XRS_TAG_DESCRIPTION", AnsiToUtf8(pDataset->GetDescription()));
}

void XRSFileSaver::WriteGCPSets(XRSFile* pDataset)
{
    if (!pDataset)
        return;
    for (int32_t i = 0; i < pDataset->GetGCPSetCount(); ++i) {
        tagXGCPSet* s = pDataset->GetGCPSet(i);
        if (s && s->GetGCPCount() > 0)
            WriteGCPSet(s);
    }
}

// Writes one set of control points below the root, behind whatever was added before. A set without
// points leaves no element at all.
void XRSFileSaver::WriteGCPSet(tagXGCPSet* pSet)
{
    tinyxml2::XMLElement* root = Root();
    if (!root || !pSet || pSet->GetGCPCount() < 1)
        return;
    tinyxml2::XMLElement* e = Append(root, "XRS_TAG_GCPSET", XString());
    Append(e, "XRS_TAG_GCP_NAME", AnsiToUtf8(pSet->m_strName));
    const XString purpose = GCPPurposeToString(pSet->m_nPurpose);
    Append(e, "XRS_TAG_GCP_PURPOSE", purpose);
    Append(e, "XRS_TAG_GCP_REF_TYPE", FormatC("%d", pSet->m_nRefType));
    // Only these two purposes tie image points to map coordinates, so only they need the reference
    // system of the map side.
    if (pSet->m_nPurpose == XRSGCP_IMG_MAP || pSet->m_nPurpose == XRSGCP_IMG_MAP_DEM) {
        XString text;
        switch (pSet->m_srs.GetCoordType()) {
        case 2: text = "XCC_COORDTYPE_UNKNOWN"; break;
        case 1: text = "XCC_COORDTYPE_PIXEL"; break;
        default: pSet->m_srs.exportToWkt(&text); break;
        }
        Append(e, "XRS_TAG_GCP_REF_PROJECTIONWKT", AnsiToUtf8(text));
    }
    // A height is written for the purpose that includes a DEM; for the others REF_Z is left out
    // even if the point holds a z value.
    const bool bDem = purpose == "XRSGCP_IMG_MAP_DEM";
    for (int i = 0; i < pSet->GetGCPCount(); ++i) {
        const tagXGCP* g = pSet->GetGCP(i);
        if (!g)
            continue;
        tinyxml2::XMLElement* d = Append(e, "XRS_TAG_GCP_DATA", XString());
        Append(d, "IMG_X", FormatC("%.4lf", g->imgCoord.x));
        Append(d, "IMG_Y", FormatC("%.4lf", g->imgCoord.y));
        Append(d, "REF_X", FormatC("%.12lf", g->refCoord.x));
        Append(d, "REF_Y", FormatC("%.12lf", g->refCoord.y));
        if (bDem)
            Append(d, "REF_Z", FormatC("%.12lf", g->refCoord.z));
    }
}

void XRSFileSaver::WriteROIs(XRSFile* pDataset)
{
    if (!pDataset)
        return;
    for (int32_t i = 0; i < pDataset->GetROICount(); ++i)
        WriteROI(pDataset->GetROI(i));
}

void XRSFileSaver::WriteROI(XROI* pROI)
{
    tinyxml2::XMLElement* root = Root();
    if (!root || !pROI)
        return;
    tinyxml2::XMLElement* e = Append(root, "XRS_TAG_ROI", XString());
    Append(e, "XRS_TAG_ROI_NAME", AnsiToUtf8(pROI->GetName()));
    // The remark goes in as an XML comment node, not as an element. Text in such a node is not
    // escaped, hence the pass through SafeComment, made after the conversion to UTF-8 so that it
    // sees the final bytes.
    e->InsertEndChild(m_pDoc->NewComment(SafeComment(AnsiToUtf8(pROI->GetComment())).c_str()));
    static constexpr const char* kTypes[] = {"XROI_TYPE_NULL", "XROI_TYPE_POINT", "XROI_TYPE_POLYLINE",
                                             "XROI_TYPE_POLYGON"};
    const int32_t type = pROI->GetType();
    // The type indexes kTypes, so the range test guards the array; an ROI of another type is
    // written without this element.
    if (type >= 0 && type <= 3)
        Append(e, "XRS_TAG_ROI_VECTORTYPE", kTypes[type]);
    // Red sits in the lowest byte: 0x00FF8040 gives red 64, green 128 and blue 255.
    const uint32_t color = pROI->GetColor();
    tinyxml2::XMLElement* c = Append(e, "XRS_TAG_ROI_COLOR", XString());
    Append(c, "RED", FormatC("%d", int(color & 0xFF)));
    Append(c, "GREEN", FormatC("%d", int((color >> 8) & 0xFF)));
    Append(c, "BLUE", FormatC("%d", int((color >> 16) & 0xFF)));
    for (int i = 0; i < pROI->GetVertexCount(); ++i) {
        double x, y, z;
        pROI->GetVertex(i, &x, &y, &z);
        tinyxml2::XMLElement* d = Append(e, "XRS_TAG_ROI_DATA", XString());
        Append(d, "X", FormatC("%.12lf", x));
        Append(d, "Y", FormatC("%.12lf", y));
        Append(d, "Z", FormatC("%.12lf", z));
    }
}

// The values become one comma-separated list. nCount is the number of all values, not of rows, and
// no shape is stored with them, so a reader has to know it from elsewhere.
void XRSFileSaver::WriteMatrix(const char* pszName, const double* pValues, int32_t nCount)
{
    tinyxml2::XMLElement* root = Root();
    if (!root || !pValues)
        return;
    std::string list;
    for (int32_t i = 0; i < nCount; ++i) {
        if (i)
            list += ',';
        list += FormatC("%lf", pValues[i]).c_str();
    }
    Append(root, pszName, XString(list.c_str()));
}

void XRSFileSaver::WriteCovariance(const double* pValues, int32_t nCount)
{
    WriteMatrix("XRS_TAG_COVARIANCE", pValues, nCount);
}

void XRSFileSaver::WriteCorrelation(const double* pValues, int32_t nCount)
{
    WriteMatrix("XRS_TAG_CORRELATION", pValues, nCount);
}

// ---- pixel data ----

bool XRSFileSaver::WriteBandData(int64_t* pOffset, XDMBand* pSource, int32_t levels, int32_t x0, int32_t x1,
                                 int32_t y0, int32_t y1, XThread* pProgress, int32_t nPercentFrom,
                                 int32_t nPercentTo, XString* pMessage)
{
    // Copies the window x0..x1, y0..y1 of the source, both ends included, into a new store at
    // *pOffset and moves the offset behind it. The move happens as soon as the store is open, so
    // after a later failure or stop the offset has already advanced. pMessage is filled when
    // opening, reading or writing fails; bad arguments and a requested stop return false without a
    // text.
    if (!m_pOutput || !pOffset || !pSource)
        return false;
    // Taken in 64 bits, because a window from 0 to INT32_MAX has 2^31 columns, one more than
    // int32_t holds; such a window is refused.
    const int64_t w64 = int64_t(x1) - x0 + 1, h64 = int64_t(y1) - y0 + 1;
    if (w64 < 1 || h64 < 1 || w64 > INT32_MAX || h64 > INT32_MAX)
        return false;
    const int32_t w = int32_t(w64), h = int32_t(h64);
    int32_t maxLevels = 0;
    // Counts a level for each halving as long as both sides still have 512 pixels. 2048 x 2048
    // allows 3 (2048, 1024, 512), while 2048 x 1000 allows 1, since 500 rows are too few.
    for (int32_t lw = w, lh = h; lw >= 512 && lh >= 512; lw /= 2, lh /= 2)
        ++maxLevels;
    // A larger request is cut down and a negative one becomes 0. The header records this value, so
    // it agrees with the store.
    levels = std::clamp(levels, 0, maxLevels);
    const int32_t type = pSource->GetDataType();
    // Rounded up, so the last block may be partial: 2500 columns make 3 blocks, the last one
    // running from 2048 to 2499.
    const int32_t blockCols = int32_t((w64 + 1023) / 1024), blockRows = int32_t((h64 + 1023) / 1024);
    const int64_t blocks = int64_t(blockCols) * blockRows;

    EPOT::XEPOT2D store;
    // A refused header writes nothing at all.
    if (*pOffset < 0 || type == 0 ||
        !store.OpenFile(m_pOutput, *pOffset, w, h, type, 256, 256, levels, EPOT::XEPOT_CM_TIP)) {
        if (pMessage)
            *pMessage = "Fail to write output band";
        return false;
    }
    *pOffset += store.GetTotalSize();

    const bool bGIS = pSource->GetBandType() == 8;
    // The type test keeps to the codes that PixelAsReal can read.
    const bool bCountGIS = bGIS && type >= 1 && type <= 10 && pSource->GetGISItemCount() > 0;
    XGrid grid;
    XDataStatistics stats;
    XDataHistogram hist;
    int64_t k = 0;
    // The common way out once the store is open: it is shut down before the caller gets false, so
    // no exit leaves it working on the output file.
    auto stop = [&]() {
        store.StopAll();
        store.Close();
        grid.Free();
        return false;
    };
    for (int32_t j = 0; j < blockRows; ++j) {
        for (int32_t i = 0; i < blockCols; ++i, ++k) {
            if (pProgress) {
                if (pProgress->IsStopRequested())
                    return stop();
                const int64_t span = int64_t(nPercentTo) - nPercentFrom;
                // The share of blocks done is mapped onto the caller's range: from 10 to 60 with 4
                // blocks the reports are 10, 22, 35 and 47. The upper end itself is not reported
                // here.
                pProgress->OnMessagePercent(int(double(nPercentFrom) + double(span * k) / double(blocks)));
                // Asked again so that a stop requested during the message takes effect before
                // another block is read.
                if (pProgress->IsStopRequested())
                    return stop();
            }
            // Block corners count from the window's own origin. The source is read with x0 and y0
            // added, while the store and the block size use them as they are.
            const int32_t c0 = 1024 * i, c1 = std::min(1024 * i + 1023, w - 1);
            const int32_t r0 = 1024 * j, r1 = std::min(1024 * j + 1023, h - 1);
            if (!pSource->ReadSubset(&grid, 0, x0 + c0, x0 + c1, y0 + r0, y0 + r1)) {
                XTrace("Error in ReadSubset(%d, %d, %d, %d)\n", x0 + c0, x0 + c1, y0 + r0, y0 + r1);
                if (pMessage)
                    *pMessage = "Fail to read source band(s)";
                return stop();
            }
            if (!store.WriteWindow(grid.GetData(), c0, c1, r0, r1, false)) {
                if (pMessage)
                    *pMessage = "Fail to write output band";
                return stop();
            }
            const int32_t bw = c1 - c0 + 1, bh = r1 - r0 + 1;
            // The source's no-data value is kept out of the statistics and the histogram, though
            // its pixels are copied like the others.
            const double ignore = pSource->GetNoDataValue();
            Xfn::AccumulateStatistics(stats, grid.GetData(), type, bw, bh, ignore);
            Xfn::AccumulateHistogram(hist, grid.GetData(), type, bw, bh, ignore);
            if (bCountGIS) {
                // One pass counts every value of the block, and each item then needs a single
                // lookup. For a full block and 256 items that is about a million increments
                // instead of some 268 million comparisons. The map is made anew per block, so no
                // pixel is added twice.
                std::unordered_map<double, int64_t> counts;
                const size_t n = size_t(bw) * size_t(bh);
                for (size_t e = 0; e < n; ++e)
                    ++counts[PixelAsReal(grid.GetData(), type, e)];
                for (int32_t g = 0; g < pSource->GetGISItemCount(); ++g)
                    if (tagXGISItem* item = pSource->GetGISItem(g)) {
                        auto it = counts.find(double(item->m_nID));
                        if (it != counts.end())
                            item->m_nCount += it->second;
                    }
            }
        }
    }
    // Runs once, after the last block, over the whole image, so no level is made from pixels still
    // to come. Type 8 asks for the nearest rule, because a plain mean of item numbers 1 and 3
    // would give 2, which is a different item.
    if (!store.UpdatePyramid(0, w - 1, 0, h - 1, bGIS, NAN_REAL64)) {
        if (pMessage)
            *pMessage = "Fail to write output band";
        return stop();
    }
    store.StopAll();
    store.Close();

    double mn, mx, mean, sd;
    stats.GetMeanStdDev(mn, mx, mean, sd);
    // The source band is changed too: its statistics and histogram now describe the copied window,
    // whatever they covered before.
    pSource->SetStatistics(mn, mx, mean, sd);
    int64_t bins[256];
    for (int b = 0; b < 256; ++b)
        bins[b] = int64_t(hist.m_nBins[b]);
    std::memcpy(pSource->GetHistogram(), bins, sizeof(bins));
    // Written last, so a failed or stopped copy adds no size or statistics to the header. It goes
    // into the current record, so a caller copying several bands has to call AddBand between them.
    WriteBandInfo(levels, 256, 256, w, h, type, mn, mx, mean, sd, bins);
    grid.Free();
    return true;
}

}  // namespace Veltrane::QOV::RS
