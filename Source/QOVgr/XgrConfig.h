#pragma once
// XgrConfig: the configuration record of the graphics engine (graphic mode,
// level-0 tile grid, background imagery, the KLI, KLE and KLP data sets, the
// default eye point, the texture-unit count of the first OpenGL context) and
// its XML document (root "QOV", Version 1.2).

#include "Source/QOVgr/XKLTDataGroupProtocol.h"
#include "foundation/QOVDefs.h"
#include "foundation/XArray.h"
#include "foundation/XString.h"

namespace tinyxml2 {
class XMLElement;
}

namespace Veltrane::QOV {
class XMemStream;
namespace XML {
class XMLDocument;
using tinyxml2::XMLElement;
}  // namespace XML
}  // namespace Veltrane::QOV

namespace Veltrane::QOV::GR {

/// An array of data groups, owning its records by value.
using XKLTDataGroupArray = XArray<XKLTDataGroupProtocol>;

/// What the current OpenGL context reports, read on the render thread by the
/// caller of XgrConfig::LoadGraphicSettings: GL_MAJOR_VERSION and
/// GL_MINOR_VERSION, glGetString(GL_SHADING_LANGUAGE_VERSION) (null when the
/// query yields none) and GL_MAX_TEXTURE_IMAGE_UNITS.
struct tagXgrGLCapabilities {
    int nMajorVersion = 0;
    int nMinorVersion = 0;
    const char* pszShadingVersion = nullptr;
    int nMaxTextureImageUnits = 0;
};

/// The graphics configuration record. Takes no lock: one thread at a time;
/// the document operations must not run while the render thread reads it.
/// Copies are deep.
class QOV_API XgrConfig {
public:
    static constexpr int kBlueMarbleSize = 256;      ///< bytes, terminator included
    static constexpr int kDefaultDatasetSize = 128;  ///< bytes, terminator included
    static constexpr int kDefaultMaxTileCount = 1000;
    static constexpr double kVersion = 1.2;

    /// The defaults: OpenGL, 18-degree level-0 tiles in 10 rows and 20
    /// columns, no tile budget, no background imagery, empty data sets, the eye
    /// at 30 Earth radii above (0, 0), -1 texture image units.
    XgrConfig();
    XgrConfig(const XgrConfig& other);
    XgrConfig& operator=(const XgrConfig& other);
    ~XgrConfig();

    /// Reports the current OpenGL context (the caller's query results) and
    /// keeps its texture-unit count: three level-1 log records, then the same
    /// three texts to the trace function. A count below 32 is accepted.
    /// Always true.
    bool LoadGraphicSettings(const tagXgrGLCapabilities& caps);

    /// Reads the document from a local or "trnq://" path and applies it, in
    /// document order, to the record itself. A file that cannot be read or
    /// parsed changes nothing; a document that fails validation part-way
    /// keeps what the steps before the failure applied (graphic mode,
    /// MaxTileCount, the cleared or copied BlueMarble path, emptied group
    /// arrays and the groups read so far). Every failure sends one message
    /// to the trace function. Not while the render thread reads the record.
    [[nodiscard]] bool Load(const XString& strPath);
    /// Parses the stream's whole contents as the document and applies it as
    /// Load does; a parse error gives false without a message and changes nothing.
    [[nodiscard]] bool LoadFromStream(XMemStream& stream);
    /// Writes the record as a document (indented, UTF-8). False when the file
    /// cannot be written or a password cannot be protected (then nothing is
    /// written).
    [[nodiscard]] bool Save(const char* pszPath) const;

    /// Appends a copy unless a KLI group with that ID exists (false, nothing
    /// logged).
    bool AddKLIGroup(XKLTDataGroupProtocol group);
    /// Removes the first KLI group with that ID; false when there is none.
    bool RemoveKLIGroup(int nID);

    /// Appends the groups of a data-set element to `groups` and copies its
    /// DefaultDataset into `pszDefaultDataset` (kDefaultDatasetSize bytes).
    /// The capability switch reads CapType and CapAddress of sources that are
    /// not Local (until a source of type XNS or RPF); the label switch reads
    /// Color. False at the first missing or unfitting value; the groups read
    /// before it stay in the array.
    static bool ReadDataSet(const XML::XMLElement* pSet, XKLTDataGroupArray& groups, char* pszDefaultDataset,
                            bool bCapability, bool bLabel);
    /// A new element named pszName holding the groups, for the caller to
    /// append; null when a password cannot be protected.
    static XML::XMLElement* WriteDataSet(const char* pszName, const XKLTDataGroupArray& groups, XML::XMLDocument& doc,
                                         const char* pszDefaultDataset, bool bCapability, bool bLabel);

    /// Background imagery path; false (unchanged) when it does not fit.
    bool SetBlueMarble(const char* pszPath) noexcept;

    int GraphicMode = 0;  ///< 0 OpenGL, 1 DirectX; stored, read by nothing here
    double m_dTileSize0 = 18.0;         ///< level-0 tile edge, degrees
    double m_dReserved0 = 256.0;        ///< set here, read by nothing here
    int m_nTileRows0 = 10;              ///< rows of the tile grid at level 0
    int m_nTileCols0 = 20;              ///< columns of the tile grid at level 0
    int m_nReserved1 = 30;              ///< set here, read by nothing here
    bool m_bReserved[4] = {false, false, true, false};  ///< set here, read by nothing here
    int m_nReserved2 = 0;               ///< set here, read by nothing here
    int MaxTileCount = 0;               ///< the reader sets 1000 when the document gives none
    char BlueMarble[kBlueMarbleSize] = {};  ///< background imagery path, NUL-terminated
    XKLTDataGroupArray KLI;             ///< base-image data groups
    XKLTDataGroupArray KLE;             ///< third tiled data family
    XKLTDataGroupArray KLP;             ///< place-name label groups
    char KLIDefaultDataset[kDefaultDatasetSize] = {};
    char KLEDefaultDataset[kDefaultDatasetSize] = {};
    char KLPDefaultDataset[kDefaultDatasetSize] = {};
    double m_dDefaultEye[3];            ///< Earth-centred x, y, z, metres
    int m_nReserved3[2] = {1, 2};       ///< set here, read by nothing here
    int m_nMaxTextureImageUnits = -1;   ///< from the first OpenGL context

private:
    bool Apply(XML::XMLDocument& doc);
};

/// Equatorial radius of the process-wide ellipsoid (WGS 84), metres.
QOV_API double XgrGetEarthRadius() noexcept;

}  // namespace Veltrane::QOV::GR
