// In-place edits of a stored header document: the dataset's .xhm (saved
// through the saver's temporary-file save), or the header text at the end of
// its level-data file (written at the stored offset, then the length set and
// the file synced, so the level stores before it are never cut; a crash in
// the write leaves a header that does not load, see XRSFile.h).

#include "foundation/XException.h"
#include "foundation/XFile.h"
#include "foundation/XGlobal.h"
#include "platform/PlatformFile.h"
#include "raster/XDMBand.h"
#include "raster/XRSFile.h"
#include "raster/XRSFileSaver.h"
#include "raster/XRSHeader.h"
#include "Source/QOVtacchart/XXmlDocument.h"

#include <tinyxml2.h>

#include <cstring>
#include <functional>

namespace Veltrane::QOV::RS {

namespace {

constexpr const char* kLogSource = "raster/XRSFileUpdaters.cpp";

using Edit = std::function<bool(tinyxml2::XMLDocument&, tinyxml2::XMLElement*)>;

// Adds the new element as the last child of parent, so the order of calls is the order in the
// stored header. The document owns the node; the returned pointer is for nesting children and
// stays usable only until the node or its document is deleted. Empty text leaves the element
// without a child.
tinyxml2::XMLElement* Append(tinyxml2::XMLDocument& doc, tinyxml2::XMLElement* parent, const char* name,
                             const XString& text)
{
    tinyxml2::XMLElement* e = doc.NewElement(name);
    if (!text.IsEmpty())
        e->SetText(text.c_str());
    parent->InsertEndChild(e);
    return e;
}

/// Replaces the element's first child's value; an element without a child gets a text.
void SetFirstChildValue(tinyxml2::XMLElement* e, const XString& value)
{
    // The value of a text node is its text, but the value of an element node is its tag name, so
    // this suits elements whose first child is text. Later children stay as they are. tinyxml2
    // copies the string, so a temporary may be passed.
    if (tinyxml2::XMLNode* n = e->FirstChild())
        n->SetValue(value.c_str());
    else
        e->SetText(value.c_str());
}

// Replaces the header text at the tail of a level-data file. The file starts with a 4-byte mark
// and an 8-byte offset H; the text runs from H to the end of the file. The offset itself is never
// rewritten, so the new text starts exactly where the old one did. A bad mark, a bad offset or a
// thrown file error gives false.
bool WriteLevelDataHeader(const XString& path, const XString& text)
{
    XFile f;
    if (!f.Open(path.c_str(), XFile::modeReadWrite | XFile::shareDenyNone))
        return false;
    try {
        const uint64_t length = f.GetLength();
        char magic[4];
        uint8_t b[8];
        // The operands run left to right: the length test comes before any read, and the second
        // read continues where the mark ended, at byte 4.
        if (length < 12 || f.Read(magic, 4) != 4 || std::memcmp(magic, "XLD.", 4) != 0 || f.Read(b, 8) != 8) {
            f.Close();
            return false;
        }
        // The offset is stored low byte first and is put together by shifts, so the byte order of
        // the machine does not matter. For example, bytes 00 10 followed by six zeros give 0x1000,
        // or 4096.
        uint64_t u = 0;
        for (int i = 0; i < 8; ++i)
            u |= uint64_t(b[i]) << (8 * i);
        const int64_t H = int64_t(u);
        // An offset with its top bit set turns negative here and fails the first test, which also
        // makes the unsigned cast in the second one valid. Offsets below 12 would overwrite the
        // mark and the offset field. H equal to the length is accepted: the text is then appended.
        if (H < 12 || uint64_t(H) > length) {
            f.Close();
            return false;
        }
        f.Seek(H, XFile::begin);
        f.Write(text.c_str(), unsigned(text.GetLength()));
        // Cuts off what is left of a longer old text. With H at 4096, an old text of 900 bytes and
        // a new one of 700, the file shrinks from 4996 to 4796 bytes; without this, 200 old bytes
        // would trail the new document.
        f.SetLength(uint64_t(H) + uint64_t(text.GetLength()));
        f.Flush();
        f.Close();
    } catch (const XException& e) {
        Xfn::WriteLog(Xfn::kLogFailure, kLogSource, __LINE__, "XRSFile header update", "level-data header: " + e.GetErrorText());
        f.Abort();
        return false;
    }
    return true;
}

// The common path of every header edit: load the document, check it, run the edit, store the
// result. The edit works on a copy private to this call, so when it returns false nothing is
// stored. It runs before this function returns, which is why callers can capture their locals and
// parameters by reference.
bool Update(XRSFile* ds, const Edit& edit)
{
    XRSFileSaver saver;
    XML::XMLDocument& doc = saver.GetDocument();
    // Held text decides both the source and the target: when present, it is parsed here and
    // written back to the level-data file; when empty, the separate header file is loaded and
    // saved.
    const XString held = ds->GetHeaderText();
    XString headerPath;
    if (!held.IsEmpty()) {
        if (doc.Parse(held.c_str(), size_t(held.GetLength())) != tinyxml2::XML_SUCCESS)
            return false;
    } else {
        headerPath = XRSFile::FindHeaderPath(ds->GetFilePath());
        if (headerPath.IsEmpty() || doc.LoadFile(headerPath.c_str()) != 0)
            return false;
    }
    // The edits use root without a null test, so a document with another root or magic has to be
    // turned away here.
    tinyxml2::XMLElement* root = doc.FirstChildElement("TMR_XDM");
    tinyxml2::XMLElement* magic = root ? root->FirstChildElement("XRS_TAG_MAGIC_STR") : nullptr;
    if (!magic || std::strcmp(ElementText(magic), "XDM") != 0)
        return false;
    if (!edit(doc, root))
        return false;
    if (held.IsEmpty()) {
        // The save renames a new file over the header, which the header's own
        // mode does not stop: a header that refuses writers stays as it is.
        const int fd = Platform::OpenFile(headerPath.c_str(), Platform::FILE_ACCESS_WRITE, Platform::FILE_OPEN_EXISTING,
                                          false, false);
        // This open only asks whether the header accepts writers; nothing goes through the
        // descriptor, and it is closed before the save.
        if (fd == Platform::kInvalidFile)
            return false;
        Platform::CloseFile(fd);
        // The saver has no output file attached, so Save takes its target from this path.
        saver.SetPath(headerPath);
        return saver.Save();
    }
    const XString text = saver.GetDocumentText();
    // The text is empty when the document carries an error; testing it first keeps the stored
    // header from being replaced by nothing.
    if (text.IsEmpty() || !WriteLevelDataHeader(XRSFile::GetLevelDataPath(ds->GetFilePath()), text))
        return false;
    // Set last, after the file has taken the text, because the next edit parses the held text and
    // not the file. After a failed write the dataset keeps its earlier text.
    ds->SetHeaderText(text);
    return true;
}

// Coordinate types 2 and 1 have no WKT and are stored as fixed words, which RemoveGCPSetFromHeader
// turns back into the same types. Any other type is exported as WKT.
XString ReferenceText(CC::XSpatialReference& srs)
{
    XString text;
    switch (srs.GetCoordType()) {
    case 2: text = "XCC_COORDTYPE_UNKNOWN"; break;
    case 1: text = "XCC_COORDTYPE_PIXEL"; break;
    default: srs.exportToWkt(&text); break;
    }
    return text;
}

bool ReplaceMatrix(XRSFile* ds, const char* name, XMat<double>* m)
{
    if (!m)
        return false;
    // Only a matrix the header already has is replaced; without one the edit fails and nothing is
    // written. The new element goes to the end of the root, not to the place of the old one.
    return Update(ds, [&](tinyxml2::XMLDocument& doc, tinyxml2::XMLElement* root) {
        if (!root->FirstChildElement(name))
            return false;
        // DeleteChild frees the element, so each round searches again from the root instead of
        // stepping on from the deleted node. Duplicates of the name go too.
        while (tinyxml2::XMLElement* e = root->FirstChildElement(name))
            root->DeleteChild(e);
        XString text;
        // One factor is widened before the multiplication, so the product is formed in 64 bits. A
        // 3 by 3 matrix gives 9 values joined by 8 commas, in the storage order of GetData.
        const int64_t n = int64_t(m->GetRSize()) * m->GetCSize();
        for (int64_t i = 0; i < n; ++i) {
            if (i)
                text += ",";
            text += FormatC("%lf", m->GetData()[i]);
        }
        Append(doc, root, name, text);
        return true;
    });
}

}  // namespace

bool XRSFile::RemoveGCPSetFromHeader(tagXGCPSet* pSet)
{
    if (!pSet)
        return false;
    // A stored set is removed when name, purpose and spatial reference all agree with pSet, and
    // every such set goes, not just the first. A header without sets gives false; one with sets
    // but no match still gives true and is written back unchanged.
    return Update(this, [&](tinyxml2::XMLDocument&, tinyxml2::XMLElement* root) {
        tinyxml2::XMLElement* e = root->FirstChildElement("XRS_TAG_GCPSET");
        if (!e)
            return false;
        // The document holds UTF-8 while the set's name is in the ANSI code page, so the name is
        // converted before it is compared.
        const XString wanted = AnsiToUtf8(pSet->m_strName);
        while (e) {
            // Fetched before the element may be deleted, since its sibling link is gone
            // afterwards.
            tinyxml2::XMLElement* next = e->NextSiblingElement("XRS_TAG_GCPSET");
            // Each element meets a fresh reference: one without reference
            // data never inherits the system of the element before it.
            CC::XSpatialReference srs;
            XString name;
            // -1 stands for a value the element does not give; an unknown purpose word also ends
            // up as -1.
            int32_t purpose = -1, proj = -1, datum = -1, zone = -1, north = -1;
            for (tinyxml2::XMLNode* n = e->FirstChild(); n && n->ToElement(); n = n->NextSibling()) {
                tinyxml2::XMLElement* c = n->ToElement();
                const char* cn = c->Name();
                const char* text = ElementText(c);
                if (std::strcmp(cn, "XRS_TAG_GCP_NAME") == 0)
                    name = text;
                else if (std::strcmp(cn, "XRS_TAG_GCP_PURPOSE") == 0)
                    purpose = std::strcmp(text, "XRSGCP_IMG_MAP") == 0       ? 0
                              : std::strcmp(text, "XRSGCP_IMG_MAP_DEM") == 0 ? 1
                              : std::strcmp(text, "XRSGCP_IMG_IMG") == 0     ? 2
                              : std::strcmp(text, "XRSGCP_IMG_FILM") == 0    ? 3
                                                                              : -1;
                else if (std::strcmp(cn, "XRS_TAG_GCP_REF_PROJECTIONWKT") == 0) {
                    if (std::strcmp(text, "XCC_COORDTYPE_PIXEL") == 0)
                        srs.SetCoordType(1);
                    else if (std::strcmp(text, "XCC_COORDTYPE_UNKNOWN") == 0)
                        srs.SetCoordType(2);
                    else {
                        // The type is set ahead of the import and falls back to 0 when the text
                        // cannot be imported, so a failed import is not left marked as type 3.
                        srs.SetCoordType(3);
                        if (srs.importFromWkt(XString(text)) != 0)
                            srs.SetCoordType(0);
                    }
                } else if (std::strcmp(cn, "XRS_TAG_GCP_REF_PROJECTION") == 0)
                    proj = ReadInt(text);
                else if (std::strcmp(cn, "XRS_TAG_GCP_REF_DATUM") == 0)
                    datum = ReadInt(text);
                else if (std::strcmp(cn, "XRS_TAG_GCP_REF_ZONE") == 0)
                    zone = ReadInt(text);
                else if (std::strcmp(cn, "XRS_TAG_GCP_REF_NORTH_SOUTH") == 0)
                    north = ReadInt(text);
            }
            // The numeric form of a reference is spread over several elements that may come in any
            // order, so it is applied after the loop. It needs both projection and datum; zone and
            // north may still be -1. When present, it is imported after any WKT has been read.
            if (proj != -1 && datum != -1)
                srs.importFromOldVLT(proj, datum, zone, north, 9001);
            if (name == wanted && purpose == pSet->m_nPurpose && pSet->m_srs.IsSame(&srs) == 1)
                root->DeleteChild(e);
            e = next;
        }
        return true;
    });
}

bool XRSFile::RemoveBandFromHeader(int32_t nPosition)
{
    if (nPosition < 0 || nPosition >= GetBandCount())
        return false;
    // The position counts the band elements in document order from 0, so position 2 takes two
    // steps to the third one. Only the header changes here; the dataset's own band list is not
    // touched.
    return Update(this, [&](tinyxml2::XMLDocument&, tinyxml2::XMLElement* root) {
        tinyxml2::XMLElement* e = root->FirstChildElement("XRS_TAG_BAND");
        for (int32_t i = 0; i < nPosition && e; ++i)
            e = e->NextSiblingElement("XRS_TAG_BAND");
        // The range was checked against the dataset's band count, but the document may hold fewer
        // band elements.
        if (!e)
            return false;
        root->DeleteChild(e);
        return true;
    });
}

bool XRSFile::SetHeaderElement(XString strValue, XString strName)
{
    if (strName.IsEmpty())
        return false;
    const XString value = AnsiToUtf8(strValue);
    // Sets every direct child of the root with this name to the same value, or adds one when there
    // is none. Elements nested deeper, such as those inside a band record, are not reached. The
    // name is used as passed; only the value is converted to UTF-8.
    return Update(this, [&](tinyxml2::XMLDocument& doc, tinyxml2::XMLElement* root) {
        tinyxml2::XMLElement* e = root->FirstChildElement(strName.c_str());
        if (!e) {
            tinyxml2::XMLElement* n = doc.NewElement(strName.c_str());
            n->SetText(value.c_str());
            root->InsertEndChild(n);
            return true;
        }
        for (; e; e = e->NextSiblingElement(strName.c_str()))
            SetFirstChildValue(e, value);
        return true;
    });
}

bool XRSFile::SetHeaderVersion(XString strVersion)
{
    // Changes only the first version element and never creates one: a header without it makes the
    // edit fail.
    return Update(this, [&](tinyxml2::XMLDocument&, tinyxml2::XMLElement* root) {
        tinyxml2::XMLElement* e = root->FirstChildElement("XRS_TAG_VERSION");
        if (!e)
            return false;
        SetFirstChildValue(e, AnsiToUtf8(strVersion));
        return true;
    });
}

bool XRSFile::RemoveHeaderElement(XString strName)
{
    if (strName.IsEmpty())
        return false;
    // Removes every direct child of the root with this name. An absent name gives false, which
    // also avoids rewriting the header for nothing.
    return Update(this, [&](tinyxml2::XMLDocument&, tinyxml2::XMLElement* root) {
        if (!root->FirstChildElement(strName.c_str()))
            return false;
        while (tinyxml2::XMLElement* e = root->FirstChildElement(strName.c_str()))
            root->DeleteChild(e);
        return true;
    });
}

bool XRSFile::UpdateHeaderCovariance(XMat<double>* pMatrix)
{
    return ReplaceMatrix(this, "XRS_TAG_COVARIANCE", pMatrix);
}

bool XRSFile::UpdateHeaderCorrelation(XMat<double>* pMatrix)
{
    return ReplaceMatrix(this, "XRS_TAG_CORRELATION", pMatrix);
}

bool XRSFile::AddGCPSetToHeader(tagXGCPSet* pSet)
{
    if (!pSet || pSet->GetGCPCount() < 1)
        return false;
    return Update(this, [&](tinyxml2::XMLDocument& doc, tinyxml2::XMLElement* root) {
        // No search is made for a set of the same name, so adding a set twice stores it twice;
        // RemoveGCPSetFromHeader then removes both when they match.
        tinyxml2::XMLElement* e = Append(doc, root, "XRS_TAG_GCPSET", XString());
        Append(doc, e, "XRS_TAG_GCP_NAME", AnsiToUtf8(pSet->m_strName));
        // These words are the ones RemoveGCPSetFromHeader maps back to 0 to 3, so both lists must
        // change together. Any other purpose is stored as an element without text.
        const char* purpose = pSet->m_nPurpose == 0   ? "XRSGCP_IMG_MAP"
                              : pSet->m_nPurpose == 3 ? "XRSGCP_IMG_FILM"
                              : pSet->m_nPurpose == 1 ? "XRSGCP_IMG_MAP_DEM"
                              : pSet->m_nPurpose == 2 ? "XRSGCP_IMG_IMG"
                                                      : "";
        Append(doc, e, "XRS_TAG_GCP_PURPOSE", purpose);
        Append(doc, e, "XRS_TAG_GCP_REF_TYPE", FormatC("%d", pSet->m_nRefType));
        Append(doc, e, "XRS_TAG_GCP_REF_PROJECTIONWKT", AnsiToUtf8(ReferenceText(pSet->m_srs)));
        // Only purpose 1 carries heights, so REF_Z is written for that purpose alone.
        const bool bDem = std::strcmp(purpose, "XRSGCP_IMG_MAP_DEM") == 0;
        for (int i = 0; i < pSet->GetGCPCount(); ++i) {
            const tagXGCP* g = pSet->GetGCP(i);
            if (!g)
                continue;
            tinyxml2::XMLElement* d = Append(doc, e, "XRS_TAG_GCP_DATA", XString());
            // Image positions keep four decimals and reference positions twelve: an image x of
            // 12.34567 is stored as 12.3457.
            Append(doc, d, "IMG_X", FormatC("%.4lf", g->imgCoord.x));
            Append(doc, d, "IMG_Y", FormatC("%.4lf", g->imgCoord.y));
            Append(doc, d, "REF_X", FormatC("%.12lf", g->refCoord.x));
            Append(doc, d, "REF_Y", FormatC("%.12lf", g->refCoord.y));
            if (bDem)
                Append(doc, d, "REF_Z", FormatC("%.12lf", g->refCoord.z));
        }
        return true;
    });
}

bool XRSFile::AddBandToHeader(XDMBand* pBand)
{
    if (!pBand)
        return false;
    XDMBand& b = *pBand;
    return Update(this, [&](tinyxml2::XMLDocument& doc, tinyxml2::XMLElement* root) {
        // A plain comparison, so it relies on NAN_REAL64 being a number equal to itself, not an
        // IEEE NaN, which differs from everything. Values that fail the test get no element.
        auto isSet = [](double v) { return v != NAN_REAL64; };
        tinyxml2::XMLElement* e = Append(doc, root, "XRS_TAG_BAND", XString());
        auto put = [&](const char* name, const XString& text) { Append(doc, e, name, text); };
        put("XRS_TAG_BAND_NX", FormatC("%d", b.GetColumns()));
        put("XRS_TAG_BAND_NY", FormatC("%d", b.GetRows()));
        put("XRS_TAG_BAND_LEVEL", FormatC("%d", b.GetLevelCount()));
        put("XRS_TAG_BAND_DATATYPE", DataTypeToString(b.GetDataType()));
        put("XRS_TAG_BAND_TILEX", FormatC("%d", b.GetTileWidth()));
        put("XRS_TAG_BAND_TILEY", FormatC("%d", b.GetTileHeight()));
        put("XRS_TAG_BAND_WORLD_PIXEL_ALIGN", "LEFTTOP");
        double mn, mx, mean, sd;
        b.GetStatistics(mn, mx, mean, sd);
        put("XRS_TAG_BAND_MIN", FormatC("%lf", mn));
        put("XRS_TAG_BAND_MAX", FormatC("%lf", mx));
        put("XRS_TAG_BAND_MEAN", FormatC("%lf", mean));
        put("XRS_TAG_BAND_STDDEV", FormatC("%lf", sd));
        XString hist;
        // Exactly 256 counts are read, whatever the data type, so the histogram must have at least
        // that many entries. They become one text with 255 commas.
        for (int i = 0; i < 256; ++i) {
            if (i)
                hist += ",";
            hist += FormatC("%lld", (long long)b.GetHistogram()[i]);
        }
        put("XRS_TAG_BAND_HISTOGRAM", hist);
        put("XRS_TAG_BAND_NAME", AnsiToUtf8(b.GetName()));
        put("XRS_TAG_BAND_TYPE", BandTypeToString(b.GetBandType()));
        if (isSet(b.GetNoDataValue()))
            put("XRS_TAG_BAND_NULL_VALUE", FormatC("%lf", b.GetNoDataValue()));
        // Unlike ReferenceText, WKT is exported for type 3 alone; types other than 1, 2 and 3
        // leave the projection element without text.
        const int32_t type = b.GetSpatialReference().GetCoordType();
        XString wkt;
        if (type == 2)
            wkt = "XCC_COORDTYPE_UNKNOWN";
        else if (type == 1)
            wkt = "XCC_COORDTYPE_PIXEL";
        else if (type == 3)
            b.GetSpatialReference().exportToWkt(&wkt);
        put("XRS_TAG_BAND_PROJECTIONWKT", AnsiToUtf8(wkt));
        // A band in pixel coordinates has its upper left corner at x 0 and y equal to the row
        // count, so y counts upward from the bottom: 600 rows give ULX 0 and ULY 600. For other
        // types, pixel 0, 0 is passed in and PixelToWorld replaces it with the world position.
        double ulx = 0, uly = b.GetRows();
        if (type != 1) {
            ulx = 0, uly = 0;
            b.PixelToWorld(ulx, uly);
        }
        put("XRS_TAG_BAND_ULX", FormatC("%.16lf", ulx));
        put("XRS_TAG_BAND_ULY", FormatC("%.16lf", uly));
        put("XRS_TAG_BAND_XPIXELSIZE", FormatC("%.16lf", b.GetPixelSizeX()));
        put("XRS_TAG_BAND_YPIXELSIZE", FormatC("%.16lf", b.GetPixelSizeY()));
        if (isSet(b.GetSceneOrientation()))
            put("XRS_TAG_BAND_SCENEORIENT", FormatC("%lf", b.GetSceneOrientation()));
        if (isSet(b.GetGain()))
            put("XRS_TAG_BAND_GAIN", FormatC("%lf", b.GetGain()));
        if (isSet(b.GetBias()))
            put("XRS_TAG_BAND_BIAS", FormatC("%lf", b.GetBias()));
        if (isSet(b.GetSunAzimuth()))
            put("XRS_TAG_BAND_SUN_AZIMUTH", FormatC("%lf", b.GetSunAzimuth()));
        if (isSet(b.GetSunElevation()))
            put("XRS_TAG_BAND_SUN_ELEVATION", FormatC("%lf", b.GetSunElevation()));
        int32_t cx, cy;
        b.GetSceneCenter(cx, cy);
        // INT32_MIN marks a missing coordinate. The two are tested apart, so one can be stored
        // without the other.
        if (cx != INT32_MIN)
            put("XRS_TAG_BAND_CENTERX", FormatC("%d", cx));
        if (cy != INT32_MIN)
            put("XRS_TAG_BAND_CENTERY", FormatC("%d", cy));
        // Altitude uses -1 as its unset mark and the acquisition date below uses 0, so neither
        // goes through isSet.
        if (b.GetAltitude() != -1)
            put("XRS_TAG_BAND_ALTITUDE", FormatC("%d", b.GetAltitude()));
        if (isSet(b.GetIncidenceAngle()))
            put("XRS_TAG_BAND_INCIDENCEANGLE", FormatC("%lf", b.GetIncidenceAngle()));
        if (isSet(b.GetWaveLength()))
            put("XRS_TAG_BAND_WAVE_LENGTH", FormatC("%lf", b.GetWaveLength()));
        if (b.GetAcquisitionDate() != 0)
            put("XRS_TAG_BAND_ACQ_DATE", FormatC("%d", b.GetAcquisitionDate()));
        put("XRS_TAG_BAND_SENSOR", FormatC("%d", b.GetSensor()));
        // The item table is written for band type 8 alone, one element per item, with the colour
        // as a nested element of three decimal numbers. Null items are skipped.
        if (b.GetBandType() == 8 && b.GetGISItemCount() > 0) {
            for (int32_t i = 0; i < b.GetGISItemCount(); ++i) {
                const tagXGISItem* g = b.GetGISItem(i);
                if (!g)
                    continue;
                tinyxml2::XMLElement* gi = Append(doc, e, "XRS_TAG_BAND_GIS_DATA", XString());
                Append(doc, gi, "GIS_ID", FormatC("%d", g->m_nID));
                Append(doc, gi, "GIS_NAME", AnsiToUtf8(g->m_strName));
                Append(doc, gi, "GIS_NUMPIXEL", FormatC("%lld", (long long)g->m_nCount));
                tinyxml2::XMLElement* col = Append(doc, gi, "GIS_COLOR", XString());
                Append(doc, col, "RED", FormatC("%d", g->m_byRed));
                Append(doc, col, "GREEN", FormatC("%d", g->m_byGreen));
                Append(doc, col, "BLUE", FormatC("%d", g->m_byBlue));
            }
        }
        return true;
    });
}

}  // namespace Veltrane::QOV::RS
