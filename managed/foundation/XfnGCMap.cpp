// The deferred release maps of Xfn and their cleaner threads.
#include "managed/foundation/Xfn.h"

#include "managed/foundation/XManagedLogImpl.h"

#include "foundation/XObject.h"
#include "platform/PlatformSystem.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

namespace Veltrane::NQOV {
namespace {

constexpr const char* kFile = "managed/foundation/XfnGCMap.cpp";
constexpr uint64_t kMemoryThreshold = 0x40000000;  // 1 GiB of private memory
constexpr int kDefaultPeriod = 30;                 // ticks between cleans at first
// The loop tests with >, so a period of 300 means a clean on the 301st tick.
constexpr int kMaxPeriod = 10 * kDefaultPeriod;
constexpr int kPressureTicks = 10;                 // a clean every 11 ticks above the threshold

class XSystemClock final : public IXGCMapClock {
public:
    void WaitTick(const std::atomic<bool>& stop) override
    {
        std::unique_lock lock(m_mutex);
        // The predicate keeps a spurious wake-up from shortening the tick; only the timeout or a
        // set stop flag ends the wait.
        m_wake.wait_for(lock, std::chrono::seconds(1), [&] { return stop.load(); });
    }
    void Wake() override
    {
        // Taking the mutex closes the gap between a waiter's test of stop and its sleep; a
        // notification in that gap would be lost and the waiter would sleep out its tick. The
        // caller must set the flag before calling Wake.
        std::lock_guard lock(m_mutex);
        m_wake.notify_all();
    }
    uint64_t GetPrivateMemory() override
    {
        uint64_t bytes = 0;
        // A failed query reads as 0 bytes, which counts as no memory pressure, so the cleaner
        // keeps to its slow schedule.
        return QOV::Platform::QueryProcessPrivateMemory(bytes) ? bytes : 0;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
};

/// One container of a map: the addresses in the order added, and an index.
/// Its lock is re-entrant, as the monitor it stands for.
struct Container {
    std::recursive_mutex lock;
    std::vector<void*> entries;
    std::unordered_set<const void*> index;
    bool bClosed = false;  ///< emptied: an add that still holds it goes to the next one

    bool Contains(const void* p) const { return index.count(p) != 0; }
    // The caller holds the lock and has checked Contains: a second insert would double the address
    // in entries but not in index.
    void Insert(void* p)
    {
        entries.push_back(p);
        index.insert(p);
    }
    void Erase(const void* p)
    {
        index.erase(p);
        // The address must be present, as erasing end() is undefined. The search is linear, the
        // price of keeping the order of adding.
        entries.erase(std::find(entries.begin(), entries.end(), p));
    }
};

/// The reference operations of the objects of a kind.
struct Ops {
    // Plain function pointers let the same Add, Clean and Empty serve scene objects and XObjects.
    void (*addRef)(void*);
    void (*release)(void*);
    int32_t (*count)(void*);
};

// A void* may only be cast back to the pointer type it came from, so entries must be stored from
// an IXSceneObject* here and from an XObject* below, not from a derived pointer.
IXSceneObject* Scene(void* p) { return static_cast<IXSceneObject*>(p); }
QOV::XObject* Object(void* p) { return static_cast<QOV::XObject*>(p); }

constexpr Ops kSceneOps{[](void* p) { Scene(p)->AddRef(); }, [](void* p) { Scene(p)->Release(); },
                        [](void* p) { return Scene(p)->GetRefCount(); }};
constexpr Ops kObjectOps{[](void* p) { Object(p)->Ref(); }, [](void* p) { Object(p)->Release(); },
                         [](void* p) { return static_cast<int32_t>(Object(p)->GetReferCount()); }};

/// One kind (SC, VC, FT): its containers, cleaner thread and flags.
/// Container 0 is the dictionary.
struct Kind {
    Kind(const char* line, Ops o, int n, std::array<int, 4> clean, std::array<int, 4> empty)
        : cleanLine(line), ops(o), nContainers(n), cleanOrder(clean), emptyOrder(empty)
    {
    }

