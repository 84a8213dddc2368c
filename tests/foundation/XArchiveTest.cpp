// The binary archive against hand-written fixtures, its object graphs and
// containers, and its answers to damaged and hostile input.

#include "foundation/XArchive.h"

#include "foundation/XArray.h"
#include "foundation/XException.h"
#include "foundation/XFile.h"
#include "foundation/XList.h"
#include "foundation/XMap.h"
#include "foundation/XObject.h"
#include "foundation/XSmartPtr.h"
#include "tests/foundation/XArchiveTestSupport.h"
#include "tests/support/TestTemp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

using namespace Veltrane::QOV;
using QovArchiveTest::Fixture;
using QovArchiveTest::XMemoryFile;

namespace {

// ---------------------------------------------------------------------------
// A class registry of the test's own and the classes the fixtures name.

class TestRegistry final : public XClassRegistry {
public:
    ~TestRegistry()
    {
        for (auto& entry : m_map)
            delete entry.second;
    }
    XRuntimeClass* Lookup(const char* pszClassName) override
    {
        std::scoped_lock lock(m_mutex);
        const auto it = m_map.find(pszClassName);
        return it == m_map.end() ? nullptr : it->second;
    }
    bool Insert(XRuntimeClass* pClass) override
    {
        std::scoped_lock lock(m_mutex);
        // emplace leaves an existing entry alone, so the first record under a name wins. A second
        // one with the same name returns false and is not taken into the map, which means the
        // destructor will not delete it.
        return m_map.emplace(pClass->GetClassName(), pClass).second;
    }

private:
    std::mutex m_mutex;
    std::map<std::string, XRuntimeClass*> m_map;
};

// Valid only between SetUp and TearDown; outside a test TestProvider returns null. It is a plain
// pointer because the provider is a bare function that can carry no state.
TestRegistry* g_pRegistry = nullptr;
XClassRegistry* TestProvider() { return g_pRegistry; }

}  // namespace

// The classes the fixtures name (a named namespace: their records are used by name only).
namespace QovArchiveTest {

// Both constructors below raise it and the destructor lowers it, for derived classes too. Tests
// compare it with exact numbers: above the expected count means a leak, below it means an object
// was released once too often.
int g_nLive = 0;  // XTestB objects alive

class XTestB : public XObject {
    XDECLARE_SERIAL(XTestB)
public:
    XTestB() { ++g_nLive; }
    explicit XTestB(int32_t n) : m_nValue(n) { ++g_nLive; }
    ~XTestB() override { --g_nLive; }
    void Serialize(XArchive& ar) override
    {
        // The base part comes first on both paths. XObject::Serialize puts an empty class record
        // in front of the value, which is why the hand-built records further down carry 0xFA 0x2D
        // 0x48 0x1C and a zero count before the integer.
        XObject::Serialize(ar);
        if (ar.IsStoring())
            ar << m_nValue;
        else
            ar >> m_nValue;
    }
    int32_t m_nValue = 0;
};
XIMPLEMENT_SERIAL(XTestB, XObject)

/// Holds its child without a reference (the fixtures' graphs).
class XTestC : public XTestB {
    XDECLARE_SERIAL(XTestC)
public:
    XTestC() = default;
    XTestC(int32_t n, XObject* pChild) : XTestB(n), m_pChild(pChild) {}
    void Serialize(XArchive& ar) override
    {
        XTestB::Serialize(ar);
        // The child is written as a full object record inside this one, so loading recurses once
        // per link of a chain. NestingIsLimited builds its input on exactly this.
        if (ar.IsStoring())
            ar << m_pChild;
        else
            ar >> m_pChild;
    }
    XObject* m_pChild = nullptr;
};
// The base named here becomes part of the stored class record: XTestC is followed by XTestB and
// then XObject, which take the class indices 1, 2 and 3. Renaming a class or changing the chain
// shifts the fixture offsets used in CausesOfDamagedRecords.
XIMPLEMENT_SERIAL(XTestC, XTestB)

/// Holds its child with a reference, as owners of loaded objects should.
class XTestOwner : public XTestB {
    XDECLARE_SERIAL(XTestOwner)
public:
    void Serialize(XArchive& ar) override
    {
        XTestB::Serialize(ar);
        if (ar.IsStoring()) {
            ar << m_child.Get();
        } else {
            // The load goes through a raw pointer, then the assignment takes the reference.
            // Releasing an owner therefore releases its child too, unlike XTestC, whose child the
            // test must release by itself.
            XObject* p = nullptr;
            ar >> p;
            m_child = p;
        }
    }
    XSmartPtr<XObject> m_child;
};
XIMPLEMENT_SERIAL(XTestOwner, XTestB)

/// A registered class without a creator.
class XTestNoCreate : public XObject {
    XDECLARE_DYNAMIC(XTestNoCreate)
};
XIMPLEMENT_DYNAMIC(XTestNoCreate, XObject)

}  // namespace QovArchiveTest

using namespace QovArchiveTest;

namespace {

// Gives each test a fresh registry and a zeroed object count, and puts the previous registry
// provider back afterwards. The final count check runs after the test body's local objects are
// gone, so it covers loaded and local objects alike.
class XArchiveTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_pRegistry = new TestRegistry;
        // The provider must be in place before the accessors below run, because they are what
        // makes the classes findable by name in this test's registry.
        m_pfnPrevious = XSetClassRegistryProvider(&TestProvider);
        // A class is known by name once its record accessor has run.
        for (XRuntimeClass* p : {XObject::GetThisClass(), XObArray::GetThisClass(), XObList::GetThisClass(),
                                 XMapStringToOb::GetThisClass(), XMapWordToOb::GetThisClass(),
                                 XTestB::GetThisClass(), XTestC::GetThisClass(), XTestOwner::GetThisClass(),
                                 XTestNoCreate::GetThisClass()})
            ASSERT_NE(p, nullptr);
        g_nLive = 0;
    }
    void TearDown() override
    {
        // The old provider goes back before the registry is deleted, so that TestProvider is no
        // longer installed when its pointer goes stale.
        XSetClassRegistryProvider(m_pfnPrevious);
        delete g_pRegistry;
        g_pRegistry = nullptr;
        EXPECT_EQ(g_nLive, 0) << "objects leaked or released twice";
    }

    PFN_XGETCLASSREGISTRY m_pfnPrevious = nullptr;
};

/// The bytes an archive of `mode` writes.
std::vector<uint8_t> Stored(unsigned mode, const std::function<void(XArchive&)>& write, int nBufSize = 128)
{
    XMemoryFile file;
    {
        XArchive ar(&file, mode, nBufSize);
        write(ar);
        ar.Close();
    }
    return file.m_data;
}

/// Reads `bytes` with an archive of `mode` (load added), through reads of
/// at most `nMaxRead` bytes.
void Loaded(const std::vector<uint8_t>& bytes, unsigned mode, const std::function<void(XArchive&)>& read,
            int nBufSize = 128, uint64_t nMaxRead = UINT64_MAX)
{
    XMemoryFile file(bytes);
    file.m_nMaxRead = nMaxRead;
    // `mode` may be a value from kOrders, which has no load flag; adding it here lets one table
    // drive both directions. Exceptions from `read` pass through to the caller after the archive
    // and the file are destroyed.
    XArchive ar(&file, mode | XArchive::load, nBufSize);
    read(ar);
}

