// The dataset's header readers: a header text or document applied to the
// bands, band records and GCP sets, the raw size of a header file's bands and
// the version check. Numbers are read in the "C" locale; free texts come back
// into the ANSI code page when the document is UTF-8.

#include "raster/XRSFile.h"

#include "Source/QOVtacchart/XXmlDocument.h"
#include "foundation/XGlobal.h"
#include "platform/PlatformSystem.h"
#include "raster/XDMBand.h"
#include "raster/XRSHeader.h"

#include <cmath>
#include <cstring>
#include <memory>

namespace Veltrane::QOV::RS {

namespace {

// Passed to the log with each message of this file's readers, next to the calling line and
// function name.
constexpr char kLogSource[] = "raster/XRSFileHeader.cpp";

// Logs the text even when pMessage is null, so a caller that wants no message still leaves a
// trace. A later call replaces the earlier text in pMessage, while the log keeps both.
void SetMessage(XString* pMessage, const XString& s, int nLine, const char* pszFunction)
{
    if (pMessage)
        *pMessage = s;
    Xfn::WriteLog(Xfn::kLogFailure, kLogSource, nLine, pszFunction, s);
}

// Treats NaN and both signs of the NAN_REAL64 sentinel as "no value". The comparison is >=, so a
// magnitude beyond the sentinel counts as unset too.
bool IsUnset(double v) { return std::isnan(v) || std::fabs(v) >= NAN_REAL64; }

// Upper-case ASCII name of an element.
XString NameOf(const tinyxml2::XMLElement* e) { return UpperAscii(e->Name()); }

// A projection element's text into a reference: the two coordinate-type
// words, else WKT (type 3, then the import's own result).
void ReadProjection(CC::XSpatialReference& srs, const char* pszText)
{
    if (std::strcmp(pszText, "XCC_COORDTYPE_PIXEL") == 0) {
        srs.SetCoordType(1);
    } else if (std::strcmp(pszText, "XCC_COORDTYPE_UNKNOWN") == 0) {
        srs.SetCoordType(2);
    } else {
        srs.SetCoordType(3);
        // A refused text leaves no definition: type 0, whatever the driver kept.
        if (srs.importFromWkt(XString(pszText)) != 0)
            srs.SetCoordType(0);
    }
}

// A matrix from a list text: the values as a 1 x n matrix (old one freed).
void ReadMatrix(XMat<double>& m, const char* pszText)
{
    // The shape is not known here, because the text is a flat list without dimensions. ParseHeader
    // turns the 1 x n row into a square once the walk is over. A text that gives no array leaves
    // the matrix as it was.
    int count = 0;
    double* v = ParseDoubleList(XString(pszText), ',', &count);
    if (v)
        m.Attach(std::unique_ptr<double[]>(v), count);
}

}  // namespace

bool XRSFile::IsUtf8Document(const tinyxml2::XMLDocument* pDoc) const
{
    // While ParseHeader runs, the answer comes from its single scan of the document, so the
    // encoding is not worked out again for each band and GCP set. A record reader called on its
    // own scans its document here.
    return pDoc == m_pScannedDoc ? m_bScannedUtf8 : IsDocumentUtf8(pDoc);
}

// The steps run from destructive to final: the held text is dropped, the bands are checked, the
// old sets, regions and extras are removed, and only then is the new text parsed. After a failure
// past the band check those objects are gone and no header text is held, so callers must not
// expect the former state back.
bool XRSFile::LoadHeaderText(XString strText, XString* pMessage)
{
    m_strHeaderText.Empty();
    // A header creates no bands; its records are matched by position to the bands already added.
    // The bands must therefore be in the dataset before this call.
    if (GetBandCount() == 0) {
        SetMessage(pMessage, "There is no band or vector data", __LINE__, "XRSFile::LoadHeaderText");
        return false;
    }
    // ParseHeader appends GCP sets, so without this a second load would hold the sets of both
    // headers.
    RemoveAllGCPSets();
    RemoveAllROIs();
    RemoveAllExtras();
    XML::XMLDocument doc(true, XML::PRESERVE_WHITESPACE);
    if (doc.Parse(strText.c_str(), size_t(strText.GetLength())) != tinyxml2::XML_SUCCESS) {
        Xfn::WriteLog(Xfn::kLogFailure, kLogSource, __LINE__, "XRSFile::LoadHeaderText", XString("header text: ") + doc.ErrorStr());
        return false;
    }
    // The general message replaces the one ParseHeader put into pMessage; the more exact one
    // remains in the log.
    if (!ParseHeader(&doc, pMessage)) {
        SetMessage(pMessage, "Fail to load XDM Header contents", __LINE__, "XRSFile::LoadHeaderText");
        return false;
    }
    // Stored last, because IsHeaderVersion prefers a held text to the header file. A text that
    // failed to load must not be consulted there.
    m_strHeaderText = strText;
    return true;
}

// Checks the magic element before changing anything in the dataset, then walks the root's children
// once in document order and hands bands and GCP sets to their own readers. Unknown elements are
// passed over.
bool XRSFile::ParseHeader(tinyxml2::XMLDocument* pDoc, XString* pMessage)
{
    if (!pDoc)
        return false;
    tinyxml2::XMLElement* root = pDoc->FirstChildElement();
    if (!root)
        return false;
    // Names in any case, as for every other element of the walk.
    tinyxml2::XMLElement* magic = root->FirstChildElement();
    // The magic element may stand anywhere among the root's children, not only first.
    while (magic && NameOf(magic) != "XRS_TAG_MAGIC_STR")
        magic = magic->NextSiblingElement();
    if (!magic || std::strcmp(ElementText(magic), "XDM") != 0) {
        SetMessage(pMessage, "Invalid XDM Header", __LINE__, "XRSFile::ParseHeader");
        return false;
    }
    const bool bUtf8 = IsDocumentUtf8(pDoc);
    // The record readers below reuse this scan of the document.
    m_pScannedDoc = pDoc;
    // Both scan members are set before the walk because ReadBandRecord and ReadGCPSet reach them
    // through IsUtf8Document.
    m_bScannedUtf8 = bUtf8;
    int32_t nBandRecord = 0;
    for (tinyxml2::XMLElement* e = root->FirstChildElement(); e; e = e->NextSiblingElement()) {
        const XString name = NameOf(e);
        const char* text = ElementText(e);
        if (name == "XRS_TAG_VERSION") {
            // The order in the document matters: ReadBandRecord tests this number to choose
            // between WKT and the old projection codes, so the version element has to come before
            // the band records. Without the element the dataset keeps the number it had, 0 when
            // new.
            m_nVersion = ReadInt(text);
        } else if (name == "XRS_TAG_COVARIANCE") {
            ReadMatrix(m_covariance, text);
        } else if (name == "XRS_TAG_CORRELATION") {
            ReadMatrix(m_correlation, text);
        } else if (name == "XRS_TAG_DESCRIPTION") {
            m_strDescription = bUtf8 ? Utf8ToAnsi(XString(text)) : XString(text);
        } else if (name == "XRS_TAG_GCPSET") {
            // Null means the set held no complete point; such a set is dropped and the walk goes
            // on.
            if (tagXGCPSet* s = ReadGCPSet(e))
                AddGCPSet(s);
        } else if (name == "XRS_TAG_BAND") {
            // Records pair with bands by position: the first record goes to band 0, the second to
            // band 1. With three bands, a fourth record finds no band and is skipped. Compression
            // and level count are not needed here, so they go into locals.
            if (XDMBand* b = GetBand(nBandRecord)) {
                int32_t mode = 0, levels = 0;
                ReadBandRecord(e, b, &mode, &levels, pMessage);
            }
            ++nBandRecord;
        }
    }
    // The cached answer holds for this document only. If the pointer stayed set, a later document
    // allocated at the same address would be given this one's encoding.
    m_pScannedDoc = nullptr;
    const int32_t n = GetBandCount();
    // Done after the walk, as the lists arrive as single rows. With 3 bands each matrix is asked
    // to become 3 x 3, which takes 9 values. One that Reshape refuses is freed, so HasCorrelation
    // then reports false for a correlation list that does not match the bands.
    for (XMat<double>* m : {&m_covariance, &m_correlation})
        if (m->GetCSize() > 0 && !m->Reshape(n, n))
            m->Free();
    return true;
}

// Works in two stages. Descriptive values go to the band as their elements are met, while size,
// tile size and projection codes are collected in locals and applied after the checks. A false
// result can therefore leave the band with new names or statistics but its old size.
bool XRSFile::ReadBandRecord(tinyxml2::XMLElement* pElement, XDMBand* pBand, int32_t* pCompression,
                             int32_t* pLevels, XString* pMessage)
{
    if (!pElement || !pBand)
        return false;
    // The -1 starts make a missing element fail the range check below. The level count starts at
    // 0, so a record without it is still valid.
    int32_t nx = -1, ny = -1, tx = -1, ty = -1, type = -1, levels = 0;
    int32_t proj = -1, datum = -1, zone = -1, north = -1;
    if (pCompression)
        *pCompression = 0;
    if (pLevels)
        *pLevels = 0;
    const bool bUtf8 = IsUtf8Document(pElement->GetDocument());
    auto freeText = [bUtf8](const char* t) { return bUtf8 ? Utf8ToAnsi(XString(t)) : XString(t); };

    for (tinyxml2::XMLElement* e = pElement->FirstChildElement(); e; e = e->NextSiblingElement()) {
        const XString name = NameOf(e);
        const char* text = ElementText(e);
        double mn, mx, mean, sd;
        // Fetched afresh for each element, because SetStatistics takes all four values at once.
        // Each statistics branch below replaces one and writes the other three back unchanged, so
        // their order in the record does not matter.
        pBand->GetStatistics(mn, mx, mean, sd);
        if (name == "XRS_TAG_BAND_NX") {
            nx = ReadInt(text);
        } else if (name == "XRS_TAG_BAND_NY") {
            ny = ReadInt(text);
        } else if (name == "XRS_TAG_BAND_LEVEL") {
            levels = ReadInt(text);
            if (pLevels)
                *pLevels = levels;
        } else if (name == "XRS_TAG_BAND_DATATYPE") {
            const XString word = UpperAscii(text);
            type = DataTypeFromBandWord(word);
            // An unknown type word ends the record at once. Elements after it are not read, and
            // those before it have already reached the band.
            if (type < 0) {
                SetMessage(pMessage, XString("Invalid Datatype : ") + word, __LINE__, "XRSFile::ReadBandRecord");
                return false;
            }
            pBand->SetDataType(type);
        } else if (name == "XRS_TAG_BAND_TILEX") {
            tx = ReadInt(text);
        } else if (name == "XRS_TAG_BAND_TILEY") {
            ty = ReadInt(text);
        } else if (name == "XRS_TAG_BAND_MIN") {
            pBand->SetStatistics(ReadReal(text), mx, mean, sd);
        } else if (name == "XRS_TAG_BAND_MAX") {
            pBand->SetStatistics(mn, ReadReal(text), mean, sd);
        } else if (name == "XRS_TAG_BAND_MEAN") {
            pBand->SetStatistics(mn, mx, ReadReal(text), sd);
        } else if (name == "XRS_TAG_BAND_STDDEV") {
            pBand->SetStatistics(mn, mx, mean, ReadReal(text));
        } else if (name == "XRS_TAG_BAND_HISTOGRAM") {
            int count = 0;
            std::unique_ptr<int64_t[]> v(ParseInt64List(XString(text), ',', &count));
            int64_t* bins = pBand->GetHistogram();
            // Cleared first so that a short list leaves zeros in the remaining bins, and an
            // unreadable one leaves an empty histogram. Values past the 256th are ignored.
            std::memset(bins, 0, 256 * sizeof(int64_t));
            for (int k = 0; v && k < count && k < 256; ++k)
                bins[k] = v[size_t(k)];
        } else if (name == "XRS_TAG_BAND_NAME") {
            pBand->SetName(freeText(text));
        } else if (name == "XRS_TAG_BAND_TYPE") {
            pBand->SetBandType(BandTypeFromString(UpperAscii(text)));
        } else if (name == "XRS_TAG_BAND_NULL_VALUE") {
            pBand->SetNoDataValue(ReadReal(text));
        } else if (name == "XRS_TAG_BAND_COMPRESSION") {
            const int32_t mode = CompressionFromString(UpperAscii(text));
            pBand->SetCompression(mode);
            if (pCompression)
                *pCompression = mode;
        } else if (name == "XRS_TAG_BAND_ULX") {
            // The setter takes x and y together, so each half is written with the other's current
            // raw value. The same pattern serves the pixel size below.
            pBand->SetUpperLeft(ReadReal(text), pBand->GetRawUpperLeftY());
        } else if (name == "XRS_TAG_BAND_ULY") {
            pBand->SetUpperLeft(pBand->GetRawUpperLeftX(), ReadReal(text));
        } else if (name == "XRS_TAG_BAND_XPIXELSIZE") {
            pBand->SetPixelSize(ReadReal(text), pBand->GetRawPixelSizeY());
        } else if (name == "XRS_TAG_BAND_YPIXELSIZE") {
            pBand->SetPixelSize(pBand->GetRawPixelSizeX(), ReadReal(text));
        } else if (name == "XRS_TAG_BAND_PROJECTIONWKT") {
            ReadProjection(pBand->GetSpatialReference(), text);
        } else if (name == "XRS_TAG_BAND_SCENEORIENT") {
            pBand->SetSceneOrientation(ReadReal(text));
        } else if (name == "XRS_TAG_BAND_ALTITUDE") {
            pBand->SetAltitude(ReadInt(text));
        } else if (name == "XRS_TAG_BAND_INCIDENCEANGLE") {
            pBand->SetIncidenceAngle(ReadReal(text));
        } else if (name == "XRS_TAG_BAND_WAVE_LENGTH") {
            pBand->SetWaveLength(ReadReal(text));
        } else if (name == "XRS_TAG_BAND_ACQ_DATE") {
            pBand->SetAcquisitionDate(ReadInt(text));
        } else if (name == "XRS_TAG_BAND_SENSOR") {
            pBand->SetSensor(ReadInt(text));
        } else if (name == "XRS_TAG_BAND_SENSOR_NAME") {
            pBand->SetSensorName(ReadInt(text));
        } else if (name == "XRS_TAG_BAND_GAIN") {
            pBand->SetGain(ReadReal(text));
        } else if (name == "XRS_TAG_BAND_BIAS") {
            pBand->SetBias(ReadReal(text));
        } else if (name == "XRS_TAG_BAND_SUN_AZIMUTH") {
            pBand->SetSunAzimuth(ReadReal(text));
        } else if (name == "XRS_TAG_BAND_SUN_ELEVATION") {
            pBand->SetSunElevation(ReadReal(text));
        } else if (name == "XRS_TAG_BAND_GIS_DATA") {
            // Each of these elements adds one item to the band; children that are absent leave the
            // item's initial values in place.
            auto* item = new tagXGISItem;
            for (tinyxml2::XMLElement* c = e->FirstChildElement(); c; c = c->NextSiblingElement()) {
                const XString cn = NameOf(c);
                if (cn == "GIS_ID")
                    item->m_nID = ReadInt(ElementText(c));
                else if (cn == "GIS_NAME")
                    item->m_strName = freeText(ElementText(c));
                else if (cn == "GIS_NUMPIXEL")
                    item->m_nCount = ReadInt64(ElementText(c));
                else if (cn == "GIS_COLOR")
                    ReadColorElement(c, &item->m_byRed, &item->m_byGreen, &item->m_byBlue);
            }
            pBand->AddGISItem(item);
        } else if (name == "XRS_TAG_BAND_CENTERX" || name == "XRS_TAG_BAND_CENTERY") {
            // Both coordinates are stored by one call, so the current pair is read first and just
            // the named one is replaced.
            int32_t cx, cy;
            pBand->GetSceneCenter(cx, cy);
            if (name == "XRS_TAG_BAND_CENTERX")
                cx = ReadInt(text);
            else
                cy = ReadInt(text);
            pBand->SetSceneCenter(cx, cy);
        } else if (name == "XRS_TAG_BAND_PROJECTION") {
            proj = ReadInt(text);
        } else if (name == "XRS_TAG_BAND_DATUM") {
            datum = ReadInt(text);
        } else if (name == "XRS_TAG_BAND_ZONE") {
            zone = ReadInt(text);
        } else if (name == "XRS_TAG_BAND_NORTH_SOUTH") {
            north = ReadInt(text);
        }
        // Sensor-model elements and unknown names are left alone.
    }

    // Needs width, height, both tile sides and a known data type. Nothing collected in the locals
    // has reached the band yet, apart from the data type.
    if (nx < 1 || ny < 1 || levels < 0 || tx < 1 || ty < 1 || type < 0) {
        SetMessage(pMessage, "Invalid XDM band data information", __LINE__, "XRSFile::ReadBandRecord");
        return false;
    }
    // Below version 2 the reference comes from the four numeric codes and takes precedence over a
    // WKT element read above. A record without a projection code still has proj at -1 and becomes
    // type 1, the type ReadProjection gives to pixel coordinates.
    if (m_nVersion < 2) {
        CC::XSpatialReference& srs = pBand->GetSpatialReference();
        const bool ok = srs.importFromOldVLT(proj, datum, zone, north, 9001) == 0;
        // A failed import of a real projection stays type 0 (not "defined").
        if (proj == -1)
            srs.SetCoordType(1);
        else if (proj == 92)
            srs.SetCoordType(2);
        else if (ok)
            srs.SetCoordType(3);
    }
    // A missing origin becomes that of a plain pixel grid with y pointing up: a band of 512 rows
    // without origin gets the upper-left corner (0, 512), so with unit pixels its lower edge lies
    // at y = 0.
    if (IsUnset(pBand->GetRawUpperLeftX()))
        pBand->SetUpperLeft(0.0, pBand->GetRawUpperLeftY());
    if (IsUnset(pBand->GetRawUpperLeftY()))
        pBand->SetUpperLeft(pBand->GetRawUpperLeftX(), double(ny));
    // Unset or negative sizes become 1.0, each axis on its own, so a valid x size survives a
    // missing y size.
    double psx = pBand->GetRawPixelSizeX(), psy = pBand->GetRawPixelSizeY();
    if (IsUnset(psx) || psx < 0)
        psx = 1.0;
    if (IsUnset(psy) || psy < 0)
        psy = 1.0;
    pBand->SetPixelSize(psx, psy);
    pBand->SetSize(nx, ny);
    pBand->SetTileSize(tx, ty);
    pBand->SetDataType(type);
    return true;
}

// Builds the set on the heap and returns it only when at least one point was complete. The result
// belongs to the caller; ParseHeader passes it to AddGCPSet.
tagXGCPSet* XRSFile::ReadGCPSet(tinyxml2::XMLElement* pElement)
{
    if (!pElement)
        return nullptr;
    auto* set = new tagXGCPSet;
    // Type 0 marks "no reference read yet"; the test after the loop relies on it.
    set->m_srs.SetCoordType(0);
    int32_t proj = -1, datum = -1, zone = -1, north = -1;
    const bool bUtf8 = IsUtf8Document(pElement->GetDocument());
    for (tinyxml2::XMLElement* e = pElement->FirstChildElement(); e; e = e->NextSiblingElement()) {
        const XString name = NameOf(e);
        const char* text = ElementText(e);
        if (name == "XRS_TAG_GCP_NAME") {
            set->m_strName = bUtf8 ? Utf8ToAnsi(XString(text)) : XString(text);
        } else if (name == "XRS_TAG_GCP_PURPOSE") {
            // An unknown purpose word leaves the -1 the set started with.
            const int32_t p = GCPPurposeFromString(UpperAscii(text));
            if (p >= 0)
                set->m_nPurpose = p;
        } else if (name == "XRS_TAG_GCP_REF_TYPE") {
            set->m_nRefType = ReadInt(text);
        } else if (name == "XRS_TAG_GCP_REF_PROJECTIONWKT") {
            ReadProjection(set->m_srs, text);
        } else if (name == "XRS_TAG_GCP_DATA") {
            tagXGCP g;
            // Image and reference x and y start as unset so that missing children can be detected.
            // The height starts at 0 and is optional, so points without REF_Z are accepted.
            g.bUsed = true;
            g.imgCoord.x = g.imgCoord.y = NAN_REAL64;
            g.refCoord.x = g.refCoord.y = NAN_REAL64;
            g.refCoord.z = 0.0;
            for (tinyxml2::XMLElement* c = e->FirstChildElement(); c; c = c->NextSiblingElement()) {
                const XString cn = NameOf(c);
                const double v = ReadReal(ElementText(c));
                if (cn == "IMG_X")
                    g.imgCoord.x = v;
                else if (cn == "IMG_Y")
                    g.imgCoord.y = v;
                else if (cn == "REF_X")
                    g.refCoord.x = v;
                else if (cn == "REF_Y")
                    g.refCoord.y = v;
                else if (cn == "REF_Z")
                    g.refCoord.z = v;
            }
            if (!IsUnset(g.imgCoord.x) && !IsUnset(g.imgCoord.y) && !IsUnset(g.refCoord.x) &&
                !IsUnset(g.refCoord.y)) {
                // Numbered by accepted points, not by elements: of three elements whose second
                // lacks REF_Y, the first gets 0 and the third gets 1.
                g.nID = set->GetGCPCount();  // its position in the set
                set->AddGCP(g);
            }
        } else if (name == "XRS_TAG_GCP_REF_PROJECTION") {
            proj = ReadInt(text);
        } else if (name == "XRS_TAG_GCP_REF_DATUM") {
            datum = ReadInt(text);
        } else if (name == "XRS_TAG_GCP_REF_ZONE") {
            zone = ReadInt(text);
        } else if (name == "XRS_TAG_GCP_REF_NORTH_SOUTH") {
            north = ReadInt(text);
        }
    }
    // Reached without a WKT element and also after a WKT text that was refused, since
    // ReadProjection sets type 0 then. The old codes serve as the second source whatever the
    // header's version; without both projection and datum the set counts as pixel coordinates.
    if (set->m_srs.GetCoordType() == 0) {
        if (proj >= 0 && datum >= 0)
            set->m_srs.importFromOldVLT(proj, datum, zone, north, 9001);
        else
            set->m_srs.SetCoordType(1);
    }
    if (set->GetGCPCount() == 0) {
        DeleteGCPSet(set);
        return nullptr;
    }
    return set;
}

// Reads only the header file, so it needs neither a dataset nor bands. The sum is width x height x
// bytes per pixel over the band records: three bands of 1000 x 2000 with a 2-byte type give
// 12,000,000. One bad record fails the whole call, and pSize is written only on success.
bool XRSFile::GetDataSizeFromHeader(XString strHeaderPath, int64_t* pSize, XString* pMessage)
{
    constexpr const char* fn = "XRSFile::GetDataSizeFromHeader";
    XML::XMLDocument doc(true, XML::PRESERVE_WHITESPACE);
    const int rc = doc.LoadFile(strHeaderPath.c_str());
    if (rc != 0) {
        SetMessage(pMessage,
                   FormatC("Failed to load xhm (ErrorID:%d, %s  %s)", rc, doc.ErrorName() ? doc.ErrorName() : "",
                           doc.ErrorStr() ? doc.ErrorStr() : ""),
                   __LINE__, fn);
        return false;
    }
    // Here the root and element names must match in exact case, unlike in ParseHeader, which
    // accepts names in any case and does not check the root's.
    tinyxml2::XMLElement* root = doc.FirstChildElement("TMR_XDM");
    if (!root) {
        SetMessage(pMessage, "Failed to load xhm : xhm root tag not found", __LINE__, fn);
        return false;
    }
    tinyxml2::XMLElement* magic = root->FirstChildElement("XRS_TAG_MAGIC_STR");
    if (!magic || std::strcmp(ElementText(magic), "XDM") != 0) {
        SetMessage(pMessage, "Failed to load xhm : <XRS_TAG_MAGIC_STR> miss match", __LINE__, fn);
        return false;
    }
    tinyxml2::XMLElement* band = root->FirstChildElement("XRS_TAG_BAND");
    if (!band) {
        SetMessage(pMessage, "Failed to load xhm : <XRS_TAG_BAND> not found", __LINE__, fn);
        return false;
    }
    int64_t total = 0;
    for (; band; band = band->NextSiblingElement("XRS_TAG_BAND")) {
        tinyxml2::XMLElement* ex = band->FirstChildElement("XRS_TAG_BAND_NX");
        if (!ex) {
            SetMessage(pMessage, "Failed to load xhm : <XRS_TAG_BAND_NX> not found", __LINE__, fn);
            return false;
        }
        tinyxml2::XMLElement* ey = band->FirstChildElement("XRS_TAG_BAND_NY");
        if (!ey) {
            SetMessage(pMessage, "Failed to load xhm : <XRS_TAG_BAND_NY> not found", __LINE__, fn);
            return false;
        }
        tinyxml2::XMLElement* et = band->FirstChildElement("XRS_TAG_BAND_DATATYPE");
        if (!et) {
            SetMessage(pMessage, "Failed to load xhm : <XRS_TAG_BAND_DATATYPE> not found", __LINE__, fn);
            return false;
        }
        const XString word = UpperAscii(ElementText(et));
        // Looks the word up with DataSizeFromSizeWord, not with the DataTypeFromBandWord that
        // ReadBandRecord uses; a result of 0 or less means the word has no size.
        const int32_t bytes = DataSizeFromSizeWord(word);
        if (bytes <= 0) {
            SetMessage(pMessage, XString("Failed to load xhm : invalid <XRS_TAG_BAND_DATATYPE> ") + word, __LINE__,
                       fn);
            return false;
        }
        // Read as 64-bit so that a number too large for 32 bits is seen and rejected by the range
        // checks, not cut to a smaller one that looks valid.
        const int64_t nx = ReadInt64(ElementText(ex)), ny = ReadInt64(ElementText(ey));
        if (nx < 1 || nx > INT32_MAX) {
            SetMessage(pMessage, "Failed to load xhm : invalid <XRS_TAG_BAND_NX>", __LINE__, fn);
            return false;
        }
        if (ny < 1 || ny > INT32_MAX) {
            SetMessage(pMessage, "Failed to load xhm : invalid <XRS_TAG_BAND_NY>", __LINE__, fn);
            return false;
        }
        // With both sides at most INT32_MAX, width times height stays below 2^62. The pixel size
        // and the running total can still push the result past 63 bits, so each step is checked
        // before total changes.
        int64_t product, sum;
        if (__builtin_mul_overflow(nx, ny, &product) || __builtin_mul_overflow(product, int64_t(bytes), &product) ||
            __builtin_add_overflow(total, product, &sum)) {
            SetMessage(pMessage, "Failed to load xhm : data size exceeds 64 bits", __LINE__, fn);
            return false;
        }
        total = sum;
    }
    if (total == 0) {
        SetMessage(pMessage, FormatC("Element not found in '%s'", strHeaderPath.c_str()), __LINE__, fn);
        return false;
    }
    if (pSize)
        *pSize = total;
    return true;
}

// Parses the header anew on each call and leaves the dataset unchanged; the parsed m_nVersion is
// not consulted.
bool XRSFile::IsHeaderVersion(XString strVersion)
{
    XML::XMLDocument doc(true, XML::PRESERVE_WHITESPACE);
    // A held text that does not parse gives false; there is no second try with the file.
    if (!m_strHeaderText.IsEmpty()) {
        if (doc.Parse(m_strHeaderText.c_str(), size_t(m_strHeaderText.GetLength())) != tinyxml2::XML_SUCCESS)
            return false;
    } else {
        const XString path = FindHeaderPath(GetFilePath());
        if (path.IsEmpty() || doc.LoadFile(path.c_str()) != 0)
            return false;
    }
    tinyxml2::XMLElement* root = doc.FirstChildElement("TMR_XDM");
    if (!root)
        return false;
    tinyxml2::XMLElement* magic = root->FirstChildElement("XRS_TAG_MAGIC_STR");
    if (!magic || std::strcmp(ElementText(magic), "XDM") != 0)
        return false;
    tinyxml2::XMLElement* version = root->FirstChildElement("XRS_TAG_VERSION");
    // Compares text, not numbers, so "2" and "2.0" are different versions.
    return version && std::strcmp(ElementText(version), strVersion.c_str()) == 0;
}

// Purely textual; no file is looked up. An empty path stays empty, which FindHeaderPath and
// IsHeaderVersion use as "no header".
XString XRSFile::GetHeaderPath(XString strDataPath)
{
    if (strDataPath.IsEmpty())
        return XString();
    // Comparing the two positions keeps dots in folder names out: "/data/a.tif" gives
    // "/data/a.xhm", "/a.b/c" gives "/a.b/c.xhm", and "/data/.tif" gives "/data/.tif.xhm".
    const int slash = strDataPath.ReverseFind('/');
    const int dot = strDataPath.ReverseFind('.');
    // A dot that starts the last component (".name") is no extension.
    if (dot > slash + 1)
        return strDataPath.Left(dot) + ".xhm";
    return strDataPath + ".xhm";
}

XString XRSFile::FindHeaderPath(XString strDataPath)
{
    const XString path = GetHeaderPath(strDataPath);
    // A remote path returns here before any file test, so neither name is probed on the local file
    // system.
    if (path.IsEmpty() || StartsWithNoCase("trnq://", path) || Platform::PathExists(path.c_str()))
        return path;
    // For a three-letter extension both names are equal and the second test is skipped. They
    // differ for others: "scene.h5" has "scene.xhm" now and "scen.xhm" as its older name.
    const XString legacy = GetLegacyHeaderPath(strDataPath);
    if (legacy != path && Platform::PathExists(legacy.c_str()))
        return legacy;
    return path;
}

XString XRSFile::GetLegacyHeaderPath(XString strDataPath)
{
    // Cuts four characters whatever they are, without looking for a dot: "scene.jpeg" gives
    // "scene..xhm". This must stay as it is for existing headers of that name to be found. A path
    // of four characters or fewer leaves just ".xhm".
    const int n = strDataPath.GetLength();
    return strDataPath.Left(n > 4 ? n - 4 : 0) + ".xhm";
}

}  // namespace Veltrane::QOV::RS
