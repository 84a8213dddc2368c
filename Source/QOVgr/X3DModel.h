#pragma once
// GR::X3DModel: a 3-D model made by a model-driver plug-in. The system holds
// models by their reference count (XObject's Ref and Release) and disposes
// of them with Destroy while the plug-in that made them is still loaded.
// Plug-ins derive their own models from it.

#include "foundation/QOVDefs.h"
#include "foundation/XObject.h"
#include "foundation/XString.h"

namespace Veltrane::QOV::GR {

class QOV_API X3DModel : public XObject {
public:
    X3DModel() = default;
    ~X3DModel() override = default;
    /// Kept for the plug-ins' own use; the system never calls it.
    virtual void Reserved() {}
    /// Disposes of the model (the model manager's destructor calls it for
    /// every filed model, whatever its count).
    virtual void Destroy() = 0;
};

class QOVgrGlobal;

}  // namespace Veltrane::QOV::GR

// What a model-driver plug-in exports, unmangled (extern "C"), with these
// spellings (the second keeps its historical one). The system calls only the
// last two; a library lacking any of the six is not used.
using PFN_XGetManufacturer = const char* (*)();
using PFN_XGetDepenpenceLibary = const char* (*)();
using PFN_XGetDescription = const char* (*)();
using PFN_XGetExtensionList = const char* (*)();
/// The extension lower-cased, without the dot.
using PFN_XIsExtensionSupported = bool (*)(Veltrane::QOV::XString strExt);
/// A new model with no reference yet, which the caller takes over; null on
/// failure with a message in strError.
using PFN_XLoad3DModel = Veltrane::QOV::GR::X3DModel* (*)(Veltrane::QOV::GR::QOVgrGlobal* pGlobal,
                                                          Veltrane::QOV::XString strPath,
                                                          Veltrane::QOV::XString& strError, bool bWithoutMaterial);