/// The cause of the XArchiveException that `read` raises on `bytes`, or -100.
int LoadCause(const std::vector<uint8_t>& bytes, unsigned mode, const std::function<void(XArchive&)>& read)
{
    try {
        Loaded(bytes, mode, read);
    } catch (const XArchiveException& e) {
        return e.GetCause();
    }
    return -100;
}

struct Order {
    const char* suffix;
    unsigned mode;
};
// bNoByteSwap stands alone in the second entry because an archive stores unless load is given. The
// suffix picks the fixture, the mode picks the matching byte order, and the two must stay paired.
constexpr Order kOrders[] = {{"be", XArchive::store}, {"le", XArchive::bNoByteSwap}};

// Buffer sizes and short reads under which every load must give the same.
struct Reading {
    const char* label;
    int nBufSize;
    uint64_t nMaxRead;
};
// Short reads make values straddle the pieces the file hands over: with 7 bytes at a time, a
// 4-byte integer at offset 4 has three bytes in the first piece and one in the next. The last
// entry pairs single-byte reads with a buffer of another size.
constexpr Reading kReadings[] = {
    {"128-byte buffer", 128, UINT64_MAX},
    {"4 KiB buffer", 4096, UINT64_MAX},
    {"7-byte reads", 128, 7},
    {"1-byte reads", 200, 1},
};

}  // namespace

// ---------------------------------------------------------------------------
// Record kinds against the fixtures, both byte orders

TEST_F(XArchiveTest, ScalarsMatchTheFixtures)
{
    for (const Order& o : kOrders) {
        SCOPED_TRACE(o.suffix);
        const std::vector<uint8_t> expected = Fixture(std::string("scalars.") + o.suffix);
        const auto bytes = Stored(o.mode, [](XArchive& ar) {
            // The values are chosen to show mistakes: negative numbers reveal a lost sign, 65536
            // does not fit 16 bits, and the multi-byte patterns read differently when reversed.
            // 1.5 and -2.0 are exact in binary, so the loads can be compared with plain equality.
            ar << int8_t(-2) << uint8_t(0xAB) << 'Q' << int16_t(-2) << uint16_t(0x1234) << int32_t(1)
               << uint32_t(0xDEADBEEF) << int64_t(0x0102030405060708) << uint64_t(0xF0E0D0C0B0A09080ull) << 1.5f
               << -2.0 << XPoint(1, -1) << XSize(2, 3) << XRect(-5, 6, 7, 65536);
        });
        EXPECT_EQ(bytes, expected);
        for (const Reading& r : kReadings) {
            SCOPED_TRACE(r.label);
            Loaded(
                expected, o.mode,
                [](XArchive& ar) {
                    int8_t i8;
                    uint8_t u8;
                    char c;
                    int16_t i16;
                    uint16_t u16;
                    int32_t i32;
                    uint32_t u32;
                    int64_t i64;
                    uint64_t u64;
                    float f;
                    double d;
                    XPoint pt;
                    XSize sz;
                    XRect rc;
                    ar >> i8 >> u8 >> c >> i16 >> u16 >> i32 >> u32 >> i64 >> u64 >> f >> d >> pt >> sz >> rc;
                    EXPECT_EQ(i8, -2);
                    EXPECT_EQ(u8, 0xAB);
                    EXPECT_EQ(c, 'Q');
                    EXPECT_EQ(i16, -2);
                    EXPECT_EQ(u16, 0x1234);
                    EXPECT_EQ(i32, 1);
                    EXPECT_EQ(u32, 0xDEADBEEFu);
                    EXPECT_EQ(i64, 0x0102030405060708);
                    EXPECT_EQ(u64, 0xF0E0D0C0B0A09080ull);
                    EXPECT_EQ(f, 1.5f);
                    EXPECT_EQ(d, -2.0);
                    EXPECT_EQ(pt, XPoint(1, -1));
                    EXPECT_EQ(sz, XSize(2, 3));
                    EXPECT_EQ(rc, XRect(-5, 6, 7, 65536));
                },
                r.nBufSize, r.nMaxRead);
        }
    }
}

TEST_F(XArchiveTest, StringPrefixesMatchTheFixtures)
{
    auto repeated = [](char c, int n) { return XString(std::string(static_cast<size_t>(n), c).c_str()); };
    // The lengths sit on both sides of each change of prefix. 254 still fits one byte, while 255
    // is 0xFF, the marker for a longer prefix. 65533 is 0xFFFD, the last 16-bit length below
    // 0xFFFE, which introduces a wide string, so 65534 needs the 32-bit form.
    const std::vector<XString> texts = {"", "abc", repeated('a', 254), repeated('b', 255), repeated('c', 65533),
                                        repeated('d', 65534)};
    for (const Order& o : kOrders) {
        SCOPED_TRACE(o.suffix);
        const std::vector<uint8_t> expected = Fixture(std::string("strings.") + o.suffix);
        const auto bytes = Stored(o.mode, [&](XArchive& ar) {
            for (const XString& t : texts)
                ar << t;
        });
        EXPECT_EQ(bytes, expected);
        for (const Reading& r : kReadings) {
            SCOPED_TRACE(r.label);
            Loaded(
                expected, o.mode,
                [&](XArchive& ar) {
                    for (const XString& t : texts) {
                        XString s = "left over";  // a length of 0 leaves it empty
                        ar >> s;
                        // The length is checked apart from the content so that a wrong prefix
                        // shows up as a number, not just as two unequal strings of 65534
                        // characters.
                        EXPECT_EQ(s.GetLength(), t.GetLength());
                        EXPECT_TRUE(s == t);
                    }
                },
                r.nBufSize, r.nMaxRead);
        }
    }
}

// Wide strings are checked in the loading direction only. U+1F600 lies above U+FFFF and takes a
// surrogate pair in UTF-16, so the second string covers a character made of two units followed by
// an ordinary one.
TEST_F(XArchiveTest, WideStringsAreRead)
{
    for (const Order& o : kOrders) {
        SCOPED_TRACE(o.suffix);
        Loaded(Fixture(std::string("widestring.") + o.suffix), o.mode, [](XArchive& ar) {
            XString s;
            ar >> s;
            EXPECT_STREQ(s.c_str(), "Hi!");
            XString t;
            ar >> t;
            EXPECT_TRUE(t == XString(L"\U0001F600x"));  // whatever the user's locale makes of it
        });
    }
}

