/*
 * Turns an XML document into an XgrConfig record and back, and keeps the list of KLI groups
 * editable in between. Load and LoadFromStream parse into a temporary document, and Apply then
 * walks it through ReadDocument, ReadDataSet, ReadGroup and ReadSource. Save takes the opposite
 * path through WriteDataSet and WriteSource, starting from a small template. Readers and writers
 * share element names, attribute names and per-set switches, so a change on one side needs its
 * match on the other. Numbers are parsed and formatted under a scoped "C" locale, which keeps the
 * decimal point independent of the user's settings.
 */
#include "Source/QOVgr/XgrConfig.h"

#include "Source/QOVgr/XgrPasswordProtect.h"
#include "Source/QOVtacchart/XXmlDocument.h"
#include "drawing/XMemStream.h"
#include "foundation/XGlobal.h"
#include "foundation/XfnSystem.h"
#include "platform/PlatformLocale.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace Veltrane::QOV::GR {

namespace {

using XML::XMLElement;

constexpr char kLogFile[] = "XgrConfig";

constexpr double kWgs84SemiMajorAxis = 6378137.0;  // metres
// Counted from the surface, not from the centre: the constructor adds one more radius to reach
// Earth-centred coordinates.
constexpr double kDefaultEyeHeightInRadii = 30.0;
constexpr size_t kColorBufferSize = 256;  // bytes, terminator included

// Save looks up each of these elements by name and gives up if one is missing, so a renamed
// element must change here, in Save and in ReadDocument together.
constexpr char kTemplate[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
    "<QOV><Global><GraphicMode/><MaxTileCount/><BlueMarble/></Global></QOV>";

constexpr char kModeOpenGL[] = "OpenGL";
constexpr char kModeDirectX[] = "DirectX";
constexpr int kModeOpenGLValue = 0;
constexpr int kModeDirectXValue = 1;

constexpr char kCapLocal[] = "Local";
constexpr char kCapXNS[] = "XNS";

void Report(const char* pszText)
{
    XTrace("%s", pszText);  // the text is data, never a format
}

// A null on either side counts as no match. Callers rely on this to pass the result of Attribute()
// or GetText() unchecked, so a missing value falls through to their last branch.
bool EqualsNoCase(const char* a, const char* b)
{
    return a && b && Platform::CompareNoCaseUser(a, b) == 0;
}

// A decimal integer as "%d" reads it; text that is no number reads as 0 and
// values beyond int are clamped. Runs under the "C" locale of the caller.
int ParseDecimalInt(const char* psz) noexcept
{
    if (!psz)
        return 0;
    // strtol stops at the first character that is not part of the number, so "12abc" gives 12,
    // while "abc" leaves pEnd at the start and gives 0.
    char* pEnd = nullptr;
    errno = 0;
    const long v = std::strtol(psz, &pEnd, 10);
    if (pEnd == psz)
        return 0;
    // Matters where long is wider than int: "99999999999" fits a 64-bit long and comes back as
    // INT_MAX instead of being truncated by the cast.
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return static_cast<int>(v);
}

// Follows ParseDecimalInt for null and for text that is no number, both 0.0, but does not clamp.
// The decimal separator comes from the current locale, so callers need the "C" locale in force for
// "0.5" to read as one half.
double ParseDecimalDouble(const char* psz) noexcept
{
    if (!psz)
        return 0.0;
    char* pEnd = nullptr;
    const double v = std::strtod(psz, &pEnd);
    return pEnd == psz ? 0.0 : v;
}

XString FormatInt(int n)
{
    XString s;
    s.Format("%d", n);
    return s;
}

// Copies a text into a fixed field when it fits with its terminator.
bool CopyBounded(char* pszDest, size_t nSize, const char* pszSource) noexcept
{
    // The length excludes the terminator, hence >= below: a 256-byte field takes at most 255 bytes
    // of text. A refused text leaves the destination untouched. The source must not be null.
    const size_t n = std::strlen(pszSource);
    if (n >= nSize)
        return false;
    std::memcpy(pszDest, pszSource, n + 1);
    return true;
}

// A fixed field's text, never reading past the field.
XString FieldText(const char* pszField, size_t nSize)
{
    // The record's character arrays are public and can be filled without a terminator, so the
    // length is bounded by the field size.
    return XString(pszField, static_cast<int>(strnlen(pszField, nSize)));
}

// Fills one source from its element and returns false at the first required value that is missing,
// which makes the whole data set fail. bCapability is a reference to the flag of the running
// ReadDataSet call, so clearing it here also affects the sources and groups that follow.
bool ReadSource(const XMLElement* pSource, bool& bCapability, XKLTDataSourceProtocol& source)
{
    const char* pszType = pSource->Attribute("Type");
    if (!pszType)
        return false;
    source.Type = XgrParseKLTSourceType(pszType);
    // Must come before the capability block below, because the XNS or RPF source itself is exempt
    // too. With sources SqlServer, XNS, SqlServer in a base-image set, the first must carry
    // CapType and CapAddress, the second and third need neither.
    if (source.Type == KLT_SOURCE_XNS || source.Type == KLT_SOURCE_RPF)
        bCapability = false;  // for this source and every later one of the data set

    const XML::XMLNode* pFirst = pSource->FirstChild();
    const XML::XMLText* pText = pFirst ? pFirst->ToText() : nullptr;
    // Just the first child node is looked at, so a source that is empty, or that begins with a
    // comment or a nested element, is refused.
    if (!pText)
        return false;
    source.Location = pText->Value();

    if (source.Type != KLT_SOURCE_LOCAL) {
        const char* pszCaching = pSource->Attribute("EnableCaching");
        if (!pszCaching)
            return false;
        // The comparison ignores case, which is why the lower-case "true" from WriteSource is
        // accepted. Any other text turns caching off without an error, whereas a missing attribute
        // is an error.
        source.EnableCaching = EqualsNoCase(pszCaching, "True");
        if (source.EnableCaching) {
            // The folder is required only with caching on; with caching off the attribute is not
            // read, even though WriteSource writes it.
            const char* pszFolder = pSource->Attribute("CachingFolder");
            if (!pszFolder)
                return false;
            source.CachingFolder = pszFolder;
            (void)Xfn::CreateDirectory(source.CachingFolder);  // a cache folder that cannot be made fails later, on use
        }
        if (bCapability) {
            // A missing CapType reaches the last branch through the null handling of EqualsNoCase
            // and is refused like an unknown one.
            const char* pszCapType = pSource->Attribute("CapType");
            if (EqualsNoCase(pszCapType, kCapLocal))
                source.CapType = KLT_CAP_LOCAL;
            else if (EqualsNoCase(pszCapType, kCapXNS))
                source.CapType = KLT_CAP_XNS;
            else
                return false;
            const char* pszCapAddress = pSource->Attribute("CapAddress");
            if (!pszCapAddress)
                return false;
            source.CapAddress = pszCapAddress;
        }
    }
    if (source.Type == KLT_SOURCE_SQLSERVER) {
        const char* pszDatabase = pSource->Attribute("Database");
        const char* pszUser = pSource->Attribute("UserID");
        const char* pszPassword = pSource->Attribute("Password");
        // All three attributes must be present, but they may be empty.
        if (!pszDatabase || !pszUser || !pszPassword)
            return false;
        source.Database = pszDatabase;
        source.UserID = pszUser;
        // A protected form this user cannot open leaves the password empty
        // (logged without the value); the rest of the document still loads.
        (void)XgrUnprotectPassword(pszPassword, source.Password);
    }
    return true;
}

// Fills one group and its sources. Only ID is required; another attribute that is absent leaves
// the group's default in place. The caller adds the group after this returns true, so a group with
// one bad source is dropped as a whole.
bool ReadGroup(const XMLElement* pGroup, bool& bCapability, bool bLabel, XKLTDataGroupProtocol& group)
{
    const char* pszID = pGroup->Attribute("ID");
    if (!pszID)
        return false;
    // Text that is no number becomes ID 0 rather than an error, and no check is made here for an
    // ID already in use.
    group.ID = ParseDecimalInt(pszID);
    if (const char* p = pGroup->Attribute("Name"))
        group.Name = p;
    if (const char* p = pGroup->Attribute("FontSize"))
        group.FontSize = ParseDecimalInt(p);
    if (const char* p = pGroup->Attribute("MinLevel"))
        group.MinLevel = ParseDecimalInt(p);
    if (const char* p = pGroup->Attribute("MaxLevel"))
        group.MaxLevel = ParseDecimalInt(p);
    if (bLabel) {
        if (const char* pszColor = pGroup->Attribute("Color")) {
            if (std::strlen(pszColor) >= kColorBufferSize)
                return false;  // refused rather than cut
            XArray<XString> parts;
            XString(pszColor).Split(',', &parts);
            // Three components are needed and further ones are ignored: "255,128,0,64" gives 255,
            // 128 and 0.
            if (parts.GetSize() < 3)
                return false;
            for (int i = 0; i < 3; ++i)
                group.Color[i] = ParseDecimalDouble(parts[i]);
        }
    }
    for (const XMLElement* p = pGroup->FirstChildElement(); p; p = p->NextSiblingElement()) {
        // Elements of other names are skipped, and a group without a source is valid.
        if (std::strcmp(p->Name(), "Source") != 0)
            continue;
        XKLTDataSourceProtocol source;
        if (!ReadSource(p, bCapability, source))
            return false;
        if (group.Sources.Add(source) < 0)
            return false;
    }
    return true;
}

// The top level of the document into cfg, in document order: null on
// success, else the report (cfg keeps what was applied before it).
const char* ReadDocument(const XML::XMLDocument& doc, XgrConfig& cfg)
{
    const XMLElement* pRoot = doc.FirstChildElement();
    if (!pRoot)
        return "[Invalid config] No root!";
    if (std::strcmp(pRoot->Name(), "QOV") != 0)
        return "[Invalid config] QOV Root must be [QOV]!";
    double dVersion = -1.0;
    if (pRoot->QueryDoubleAttribute("Version", &dVersion) != tinyxml2::XML_SUCCESS)
        dVersion = -1.0;
    // An exact comparison of doubles works because "1.2" in the document and the constant 1.2
    // convert to the same value. A missing or unreadable attribute leaves -1.0, which never
    // matches.
    if (dVersion != XgrConfig::kVersion)
        return "[Invalid config] QOV version must be in the file!";
    // The first change to cfg. The checks above leave the record as it was; a failure from here on
    // leaves it partly updated, with the old imagery path already gone.
    cfg.BlueMarble[0] = '\0';

    const XMLElement* pGlobal = pRoot->FirstChildElement("Global");
    if (!pGlobal)
        return "[Invalid config] [QOV]-[Global] must be in the file!";
    const XMLElement* pMode = pGlobal->FirstChildElement("GraphicMode");
    if (!pMode)
        return "[Invalid config] [QOV]-[Global]-[GraphicMode] must be in the file!";
    // An empty or unknown mode is no error: neither branch runs and cfg keeps the mode it had.
    if (EqualsNoCase(pMode->GetText(), kModeOpenGL))
        cfg.GraphicMode = kModeOpenGLValue;
    else if (EqualsNoCase(pMode->GetText(), kModeDirectX))
        cfg.GraphicMode = kModeDirectXValue;
    const XMLElement* pTiles = pGlobal->FirstChildElement("MaxTileCount");
    const int nTiles = pTiles ? ParseDecimalInt(pTiles->GetText()) : 0;
    // A missing element, text that is no number, zero and negative values all end up as the
    // default, so "0" and "-5" both give 1000.
    cfg.MaxTileCount = nTiles > 0 ? nTiles : XgrConfig::kDefaultMaxTileCount;
    const XMLElement* pMarble = pGlobal->FirstChildElement("BlueMarble");
    if (!pMarble)
        return "[Invalid config] [QOV]-[Global]-[BlueMarble] must be in the file!";
    if (!pMarble->GetText())
        return "[Invalid config] [QOV]-[Global]-[BlueMarble] must have a valid file path!";
    if (!cfg.SetBlueMarble(pMarble->GetText()))
        return "[Invalid config] [QOV]-[Global]-[BlueMarble] path is too long!";

    // Emptied before the lookup because ReadDataSet only appends; without this a second load would
    // add its groups to those of the first.
    cfg.KLI.RemoveAll();
    const XMLElement* pKLI = pRoot->FirstChildElement("KLI");
    if (!pKLI)
        return "[Invalid config] [QOV]-[KLI] group must be in the file!";
    if (!XgrConfig::ReadDataSet(pKLI, cfg.KLI, cfg.KLIDefaultDataset, true, false))
        return "[Invalid config] [QOV]-[KLI] data set does not fill the config info!";
    // KLE and KLP are optional, unlike KLI. When the element is absent the groups are cleared all
    // the same, but the default data set name keeps its earlier text.
    cfg.KLE.RemoveAll();
    if (const XMLElement* pKLE = pRoot->FirstChildElement("KLE");
        pKLE && !XgrConfig::ReadDataSet(pKLE, cfg.KLE, cfg.KLEDefaultDataset, false, false))
        return "[Invalid config] [QOV]-[KLE] data set does not fill the config info!";
    cfg.KLP.RemoveAll();
    if (const XMLElement* pKLP = pRoot->FirstChildElement("KLP");
        pKLP && !XgrConfig::ReadDataSet(pKLP, cfg.KLP, cfg.KLPDefaultDataset, false, true))
        return "[Invalid config] [QOV]-[KLP] data set does not fill the config info!";
    return nullptr;
}

// The attributes of one source that the reader asks for, per kind and form.
bool WriteSource(const XKLTDataSourceProtocol& source, XMLElement* pSource, bool bCapability)
{
    const char* pszType = XgrGetKLTSourceTypeName(source.Type);
    // A kind without a name is written, and read back, as a Local source.
    const int nType = pszType ? source.Type : KLT_SOURCE_LOCAL;
    pSource->SetAttribute("Type", XgrGetKLTSourceTypeName(nType));
    if (nType != KLT_SOURCE_LOCAL) {
        pSource->SetAttribute("EnableCaching", source.EnableCaching ? "true" : "false");
        pSource->SetAttribute("CachingFolder", source.CachingFolder);
        // SqlServer sources of the base-image form get them too: the reader
        // asks every source that is not Local for them.
        if (bCapability) {
            // Any value other than KLT_CAP_LOCAL is written as XNS, so the reader always finds one
            // of the two names it accepts.
            pSource->SetAttribute("CapType", source.CapType == KLT_CAP_LOCAL ? kCapLocal : kCapXNS);
            pSource->SetAttribute("CapAddress", source.CapAddress);
        }
    }
    if (nType == KLT_SOURCE_SQLSERVER) {
        XString strProtected;
        // Done before the three attributes are set; a failure travels up through WriteDataSet,
        // which discards the set, to Save, which then writes no file.
        if (!XgrProtectPassword(source.Password, strProtected))
            return false;  // never written in clear
        pSource->SetAttribute("Database", source.Database);
        pSource->SetAttribute("UserID", source.UserID);
        pSource->SetAttribute("Password", strProtected);
    }
    pSource->SetText(source.Location);
    return true;
}

}  // namespace

// The eye lies on the x axis at 31 radii from the Earth's centre: 6378137 * 31 = 197722247 metres.
// The other fields take their initial values from the class definition.
XgrConfig::XgrConfig()
    : m_dDefaultEye{XgrGetEarthRadius() * (1.0 + kDefaultEyeHeightInRadii), 0.0, 0.0}
{
}

// Builds a default record first and then assigns, so the list of fields to copy exists only in
// operator=.
XgrConfig::XgrConfig(const XgrConfig& other) : XgrConfig()
{
    *this = other;
}

// Copies field by field. A field added to the class must be added here as well, or copies will
// silently keep their old or default value for it.
XgrConfig& XgrConfig::operator=(const XgrConfig& other)
{
    if (this == &other)
        return *this;
    GraphicMode = other.GraphicMode;
    m_dTileSize0 = other.m_dTileSize0;
    m_dReserved0 = other.m_dReserved0;
    m_nTileRows0 = other.m_nTileRows0;
    m_nTileCols0 = other.m_nTileCols0;
    m_nReserved1 = other.m_nReserved1;
    std::memcpy(m_bReserved, other.m_bReserved, sizeof(m_bReserved));
    m_nReserved2 = other.m_nReserved2;
    MaxTileCount = other.MaxTileCount;
    std::memcpy(BlueMarble, other.BlueMarble, sizeof(BlueMarble));
    KLI.Copy(other.KLI);
    KLE.Copy(other.KLE);
    KLP.Copy(other.KLP);
    std::memcpy(KLIDefaultDataset, other.KLIDefaultDataset, sizeof(KLIDefaultDataset));
    std::memcpy(KLEDefaultDataset, other.KLEDefaultDataset, sizeof(KLEDefaultDataset));
    std::memcpy(KLPDefaultDataset, other.KLPDefaultDataset, sizeof(KLPDefaultDataset));
    std::memcpy(m_dDefaultEye, other.m_dDefaultEye, sizeof(m_dDefaultEye));
    std::memcpy(m_nReserved3, other.m_nReserved3, sizeof(m_nReserved3));
    m_nMaxTextureImageUnits = other.m_nMaxTextureImageUnits;
    return *this;
}

XgrConfig::~XgrConfig() = default;

bool XgrConfig::LoadGraphicSettings(const tagXgrGLCapabilities& caps)
{
    static constexpr char kFunction[] = "Veltrane::QOV::GR::XgrConfig::LoadGraphicSettings";
    XString texts[3];
    {
        // The scope covers only the formatting; the locale object is gone before the texts are
        // logged and traced.
        Platform::XScopedCLocale cLocale;
        texts[0].Format("### This OpenGL version: %d.%d\r\n", caps.nMajorVersion, caps.nMinorVersion);
        // Null and empty are treated alike, since a null pointer must not reach the %s below.
        if (caps.pszShadingVersion && *caps.pszShadingVersion)
            texts[1].Format("### This shading version: %s\r\n", caps.pszShadingVersion);
        else
            texts[1] = "### This shading version: UNKNOWN\r\n";
        m_nMaxTextureImageUnits = caps.nMaxTextureImageUnits;
        texts[2].Format("### Maximum supported texture image units : %d [It must be equal or greater than 32]\r\n",
                        m_nMaxTextureImageUnits);
    }
    for (const XString& text : texts)
        Xfn::WriteLog(Xfn::kLogProgress, kLogFile, __LINE__, kFunction, text);
    for (const XString& text : texts)
        Report(text);
    return true;
}

bool XgrConfig::SetBlueMarble(const char* pszPath) noexcept
{
    return pszPath && CopyBounded(BlueMarble, sizeof(BlueMarble), pszPath);
}

// Shared last step of Load and LoadFromStream. ReadDocument returns null for success and otherwise
// the message, which is traced here once, so the readers below it need no reporting of their own.
bool XgrConfig::Apply(XML::XMLDocument& doc)
{
    Platform::XScopedCLocale cLocale;
    // Step by step into the record itself: a document that fails part-way
    // leaves what the steps before the failure applied.
    if (const char* pszReport = ReadDocument(doc, *this)) {
        Report(pszReport);
        return false;
    }
    return true;
}

bool XgrConfig::Load(const XString& strPath)
{
    // Entities are decoded and spaces in text are preserved, so a path with leading, trailing or
    // double spaces arrives with them.
    XML::XMLDocument doc(true, XML::PRESERVE_WHITESPACE);
    if (doc.LoadFile(strPath) != tinyxml2::XML_SUCCESS) {
        XTrace("Invalid QOV config file[%s]\nPlease check QOV config XDM file!", strPath.c_str());
        return false;
    }
    return Apply(doc);
}

bool XgrConfig::LoadFromStream(XMemStream& stream)
{
    XML::XMLDocument doc(true, XML::PRESERVE_WHITESPACE);
    const BYTE* pBuffer = stream.GetBuffer();
    // The size is passed explicitly, so the buffer needs no terminator. A stream without a buffer
    // fails before the parser is called.
    if (!pBuffer || doc.Parse(reinterpret_cast<const char*>(pBuffer), stream.GetSize()) != tinyxml2::XML_SUCCESS)
        return false;
    return Apply(doc);
}

// Builds the complete document in memory and touches the file only in the last statement, so a
// failure while building leaves an existing file as it was.
bool XgrConfig::Save(const char* pszPath) const
{
    if (!pszPath)
        return false;
    Platform::XScopedCLocale cLocale;
    XML::XMLDocument doc(true, XML::PRESERVE_WHITESPACE);
    if (doc.Parse(kTemplate) != tinyxml2::XML_SUCCESS)
        return false;
    XMLElement* pRoot = doc.FirstChildElement("QOV");
    XMLElement* pGlobal = pRoot ? pRoot->FirstChildElement("Global") : nullptr;
    XMLElement* pMode = pGlobal ? pGlobal->FirstChildElement("GraphicMode") : nullptr;
    XMLElement* pTiles = pGlobal ? pGlobal->FirstChildElement("MaxTileCount") : nullptr;
    XMLElement* pMarble = pGlobal ? pGlobal->FirstChildElement("BlueMarble") : nullptr;
    // Each pointer is null when its parent was, so these three checks also cover pRoot and
    // pGlobal, which are used unchecked afterwards.
    if (!pMode || !pTiles || !pMarble)
        return false;

    XString strVersion;
    // "%g" yields "1.2", which ReadDocument converts back to exactly kVersion.
    strVersion.Format("%g", kVersion);
    pRoot->SetAttribute("Version", strVersion);
    // A mode that is neither value leaves the element empty, and ReadDocument then keeps the mode
    // of the record it loads into.
    if (GraphicMode == kModeOpenGLValue)
        pMode->SetText(kModeOpenGL);
    else if (GraphicMode == kModeDirectXValue)
        pMode->SetText(kModeDirectX);
    pTiles->SetText(FormatInt(MaxTileCount));
    const XString strMarble = FieldText(BlueMarble, sizeof(BlueMarble));
    if (!strMarble.IsEmpty())
        pMarble->SetText(strMarble);

    struct tagSet {
        const char* pszName;
        const XKLTDataGroupArray& groups;
        const char* pszDefault;
        bool bCapability, bLabel;
    };
    // The two switches of each row must equal those ReadDocument passes for the same set;
    // otherwise the reader could demand attributes that were not written.
    const tagSet sets[] = {
        {"KLI", KLI, KLIDefaultDataset, true, false},
        {"KLE", KLE, KLEDefaultDataset, false, false},
        {"KLP", KLP, KLPDefaultDataset, false, true},
    };
    for (const tagSet& set : sets) {
        const XString strDefault = FieldText(set.pszDefault, kDefaultDatasetSize);
        XMLElement* pSet = WriteDataSet(set.pszName, set.groups, doc, strDefault, set.bCapability, set.bLabel);
        if (!pSet)
            return false;
        pRoot->InsertEndChild(pSet);
    }

    XML::XMLPrinter printer(nullptr, false);
    doc.Print(&printer);
    XMemStream stream;
    // CStrSize counts the terminator, so one is subtracted to keep the zero byte out of the file.
    if (printer.CStrSize() < 1 ||
        !stream.Write(reinterpret_cast<const BYTE*>(printer.CStr()), static_cast<uint32_t>(printer.CStrSize() - 1)))
        return false;
    return stream.SaveToFile(pszPath, -1);
}

bool XgrConfig::AddKLIGroup(XKLTDataGroupProtocol group)
{
    // IDs are unique only among groups added this way; ReadDataSet appends without this check.
    for (int i = 0; i < KLI.GetSize(); ++i)
        if (KLI[i].ID == group.ID)
            return false;
    if (KLI.Add(group) < 0)
        return false;
    XString strText;
    strText.Format("KLI Group Add : %d", group.ID);
    Xfn::WriteLog(Xfn::kLogProgress, kLogFile, __LINE__, "Veltrane::QOV::GR::XgrConfig::AddKLIGroup", strText);
    Report(strText);
    return true;
}

bool XgrConfig::RemoveKLIGroup(int nID)
{
    for (int i = 0; i < KLI.GetSize(); ++i) {
        if (KLI[i].ID != nID)
            continue;
        KLI.RemoveAt(i);
        XString strText;
        strText.Format("KLI Group Remove : %d", nID);
        Xfn::WriteLog(Xfn::kLogProgress, kLogFile, __LINE__, "Veltrane::QOV::GR::XgrConfig::RemoveKLIGroup", strText);
        // Returns at once, because the removal shifts the later groups down and the loop index no
        // longer fits. A second group with the same ID stays.
        return true;
    }
    return false;
}

// Public and static, so it sets the locale itself instead of relying on Apply. bCapability arrives
// by value: ReadSource may clear this local copy for the rest of the set, while the next set
// starts with its own.
bool XgrConfig::ReadDataSet(const XML::XMLElement* pSet, XKLTDataGroupArray& groups, char* pszDefaultDataset,
                            bool bCapability, bool bLabel)
{
    if (!pSet || !pszDefaultDataset)
        return false;
    Platform::XScopedCLocale cLocale;
    const char* pszDefault = pSet->Attribute("DefaultDataset");
    // The attribute must exist but may be empty; up to 127 bytes fit. The name is copied before
    // any group is read, so it stays changed if a group then fails.
    if (!pszDefault || !CopyBounded(pszDefaultDataset, kDefaultDatasetSize, pszDefault))
        return false;
    for (const XMLElement* p = pSet->FirstChildElement(); p; p = p->NextSiblingElement()) {
        if (std::strcmp(p->Name(), "Group") != 0)
            continue;
        XKLTDataGroupProtocol group;
        if (!ReadGroup(p, bCapability, bLabel, group))
            return false;
        if (groups.Add(group) < 0)
            return false;
    }
    return true;
}

// The returned element belongs to doc but is not yet part of its tree; the caller has to insert it
// for it to be printed.
XML::XMLElement* XgrConfig::WriteDataSet(const char* pszName, const XKLTDataGroupArray& groups, XML::XMLDocument& doc,
                                         const char* pszDefaultDataset, bool bCapability, bool bLabel)
{
    Platform::XScopedCLocale cLocale;
    XMLElement* pSet = doc.NewElement(pszName);
    pSet->SetAttribute("DefaultDataset", pszDefaultDataset ? pszDefaultDataset : "");
    for (int i = 0; i < groups.GetSize(); ++i) {
        const XKLTDataGroupProtocol& group = groups[i];
        XMLElement* pGroup = doc.NewElement("Group");
        // Attached before it is filled, so that deleting pSet on failure also removes the groups
        // and sources made so far.
        pSet->InsertEndChild(pGroup);
        pGroup->SetAttribute("ID", FormatInt(group.ID));
        pGroup->SetAttribute("Name", group.Name);
        if (bLabel) {
            XString strColor;
            // One decimal place is kept, so 127.56 is written as 127.6 and reads back as that.
            strColor.Format("%.1lf,%.1lf,%.1lf", group.Color[0], group.Color[1], group.Color[2]);
            pGroup->SetAttribute("Color", strColor);
        }
        // Written in every form: the reader takes them from every form.
        pGroup->SetAttribute("FontSize", FormatInt(group.FontSize));
        pGroup->SetAttribute("MinLevel", FormatInt(group.MinLevel));
        pGroup->SetAttribute("MaxLevel", FormatInt(group.MaxLevel));
        for (int k = 0; k < group.Sources.GetSize(); ++k) {
            XMLElement* pSource = doc.NewElement("Source");
            pGroup->InsertEndChild(pSource);
            if (!WriteSource(group.Sources[k], pSource, bCapability)) {
                // Removes the partly built set, leaving doc as it was before the call.
                doc.DeleteNode(pSet);
                return nullptr;
            }
        }
    }
    return pSet;
}

double XgrGetEarthRadius() noexcept
{
    // In metres, which makes the default eye point derived from it metres too.
    return kWgs84SemiMajorAxis;
}

}  // namespace Veltrane::QOV::GR
