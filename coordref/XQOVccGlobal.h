#pragma once
// The conversion driver's entry table, one per process, published through the
// registry library's conversion slot. Every spatial-reference, transformation
// and CSV operation reaches the driver through it.

#include <cstdint>

#include "coordref/QOVccEntries.h"
#include "foundation/QOVDefs.h"
#include "foundation/XArray.h"
#include "foundation/XString.h"

namespace Veltrane::QOV::CC {

#define QOVCC_TYPEDEF(result, name, params) using PFN_##name = result(*) params;
QOVCC_ALL_ENTRIES(QOVCC_TYPEDEF)
#undef QOVCC_TYPEDEF

/// Number of driver entry points.
inline constexpr int kQOVccEntryCount = 201;

/// The driver file below the executable folder.
inline constexpr char kQOVccDriverFolder[] = "CCDrivers/";
inline constexpr char kQOVccDriverFile[] = "libQOVccGDALDriver.so";

/// Plain record: loaded flag, driver module, then the 201 entries in table
/// order. Either loaded and every entry set, or not loaded and every entry null.
struct QOV_API QOVccGlobal {
    bool m_bLoaded = false;
    void* m_hModule = nullptr;
#define QOVCC_FIELD(result, name, params) PFN_##name name = nullptr;
    QOVCC_ALL_ENTRIES(QOVCC_FIELD)
#undef QOVCC_FIELD

    /// Loads the driver from the executable folder + "CCDrivers/", binds all
    /// 201 entries (all or nothing) and initialises it with the resource
    /// folder. False: "QOVccHandle had been Initialized" on a loaded table;
    /// "Error : Can't get QOVGlobal" without the foundation record; no text
    /// when the file or an export is missing (the table is left empty).
    bool LoadDriver(XString* pError);
    /// When loaded: uninitialises the driver, then Clear.
    void UnloadDriver();
    /// Forgets the module (it stays mapped), nulls every entry, clears the flag.
    void Clear() noexcept;
};

/// The published table; created, loaded and published on the first call
/// (under this library's lock, so concurrent first callers get one table).
/// Null when the registry library is unavailable or nothing could be published.
QOV_API QOVccGlobal* GetQOVccGlobal();
/// Creates a table, loads the driver (whatever the outcome), installs the
/// shutdown hook and publishes the table. False with "Failed to get QOVGlobal"
/// without the foundation record.
QOV_API bool InitQOVccGlobal(XString* pError);
/// UnloadDriver, then frees the table; null is ignored.
QOV_API void DeleteQOVccGlobal(QOVccGlobal* pGlobal);
/// Shutdown hook: unloads and frees the published table (never builds one),
/// publishes null and clears the conversion hook slot.
QOV_API void ReleaseQOVccGlobal();

}  // namespace Veltrane::QOV::CC
