// libFuzzer target over the archive loader.
//
// Input: one control byte, then the bytes of an archive file. Control bits:
//   0     byte order (set: least significant byte first)
//   1-2   buffer size 128 << n
//   3     the file hands out at most 7 bytes per read
//   4-7   what to read: 0 objects, 1 strings, 2 style and vertex records,
//         3 scalars, 4 text lines, 5 class records, 6 containers,
//         7 and up a program of reads whose opcodes come from the archive
// Objects whose classes the archive knows are tracked from their making, so
// that every input ends with all of them deleted (leaks would be reported),
// and a graph that loads is stored again and reloaded.

#include "foundation/XArchive.h"

#include "foundation/XArray.h"
#include "foundation/XException.h"
#include "foundation/XList.h"
#include "foundation/XMap.h"
#include "foundation/XObject.h"
#include "geodesy/XArchiveVertex.h"
#include "tests/foundation/XArchiveTestSupport.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <new>
#include <set>
#include <string>
#include <vector>

using namespace Veltrane::QOV;
using QovArchiveTest::XMemoryFile;

namespace {

// ---------------------------------------------------------------------------
// Registry and tracked objects

class FuzzRegistry final : public XClassRegistry {
public:
    XRuntimeClass* Lookup(const char* pszClassName) override
    {
        const auto it = m_map.find(pszClassName);
        return it == m_map.end() ? nullptr : it->second;
    }
    bool Insert(XRuntimeClass* pClass) override { return m_map.emplace(pClass->GetClassName(), pClass).second; }

private:
    std::map<std::string, XRuntimeClass*> m_map;  // lives as long as the process
};

FuzzRegistry* g_pRegistry = nullptr;
XClassRegistry* Provider() { return g_pRegistry; }

std::set<XObject*>& Live()
{
    static auto* s_pLive = new std::set<XObject*>;
    return *s_pLive;
}

/// A library class whose objects know when they are made and deleted.
template <class Base>
class Tracked final : public Base {
public:
    Tracked() { Live().insert(this); }
    ~Tracked() override { Live().erase(this); }
    static XObject* Create()
    {
        try {
            return new Tracked;
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    }
};

/// Holds a name, a value and a child it does not own.
class XFuzzNode : public XObject {
public:
    XRuntimeClass* GetRuntimeClass() const override { return XRuntimeClass::FromName("XFuzzNode"); }
    void Serialize(XArchive& ar) override
    {
        XObject::Serialize(ar);
        if (ar.IsStoring()) {
            ar << m_nValue << m_strName << m_pChild;
        } else {
            ar >> m_nValue >> m_strName >> m_pChild;
        }
    }
    int32_t m_nValue = 0;
    XString m_strName;
    XObject* m_pChild = nullptr;
};

/// The drawing and geometry records (its class has schema 2).
class XFuzzStyled : public XFuzzNode {
public:
    XRuntimeClass* GetRuntimeClass() const override { return XRuntimeClass::FromName("XFuzzStyled"); }
    void Serialize(XArchive& ar) override
    {
        XFuzzNode::Serialize(ar);
        if (ar.IsStoring())
            ar << m_line << m_fill << m_text << m_vertex << m_rect;
        else
            ar >> m_line >> m_fill >> m_text >> m_vertex >> m_rect;
    }
    XLineStyle m_line;
    XFillStyle m_fill;
    XTextStyle m_text;
    XVertex3<double> m_vertex;
    XRect m_rect;
};

/// Up to 255 children that must be nodes.
class XFuzzList : public XObject {
public:
    XRuntimeClass* GetRuntimeClass() const override { return XRuntimeClass::FromName("XFuzzList"); }
    void Serialize(XArchive& ar) override
    {
        XObject::Serialize(ar);
        if (ar.IsStoring()) {
            ar << static_cast<uint8_t>(m_children.size());
            for (XObject* p : m_children)
                ar.WriteObject(p);
        } else {
            uint8_t n = 0;
            ar >> n;
            for (uint8_t i = 0; i < n; ++i)
                m_children.push_back(ar.ReadObject(XRuntimeClass::FromName("XFuzzNode")));
        }
    }
    std::vector<XObject*> m_children;
};

XRuntimeClass* Record(const char* name, PFN_XCREATEOBJECT create, XRuntimeClass* base, int size)
{
    return new XRuntimeClass(name, size, create, base);  // the registry keeps it
}

void InstallRegistry()
{
    g_pRegistry = new FuzzRegistry;
    XSetClassRegistryProvider(&Provider);
    // The library's own names, made with tracked creators before anything
    // asks for them, so that the classes' record accessors find these.
    XRuntimeClass* object = Record("XObject", &Tracked<XObject>::Create, nullptr, sizeof(XObject));
    Record("XObArray", &Tracked<XObArray>::Create, object, sizeof(XObArray));
    Record("XObList", &Tracked<XObList>::Create, object, sizeof(XObList));
    Record("XMapStringToOb", &Tracked<XMapStringToOb>::Create, object, sizeof(XMapStringToOb));
    Record("XMapWordToOb", &Tracked<XMapWordToOb>::Create, object, sizeof(XMapWordToOb));
    XRuntimeClass* node = Record("XFuzzNode", &Tracked<XFuzzNode>::Create, object, sizeof(XFuzzNode));
    XRuntimeClass* styled = Record("XFuzzStyled", &Tracked<XFuzzStyled>::Create, node, sizeof(XFuzzStyled));
    styled->m_wSchema = 2;
    Record("XFuzzList", &Tracked<XFuzzList>::Create, object, sizeof(XFuzzList));
}

void DeleteAllLive()
{
    while (!Live().empty())
        delete *Live().begin();  // nothing here owns another: any order
}

// ---------------------------------------------------------------------------
// Reading

struct tagControl {
    unsigned mode;
    int nBufSize;
    uint64_t nMaxRead;
    unsigned op;
};

tagControl Decode(uint8_t c)
{
    return tagControl{(c & 1u) ? unsigned(XArchive::bNoByteSwap) : 0u, 128 << ((c >> 1) & 3),
                      (c & 8u) ? 7u : UINT64_MAX, static_cast<unsigned>(c >> 4u)};
}

/// Stores the objects again and loads them back: the storing side of
/// whatever graph the loader accepted.
void RoundTrip(const std::vector<XObject*>& objects, unsigned mode)
{
    XMemoryFile out;
    {
        XArchive ar(&out, mode);
        for (XObject* p : objects)
            ar.WriteObject(p);
        ar.Close();
    }
    XMemoryFile in(out.m_data);
    XArchive ar(&in, mode | XArchive::load);
    for (size_t i = 0; i < objects.size(); ++i)
        (void)ar.ReadObject(nullptr);
}

void ReadOne(XArchive& ar, unsigned op, std::vector<XObject*>& objects)
{
    switch (op) {
    case 0:
        objects.push_back(ar.ReadObject(nullptr));
        break;
    case 1: {
        XString s;
        ar >> s;
        break;
    }
    case 2: {
        XLineStyle line;
        XFillStyle fill;
        XTextStyle text;
        XVertex3<double> v;
        ar >> line >> fill >> text >> v;
        break;
    }
    case 3: {
        int8_t a;
        uint16_t b;
        int32_t c;
        uint64_t d;
        float e;
        double f;
        XPoint pt;
        XSize sz;
        XRect rc;
        ar >> a >> b >> c >> d >> e >> f >> pt >> sz >> rc;
        break;
    }
    case 4: {
        XString line;
        if (!ar.ReadString(line))
            throw XArchiveException(XArchiveException::endOfFile, XString());
        break;
    }
    case 5:
        (void)ar.ReadClass(nullptr);
        break;
    case 6: {
        XObArray* a = nullptr;
        XObList* l = nullptr;
        XMapStringToOb* s = nullptr;
        XMapWordToOb* w = nullptr;
        ar >> a;
        objects.push_back(a);
        ar >> l;
        objects.push_back(l);
        ar >> s;
        objects.push_back(s);
        ar >> w;
        objects.push_back(w);
        break;
    }
    case 7: {
        uint8_t n = 0;
        ar >> n;
        uint8_t buf[256];
        if (ar.Read(buf, n) != n)
            throw XArchiveException(XArchiveException::endOfFile, XString());
        break;
    }
    case 8:
        objects.push_back(ar.ReadObject(XRuntimeClass::FromName("XFuzzNode")));
        break;
    default: {
        // Containers of the caller's, loaded in place.
        Tracked<XObArray>* a = static_cast<Tracked<XObArray>*>(Tracked<XObArray>::Create());
        objects.push_back(a);
        a->Serialize(ar);
        break;
    }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    InstallRegistry();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const tagControl ctl = Decode(data[0]);
    XMemoryFile file(std::vector<uint8_t>(data + 1, data + size));
    file.m_nMaxRead = ctl.nMaxRead;
    std::vector<XObject*> objects;
    bool bComplete = false;
    try {
        XArchive ar(&file, ctl.mode | XArchive::load, ctl.nBufSize);
        // Each step consumes at least one byte or raises: the loop ends.
        for (int step = 0; step < 100000; ++step) {
            unsigned op = ctl.op;
            if (op >= 7) {
                uint8_t next = 0;
                ar >> next;
                op = next % 10;
            }
            ReadOne(ar, op, objects);
        }
        bComplete = true;
    } catch (const XException&) {
        // Every failure of a damaged file ends here.
    } catch (const std::bad_alloc&) {
    }
    if (!bComplete && ctl.op == 0 && !objects.empty()) {
        try {
            std::vector<XObject*> nonNull;
            for (XObject* p : objects)
                if (p != nullptr)
                    nonNull.push_back(p);
            RoundTrip(nonNull, ctl.mode);
        } catch (const XException&) {
            // Storing may meet what loading accepted (say a class schema);
            // nothing to check beyond the sanitizers.
        }
    }
    DeleteAllLive();
    return 0;
}
