#pragma once
// Binding of the process-global registry library ("XProcHub"): each library
// that carries the foundation code binds it on its own; all of them reach the
// same module globals through it.

#include "foundation/QOVDefs.h"

namespace Veltrane::QOV {

/// Binds the registry library once; true when bound (already or now). When the
/// library or any of its 22 exports is missing, the library is freed again and
/// nothing stays bound. Binding and unbinding take this library's own lock;
/// the forwarders do not once bound.
QOV_API bool LoadProcHubLibrary();
/// Unbinds the library and clears every export; always true.
QOV_API bool FreeProcHubLibrary();
/// True while the library is bound.
QOV_API bool IsProcHubLibraryBound() noexcept;

// Forwarders: bind on first use; getters return null and setters do nothing
// while the library cannot be bound.
QOV_API void* GetGlobalQOV();
QOV_API void* GetGlobalCC();
QOV_API void* GetGlobalEPOT();
QOV_API void* GetGlobalNS();
QOV_API void* GetGlobalGR();
QOV_API void* GetGlobalEQUIP();
QOV_API void* GetGlobalNCW();
QOV_API void* GetGlobalSCENE();
QOV_API void* GetGlobalVD();
QOV_API void* GetGlobalDFS();
QOV_API void* GetGlobalMAP();
QOV_API void SetGlobalQOV(void* p);
QOV_API void SetGlobalCC(void* p);
QOV_API void SetGlobalEPOT(void* p);
QOV_API void SetGlobalNS(void* p);
QOV_API void SetGlobalGR(void* p);
QOV_API void SetGlobalEQUIP(void* p);
QOV_API void SetGlobalNCW(void* p);
QOV_API void SetGlobalSCENE(void* p);
QOV_API void SetGlobalVD(void* p);
QOV_API void SetGlobalDFS(void* p);
QOV_API void SetGlobalMAP(void* p);

}  // namespace Veltrane::QOV
