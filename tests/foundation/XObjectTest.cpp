/*
 * Exercises reference counting in XObject and the runtime class records that name, relate and
 * create its subclasses. Records live in a registry reached through a replaceable provider
 * function; one fixture installs a fresh registry for each test, the other removes the provider,
 * and both put the previous one back. A small family of shape classes supplies records with
 * different bases and creators, which the tests query by macro, by name and through objects. The
 * counting tests need no registry and watch deletion through an external counter.
 */
#include "foundation/XObject.h"

#include "foundation/XException.h"
#include "foundation/XString.h"
#include "foundation/XfnSystem.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdarg>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace Veltrane::QOV;

namespace {

// A process registry as the global record will give one: name to owned record.
class TestRegistry final : public XClassRegistry {
public:
    // The registry owns the records it accepted, so these must be heap objects that nobody else
    // deletes.
    ~TestRegistry() {
        for (auto& entry : m_map) {
            delete entry.second;
        }
    }
    XRuntimeClass* Lookup(const char* pszClassName) override {
        std::scoped_lock lock(m_mutex);
        const auto it = m_map.find(pszClassName);
        return it == m_map.end() ? nullptr : it->second;
    }
    bool Insert(XRuntimeClass* pClass) override {
        // Locked because several threads may register or look up classes at the same time.
        std::scoped_lock lock(m_mutex);
        ++m_nInserts;
        // emplace keeps the first record of a name and returns false for a later one. The rejected
        // pointer is not stored, so it stays with the caller. The key is a std::string copy of the
        // name.
        return m_map.emplace(pClass->GetClassName(), pClass).second;
    }
    int Inserts() {
        std::scoped_lock lock(m_mutex);
        return m_nInserts;
    }

private:
    std::mutex m_mutex;
    std::map<std::string, XRuntimeClass*> m_map;
    int m_nInserts = 0;
};

// A global, because the provider is a plain function pointer and cannot carry the fixture with it.
// It is null outside WithRegistry tests.
TestRegistry* g_pRegistry = nullptr;
XClassRegistry* TestProvider() { return g_pRegistry; }

class WithRegistry : public ::testing::Test {
protected:
    void SetUp() override {
        // The registry must exist before the provider that returns it is installed.
        g_pRegistry = new TestRegistry;
        m_pfnPrevious = XSetClassRegistryProvider(&TestProvider);
    }
    void TearDown() override {
        // The provider is put back before the registry is deleted, so no query can reach a dead
        // registry. Records die with it, which makes a record pointer valid only within the test
        // that obtained it.
        XSetClassRegistryProvider(m_pfnPrevious);
        delete g_pRegistry;
        g_pRegistry = nullptr;
    }
    PFN_XGETCLASSREGISTRY m_pfnPrevious = nullptr;
};

// The process record's registry is installed in this program: set it aside.
class WithoutRegistry : public ::testing::Test {
protected:
    // The setter returns the provider it replaces, and TearDown needs that value to restore the
    // program's state for later tests.
    void SetUp() override { m_pfnPrevious = XSetClassRegistryProvider(nullptr); }
    void TearDown() override { XSetClassRegistryProvider(m_pfnPrevious); }
    PFN_XGETCLASSREGISTRY m_pfnPrevious = nullptr;
};

// Trace capture.
std::vector<std::string> g_traces;
void CaptureTrace(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    XString text;
    text.FormatV(fmt, args);
    va_end(args);
    // The text is copied into a std::string because the formatted XString ends with this call.
    g_traces.emplace_back(text.c_str());
}

}  // namespace

