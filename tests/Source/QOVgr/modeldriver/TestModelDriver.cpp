// A model-driver plug-in for the tests, built in several forms: QOV_DRIVER_NAME
// names it, QOV_DRIVER_EXTS lists the extensions it reads ("abc,xyz"), and
// QOV_DRIVER_NO_DESCRIPTION leaves out one of the six entry points. Its
// models write what happens to them (destroyed, deleted) as lines of the file
// named by QOV_TEST_MODEL_LOG, so that the tests see it after the unload.

#include "Source/QOVgr/X3DModel.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace Veltrane::QOV;

namespace {

void Note(const std::string& what)
{
    const char* path = std::getenv("QOV_TEST_MODEL_LOG");
    if (path == nullptr || *path == '\0')
        return;
    if (FILE* f = std::fopen(path, "a")) {
        std::fprintf(f, "%s\n", what.c_str());
        std::fclose(f);
    }
}

class XTestModel : public GR::X3DModel {
public:
    XTestModel(std::string key) : m_key(std::move(key)) { Note(std::string(QOV_DRIVER_NAME " made ") + m_key); }
    ~XTestModel() override { Note(std::string(QOV_DRIVER_NAME " deleted ") + m_key); }
    // Disposes of the model whatever references remain: the manager calls it
    // at its end, before the plug-in goes.
    void Destroy() override
    {
        Note(std::string(QOV_DRIVER_NAME " destroyed ") + m_key);
        delete this;
    }

private:
    std::string m_key;
};

}  // namespace

extern "C" {

__attribute__((visibility("default"))) const char* XGetManufacturer() { return "QOV tests"; }
__attribute__((visibility("default"))) const char* XGetDepenpenceLibary() { return ""; }
#ifndef QOV_DRIVER_NO_DESCRIPTION
__attribute__((visibility("default"))) const char* XGetDescription() { return "test driver " QOV_DRIVER_NAME; }
#endif
__attribute__((visibility("default"))) const char* XGetExtensionList() { return QOV_DRIVER_EXTS; }

__attribute__((visibility("default"))) bool XIsExtensionSupported(XString strExt)
{
    const std::string list = std::string(",") + QOV_DRIVER_EXTS + ",";
    const std::string ext = std::string(",") + static_cast<const char*>(strExt) + ",";
    return !strExt.IsEmpty() && list.find(ext) != std::string::npos;
}

__attribute__((visibility("default"))) GR::X3DModel* XLoad3DModel(GR::QOVgrGlobal* pGlobal, XString strPath,
                                                                  XString& strError, bool bWithoutMaterial)
{
    if (pGlobal == nullptr || std::strstr(static_cast<const char*>(strPath), "broken") != nullptr) {
        strError = "Error : " QOV_DRIVER_NAME " can't read the file";
        return nullptr;
    }
    return new XTestModel(std::string(static_cast<const char*>(strPath)) + (bWithoutMaterial ? " w/o" : ""));
}

}  // extern "C"
