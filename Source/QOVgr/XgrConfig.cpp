#include "Source/QOVgr/XgrConfig.h"

#include "foundation/XGlobal.h"
#include "foundation/XString.h"
#include "foundation/XfnSystem.h"

#include <GL/glew.h>

namespace Veltrane::QOV::GR {
namespace {

constexpr const char* kLogFile = "XgrConfig";
constexpr const char* kLoadFunction = "Veltrane::QOV::GR::XgrConfig::LoadGraphicSettings";
constexpr int kLogInfo = 1;

}  // namespace

bool XgrConfig::LoadGraphicSettings()
{
    GLint nMajor = 0;
    GLint nMinor = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &nMajor);
    glGetIntegerv(GL_MINOR_VERSION, &nMinor);
    XString strVersion;
    strVersion.Format("### This OpenGL version: %d.%d\r\n", nMajor, nMinor);

    const auto* pszShading = reinterpret_cast<const char*>(glGetString(GL_SHADING_LANGUAGE_VERSION));
    XString strShading;
    if (pszShading != nullptr)
        strShading.Format("### This shading version: %s\r\n", pszShading);
    else
        strShading = "### This shading version: UNKNOWN\r\n";

    GLint nUnits = -1;
    glGetIntegerv(GL_MAX_TEXTURE_IMAGE_UNITS, &nUnits);
    m_nMaxTextureImageUnits = nUnits;
    XString strUnits;
    strUnits.Format("### Maximum supported texture image units : %d [It must be equal or greater than 32]\r\n",
                    nUnits);

    const XString texts[] = {strVersion, strShading, strUnits};
    for (const XString& s : texts)
        Xfn::WriteLog(kLogInfo, kLogFile, __LINE__, kLoadFunction, s);
    // The texts may hold '%' (a driver's version string): pass them as arguments.
    for (const XString& s : texts)
        XTrace("%s", static_cast<const char*>(s));
    return true;
}

}  // namespace Veltrane::QOV::GR
