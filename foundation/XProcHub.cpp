/*
 * Forwards reads and writes of the module pointers to functions looked up at run time in a shared
 * library. Each forwarder goes through Get or Set, which bind the library on first use and then
 * call through g_pfn. A non-null g_hLibrary marks the table as filled, so binding stores it last
 * and unbinding clears it first, both under g_mxBinding.
 */
#include "foundation/XProcHub.h"

#include "platform/PlatformLibrary.h"

#include <atomic>
#include <mutex>

namespace Veltrane::QOV {
namespace {

constexpr const char* kLibraryName = "libXProcHub.so";
constexpr int kModules = 11;

// Export names in lookup order: the 11 getters, then the 11 setters.
constexpr const char* kExports[2 * kModules] = {
    "GetGlobalQOV", "GetGlobalCC", "GetGlobalEPOT", "GetGlobalNS", "GetGlobalGR", "GetGlobalEQUIP",
    "GetGlobalNCW", "GetGlobalSCENE", "GetGlobalVD", "GetGlobalDFS", "GetGlobalMAP",
    "SetGlobalQOV", "SetGlobalCC", "SetGlobalEPOT", "SetGlobalNS", "SetGlobalGR", "SetGlobalEQUIP",
    "SetGlobalNCW", "SetGlobalSCENE", "SetGlobalVD", "SetGlobalDFS", "SetGlobalMAP",
};

// Each value is an index into kExports and g_pfn, so the order must match the names there: GR is
// 4, its getter is entry 4 and its setter entry 11 + 4 = 15.
enum eModule { QOV, CC, EPOT, NS, GR, EQUIP, NCW, SCENE, VD, DFS, MAP };

using PFNGET = void* (*)();
using PFNSET = void (*)(void*);

// The binding state is written on first use and read from any thread after.
// Binding and unbinding are serialised by this module's own lock, so two
// first uses on two threads load the library once; the forwarders' fast path
// reads the atomics only.
std::atomic<Platform::LibraryHandle> g_hLibrary{nullptr};
std::atomic<void*> g_pfn[2 * kModules];
std::mutex g_mxBinding;

void ClearExports() noexcept
{
    for (auto& p : g_pfn)
        p.store(nullptr, std::memory_order_release);
}

void* Get(eModule m)
{
    // The result is ignored, since a failed bind leaves the slot null and that is tested below.
    // Failure is not remembered: each later call tries to load again.
    if (!g_hLibrary.load(std::memory_order_acquire))
        LoadProcHubLibrary();
    auto fn = reinterpret_cast<PFNGET>(g_pfn[m].load(std::memory_order_acquire));
    return fn ? fn() : nullptr;
}

void Set(eModule m, void* p)
{
    if (!g_hLibrary.load(std::memory_order_acquire))
        LoadProcHubLibrary();
    auto fn = reinterpret_cast<PFNSET>(g_pfn[kModules + m].load(std::memory_order_acquire));
    if (fn)
        fn(p);
}

}  // namespace

bool LoadProcHubLibrary()
{
    if (g_hLibrary.load(std::memory_order_acquire))
        return true;
    std::scoped_lock lock(g_mxBinding);
    // Another thread may have finished binding while this one waited for the lock; without this
    // second look the library would be loaded twice.
    if (g_hLibrary.load(std::memory_order_acquire))
        return true;
    Platform::LibraryHandle h = Platform::LoadLibraryByName(kLibraryName);
    if (!h)
        return false;
    bool all = true;
    for (int i = 0; i < 2 * kModules; ++i) {
        void* p = Platform::GetLibrarySymbol(h, kExports[i]);
        g_pfn[i].store(p, std::memory_order_release);
        all = all && p;
    }
    // All or nothing: one absent export empties the whole table, so pointers into the freed
    // library do not stay behind.
    if (!all) {
        ClearExports();
        Platform::FreeLibraryHandle(h);
        return false;
    }
    // Stored after the whole table: a thread whose acquire load sees this handle also sees the 22
    // pointers.
    g_hLibrary.store(h, std::memory_order_release);
    return true;
}

bool FreeProcHubLibrary()
{
    std::scoped_lock lock(g_mxBinding);
    // With the handle null, a new forwarder call turns to LoadProcHubLibrary and waits for the
    // lock, then binds afresh; unbinding is therefore not final.
    Platform::LibraryHandle h = g_hLibrary.exchange(nullptr, std::memory_order_acq_rel);
    ClearExports();
    Platform::FreeLibraryHandle(h);
    return true;
}

bool IsProcHubLibraryBound() noexcept { return g_hLibrary.load(std::memory_order_acquire) != nullptr; }

void* GetGlobalQOV() { return Get(QOV); }
void* GetGlobalCC() { return Get(CC); }
void* GetGlobalEPOT() { return Get(EPOT); }
void* GetGlobalNS() { return Get(NS); }
void* GetGlobalGR() { return Get(GR); }
void* GetGlobalEQUIP() { return Get(EQUIP); }
void* GetGlobalNCW() { return Get(NCW); }
void* GetGlobalSCENE() { return Get(SCENE); }
void* GetGlobalVD() { return Get(VD); }
void* GetGlobalDFS() { return Get(DFS); }
void* GetGlobalMAP() { return Get(MAP); }
void SetGlobalQOV(void* p) { Set(QOV, p); }
void SetGlobalCC(void* p) { Set(CC, p); }
void SetGlobalEPOT(void* p) { Set(EPOT, p); }
void SetGlobalNS(void* p) { Set(NS, p); }
void SetGlobalGR(void* p) { Set(GR, p); }
void SetGlobalEQUIP(void* p) { Set(EQUIP, p); }
void SetGlobalNCW(void* p) { Set(NCW, p); }
void SetGlobalSCENE(void* p) { Set(SCENE, p); }
void SetGlobalVD(void* p) { Set(VD, p); }
void SetGlobalDFS(void* p) { Set(DFS, p); }
void SetGlobalMAP(void* p) { Set(MAP, p); }

}  // namespace Veltrane::QOV