TEST_F(XArchiveTest, StyleRecordsMatchTheFixtures)
{
    XLineStyle line(0xFC30, -2, 0x2000, 0x200);
    XFillStyle fill;
    fill.m_dwStipple[0] = 0x12345678;
    for (int r = 1; r < 32; ++r)
        fill.m_dwStipple[r] = 0x80000001;
    fill.m_nStyle = 1024;
    XTextStyle text;
    text.m_nAlignment = 34;
    Platform::LOGFONTA& lf = text.m_lfFont;
    lf.lfCharSet = 0x81;
    lf.lfClipPrecision = 2;
    lf.lfEscapement = 900;
    lf.lfHeight = -12;
    lf.lfItalic = 1;
    lf.lfOrientation = 450;
    lf.lfOutPrecision = 3;
    lf.lfPitchAndFamily = 0x31;
    lf.lfQuality = 5;
    lf.lfStrikeOut = 0;
    lf.lfUnderline = 1;
    lf.lfWeight = 700;
    lf.lfWidth = 6;
    // Clears the whole array before the copy, so the bytes behind the terminator of "Arial" are
    // zeros. The fixture holds the full 32-byte name, and leftovers there would make the stored
    // bytes differ.
    std::memset(lf.lfFaceName, 0, sizeof lf.lfFaceName);
    std::strcpy(lf.lfFaceName, "Arial");

    for (const Order& o : kOrders) {
        SCOPED_TRACE(o.suffix);
        const auto lineBytes = Fixture(std::string("linestyle.") + o.suffix);
        const auto fillBytes = Fixture(std::string("fillstyle.") + o.suffix);
        const auto textBytes = Fixture(std::string("textstyle.") + o.suffix);
        EXPECT_EQ(lineBytes.size(), 6u);
        // 32 stipple rows and the style at 4 bytes each: 33 * 4 = 132.
        EXPECT_EQ(fillBytes.size(), 132u);
        // 65 is 4 bytes of alignment, 20 for the five 32-bit font fields, 9 for the byte fields
        // and 32 for the face name. LOGFONT has only eight byte fields; the ninth byte is the
        // output precision stored a second time.
        EXPECT_EQ(textBytes.size(), 65u);
        EXPECT_EQ(Stored(o.mode, [&](XArchive& ar) { ar << line; }), lineBytes);
        EXPECT_EQ(Stored(o.mode, [&](XArchive& ar) { ar << fill; }), fillBytes);
        EXPECT_EQ(Stored(o.mode, [&](XArchive& ar) { ar << text; }), textBytes);
        for (const Reading& r : kReadings) {
            SCOPED_TRACE(r.label);
            Loaded(
                lineBytes, o.mode,
                [&](XArchive& ar) {
                    // 77 and 88 are markers: the 6-byte record holds only the pattern and the
                    // scale, so the join and the end cap must still have these values after the
                    // load.
                    XLineStyle got(0, 0, 77, 88);
                    ar >> got;
                    EXPECT_EQ(got.m_wPattern, 0xFC30);
                    EXPECT_EQ(got.m_nScale, -2);
                    EXPECT_EQ(got.m_nJoin, 77);  // not stored: left as it was
                    EXPECT_EQ(got.m_nEndCap, 88);
                },
                r.nBufSize, r.nMaxRead);
            Loaded(
                fillBytes, o.mode,
                [&](XArchive& ar) {
                    XFillStyle got;
                    ar >> got;
                    EXPECT_TRUE(got == fill);
                },
                r.nBufSize, r.nMaxRead);
            Loaded(
                textBytes, o.mode,
                [&](XArchive& ar) {
                    XTextStyle got;
                    ar >> got;
                    EXPECT_TRUE(got == text);
                },
                r.nBufSize, r.nMaxRead);
        }
        // The output precision is read twice into one field: the second wins.
        std::vector<uint8_t> twice = textBytes;
        // The font fields follow the alignment in alphabetical order: character set at 4, clip
        // precision at 5, escapement at 6, height at 10, italic at 14, orientation at 15, then the
        // output precision at 19 and again at 20. Byte 19 keeps its 3, so a result of 4 proves
        // that the later byte was used.
        twice[20] = 0x04;
        Loaded(twice, o.mode, [](XArchive& ar) {
            XTextStyle got;
            ar >> got;
            EXPECT_EQ(got.m_lfFont.lfOutPrecision, 4);
        });
    }
}

TEST_F(XArchiveTest, ClassRecordsMatchTheFixtures)
{
    for (const Order& o : kOrders) {
        SCOPED_TRACE(o.suffix);
        const auto expected = Fixture(std::string("classrecord.") + o.suffix);
        EXPECT_EQ(Stored(o.mode,
                         [](XArchive& ar) {
                             ar.WriteClass(XTestC::GetThisClass());
                             // The second call writes a record with a count of 0, since the class
                             // and its bases are already known to this archive.
                             ar.WriteClass(XTestC::GetThisClass());
                         }),
                  expected);
        Loaded(expected, o.mode, [](XArchive& ar) {
            EXPECT_EQ(ar.ReadClass(nullptr), XTestC::GetThisClass());
            // Only XTestC was passed to WriteClass, yet a schema for XTestB is known: the record
            // carries the base classes with a schema of their own.
            EXPECT_EQ(ar.GetLoadedSchema(XTestB::GetThisClass()), 1);
            // A count of 0 names no class, so ReadClass answers with the class it was asked for.
            // That is why this call gets XObject although the writer passed XTestC.
            EXPECT_EQ(ar.ReadClass(XObject::GetThisClass()), XObject::GetThisClass());  // count 0
        });
    }
}

TEST_F(XArchiveTest, ObjectRecordsMatchTheFixtures)
{
    for (const Order& o : kOrders) {
        SCOPED_TRACE(o.suffix);
        const auto expected = Fixture(std::string("objects.") + o.suffix);
        {
            XTestC c1(7, nullptr);
            XTestC c2(8, &c1);
            EXPECT_EQ(Stored(o.mode,
                             [&](XArchive& ar) {
                                 ar << &c1 << &c1 << &c2 << static_cast<XObject*>(nullptr);
                             }),
                      expected);
        }
        for (const Reading& r : kReadings) {
            SCOPED_TRACE(r.label);
            Loaded(
                expected, o.mode,
                [](XArchive& ar) {
                    // d starts as a non-null dummy so that the check for null below proves the
                    // load wrote to it. It is never dereferenced.
                    XObject *a = nullptr, *b = nullptr, *c = nullptr, *d = reinterpret_cast<XObject*>(1);
                    ar >> a >> b >> c >> d;
                    auto* c1 = dynamic_cast<XTestC*>(a);
                    auto* c2 = dynamic_cast<XTestC*>(c);
                    ASSERT_TRUE(c1 && c2);
                    EXPECT_EQ(b, a);  // the second record refers to the first object
                    EXPECT_EQ(c1->m_nValue, 7);
                    EXPECT_EQ(c1->m_pChild, nullptr);
                    EXPECT_EQ(c2->m_nValue, 8);
                    EXPECT_EQ(c2->m_pChild, a);
                    EXPECT_EQ(d, nullptr);
                    // One Release per distinct object, not per record read: b is the same object
                    // as a, and c2 points at a without holding a reference. Releasing b as well
                    // would drive g_nLive below zero.
                    a->Release();
                    c->Release();
                },
                r.nBufSize, r.nMaxRead);
        }
    }
}

// Covers the record form in which a single class entry, without the list of bases, stands before
// the object. Only loading is checked, with XTestB as the requested class.
TEST_F(XArchiveTest, BareClassEntryRecordIsRead)
{
    for (const Order& o : kOrders) {
        SCOPED_TRACE(o.suffix);
        Loaded(Fixture(std::string("newclassentry.") + o.suffix), o.mode, [](XArchive& ar) {
            XObject* p = ar.ReadObject(XTestB::GetThisClass());
            auto* b = dynamic_cast<XTestB*>(p);
            ASSERT_NE(b, nullptr);
            EXPECT_EQ(b->m_nValue, 9);
            p->Release();
        });
    }
}