// A three-level chain below XObject, in a namespace as real modules have.
namespace Shapes {

class XShape : public XObject {
    XDECLARE_DYNCREATE(XShape)
};
class XPolygon : public XShape {
    XDECLARE_DYNCREATE(XPolygon)
public:
    int m_nCorners = 0;
};
class XTriangle : public XPolygon {
    XDECLARE_SERIAL(XTriangle)
public:
    // The base leaves the count at 0, so reading 3 later proves that this constructor ran when the
    // object was made through its record.
    XTriangle() { m_nCorners = 3; }
};
class XUnrelated : public XObject {
    XDECLARE_DYNCREATE(XUnrelated)
};
// Declared without a creator, so its record has a null m_pfnCreateObject and CreateObject must
// return null.
class XAbstractish : public XObject {
    XDECLARE_DYNAMIC(XAbstractish)
};
// Its constructor throws a library exception, which CreateObject turns into a null result.
struct XFailing : public XObject {
    XDECLARE_DYNCREATE(XFailing)
public:
    XFailing() { XThrowFileException(XFileException::genericException, "/x/fail.bin"); }
};
// Its constructor throws a standard exception, which must pass through CreateObject to the caller.
struct XExploding : public XObject {
    XDECLARE_DYNCREATE(XExploding)
public:
    XExploding() { throw std::runtime_error("not a library exception"); }
};
// No record of its own: answers with XObject's.
class XPlain : public XObject {};

// The second argument supplies the record's m_pBaseClass and has to name the real C++ base, since
// the kind tests compare along these links.
XIMPLEMENT_DYNCREATE(XShape, XObject)
XIMPLEMENT_DYNCREATE(XPolygon, XShape)
XIMPLEMENT_SERIAL(XTriangle, XPolygon)
XIMPLEMENT_DYNCREATE(XUnrelated, XObject)
XIMPLEMENT_DYNAMIC(XAbstractish, XObject)
XIMPLEMENT_DYNCREATE(XFailing, XObject)
XIMPLEMENT_DYNCREATE(XExploding, XObject)

}  // namespace Shapes

using namespace Shapes;

namespace {

// Reports its destruction through a counter outside the object, which can still be read once the
// object is gone. The counter must outlive the object, and it is atomic because the last Release
// may happen on any thread.
struct XTracked : public XObject {
    explicit XTracked(std::atomic<int>* pDeleted) : m_pDeleted(pDeleted) {}
    ~XTracked() override { m_pDeleted->fetch_add(1); }
    std::atomic<int>* m_pDeleted;
};

}  // namespace

TEST_F(WithoutRegistry, NoProcessRecordMeansNoRecords)
{
    XObject o;
    XTriangle t;
    EXPECT_EQ(XObject::GetThisClass(), nullptr);
    EXPECT_EQ(o.GetRuntimeClass(), nullptr);
    EXPECT_EQ(t.GetRuntimeClass(), nullptr);
    EXPECT_EQ(XRUNTIME_CLASS(XTriangle), nullptr);
    EXPECT_EQ(XRuntimeClass::FromName("XObject"), nullptr);
    EXPECT_FALSE(o.IsKindOf(nullptr));
    // The name matches the root class, yet IsKindOf must still be false, because t has no record
    // of its own to start from.
    XRuntimeClass stray("XObject", 4, nullptr, nullptr);  // registration does nothing
    EXPECT_FALSE(t.IsKindOf(&stray));
}

TEST_F(WithRegistry, XObjectRecord)
{
    // The registry is new for this test, so this first call has to create the record and the later
    // ones must find it.
    XRuntimeClass* p = XObject::GetThisClass();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(XObject::GetThisClass(), p);  // one record per name
    EXPECT_STREQ(p->GetClassName(), "XObject");
    EXPECT_EQ(p->m_nObjectSize, static_cast<int>(sizeof(XObject)));
    EXPECT_EQ(p->m_wSchema, 1u);
    EXPECT_EQ(p->m_pBaseClass, nullptr);
    EXPECT_EQ(p->m_pfnCreateObject, &XObject::CreateObject);
    EXPECT_EQ(XRuntimeClass::FromName("XObject"), p);

    // XPlain declares no record, so the inherited GetRuntimeClass answers for it.
    XPlain plain;
    EXPECT_EQ(plain.GetRuntimeClass(), p);
    EXPECT_TRUE(plain.IsKindOf(p));
}

