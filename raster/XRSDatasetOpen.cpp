/*
 * Turns a header document and its data file into a ready dataset. The header comes first: its band
 * records fix how many bands are created, and the parser then fills them. After that the data file
 * is opened and handed to the dataset, and a running offset places the bands' stores one after
 * another. Failures set a message through one helper, while a smart pointer releases the
 * half-built dataset.
 */
#include "raster/XRSDatasetOpen.h"

#include "Source/QOVtacchart/XXmlDocument.h"
#include "foundation/XException.h"
#include "foundation/XFile.h"
#include "raster/XDMBandEPOT.h"
#include "raster/XRSFile.h"
#include "raster/XRSHeader.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Veltrane::QOV::RS {

namespace {

// Datasets are given up through Release, so this deleter lets the early returns in
// OpenPyramidDataset drop theirs without extra code.
struct tagReleaseDataset {
    void operator()(XRSFile* p) const
    {
        if (p != nullptr)
            p->Release();
    }
};
using DatasetPtr = std::unique_ptr<XRSFile, tagReleaseDataset>;

// The level count of each band record ("XRS_TAG_BAND_LEVEL", 0 when absent):
// the header reader checks it but leaves the band to derive its own.
std::vector<int32_t> BandRecordLevels(const tinyxml2::XMLDocument& doc)
{
    std::vector<int32_t> levels;
    const tinyxml2::XMLElement* root = doc.FirstChildElement("TMR_XDM");
    for (const tinyxml2::XMLElement* b = root ? root->FirstChildElement("XRS_TAG_BAND") : nullptr; b != nullptr;
         b = b->NextSiblingElement("XRS_TAG_BAND")) {
        const tinyxml2::XMLElement* l = b->FirstChildElement("XRS_TAG_BAND_LEVEL");
        levels.push_back(l ? ReadInt(ElementText(l)) : 0);
    }
    return levels;
}

XRSFile* Fail(XString* pError, const XString& strMessage)
{
    if (pError != nullptr)
        *pError = strMessage;
    return nullptr;
}

bool EndsWithNoCase(const XString& s, const char* pszEnd)
{
    const int n = static_cast<int>(std::char_traits<char>::length(pszEnd));
    return s.GetLength() >= n && XML::EqualsNoCaseAscii(s.c_str() + (s.GetLength() - n), pszEnd);
}

}  // namespace

XString GetDataPathOfHeader(const XString& strPath)
{
    static constexpr char kHeaderEnd[] = ".xhm";
    const int slash = strPath.ReverseFind('/');
    // For "a/b.xhm" the slash is at 1 and the stem ends at 3, past 2, so the result is "a/b.dat".
    // For "a/.xhm" the test is 2 <= 2 and the path comes back unchanged.
    if (!EndsWithNoCase(strPath, kHeaderEnd) || strPath.GetLength() - 4 <= slash + 1)
        return strPath;  // no ".xhm" ending, or a name that is nothing but it
    return strPath.Left(strPath.GetLength() - 4) + ".dat";
}

XRSFile* OpenPyramidDataset(const XString& strDataPath, XString* pError)
{
    const XString strHeader = XRSFile::GetHeaderPath(strDataPath);
    XML::XMLDocument doc(true, XML::PRESERVE_WHITESPACE);
    const int rc = doc.LoadFile(strHeader.c_str());
    if (rc == tinyxml2::XML_ERROR_FILE_NOT_FOUND || rc == tinyxml2::XML_ERROR_FILE_COULD_NOT_BE_OPENED)
        return Fail(pError, "no raster header " + strHeader);
    if (rc != 0)
        return Fail(pError, strHeader + ": not an XML document (" + XString(doc.ErrorStr()) + ")");
    const std::vector<int32_t> levels = BandRecordLevels(doc);
    if (levels.empty())
        return Fail(pError, strHeader + " holds no band record");
    DatasetPtr dataset(new XRSFile);
    // One band per record goes in before ParseHeader, which keeps levels and the band list matched
    // index for index in the loop below.
    for (size_t i = 0; i < levels.size(); ++i)
        dataset->AddBand(new XDMBandEPOT);
    XString message;
    if (!dataset->ParseHeader(&doc, &message))
        return Fail(pError, strHeader + ": " + message);
    auto file = std::make_unique<XFile>();
    try {
        if (!file->Open(strDataPath.c_str(), XFile::modeRead | XFile::shareDenyNone))
            return Fail(pError, "cannot open " + strDataPath);
    } catch (const XException& e) {
        return Fail(pError, "cannot open " + strDataPath + ": " + e.GetErrorText());
    }
    XFile* pFile = file.release();
    // From here the dataset closes and deletes the file, so the failures below need no cleanup of
    // pFile.
    dataset->SetDataFile(pFile, true);
    // Stays 0 when the length cannot be read; the end check below then refuses the first band
    // whose store is not empty.
    uint64_t nLength = 0;
    try {
        nLength = pFile->GetLength();
    } catch (const XException&) {
    }
    int64_t offset = 0;
    for (int32_t i = 0; i < dataset->GetBandCount(); ++i) {
        auto* band = static_cast<XDMBandEPOT*>(dataset->GetBand(i));
        const int32_t columns = band->GetColumns(), rows = band->GetRows();
        if (!band->OpenFile(pFile, offset, columns, rows, band->GetDataType(), band->GetTileWidth(),
                            band->GetTileHeight(), levels[size_t(i)], band->GetCompression()))
            return Fail(pError, strDataPath + ": the store of band " + XString(std::to_string(i).c_str()) +
                                    " does not open");
        // With stores of 1000 and 500 bytes, band 0 sits at 0 and band 1 at 1000, and the file
        // needs at least 1500 bytes. Extra bytes after the last store are accepted.
        band->SetDataOffset(offset);
        offset += band->GetLevelDataSize();
        // The store reads whatever lies there: a file cut short is refused here.
        if (offset > int64_t(nLength))
            return Fail(pError, strDataPath + ": the store of band " + XString(std::to_string(i).c_str()) +
                                    " reaches past the end of the file");
    }
    return dataset.release();
}

}  // namespace Veltrane::QOV::RS