TEST_F(XArchiveTest, ContainerRecordsMatchTheFixtures)
{
    for (const Order& o : kOrders) {
        SCOPED_TRACE(o.suffix);
        const std::string sfx = o.suffix;
        {
            XTestC c1(7, nullptr);
            XObArray array;
            // The same object goes in twice with a null between, so the fixture covers a new
            // object, a null and a back reference in one container.
            array.Add(&c1);
            array.Add(nullptr);
            array.Add(&c1);
            EXPECT_EQ(Stored(o.mode, [&](XArchive& ar) { ar << &array; }), Fixture("obarray." + sfx));

            XTestB b1(5);
            XObList list;
            list.AddTail(&b1);
            list.AddTail(&b1);
            EXPECT_EQ(Stored(o.mode, [&](XArchive& ar) { ar << &list; }), Fixture("oblist." + sfx));

            XTestB b2(-1);
            XMapStringToOb strings;
            // Each map gets a single entry, so the expected bytes do not depend on the order in
            // which a map walks its buckets.
            strings["k"] = &b2;
            EXPECT_EQ(Stored(o.mode, [&](XArchive& ar) { ar << &strings; }), Fixture("mapstringtoob." + sfx));

            XMapWordToOb words;
            // The two bytes of the key differ, so a key stored in the wrong order would come out
            // as 0x0201.
            words[0x0102] = nullptr;
            EXPECT_EQ(Stored(o.mode, [&](XArchive& ar) { ar << &words; }), Fixture("mapwordtoob." + sfx));
        }
        Loaded(Fixture("obarray." + sfx), o.mode, [](XArchive& ar) {
            XObArray* p = nullptr;
            ar >> p;
            ASSERT_NE(p, nullptr);
            ASSERT_EQ(p->GetSize(), 3);
            auto* c1 = dynamic_cast<XTestC*>(p->GetAt(0));
            ASSERT_NE(c1, nullptr);
            EXPECT_EQ(c1->m_nValue, 7);
            EXPECT_EQ(p->GetAt(1), nullptr);
            EXPECT_EQ(p->GetAt(2), c1);
            // The containers hold plain pointers and do not release their elements. The test does
            // that itself, once for the object that fills two slots, and then releases the array.
            c1->Release();
            p->Release();
        });
        Loaded(Fixture("oblist." + sfx), o.mode, [](XArchive& ar) {
            XObList* p = nullptr;
            ar >> p;
            ASSERT_NE(p, nullptr);
            ASSERT_EQ(p->GetCount(), 2);
            EXPECT_EQ(p->GetHead(), p->GetTail());
            EXPECT_EQ(dynamic_cast<XTestB*>(p->GetHead())->m_nValue, 5);
            p->GetHead()->Release();
            p->Release();
        });
        Loaded(Fixture("mapstringtoob." + sfx), o.mode, [](XArchive& ar) {
            XMapStringToOb* p = nullptr;
            ar >> p;
            ASSERT_NE(p, nullptr);
            XObject* v = nullptr;
            ASSERT_TRUE(p->Lookup("k", v));
            EXPECT_EQ(dynamic_cast<XTestB*>(v)->m_nValue, -1);
            v->Release();
            p->Release();
        });
        Loaded(Fixture("mapwordtoob." + sfx), o.mode, [](XArchive& ar) {
            XMapWordToOb* p = nullptr;
            ar >> p;
            ASSERT_NE(p, nullptr);
            XObject* v = reinterpret_cast<XObject*>(1);
            ASSERT_TRUE(p->Lookup(0x0102, v));
            EXPECT_EQ(v, nullptr);
            p->Release();
        });
    }
}

// ---------------------------------------------------------------------------
// Behaviour

TEST_F(XArchiveTest, ByteOrderOfOneInt)
{
    EXPECT_EQ(Stored(XArchive::store, [](XArchive& ar) { ar << int32_t(1); }),
              (std::vector<uint8_t>{0, 0, 0, 1}));
    EXPECT_EQ(Stored(XArchive::bNoByteSwap, [](XArchive& ar) { ar << int32_t(1); }),
              (std::vector<uint8_t>{1, 0, 0, 0}));
}

TEST_F(XArchiveTest, ObjectGraphRoundTripsInBothOrders)
{
    for (const Order& o : kOrders) {
        SCOPED_TRACE(o.suffix);
        // A graph with sharing: the array and the list hold the same objects,
        // the maps refer to them too, one object points at another.
        XTestB shared(11);
        XTestC pointer(12, &shared);
        XObArray array;
        array.Add(&shared);
        array.Add(&pointer);
        XObList list;
        list.AddTail(&pointer);
        list.AddTail(&array);
        XMapStringToOb strings;
        // The array is first reached through this map, and it brings `shared` and `pointer` with
        // it. When `&array` is stored again at the top level it is only a back reference, which is
        // why the loaded `a` must equal the pointer found under "array".
        strings["array"] = &array;
        strings["shared"] = &shared;
        // An empty key with a null value must survive as an entry. After loading, Lookup has to
        // succeed and give null, which differs from the key being absent.
        strings[""] = nullptr;
        XMapWordToOb words;
        // 1, 2 and 3 fall into one bucket and 0x40 into another, while 0xFFFF is the largest key.
        // All five refer to one list, so the loaded map must hold five entries with the same
        // pointer.
        for (uint16_t k : {1, 2, 3, 0x40, 0xFFFF})
            words[k] = &list;
        const auto bytes = Stored(o.mode, [&](XArchive& ar) {
            ar << &strings << &words << &list << &array;
        }, 4096);

        Loaded(bytes, o.mode, [&](XArchive& ar) {
            XMapStringToOb* s = nullptr;
            XMapWordToOb* w = nullptr;
            XObList* l = nullptr;
            XObArray* a = nullptr;
            ar >> s >> w >> l >> a;
            ASSERT_TRUE(s && w && l && a);
            XObject* v = nullptr;
            ASSERT_TRUE(s->Lookup("array", v));
            EXPECT_EQ(v, a);
            ASSERT_TRUE(s->Lookup("shared", v));
            EXPECT_EQ(v, a->GetAt(0));
            ASSERT_TRUE(s->Lookup("", v));
            EXPECT_EQ(v, nullptr);
            EXPECT_EQ(w->GetCount(), 5);
            for (uint16_t k : {1, 2, 3, 0x40, 0xFFFF}) {
                ASSERT_TRUE(w->Lookup(k, v));
                EXPECT_EQ(v, l);
            }
            ASSERT_EQ(l->GetCount(), 2);
            EXPECT_EQ(l->GetHead(), a->GetAt(1));
            EXPECT_EQ(l->GetTail(), a);
            auto* b = dynamic_cast<XTestB*>(a->GetAt(0));
            auto* c = dynamic_cast<XTestC*>(a->GetAt(1));
            ASSERT_TRUE(b && c);
            EXPECT_EQ(b->m_nValue, 11);
            EXPECT_EQ(c->m_nValue, 12);
            EXPECT_EQ(c->m_pChild, b);
            // Six distinct objects were made, however many references the graph has: two test
            // objects, two maps, the list and the array. Each is released once.
            for (XObject* p : {static_cast<XObject*>(b), static_cast<XObject*>(c), static_cast<XObject*>(s),
                               static_cast<XObject*>(w), static_cast<XObject*>(l), static_cast<XObject*>(a)})
                p->Release();
        });
    }
}