TEST_F(WithRegistry, IsKindOfAlongThreeLevels)
{
    XTriangle tri;
    XPolygon poly;
    XUnrelated other;
    XRuntimeClass* pObject = XRUNTIME_CLASS(XObject);
    XRuntimeClass* pShape = XRUNTIME_CLASS(XShape);
    XRuntimeClass* pPolygon = XRUNTIME_CLASS(XPolygon);
    XRuntimeClass* pTriangle = XRUNTIME_CLASS(XTriangle);
    XRuntimeClass* pUnrelated = XRUNTIME_CLASS(XUnrelated);
    // Stops here on null, because the lines below dereference the record.
    ASSERT_NE(pTriangle, nullptr);
    EXPECT_EQ(pTriangle->m_pBaseClass, pPolygon);
    EXPECT_EQ(pPolygon->m_pBaseClass, pShape);
    EXPECT_EQ(pShape->m_pBaseClass, pObject);
    EXPECT_STREQ(pTriangle->GetClassName(), "XTriangle");
    EXPECT_EQ(pTriangle->m_nObjectSize, static_cast<int>(sizeof(XTriangle)));

    struct Case { const char* label; const XObject* obj; const XRuntimeClass* target; bool expected; };
    // The rows cover both directions: a triangle is a polygon, but a plain polygon is not a
    // triangle. A null target must give false rather than match the null base at the end of the
    // chain.
    const Case kCases[] = {
        {"itself", &tri, pTriangle, true},      {"parent", &tri, pPolygon, true},
        {"grandparent", &tri, pShape, true},    {"root", &tri, pObject, true},
        {"sibling", &tri, pUnrelated, false},   {"null target", &tri, nullptr, false},
        {"child of poly", &poly, pTriangle, false}, {"poly root", &poly, pObject, true},
        {"unrelated root", &other, pObject, true},  {"unrelated shape", &other, pShape, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.obj->IsKindOf(c.target), c.expected);
    }
    EXPECT_TRUE(pTriangle->IsDerivedFrom(pShape));
    EXPECT_FALSE(pShape->IsDerivedFrom(pTriangle));
    EXPECT_FALSE(pShape->IsDerivedFrom(nullptr));
}

TEST_F(WithRegistry, CreateObjectThroughRecord)
{
    // Asking through the macro first makes sure the record is in this test's new registry before
    // it is looked up by name.
    ASSERT_NE(XRUNTIME_CLASS(XTriangle), nullptr);
    XRuntimeClass* p = XRuntimeClass::FromName("XTriangle");
    ASSERT_EQ(p, XRUNTIME_CLASS(XTriangle));
    XObject* o = p->CreateObject();
    ASSERT_NE(o, nullptr);
    // A created object starts unreferenced, so the caller must Ref it to share it or get rid of it
    // with a single Release.
    EXPECT_EQ(o->GetReferCount(), 0);
    EXPECT_EQ(o->GetRuntimeClass(), p);
    EXPECT_TRUE(o->IsKindOf(XRUNTIME_CLASS(XPolygon)));
    EXPECT_EQ(static_cast<XTriangle*>(o)->m_nCorners, 3);
    o->Release();  // count 0: one release deletes

    XObject* root = XObject::GetThisClass()->CreateObject();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->GetRuntimeClass(), XObject::GetThisClass());
    delete root;
}

TEST_F(WithRegistry, CreateWithoutCreatorTracesOnce)
{
    g_traces.clear();
    XSetTraceFunction(&CaptureTrace);
    XRuntimeClass* p = XRUNTIME_CLASS(XAbstractish);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->m_pfnCreateObject, nullptr);
    EXPECT_EQ(p->CreateObject(), nullptr);
    // Removed before the ASSERT below, which would leave the test early on failure.
    XSetTraceFunction(nullptr);
    ASSERT_EQ(g_traces.size(), 1u);
    // The whole message is compared, including the blank before the first line break and the class
    // name taken from the record.
    EXPECT_EQ(g_traces[0],
              "Error: Trying to create object which is not XDECLARE_DYNCREATE \nor XDECLARE_SERIAL: XAbstractish.\n");

    XRuntimeClass defaults;
    EXPECT_STREQ(defaults.GetClassName(), "");
    EXPECT_EQ(defaults.m_nObjectSize, 0);
    EXPECT_EQ(defaults.m_wSchema, 1u);
    EXPECT_EQ(defaults.m_pBaseClass, nullptr);
}

TEST_F(WithRegistry, CreatorExceptions)
{
    g_traces.clear();
    XSetTraceFunction(&CaptureTrace);
    // A null result here means the creator failed, not that it is missing; the empty trace list
    // checked at the end tells the two apart.
    EXPECT_EQ(XRUNTIME_CLASS(XFailing)->CreateObject(), nullptr);  // absorbed, no message
    EXPECT_THROW(XRUNTIME_CLASS(XExploding)->CreateObject(), std::runtime_error);
    XSetTraceFunction(nullptr);
    EXPECT_TRUE(g_traces.empty());
}