    const char* cleanLine;
    Ops ops;
    int nContainers;
    // Container indices in the order of visiting; only the first nContainers are used, the rest
    // are zero filler.
    std::array<int, 4> cleanOrder;
    std::array<int, 4> emptyOrder;

    std::mutex fieldsLock;  ///< the container fields, the cleaner thread and its clock
    std::array<std::shared_ptr<Container>, 4> containers;
    std::thread cleaner;
    std::shared_ptr<IXGCMapClock> cleanerClock;
    std::atomic<bool> bStop{false};
    std::atomic<bool> bEnable{true};
};

// Each address is stored with its own delete function, since the type is lost in void*. The index
// keeps an address from being entered, and so deleted, twice.
struct Generic {
    std::recursive_mutex lock;
    std::vector<std::pair<void*, void (*)(void*)>> entries;
    std::unordered_set<const void*> index;
    bool bClosed = false;
};

struct Maps {
    // SC: dictionary, "XScene" list. VC: dictionary, layers, bases.
    // FT: geometries (dictionary), features, layers, data sources.
    Kind sc{"Run CleanGCMapSC", kSceneOps, 2, {0, 1}, {1, 0}};
    // The number says how many of the four container slots are in use. {2, 1, 0} visits bases,
    // layers, then the dictionary.
    Kind vc{"Run CleanGCMapVC", kObjectOps, 3, {2, 1, 0}, {2, 1, 0}};
    Kind ft{"Run CleanGCMapFT", kObjectOps, 4, {3, 2, 1, 0}, {3, 2, 1, 0}};

    // Guards only the pointer below; the entries have the lock inside Generic.
    std::mutex genericFieldLock;
    std::shared_ptr<Generic> generic;