// Calls Serialize on the containers directly, so the archives hold no object record for the
// container itself and the load goes into an existing one. The list appends, the array replaces
// its content, and the map merges by key.
TEST_F(XArchiveTest, ContainersLoadIntoWhatTheyHold)
{
    XTestB one(1), two(2), three(3);
    XObArray srcArray;
    srcArray.Add(&three);
    XObList srcList;
    srcList.AddTail(&three);
    XMapStringToOb srcMap;
    srcMap["new"] = &three;
    srcMap["both"] = &three;
    const auto arrayBytes = Stored(XArchive::store, [&](XArchive& ar) { srcArray.Serialize(ar); });
    const auto listBytes = Stored(XArchive::store, [&](XArchive& ar) { srcList.Serialize(ar); });
    const auto mapBytes = Stored(XArchive::store, [&](XArchive& ar) { srcMap.Serialize(ar); });

    XObList list;
    list.AddTail(&one);
    list.AddTail(&two);
    XObject* loaded = nullptr;
    Loaded(listBytes, 0, [&](XArchive& ar) { list.Serialize(ar); });
    ASSERT_EQ(list.GetCount(), 3);
    EXPECT_EQ(list.GetHead(), &one);  // the two held before stay first
    loaded = list.GetTail();
    EXPECT_EQ(dynamic_cast<XTestB*>(loaded)->m_nValue, 3);
    // `three` was written to three separate archives, and each load makes its own copy. This one
    // belongs to the list's archive; the array and the map produce others that are released
    // further down.
    loaded->Release();

    XObArray array;
    array.Add(&one);
    array.Add(&two);
    Loaded(arrayBytes, 0, [&](XArchive& ar) { array.Serialize(ar); });
    ASSERT_EQ(array.GetSize(), 1);  // replaced
    EXPECT_EQ(dynamic_cast<XTestB*>(array[0])->m_nValue, 3);
    array[0]->Release();

    XMapStringToOb map;
    map["old"] = &one;
    map["both"] = &two;
    Loaded(mapBytes, 0, [&](XArchive& ar) { map.Serialize(ar); });
    // "old" stays, "both" is in the map already and is overwritten, and "new" is added: 2 + 2 - 1
    // = 3 entries.
    EXPECT_EQ(map.GetCount(), 3);
    XObject* v = nullptr;
    ASSERT_TRUE(map.Lookup("old", v));
    EXPECT_EQ(v, &one);
    ASSERT_TRUE(map.Lookup("both", v));  // an equal key takes the loaded value
    XObject* fromFile = v;
    EXPECT_EQ(dynamic_cast<XTestB*>(fromFile)->m_nValue, 3);
    ASSERT_TRUE(map.Lookup("new", v));
    EXPECT_EQ(v, fromFile);
    // "both" and "new" were stored with the same pointer, so they share one loaded object and a
    // single Release covers both keys.
    fromFile->Release();
}

TEST_F(XArchiveTest, ReloadedMapIteratesEachBucketInReverse)
{
    // Keys 1, 2, 3 share bucket 0 (the key shifted right by 4).
    XMapWordToOb map;
    for (uint16_t k : {1, 2, 3})
        map[k] = nullptr;
    auto order = [](const XMapWordToOb& m) {
        std::vector<uint16_t> keys;
        for (POSITION pos = m.GetStartPosition(); pos != nullptr;) {
            uint16_t k = 0;
            XObject* v = nullptr;
            m.GetNextAssoc(pos, k, v);
            keys.push_back(k);
        }
        return keys;
    };
    // A new key goes to the head of its bucket's chain, so inserting 1, 2, 3 walks as 3, 2, 1.
    // Storing writes that order, and loading inserts 3 first and 1 last, which turns the chain
    // round to 1, 2, 3.
    EXPECT_EQ(order(map), (std::vector<uint16_t>{3, 2, 1}));
    const auto bytes = Stored(XArchive::store, [&](XArchive& ar) { map.Serialize(ar); });
    XMapWordToOb reloaded;
    Loaded(bytes, 0, [&](XArchive& ar) { reloaded.Serialize(ar); });
    EXPECT_EQ(order(reloaded), (std::vector<uint16_t>{1, 2, 3}));
}

TEST_F(XArchiveTest, ReadClassWithoutTagConsumesNothing)
{
    // 0x12345678 is not the class record tag 0xFA2D481C, so ReadClass takes it for the start of
    // other data, answers with the requested class and leaves the position alone. The next byte
    // read must still be 0x12.
    Loaded({0x12, 0x34, 0x56, 0x78, 0x9A}, 0, [](XArchive& ar) {
        EXPECT_EQ(ar.ReadClass(XTestB::GetThisClass()), XTestB::GetThisClass());
        uint8_t first = 0;
        ar >> first;
        EXPECT_EQ(first, 0x12);
    });
    // A negative count gives null.
    Loaded({0xFA, 0x2D, 0x48, 0x1C, 0xFF, 0xFF, 0xFF, 0xFF}, 0,
           [](XArchive& ar) { EXPECT_EQ(ar.ReadClass(XTestB::GetThisClass()), nullptr); });
}

TEST_F(XArchiveTest, ClassEntryNamesUpTo63Characters)
{
    const std::string n63(63, 'N');
    const std::string n64(64, 'M');
    // Both names are registered before the loads. A null for the 64-character name can then only
    // come from the length limit, not from a failed lookup.
    ASSERT_NE(XRuntimeClass::Obtain(n63.c_str(), 8, nullptr, &XObject::GetThisClass), nullptr);
    ASSERT_NE(XRuntimeClass::Obtain(n64.c_str(), 8, nullptr, &XObject::GetThisClass), nullptr);
    auto entry = [](const std::string& name) {
        // Big-endian entry: a 4-byte schema of 1, then a 2-byte length whose high byte is fixed at
        // 0, so the helper works for names of up to 255 characters.
        std::vector<uint8_t> b = {0, 0, 0, 1, 0, static_cast<uint8_t>(name.size())};
        b.insert(b.end(), name.begin(), name.end());
        return b;
    };
    Loaded(entry(n63), 0, [&](XArchive& ar) {
        uint32_t schema = 0;
        EXPECT_EQ(XRuntimeClass::Load(ar, &schema), XRuntimeClass::FromName(n63.c_str()));
        EXPECT_EQ(schema, 1u);
    });
    Loaded(entry(n64), 0, [](XArchive& ar) {
        uint32_t schema = 0;
        EXPECT_EQ(XRuntimeClass::Load(ar, &schema), nullptr);
    });
    // XObject's own entry: schema 1, length 7, the name.
    EXPECT_EQ(Stored(XArchive::store, [](XArchive& ar) { XObject::GetThisClass()->Store(ar); }),
              (std::vector<uint8_t>{0, 0, 0, 1, 0, 7, 'X', 'O', 'b', 'j', 'e', 'c', 't'}));
}