TEST_F(WithRegistry, RecordCopiesItsName)
{
    // The registering module may go away; the record must not point into it.
    char name[] = "XLoadedFromPlugin";
    // Constructing the record is enough to register it. It is allocated with new because the
    // registry will delete it.
    auto* p = new XRuntimeClass(name, 12, nullptr, XObject::GetThisClass());
    // Overwrites the 17 letters but not the terminating zero, so the buffer remains a valid string
    // with different text.
    std::memset(name, 'Z', sizeof name - 1);
    // Compares the two addresses, not the text: the record must hold its own buffer.
    EXPECT_NE(p->GetClassName(), name);
    EXPECT_STREQ(p->GetClassName(), "XLoadedFromPlugin");
    EXPECT_EQ(XRuntimeClass::FromName("XLoadedFromPlugin"), p);  // the registry owns it now

    // A second record of a taken name is not registered.
    XRuntimeClass second("XLoadedFromPlugin", 12, nullptr, nullptr);
    // The second record is on the stack, so the registry must not take it in, or its destructor
    // would delete a local variable.
    EXPECT_EQ(XRuntimeClass::FromName("XLoadedFromPlugin"), p);
}

TEST_F(WithRegistry, ConcurrentFirstRegistrationGivesOneRecord)
{
    constexpr int kThreads = 8;
    std::vector<XRuntimeClass*> seen(kThreads, nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        // Each thread writes only its own slot of a vector that is already full size, so no lock
        // is needed. The index is captured by value because the loop goes on changing it.
        threads.emplace_back([&seen, i] { seen[i] = XRUNTIME_CLASS(XTriangle); });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(seen[i], seen[0]);
    }
    // Without this check, eight null results would also count as equal.
    EXPECT_NE(seen[0], nullptr);
}

// Release deletes when the count drops to zero or below, so both a fresh object and one with a
// single Ref go away on one Release. With two references the first Release only lowers the count
// to 1.
TEST(XObject, ReleaseAtZeroOrBelow)
{
    std::atomic<int> deleted{0};
    auto* a = new XTracked(&deleted);
    EXPECT_EQ(a->GetReferCount(), 0);
    a->Release();  // never referenced: one release deletes
    EXPECT_EQ(deleted.load(), 1);

    auto* b = new XTracked(&deleted);
    b->Ref();
    EXPECT_EQ(b->GetReferCount(), 1);
    b->Release();
    EXPECT_EQ(deleted.load(), 2);

    auto* c = new XTracked(&deleted);
    c->Ref();
    c->Ref();
    c->Release();
    EXPECT_EQ(deleted.load(), 2);
    EXPECT_EQ(c->GetReferCount(), 1);
    c->Release();
    EXPECT_EQ(deleted.load(), 3);
}

// Copying or assigning takes neither the count nor the lock, because references belong to one
// object, not to its value. The objects are on the stack, so the two references on a are left
// standing: releasing both would delete a local variable.
TEST(XObject, CopyHasOwnCountAndLock)
{
    XObject a;
    a.Ref();
    a.Ref();
    XObject b(a);
    EXPECT_EQ(b.GetReferCount(), 0);
    EXPECT_NE(b.GetCriticalSection(), a.GetCriticalSection());
    b = a;
    EXPECT_EQ(b.GetReferCount(), 0);
    EXPECT_EQ(a.GetReferCount(), 2);
}

TEST(XObject, RefReleaseAcrossThreads)
{
    constexpr int kThreads = 8;
    constexpr int kRounds = 20000;
    std::atomic<int> deleted{0};
    auto* o = new XTracked(&deleted);
    o->Ref();  // the test's own reference keeps it alive
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            // Threads wait for the flag so that they run at the same time instead of one after
            // another as they are created.
            while (!go.load()) {
                std::this_thread::yield();
            }
            for (int i = 0; i < kRounds; ++i) {
                o->Ref();
                // Every third round nests a second pair, so the count moves by more than one per
                // thread. Each round is balanced, which must leave exactly the test's own
                // reference at the end.
                if (i % 3 == 0) {
                    o->Ref();
                    o->Release();
                }
                o->Release();
            }
        });
    }
    go.store(true);
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(deleted.load(), 0);
    EXPECT_EQ(o->GetReferCount(), 1);

    // The last of many concurrent releases deletes it exactly once.
    for (int t = 1; t < kThreads; ++t) {
        // Seven more references join the one already held, giving eight: one for each thread to
        // release.
        o->Ref();
    }
    ASSERT_EQ(o->GetReferCount(), kThreads);
    threads.clear();
    // Reset before the new threads start, or they would run straight through instead of waiting
    // for each other. The old threads are already joined, as clear() requires.
    go.store(false);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&go, o] {
            while (!go.load()) {
                std::this_thread::yield();
            }
            // Any of these calls may be the one that deletes the object, so no thread touches it
            // afterwards, and the test reads only the counter.
            o->Release();
        });
    }
    go.store(true);
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(deleted.load(), 1);
}
