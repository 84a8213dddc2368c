/*
 * Keeps an ordered list of shared map scale entries and converts it to and from an XML catalogue.
 * Load parses a file into new entries and appends them; Save builds a document tree from the list
 * and hands the printed bytes to the platform's file replacement, while GetXMLString joins plain
 * text without a document. Both writers take an entry's attributes from the virtual
 * GetXMLAttributes, so a new kind of entry is written once it overrides that, but is read back
 * only with a branch of its own in Load. Reader and writers share the root name, and the version's
 * text and number must agree.
 */
#include "managed/tacchart/NXTacchartConfig.h"

#include "Source/QOVtacchart/XXmlDocument.h"
#include "managed/foundation/XManagedLogImpl.h"
#include "platform/PlatformFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace Veltrane::NQOV::NXTacchart {

namespace {

namespace XML = QOV::XML;
namespace Platform = QOV::Platform;

constexpr char kLogSource[] = "managed/tacchart/NXTacchartConfig.cpp";
constexpr char kRoot[] = "XTacchart";
constexpr char kVersionText[] = "1.2";
// Load compares the parsed Version with this by exact equality, while both writers emit
// kVersionText, so the two constants have to change together.
constexpr double kVersion = 1.2;
// Only the text between the declaration's delimiters: GetXMLString adds "<?" and "?>" itself, and
// the document printer adds them in Save.
constexpr char kDeclaration[] = "xml version=\"1.0\"";

void LogFailure(int nLine, const char* pszFunction, const std::string& strMessage)
{
    Detail::LogFailure(kLogSource, nLine, pszFunction, strMessage);
}

// The sources of one Scale element: the text of each DataSource child that has text.
void ReadDataSources(const XML::XMLElement* pScale, RPFScale& scale)
{
    for (const XML::XMLElement* d = pScale->FirstChildElement("DataSource"); d != nullptr;
         d = d->NextSiblingElement("DataSource")) {
        // GetText gives null for an element that does not start with text, so both tests are
        // needed before the string is built.
        const char* pszText = d->GetText();
        if (pszText != nullptr && *pszText != '\0')
            scale.arrDataSrc.emplace_back(pszText);
    }
}

// Whether XML 1.0 can carry the text as it is: well-formed UTF-8 (no
// overlong form, no surrogate, nothing above U+10FFFF, not U+FFFE or
// U+FFFF) without control characters but tab and line feed. A carriage
// return would come back as a line feed.
bool IsXmlText(const std::string& s) noexcept
{
    // Bytes are read as unsigned because plain char may be signed: 0xE2 would turn negative and no
    // longer compare as a lead byte.
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const unsigned char* const end = p + s.size();
    while (p < end) {
        const unsigned c = *p++;
        if (c < 0x80) {
            if (c < 0x20 && c != '\t' && c != '\n')
                return false;
            continue;
        }
        int n = 0;
        uint32_t cp = 0, min = 0;
        // The lead byte fixes how many continuation bytes follow (n), its own payload bits (cp)
        // and the smallest code point allowed at that length (min). 0xC3 0xA9 gives n = 1, cp = 3,
        // then 3 << 6 | 0x29 = 0xE9, which is above 0x80 and passes. A stray continuation byte
        // such as 0x80 matches no pattern and is refused.
        if ((c & 0xE0) == 0xC0)
            n = 1, cp = c & 0x1F, min = 0x80;
        else if ((c & 0xF0) == 0xE0)
            n = 2, cp = c & 0x0F, min = 0x800;
        else if ((c & 0xF8) == 0xF0)
            n = 3, cp = c & 0x07, min = 0x10000;
        else
            return false;
        // Tested before the loop reads ahead, so a sequence cut off by the end of the string is
        // refused without reading past it.
        if (end - p < n)
            return false;
        for (int i = 0; i < n; ++i, ++p) {
            if ((*p & 0xC0) != 0x80)
                return false;
            cp = cp << 6 | (*p & 0x3F);
        }
        // Length and bit patterns are right by now; this judges the value. 0xC0 0x80 decodes to 0,
        // below min 0x80, so it is overlong; 0xED 0xA0 0x80 decodes to 0xD800, a surrogate.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF)
            return false;
    }
    return true;
}

}  // namespace

// ---- entries ----

RPFScale::RPFScale() : RPFScale("RPF") {}

RPFScale::RPFScale(std::string name) : strName(std::move(name)) {}

RPFScale::~RPFScale() = default;