TEST_F(XArchiveTest, TextLines)
{
    Loaded(Fixture("lines"), 0, [](XArchive& ar) {
        XString line = "x";
        EXPECT_TRUE(ar.ReadString(line));
        EXPECT_STREQ(line.c_str(), "ab");
        char next = 0;
        // Line reads and typed reads share one position. After "ab" and its line feed the char
        // takes 'c', so the next ReadString returns only the rest of that line, "d".
        ar >> next;  // the reader stands behind the line feed
        EXPECT_EQ(next, 'c');
        EXPECT_TRUE(ar.ReadString(line));
        EXPECT_STREQ(line.c_str(), "d");
        EXPECT_TRUE(ar.ReadString(line));
        EXPECT_STREQ(line.c_str(), "efX");
        EXPECT_TRUE(ar.ReadString(line));
        EXPECT_STREQ(line.c_str(), "gh");
        // At the end of the data ReadString returns false and also empties the string, so "gh"
        // from the call before must not remain.
        EXPECT_FALSE(ar.ReadString(line));
        EXPECT_STREQ(line.c_str(), "");
    });
    // A line far longer than the buffer.
    std::vector<uint8_t> longLine(1000, 'z');
    longLine.push_back('\n');
    // 1001 bytes through the default 128-byte buffer take at least eight fills, and the line must
    // be joined across all of them without its line feed.
    Loaded(longLine, 0, [](XArchive& ar) {
        XString line;
        EXPECT_TRUE(ar.ReadString(line));
        EXPECT_EQ(line.GetLength(), 1000);
        EXPECT_FALSE(ar.ReadString(line));
    });
}

TEST_F(XArchiveTest, LoadingFlushLeavesTheFileBehindTheLastByteRead)
{
    XMemoryFile file(std::vector<uint8_t>(500, 7));
    {
        XArchive ar(&file, XArchive::load, 128);
        int32_t v = 0;
        ar >> v;
        // Reading one int32_t fills the buffer with more than the 4 bytes used. Close has to move
        // the file back over the unread part, so the position ends at 4, and it detaches the file
        // from the archive.
        ar.Close();
        EXPECT_EQ(ar.GetFile(), nullptr);
    }
    EXPECT_EQ(file.m_nPos, 4u);
}

TEST_F(XArchiveTest, StoringFlushesOnDestructionUnlessTold)
{
    XMemoryFile file;
    { XArchive ar(&file, XArchive::store); ar << int32_t(5); }
    EXPECT_EQ(file.m_data.size(), 4u);
    XMemoryFile quiet;
    { XArchive ar(&quiet, XArchive::store | XArchive::bNoFlushOnDelete); ar << int32_t(5); }
    EXPECT_TRUE(quiet.m_data.empty());
    // Large writes go past the buffer and arrive whole, in order.
    std::vector<uint8_t> big(1000);
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<uint8_t>(i * 7);
    XMemoryFile bulk;
    { XArchive ar(&bulk, XArchive::store, 128); ar << uint8_t(1); ar.Write(big.data(), 1000); ar << uint8_t(2); }
    // 1 + 1000 + 1 bytes. The single bytes around the block check that buffered data is written
    // before the large block and that later data follows it.
    ASSERT_EQ(bulk.m_data.size(), 1002u);
    EXPECT_EQ(std::vector<uint8_t>(bulk.m_data.begin() + 1, bulk.m_data.end() - 1), big);
    // Raw reads past the buffer deliver what the file has.
    XMemoryFile src(bulk.m_data);
    XArchive in(&src, XArchive::load, 128);
    std::vector<uint8_t> back(2000);
    // Raw Read reports a short count at the end of the file, 1002 of 2000 here and 0 after that.
    // Typed loads raise endOfFile instead, as the cases in LengthsAreCheckedBeforeAllocation show.
    EXPECT_EQ(in.Read(back.data(), 2000), 1002u);
    EXPECT_EQ(in.Read(back.data(), 10), 0u);
}

TEST_F(XArchiveTest, WrongDirectionRaises)
{
    XMemoryFile file;
    XArchive ar(&file, XArchive::store);
    int32_t v = 0;
    EXPECT_THROW(ar >> v, XArchiveException);
    // Eight bytes are there to be read, so the exception below can only come from the direction
    // and not from an empty file.
    XMemoryFile src(std::vector<uint8_t>(8, 0));
    XArchive in(&src, XArchive::load);
    EXPECT_THROW(in << int32_t(1), XArchiveException);
}

// ---------------------------------------------------------------------------
// Damaged and hostile input

TEST_F(XArchiveTest, CausesOfDamagedRecords)
{
    const auto objects = Fixture("objects.be");
    // Overwrites bytes in a copy and keeps the length, so every later offset in the fixture stays
    // valid. The patch must fit inside the fixture.
    auto patched = [&](size_t at, std::vector<uint8_t> with) {
        std::vector<uint8_t> b = objects;
        std::copy(with.begin(), with.end(), b.begin() + static_cast<long>(at));
        return b;
    };
    // Reads the four records of the fixture: an object, a reference to it, a second object and a
    // null. Objects completed before a failure belong to the reader, so they are collected without
    // duplicates and released on both paths before the exception goes on to LoadCause.
    auto readAll = [](XArchive& ar) {
        std::vector<XObject*> got;  // distinct objects loaded so far
        auto releaseAll = [&] {
            for (XObject* p : got)
                p->Release();
        };
        try {
            for (int i = 0; i < 4; ++i) {
                XObject* p = nullptr;
                ar >> p;
                if (p != nullptr && std::find(got.begin(), got.end(), p) == got.end())
                    got.push_back(p);
            }
        } catch (...) {
            releaseAll();
            throw;
        }
        releaseAll();
    };
    // Offsets into objects.be: 9 = schema of XTestC, 15 = its name,
    // 59 = the tag of the second record, 60 = its index.
    struct Case {
        const char* label;
        std::vector<uint8_t> bytes;
        int cause;
    };
    // The three classes take the indices 1 to 3 and the first object takes 4. Index 2 after an
    // object tag therefore names XTestB, and index 4 after a class tag names the first object. A
    // cut at 30 falls inside the second class name, which starts at 27, and gives badClass; a cut
    // at 7 ends before the first schema and gives endOfFile.
    const Case kCases[] = {
        {"intact", objects, -100},
        {"schema above the class's", patched(9, {0, 0, 0, 2}), XArchiveException::badSchema},
        {"schema 0", patched(9, {0, 0, 0, 0}), XArchiveException::badSchema},
        {"unknown class name", patched(15, {'Z'}), XArchiveException::badClass},
        {"unknown object tag", patched(59, {0x07}), XArchiveException::badClass},
        {"object index past the end", patched(60, {0, 0, 0, 9}), XArchiveException::badIndex},
        // The kind of each index is known: a class where an object belongs,
        // an object where a class belongs.
        {"object tag naming a class", patched(60, {0, 0, 0, 2}), XArchiveException::badIndex},
        {"class tag naming an object", patched(59, {0x02, 0, 0, 0, 4}), XArchiveException::badIndex},
        {"cut short", std::vector<uint8_t>(objects.begin(), objects.begin() + 7), XArchiveException::endOfFile},
        {"class name cut short", std::vector<uint8_t>(objects.begin(), objects.begin() + 30),
         XArchiveException::badClass},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(LoadCause(c.bytes, 0, readAll), c.cause);
        EXPECT_EQ(g_nLive, 0);
    }
}