    std::mutex hooksLock;
    std::shared_ptr<IXGCMapClock> clock = std::make_shared<XSystemClock>();
    std::function<void(const std::string&)> console;
};

// Never destroyed: no work in static destructors, and cleaner threads may
// run until the process ends.
Maps& M()
{
    static Maps* s_maps = new Maps;
    return *s_maps;
}

std::shared_ptr<IXGCMapClock> Clock()
{
    std::lock_guard lock(M().hooksLock);
    return M().clock;
}

void WriteConsoleLine(const std::string& line)
{
    std::function<void(const std::string&)> console;
    {
        std::lock_guard lock(M().hooksLock);
        // Copied so that the writer runs without hooksLock and may itself call SetConsoleWriter.
        console = M().console;
    }
    if (console) {
        console(line);
        return;
    }
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

void LogCaught(const char* function, const char* what)
{
    Detail::LogFailure(kFile, __LINE__, function, std::string("caught: ") + what);
}

std::array<std::shared_ptr<Container>, 4> Snapshot(Kind& k)
{
    // The copied pointers keep the containers alive after fieldsLock is released, even if Empty
    // drops them meanwhile; such a container is then simply found empty.
    std::lock_guard lock(k.fieldsLock);
    return k.containers;
}

void Clean(Kind& k);

// Counts ticks since the last clean. Without pressure the first clean comes at tick 31 and raises
// period to 31, the next comes 32 ticks later, and so on up to 300. The clock is the one the
// thread started with; a later SetGCMapClock does not reach it.
void CleanerLoop(Kind& k, const std::shared_ptr<IXGCMapClock>& clock)
{
    int ticks = 0;
    int period = kDefaultPeriod;
    while (!k.bStop.load()) {
        const uint64_t memory = clock->GetPrivateMemory();
        if (!k.bEnable.load()) {
            k.bStop.store(true);
            break;
        }
        // Under pressure a clean comes at tick 11, and each one takes 1 off a lengthened period,
        // not below 30.
        if (memory > kMemoryThreshold && ticks > kPressureTicks) {
            Clean(k);
            ticks = 0;
            period = period > kDefaultPeriod ? period - 1 : kDefaultPeriod;
        } else if (ticks > period) {
            // Memory at or above the threshold leaves the period as it is.
            if (memory < kMemoryThreshold) ++period;
            period = std::min(period, kMaxPeriod);
            Clean(k);
            ticks = 0;
        }
        clock->WaitTick(k.bStop);
        ++ticks;
    }
}

/// The kind's container `idx`, made with all its siblings (and the cleaner
/// started when enabled) on first use.
std::shared_ptr<Container> GetOrCreate(Kind& k, int idx)
{
    std::lock_guard lock(k.fieldsLock);
    if (!k.containers[0]) {
        for (int i = 0; i < k.nContainers; ++i) k.containers[i] = std::make_shared<Container>();
        // A thread that has finished stays joinable until it is joined, so a stopped cleaner is
        // not replaced here. After an Empty a new one may start, but bStop is still set and it
        // leaves the loop at its first test.
        if (k.bEnable.load() && !k.cleaner.joinable()) {
            // Kept so that Wake later reaches the clock this thread waits on, even if another has
            // been installed since.
            k.cleanerClock = Clock();
            try {
                k.cleaner = std::thread([&k, clock = k.cleanerClock] {
                    // An exception leaving a thread's function would end the process.
                    try {
                        CleanerLoop(k, clock);
                    } catch (const std::exception& e) {
                        LogCaught("Veltrane::NQOV::Xfn cleaner thread", e.what());
                    } catch (...) {
                        LogCaught("Veltrane::NQOV::Xfn cleaner thread", "an unknown exception");
                    }
                });
            } catch (const std::system_error& e) {
                // The map works without its cleaner: explicit cleans and Empty still release.
                LogCaught("Veltrane::NQOV::Xfn::AddToGCMap (no cleaner thread)", e.what());
            }
        }
    }
    return k.containers[idx];
}

void Add(Kind& k, int idx, void* p)
{
    if (p == nullptr) return;
    for (;;) {
        const std::shared_ptr<Container> c = GetOrCreate(k, idx);
        std::lock_guard lock(c->lock);
        if (c->bClosed) continue;  // emptied meanwhile: the next round makes new containers
        if (!c->Contains(p)) {
            // The reference is taken under the lock, before the entry becomes visible to Clean. An
            // object its creator holds once goes to 2; when the creator releases it, the count is
            // 1 and the next Clean takes it.
            k.ops.addRef(p);
            c->Insert(p);
        }
        return;
    }
}

bool Lookup(Kind& k, const void* p)
{
    if (p == nullptr) return false;
    for (const auto& c : Snapshot(k)) {
        if (!c) continue;
        // One container is locked at a time, so an answer may be out of date as soon as it is
        // returned.
        std::lock_guard lock(c->lock);
        if (c->Contains(p)) return true;
    }
    return false;
}

void RemoveFrom(Kind& k, std::initializer_list<int> order, const void* p)
{
    if (p == nullptr) return;
    const auto containers = Snapshot(k);
    for (const int idx : order) {
        const auto& c = containers[idx];
        if (!c) continue;
        std::lock_guard lock(c->lock);
        if (c->Contains(p)) {
            // No release here: the count stays as it was, and the caller now owes the one the map
            // would have made.
            c->Erase(p);
            return;
        }
    }
}

void Clean(Kind& k)
{
    const auto containers = Snapshot(k);
    if (!containers[0]) return;
    for (int n = 0; n < k.nContainers; ++n) {
        const int idx = k.cleanOrder[n];
        // Written when the dictionary's turn comes, which is first for SC and last for VC and FT.
        if (idx == 0) WriteConsoleLine(k.cleanLine);
        const auto& c = containers[idx];
        std::vector<void*> released;
        {
            // The count is tested and the entry erased under the lock, so a
            // Remove never hands out a reference released here; the releases
            // run after it, so a destructor may come back into the map.
            std::lock_guard lock(c->lock);
            // Walks a copy, because Erase changes entries during the loop.
            for (void* p : std::vector<void*>(c->entries)) {
                if (k.ops.count(p) == 1) {
                    c->Erase(p);
                    released.push_back(p);
                }
            }
        }
        // Done before the next container is examined: an object there that was otherwise held only
        // by p drops to 1 and goes in the same pass.
        for (void* p : released) k.ops.release(p);
    }
}

void EndCleaner(Kind& k)
{
    std::thread cleaner;
    std::shared_ptr<IXGCMapClock> clock;
    {
        std::lock_guard lock(k.fieldsLock);
        k.bStop.store(true);
        // Moving the thread out under the lock leaves it to one caller to join. The join itself
        // must wait until the lock is released, since the cleaner takes fieldsLock in Snapshot.
        cleaner = std::move(k.cleaner);
        clock = k.cleanerClock;
    }
    if (clock) clock->Wake();
    if (!cleaner.joinable()) return;
    // A release on the cleaner itself that empties its own map cannot wait for itself.
    if (cleaner.get_id() == std::this_thread::get_id())
        cleaner.detach();
    else
        cleaner.join();
}

void Empty(Kind& k)
{
    // The cleaner goes first, so that no automatic clean runs beside the emptying, unless this
    // call comes from the cleaner itself.
    EndCleaner(k);
    for (int n = 0; n < k.nContainers; ++n) {
        const int idx = k.emptyOrder[n];
        std::shared_ptr<Container> c;
        {
            std::lock_guard lock(k.fieldsLock);
            c = std::move(k.containers[idx]);
        }
        if (!c) continue;
        std::vector<void*> released;
        {
            std::lock_guard lock(c->lock);
            // An Add that fetched this container before it was unlinked sees the flag once it gets
            // the lock, and starts over instead of adding to a dropped container.
            c->bClosed = true;
            released = std::move(c->entries);
            c->entries.clear();
            c->index.clear();
        }
        // One release per entry, whatever its count: objects referenced elsewhere live on, the
        // others are destroyed. No lock is held.
        for (void* p : released) k.ops.release(p);
    }
}

void SetEnable(Kind& k, bool enable)
{
    k.bEnable.store(enable);
    if (enable) return;
    std::shared_ptr<IXGCMapClock> clock;
    {
        // A running cleaner would set its stop flag itself on its next round;
        // set it now, so that the wake-up ends it at once.
        std::lock_guard lock(k.fieldsLock);
        // Without a thread the flag stays clear, so switching off and on again before the first
        // add still allows a cleaner. The thread is not joined here; a clean under way runs to its
        // end.
        if (k.cleaner.joinable()) k.bStop.store(true);
        clock = k.cleanerClock;
    }
    if (clock) clock->Wake();
}

}  // namespace

void Xfn::AddToGCMapSC(IXSceneObject* pObj)
{
    // Needed before Add's own null test, because the class name is read first.
    if (pObj == nullptr) return;
    Add(M().sc, pObj->GetClassName() == "XScene" ? 1 : 0, pObj);
}

void Xfn::AddToGCMapVC(QOV::XObject* pObj, int32_t type)
{
    // Add checks only the chosen container, so one object added with types -1 and 0 gets two
    // entries and two references.
    Add(M().vc, type == -2 ? 2 : (type == -1 ? 1 : 0), pObj);
}

void Xfn::AddToGCMapFTGeom(QOV::XObject* pObj) { Add(M().ft, 0, pObj); }
void Xfn::AddToGCMapFTFeature(QOV::XObject* pObj) { Add(M().ft, 1, pObj); }
void Xfn::AddToGCMapFTLayer(QOV::XObject* pObj) { Add(M().ft, 2, pObj); }
void Xfn::AddToGCMapFTDataSource(QOV::XObject* pObj) { Add(M().ft, 3, pObj); }

void Xfn::AddToGCMapGeneric(void* pObj, void (*pfnDelete)(void*))
{
    if (pObj == nullptr) return;
    Maps& m = M();
    for (;;) {
        std::shared_ptr<Generic> g;
        {
            std::lock_guard lock(m.genericFieldLock);
            if (!m.generic) m.generic = std::make_shared<Generic>();
            g = m.generic;
        }
        std::lock_guard lock(g->lock);
        if (g->bClosed) continue;
        // For an address already present the first delete function stays in force.
        if (g->index.insert(pObj).second) g->entries.emplace_back(pObj, pfnDelete);
        return;
    }
}

bool Xfn::LookupGCMapSC(const void* pObj) { return Lookup(M().sc, pObj); }
bool Xfn::LookupGCMapVC(const void* pObj) { return Lookup(M().vc, pObj); }
bool Xfn::LookupGCMapFT(const void* pObj) { return Lookup(M().ft, pObj); }

bool Xfn::LookupGCMapGeneric(const void* pObj)
{
    if (pObj == nullptr) return false;
    std::shared_ptr<Generic> g;
    {
        std::lock_guard lock(M().genericFieldLock);
        g = M().generic;
    }
    if (!g) return false;
    std::lock_guard lock(g->lock);
    return g->index.count(pObj) != 0;
}

void Xfn::RemoveFromGCMapSC(IXSceneObject* pObj)
{
    if (pObj == nullptr) return;
    // Calls into pObj, so the object must still be alive and report the same class name as when it
    // was added. The VC and FT removals only compare the address.
    RemoveFrom(M().sc, {pObj->GetClassName() == "XScene" ? 1 : 0}, pObj);
}

void Xfn::RemoveFromGCMapVC(const void* pObj) { RemoveFrom(M().vc, {2, 1, 0}, pObj); }
void Xfn::RemoveFromGCMapFT(const void* pObj) { RemoveFrom(M().ft, {3, 2, 1, 0}, pObj); }

void Xfn::RemoveFromGCMapGeneric(const void* pObj)
{
    if (pObj == nullptr) return;
    std::shared_ptr<Generic> g;
    {
        std::lock_guard lock(M().genericFieldLock);
        g = M().generic;
    }
    if (!g) return;
    std::lock_guard lock(g->lock);
    // The index answers first, so the search below is sure to find the entry. The object is not
    // deleted.
    if (g->index.erase(pObj) == 0) return;
    g->entries.erase(std::find_if(g->entries.begin(), g->entries.end(),
                                  [pObj](const auto& e) { return e.first == pObj; }));
}

void Xfn::CleanGCMapSC() { Clean(M().sc); }
void Xfn::CleanGCMapVC() { Clean(M().vc); }
void Xfn::CleanGCMapFT() { Clean(M().ft); }

void Xfn::EmptyGCMapSC() { Empty(M().sc); }
void Xfn::EmptyGCMapVC() { Empty(M().vc); }
void Xfn::EmptyGCMapFT() { Empty(M().ft); }

void Xfn::EmptyGCMapGeneric()
{
    std::shared_ptr<Generic> g;
    {
        std::lock_guard lock(M().genericFieldLock);
        // Leaves the field null, so the next add builds a new map while this one is being emptied.
        g = std::move(M().generic);
    }
    if (!g) return;
    std::vector<std::pair<void*, void (*)(void*)>> entries;
    {
        std::lock_guard lock(g->lock);
        g->bClosed = true;
        entries = std::move(g->entries);
        g->entries.clear();
        g->index.clear();
    }
    // Runs after both locks are released, in the order of adding, so a destructor may use the
    // generic map again.
    for (const auto& [p, pfnDelete] : entries) pfnDelete(p);
}

// Reports the flag only: true does not mean that a cleaner is running.
bool Xfn::GetEnableAutoGCMapSC() { return M().sc.bEnable.load(); }
void Xfn::SetEnableAutoGCMapSC(bool enable) { SetEnable(M().sc, enable); }
bool Xfn::GetEnableAutoGCMapVC() { return M().vc.bEnable.load(); }
void Xfn::SetEnableAutoGCMapVC(bool enable) { SetEnable(M().vc, enable); }
bool Xfn::GetEnableAutoGCMapFT() { return M().ft.bEnable.load(); }
void Xfn::SetEnableAutoGCMapFT(bool enable) { SetEnable(M().ft, enable); }

void Xfn::SetGCMapClock(std::shared_ptr<IXGCMapClock> clock)
{
    std::lock_guard lock(M().hooksLock);
    M().clock = clock ? std::move(clock) : std::make_shared<XSystemClock>();
}

void Xfn::SetConsoleWriter(std::function<void(const std::string& line)> writer)
{
    // The writer is also called from the cleaner threads, possibly from several at once, so it
    // must be thread-safe.
    std::lock_guard lock(M().hooksLock);
    M().console = std::move(writer);
}

}  // namespace Veltrane::NQOV