std::vector<std::pair<std::string, std::string>> RPFScale::GetXMLAttributes() const
{
    return {{"Type", "RPF"}, {"Name", strName}};
}

std::string RPFScale::GetXMLString() const
{
    // An entry without sources yields no element at all, the same choice Save makes when it skips
    // such entries.
    if (arrDataSrc.empty())
        return "";
    std::string s = "<Scale";
    // The call is virtual, so a KLIScale adds its Level here too. An RPF entry named A with the
    // source /d becomes <Scale Type="RPF" Name="A"><DataSource>/d</DataSource></Scale>.
    for (const auto& [name, value] : GetXMLAttributes())
        s += " " + name + "=\"" + value + "\"";
    s += ">";
    for (const std::string& path : arrDataSrc)
        s += "<DataSource>" + path + "</DataSource>";
    return s + "</Scale>";
}

std::string RPFScale::GetTypeName() const { return "RPFScale"; }

KLIScale::KLIScale() : RPFScale("KLI") {}

std::vector<std::pair<std::string, std::string>> KLIScale::GetXMLAttributes() const
{
    // std::to_string of an int is locale-free decimal.
    return {{"Type", "KLI"}, {"Name", strName}, {"Level", std::to_string(nLevel)}};
}

std::string KLIScale::GetXMLString() const { return RPFScale::GetXMLString(); }

std::string KLIScale::GetTypeName() const { return "KLIScale"; }

// ---- the list ----

NXTacchartConfig::NXTacchartConfig() = default;

NXTacchartConfig::~NXTacchartConfig() { Dispose(); }

bool NXTacchartConfig::Add(std::shared_ptr<RPFScale> scale)
{
    if (scale == nullptr)
        return false;
    arrScales.push_back(std::move(scale));
    return true;
}

bool NXTacchartConfig::InsertOf(int nIdx, std::shared_ptr<RPFScale> scale)
{
    if (scale == nullptr || nIdx < 0 || nIdx > GetCount())
        return false;
    arrScales.insert(arrScales.begin() + nIdx, std::move(scale));
    return true;
}

bool NXTacchartConfig::Remove(int nIdx)
{
    if (nIdx < 0 || nIdx >= GetCount())
        return false;
    // Drops only the list's share; the entry lives on while a host still holds it. Later entries
    // move down by one index.
    arrScales.erase(arrScales.begin() + nIdx);
    return true;
}

bool NXTacchartConfig::Remove(const std::shared_ptr<RPFScale>& scale)
{
    if (scale == nullptr)
        return false;
    const auto it = std::find(arrScales.begin(), arrScales.end(), scale);
    if (it != arrScales.end())
        arrScales.erase(it);
    // Also reached when the entry was not listed, so true does not prove that something was
    // removed.
    return true;
}

std::shared_ptr<RPFScale> NXTacchartConfig::Get(int nIdx) const
{
    if (nIdx < 0 || nIdx >= GetCount())
        return nullptr;
    return arrScales[static_cast<size_t>(nIdx)];
}

int NXTacchartConfig::GetIdx(const std::shared_ptr<RPFScale>& scale) const
{
    if (scale == nullptr)
        return -1;
    const auto it = std::find(arrScales.begin(), arrScales.end(), scale);
    return it == arrScales.end() ? -1 : static_cast<int>(it - arrScales.begin());
}

std::string NXTacchartConfig::GetXMLString() const
{
    if (arrScales.empty())
        return "";
    std::string s = std::string("<?") + kDeclaration + "?><" + kRoot + " Version=\"" + kVersionText + "\"><Scales>";
    for (const auto& scale : arrScales)
        s += scale->GetXMLString();
    return s + "</Scales></" + kRoot + ">";
}