TEST_F(XArchiveTest, RequestedClassIsEnforced)
{
    const auto objects = Fixture("objects.be");
    // A new object whose class does not derive from the one asked for.
    EXPECT_EQ(LoadCause(objects, 0, [](XArchive& ar) { (void)ar.ReadObject(XObArray::GetThisClass()); }),
              XArchiveException::badIndex);
    // A stored object of the wrong kind.
    EXPECT_EQ(LoadCause(objects, 0,
                        [](XArchive& ar) {
                            // The first object loads and is the caller's. The second record refers
                            // back to it while an XObList is asked for, so the refusal comes from
                            // the stored object's kind; the catch releases the first object before
                            // passing the exception on.
                            XObject* first = ar.ReadObject(nullptr);
                            try {
                                (void)ar.ReadObject(XObList::GetThisClass());
                            } catch (...) {
                                first->Release();
                                throw;
                            }
                        }),
              XArchiveException::badClass);
    // Tag 0x04 without a class record while nothing is asked for.
    EXPECT_EQ(LoadCause({0x04, 0, 0, 0, 0}, 0, [](XArchive& ar) { (void)ar.ReadObject(nullptr); }),
              XArchiveException::badIndex);
    // A registered class that cannot make objects.
    std::vector<uint8_t> noCreate = {0x01, 0, 0, 0, 1, 0, 13};
    for (char ch : std::string("XTestNoCreate"))
        noCreate.push_back(static_cast<uint8_t>(ch));
    EXPECT_THROW(Loaded(noCreate, 0, [](XArchive& ar) { (void)ar.ReadObject(nullptr); }), XMemoryException);
    // The typed container operators check the kind as well.
    EXPECT_EQ(LoadCause(Fixture("oblist.be"), 0,
                        [](XArchive& ar) {
                            XObArray* p = nullptr;
                            ar >> p;
                        }),
              XArchiveException::badIndex);
}

TEST_F(XArchiveTest, UnknownClassWithoutAnyRegistry)
{
    // SetUp has registered the classes, but with no provider their names can no longer be
    // resolved. The result must be the same badClass as for an unknown name.
    XSetClassRegistryProvider(nullptr);  // no process record
    EXPECT_EQ(LoadCause(Fixture("objects.be"), 0, [](XArchive& ar) { (void)ar.ReadObject(nullptr); }),
              XArchiveException::badClass);
    XSetClassRegistryProvider(&TestProvider);
}

TEST_F(XArchiveTest, LengthsAreCheckedBeforeAllocation)
{
    struct Case {
        const char* label;
        std::vector<uint8_t> bytes;
        std::function<void(XArchive&)> read;
    };
    auto readString = [](XArchive& ar) {
        XString s;
        ar >> s;
    };
    // Each claim is far larger than the data behind it. The array count 0x7FFFFFF0, for example,
    // asks for over two billion elements with one byte left, while even a null element takes a
    // byte. The container cases start with the empty class record that Serialize reads first.
    const Case kCases[] = {
        {"string length above INT32_MAX", {0xFF, 0xFF, 0xFF, 0x80, 0, 0, 0, 'a'}, readString},
        {"string longer than the file", {0xFF, 0xFF, 0xFF, 0x10, 0, 0, 0, 'a', 'b'}, readString},
        {"16-bit string longer than the file", {0xFF, 0x10, 0x00, 'a'}, readString},
        {"wide string longer than the file", {0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 0x00, 0x10, 0, 0, 'a', 0},
         readString},
        {"array count above the file", {0xFA, 0x2D, 0x48, 0x1C, 0, 0, 0, 0, 0x7F, 0xFF, 0xFF, 0xF0, 0},
         [](XArchive& ar) {
             XObArray a;
             a.Serialize(ar);
         }},
        {"array count above INT32_MAX", {0xFA, 0x2D, 0x48, 0x1C, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xF0},
         [](XArchive& ar) {
             XObArray a;
             a.Serialize(ar);
         }},
        {"list count above the file", {0xFA, 0x2D, 0x48, 0x1C, 0, 0, 0, 0, 0x10, 0, 0, 0},
         [](XArchive& ar) {
             XObList l;
             l.Serialize(ar);
         }},
        {"map count above the file", {0xFA, 0x2D, 0x48, 0x1C, 0, 0, 0, 0, 0x10, 0, 0, 0, 0, 0},
         [](XArchive& ar) {
             XMapStringToOb m;
             m.Serialize(ar);
         }},
        {"typed value cut short", {0x00, 0x01}, [](XArchive& ar) {
             int32_t v;
             ar >> v;
         }},
        {"fill style cut short", std::vector<uint8_t>(100, 0), [](XArchive& ar) {
             XFillStyle f;
             ar >> f;
         }},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        try {
            Loaded(c.bytes, 0, c.read);
            ADD_FAILURE() << "no exception";
        } catch (const XArchiveException& e) {
            EXPECT_EQ(e.GetCause(), XArchiveException::endOfFile);
            EXPECT_TRUE(e.GetFileName().IsEmpty());
        }
    }
    // A file that cannot tell its length still fails cleanly at its end.
    XMemoryFile unknown(std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0x10, 0, 0, 0, 'a'});
    // The prefix claims 0x10000000 characters and one follows. With no file length to compare
    // against, the refusal has to come from the data running out, and it must carry the same
    // cause.
    unknown.m_bFailLength = true;
    XArchive ar(&unknown, XArchive::load);
    XString s;
    try {
        ar >> s;
        ADD_FAILURE() << "no exception";
    } catch (const XArchiveException& e) {
        EXPECT_EQ(e.GetCause(), XArchiveException::endOfFile);
    }
}

TEST_F(XArchiveTest, NestingIsLimited)
{
    // n nested XTestC records: each holds the next as its child.
    auto nested = [](int n) {
        std::vector<uint8_t> b = Fixture("objects.be");
        // The first record is 59 bytes long and its last byte is the null child, so 58 bytes stop
        // exactly where the next nested record has to begin.
        b.resize(58);  // the first record without its null child
        for (int i = 1; i < n; ++i) {
            // Tag 0x02 with index 1 reuses the class XTestC, then come the empty class record and
            // the value 7: 5 + 8 + 4 = 17 bytes per level. Three levels give 58 + 2 * 17 + 1 = 93
            // bytes.
            const std::vector<uint8_t> next = {0x02, 0, 0, 0, 1, 0xFA, 0x2D, 0x48, 0x1C, 0, 0, 0, 0, 0, 0, 0, 7};
            b.insert(b.end(), next.begin(), next.end());
        }
        b.push_back(0x00);  // the innermost child
        return b;
    };
    auto readOne = [](XArchive& ar) {
        XObject* p = ar.ReadObject(nullptr);
        // Release the chain from the top (children are not owned by XTestC).
        while (p != nullptr) {
            // The child must be fetched before Release, which destroys p. The cast holds because
            // nested() makes nothing but XTestC objects.
            XObject* child = static_cast<XTestC*>(p)->m_pChild;
            p->Release();
            p = child;
        }
    };
    EXPECT_EQ(LoadCause(nested(XArchive::kMaxLoadDepth), 0, readOne), -100);
    EXPECT_EQ(g_nLive, 0);
    // One level more than the limit fails at the innermost object, when the objects above it are
    // already made but not finished. The count of 0 afterwards shows that the whole unfinished
    // chain was released.
    EXPECT_EQ(LoadCause(nested(XArchive::kMaxLoadDepth + 1), 0, readOne), XArchiveException::badClass);
    EXPECT_EQ(g_nLive, 0);  // everything the failed load made is gone
}

