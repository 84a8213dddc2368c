// Process-wide registry of module globals: one slot per module, a getter that
// returns what the slot's setter last published. Safe from any thread.

#include <atomic>

namespace {

enum eSlot { QOV, CC, EPOT, NS, GR, EQUIP, NCW, SCENE, VD, DFS, MAP, SLOT_COUNT };

std::atomic<void*> g_slots[SLOT_COUNT];

}  // namespace

#define XPROCHUB_EXPORT extern "C" __attribute__((visibility("default")))
#define XPROCHUB_SLOT(name)                                                              \
    XPROCHUB_EXPORT void* GetGlobal##name() { return g_slots[name].load(std::memory_order_acquire); } \
    XPROCHUB_EXPORT void SetGlobal##name(void* p) { g_slots[name].store(p, std::memory_order_release); }

XPROCHUB_SLOT(QOV)
XPROCHUB_SLOT(CC)
XPROCHUB_SLOT(EPOT)
XPROCHUB_SLOT(NS)
XPROCHUB_SLOT(GR)
XPROCHUB_SLOT(EQUIP)
XPROCHUB_SLOT(NCW)
XPROCHUB_SLOT(SCENE)
XPROCHUB_SLOT(VD)
XPROCHUB_SLOT(DFS)
#ifndef XPROCHUB_WITHOUT_MAP
XPROCHUB_SLOT(MAP)
#endif