bool NXTacchartConfig::Load(const std::string& strXml)
{
    static constexpr char kFunction[] = "Veltrane::NQOV::NXTacchart::NXTacchartConfig::Load";
    // Entities are decoded and white space is kept, so a path with leading or double spaces
    // arrives as it was saved.
    XML::XMLDocument doc(true, XML::PRESERVE_WHITESPACE);
    if (doc.LoadFile(strXml.c_str()) != 0)
        return false;
    const XML::XMLElement* root = doc.FirstChildElement();
    if (root == nullptr || std::strcmp(root->Name(), kRoot) != 0)
        return false;
    // Starts at a number that cannot equal kVersion, so a Version that leaves it untouched is
    // refused below.
    double dVersion = -1.0;
    XML::ReadDouble(root->Attribute("Version"), dVersion);
    if (dVersion != kVersion)
        return false;
    const XML::XMLElement* scales = root->FirstChildElement("Scales");
    if (scales == nullptr)
        return false;
    for (const XML::XMLElement* e = scales->FirstChildElement("Scale"); e != nullptr;
         e = e->NextSiblingElement("Scale")) {
        const char* pszType = e->Attribute("Type");
        const char* pszName = e->Attribute("Name");
        if (pszType == nullptr || pszName == nullptr) {
            LogFailure(__LINE__, kFunction, strXml + ": a Scale without Type or Name");
            return false;
        }
        std::shared_ptr<RPFScale> scale;
        if (XML::EqualsNoCaseAscii(pszType, "RPF")) {
            scale = std::make_shared<RPFScale>();
        } else if (XML::EqualsNoCaseAscii(pszType, "KLI")) {
            // A negative start makes a Level that sets nothing fail the same test as a negative
            // one.
            int nLevel = -1;
            XML::ReadInt(e->Attribute("Level"), nLevel);
            if (nLevel < 0) {
                LogFailure(__LINE__, kFunction, strXml + ": a KLI scale without a level of 0 or more");
                return false;
            }
            auto kli = std::make_shared<KLIScale>();
            kli->nLevel = nLevel;
            scale = std::move(kli);
        } else {
            continue;  // label scales and unknown types are the map's own business
        }
        ReadDataSources(e, *scale);
        // Replaces the constructor's default name. The string is copied, since pszName points into
        // doc, which is gone after the return.
        scale->strName = pszName;
        arrScales.push_back(std::move(scale));
    }
    // Entries from before the call count too: a document holding only skipped types returns true
    // on a list that already had two entries, and false on an empty one.
    return !arrScales.empty();
}

bool NXTacchartConfig::Save(const std::string& strXml) const
{
    static constexpr char kFunction[] = "Veltrane::NQOV::NXTacchart::NXTacchartConfig::Save";
    std::string strText;
    if (!arrScales.empty()) {
        // The document owns the nodes it creates, so the early returns below need no clean-up, and
        // they leave before the target file is touched.
        XML::XMLDocument doc(true, XML::PRESERVE_WHITESPACE);
        doc.InsertEndChild(doc.NewDeclaration(kDeclaration));
        XML::XMLElement* root = doc.NewElement(kRoot);
        doc.InsertEndChild(root);
        root->SetAttribute("Version", kVersionText);
        XML::XMLElement* scales = doc.NewElement("Scales");
        root->InsertEndChild(scales);
        for (const auto& scale : arrScales) {
            // When every entry is skipped, the result is still a document with an empty Scales
            // element, not the empty file of an empty list.
            if (scale->arrDataSrc.empty())
                continue;
            XML::XMLElement* e = doc.NewElement("Scale");
            for (const auto& [name, value] : scale->GetXMLAttributes()) {
                if (!IsXmlText(value)) {
                    LogFailure(__LINE__, kFunction, strXml + ": the " + name + " of a scale is no XML text");
                    return false;
                }
                e->SetAttribute(name.c_str(), value.c_str());
            }
            for (const std::string& path : scale->arrDataSrc) {
                if (!IsXmlText(path)) {
                    LogFailure(__LINE__, kFunction, strXml + ": a data source of \"" + scale->strName +
                                                        "\" is no XML text");
                    return false;
                }
                XML::XMLElement* d = doc.NewElement("DataSource");
                // An empty or blank path is an empty element, as a parsed
                // document prints it: TinyXML-2 keeps no blank text node.
                if (path.find_first_not_of(" \t\n") != std::string::npos)
                    d->SetText(path.c_str());
                e->InsertEndChild(d);
            }
            scales->InsertEndChild(e);
        }
        XML::XMLPrinter printer;  // indented
        doc.Print(&printer);
        // CStrSize counts the terminating null, which must stay out of the file: a size of 101
        // means 100 bytes to write.
        strText.assign(printer.CStr(), static_cast<size_t>(printer.CStrSize() - 1));
    }
    // A file beside the target, synced, then renamed over it: the old file
    // stays whole until the new one is.
    if (!Platform::ReplaceFileContents(strXml.c_str(), strText.data(), strText.size())) {
        LogFailure(__LINE__, kFunction, "cannot write " + strXml + ": " + std::strerror(errno));
        return false;
    }
    return true;
}

}  // namespace Veltrane::NQOV::NXTacchart