TEST_F(XArchiveTest, FailedLoadReleasesWhatItMade)
{
    // Owners holding owners holding a plain object, cut short at the end.
    XTestOwner* top = new XTestOwner;
    top->m_nValue = 1;
    XTestOwner* mid = new XTestOwner;
    mid->m_nValue = 2;
    top->m_child = mid;
    mid->m_child = new XTestB(3);
    // Holds `top` while it is stored and pairs with the Release below. That Release takes `mid`
    // and the plain object down through m_child, so the count drops from 4 to 1.
    top->Ref();
    XTestB earlier(4);
    const auto bytes = Stored(XArchive::store, [&](XArchive& ar) { ar << &earlier << top; });
    top->Release();
    ASSERT_EQ(g_nLive, 1);  // only `earlier`

    // Tries every shorter length from 1 byte to one less than the whole, so the load is
    // interrupted at each possible point. The full length is left out because it loads without an
    // error.
    for (size_t cut = 1; cut < bytes.size(); ++cut) {
        SCOPED_TRACE(cut);
        std::vector<uint8_t> part(bytes.begin(), bytes.begin() + static_cast<long>(cut));
        XObject* first = nullptr;
        const int cause = LoadCause(part, 0, [&](XArchive& ar) {
            // Assigned only when the first load returns. If the cut hits the first object, `first`
            // stays null, and that tells the check below whether one loaded object should still be
            // alive.
            first = ar.ReadObject(nullptr);
            (void)ar.ReadObject(nullptr);
        });
        // Cut inside a class name: a name cut short; anywhere else: the end.
        EXPECT_TRUE(cause == XArchiveException::endOfFile || cause == XArchiveException::badClass) << cause;
        // The object of the load that completed is the caller's; the rest is gone.
        EXPECT_EQ(g_nLive, 1 + (first != nullptr ? 1 : 0));
        if (first != nullptr)
            first->Release();
    }
    // The whole file loads the whole graph.
    Loaded(bytes, 0, [](XArchive& ar) {
        XObject* a = ar.ReadObject(nullptr);
        XObject* b = ar.ReadObject(XTestOwner::GetThisClass());
        // `earlier` on the stack plus four loaded objects: its copy, the two owners and the plain
        // object. Releasing b frees three of them, since the owners hold their children by
        // reference.
        EXPECT_EQ(g_nLive, 1 + 4);
        a->Release();
        b->Release();
    });
    EXPECT_EQ(g_nLive, 1);
}

TEST_F(XArchiveTest, ReleasedObjectsCannotBeReferredTo)
{
    // c1 (index 4) has a child of a class that cannot make objects; the
    // caller catches the failure and reads on: a reference to c1 is refused
    // instead of handing out the released object.
    std::vector<uint8_t> bytes = Fixture("objects.be");
    bytes.resize(58);
    // First the entry of XTestNoCreate, standing where the child of c1 belongs, then tag 0x03 with
    // index 4, a reference to c1. The failed load consumes the entry, so the second ReadObject
    // starts at the 0x03.
    const std::vector<uint8_t> tail = {0x01, 0, 0, 0, 1, 0, 13, 'X', 'T', 'e', 's', 't', 'N', 'o', 'C', 'r',
                                       'e',  'a', 't', 'e', 0x03, 0, 0, 0, 4};
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    XMemoryFile file(bytes);
    XArchive ar(&file, XArchive::load);
    EXPECT_THROW((void)ar.ReadObject(nullptr), XMemoryException);
    // c1 was already made and numbered when its child failed, and it has been released with the
    // failed load. Its index has been given out, which is what the next call tries to use.
    EXPECT_EQ(g_nLive, 0);
    try {
        (void)ar.ReadObject(nullptr);
        ADD_FAILURE() << "no exception";
    } catch (const XArchiveException& e) {
        EXPECT_EQ(e.GetCause(), XArchiveException::badIndex);
    }
}

// ---------------------------------------------------------------------------
// A file on disk

namespace {

std::string TempPath(const char* name)
{
    return QovTest::UniquePath(name).string();
}

}  // namespace

TEST_F(XArchiveTest, OverALocalFile)
{
    const std::string path = TempPath("qov-archive-");
    {
        XFile file;
        ASSERT_TRUE(file.Open(path.c_str(), XFile::modeCreate | XFile::modeReadWrite));
        XTestB b(41);
        XTestC c(42, &b);
        XArchive ar(&file, XArchive::store, 128);
        EXPECT_STREQ(ar.GetFileName().c_str(), path.c_str());
        ar << &c << XString(std::string(300, 's').c_str()) << int32_t(7);
        // The archive is closed before the file, because closing it writes out what is still in
        // the 128-byte buffer.
        ar.Close();
        file.Close();
    }
    {
        XFile file;
        ASSERT_TRUE(file.Open(path.c_str(), XFile::modeRead));
        XArchive ar(&file, XArchive::load, 128);
        // The file holds an XTestC and the request is for XTestB: a class derived from the
        // requested one is accepted.
        XObject* p = ar.ReadObject(XTestB::GetThisClass());
        auto* c = dynamic_cast<XTestC*>(p);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->m_nValue, 42);
        ASSERT_NE(c->m_pChild, nullptr);
        EXPECT_EQ(static_cast<XTestB*>(c->m_pChild)->m_nValue, 41);
        XString s;
        ar >> s;
        EXPECT_EQ(s.GetLength(), 300);
        // The int32_t is the last thing in the file, so everything before its 4 bytes has been
        // consumed at this point.
        const uint64_t consumed = file.GetLength() - 4;
        ar.Flush();  // the file stands just behind what was consumed
        EXPECT_EQ(file.GetPosition(), consumed);
        int32_t v = 0;
        // Flush gave the buffered bytes back to the file, so this read has to fetch them again
        // from the new position and still find the 7.
        ar >> v;
        EXPECT_EQ(v, 7);
        // The child goes first because its pointer is kept only in c, which the next Release
        // destroys.
        c->m_pChild->Release();
        p->Release();
    }
    {
        // A length beyond what is left of a local file is refused before any
        // memory is taken for it; the error names no file.
        XFile file;
        ASSERT_TRUE(file.Open(path.c_str(), XFile::modeCreate | XFile::modeReadWrite));
        // 0x7FFFFFFF is the largest length a signed 32-bit value can hold, so a check for
        // INT32_MAX alone would let it pass. Only the comparison with the single byte left in the
        // file can refuse it.
        const uint8_t lie[] = {0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 'x'};
        file.Write(lie, sizeof lie);
        (void)file.Seek(0, XFile::begin);
        XArchive ar(&file, XArchive::load);
        XString s;
        try {
            ar >> s;
            ADD_FAILURE() << "no exception";
        } catch (const XArchiveException& e) {
            EXPECT_EQ(e.GetCause(), XArchiveException::endOfFile);
            EXPECT_TRUE(e.GetFileName().IsEmpty());
        }
    }
    XFile::Remove(path.c_str());
}
