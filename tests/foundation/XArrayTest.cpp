/*
 * Exercises the growable array, its sorted variant, string splitting and the smart pointer through
 * their public calls. Array tests fill an array, edit it and compare the contents through Strings
 * or Ints, which copy the elements into a std::vector; some also check the allocated size to pin
 * down when memory grows. The smart pointer test uses two counted targets that report their own
 * deletion through a flag kept outside the object.
 */
#include "foundation/XArray.h"
#include "foundation/XSmartPtr.h"
#include "foundation/XString.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Veltrane::QOV;

namespace {

std::vector<std::string> Strings(const XArray<XString>& a)
{
    std::vector<std::string> v;
    for (int i = 0; i < a.GetSize(); ++i)
        v.emplace_back(static_cast<const char*>(a[i]));
    return v;
}

std::vector<int> Ints(const XArray<int>& a) { return std::vector<int>(a.GetData(), a.GetData() + a.GetSize()); }

}  // namespace

TEST(XArray, GrowthSteps)
{
    struct Case { const char* label; int fill; int growBy; int capacityAfterAdd; };
    // Without a grow-by the step fits an eighth of the size, held between 4 and 1024: 100 / 8 = 12
    // gives 112, 8 / 8 = 1 is raised to 4, and 10000 / 8 = 1250 is cut to 1024.
    constexpr Case kCases[] = {
        {"1 element, step 4", 1, 0, 5},
        {"8 elements, step 4", 8, 0, 12},
        {"100 elements, step 12", 100, 0, 112},
        {"10000 elements, step clamped to 1024", 10000, 0, 11024},
        {"fixed grow-by 10", 20, 10, 30},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        XArray<int> a;
        // SetSize on an empty array allocates exactly the asked size, so the single Add below is
        // what forces the growth step.
        a.SetSize(c.fill, c.growBy);
        ASSERT_EQ(a.GetAllocSize(), c.fill);
        a.Add(7);
        EXPECT_EQ(a.GetAllocSize(), c.capacityAfterAdd);
        EXPECT_EQ(a.GetSize(), c.fill + 1);
        EXPECT_EQ(a[c.fill], 7);
    }
}

TEST(XArray, SetSizeRules)
{
    XArray<int> a;
    a.SetSize(5);
    EXPECT_EQ(a.GetAllocSize(), 5);
    // Index 5 equals the size, so this appends to a full buffer and takes the minimum step: 5 + 4
    // = 9.
    a.SetAtGrow(5, 1);
    EXPECT_EQ(a.GetAllocSize(), 9);
    XArray<int> b;
    b.SetSize(20, 10);
    // The need for 100 exceeds one step from 20 to 30, so the capacity becomes exactly 100.
    b.SetSize(100);
    EXPECT_EQ(b.GetAllocSize(), 100);
    for (int i = 20; i < 100; ++i)
        ASSERT_EQ(b[i], 0);  // growth zero-fills
    b.SetSize(0);
    EXPECT_EQ(b.GetAllocSize(), 0);
    EXPECT_EQ(b.GetData(), nullptr);
}

TEST(XArray, RefusesSizesBeyondThe32BitByteCheck)
{
    XArray<void*> a;
    a.Add(nullptr);
    EXPECT_FALSE(a.SetSize(1 << 30));  // 2^30 pointers: 8 GiB do not fit 32 bits
    EXPECT_EQ(a.GetSize(), 1);
    XArray<char> c;
    c.SetSize(10);
    c.InsertAt(INT32_MAX - 2, 'x', 5);  // i + n would wrap
    // Storing at INT32_MAX would need a size one above the largest int. Both calls must leave the
    // 10 elements as they were.
    c.SetAtGrow(INT32_MAX, 'y');
    EXPECT_EQ(c.GetSize(), 10);
}

TEST(XArray, InsertAndRemove)
{
    XArray<void*> p;
    p.SetSize(3);
    int x = 0;
    // Inserting past the end stretches the array to index + 1, here 11, and the skipped slots 3 to
    // 9 must be null.
    p.InsertAt(10, &x);
    ASSERT_EQ(p.GetSize(), 11);
    for (int i = 3; i < 10; ++i)
        EXPECT_EQ(p[i], nullptr);
    EXPECT_EQ(p[10], &x);

    // An op of 0 inserts v n times at i; the other value removes n elements from i and ignores v.
    struct Case { const char* label; std::vector<int> start; int op; int i, v, n; std::vector<int> want; };
    const Case kCases[] = {
        {"InsertAt(1, x, 2)", {1, 2, 3}, 0, 1, 9, 2, {1, 9, 9, 2, 3}},
        {"InsertAt(0)", {1, 2}, 0, 0, 9, 1, {9, 1, 2}},
        {"InsertAt(end)", {1, 2}, 0, 2, 9, 1, {1, 2, 9}},
        {"RemoveAt(1, 2)", {1, 2, 3, 4}, 1, 1, 0, 2, {1, 4}},
        {"RemoveAt(0)", {1, 2, 3}, 1, 0, 0, 1, {2, 3}},
        {"RemoveAt(last)", {1, 2, 3}, 1, 2, 0, 1, {1, 2}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        XArray<int> a;
        for (int v : c.start)
            a.Add(v);
        if (c.op == 0)
            a.InsertAt(c.i, c.v, c.n);
        else
            a.RemoveAt(c.i, c.n);
        EXPECT_EQ(Ints(a), c.want);
    }
}

TEST(XArray, StringElementsSurviveRelocation)
{
    XArray<XString> a;
    for (int i = 0; i < 100; ++i) {
        XString s;
        s.Format("item %d", i);
        a.Add(s);
    }
    a.InsertAt(0, XString("front"));
    // The front insert moved "item k" to index k + 1, so this removes "item 49". Later items slide
    // back, which puts "item 99" at index 99 again.
    a.RemoveAt(50);
    EXPECT_EQ(a.GetSize(), 100);
    EXPECT_EQ(a[0], "front");
    EXPECT_EQ(a[1], "item 0");
    EXPECT_EQ(a[99], "item 99");
    a.Add(a[0]);  // an element of the growing array itself
    EXPECT_EQ(a[100], "front");
    a.FreeExtra();
    EXPECT_EQ(a.GetAllocSize(), 101);
}

TEST(XArray, AppendToItselfDoublesAndCopyReplaces)
{
    XArray<int> a;
    for (int v : {1, 2, 3})
        a.Add(v);
    // Append returns the old size, the index of the first appended element. The source is the
    // array being grown, so its length and data must hold up through the reallocation.
    EXPECT_EQ(a.Append(a), 3);
    EXPECT_EQ(Ints(a), (std::vector<int>{1, 2, 3, 1, 2, 3}));
    XArray<int> b;
    b.Add(9);
    b.Copy(a);
    EXPECT_EQ(Ints(b), Ints(a));
    XArray<int> c;
    c.Add(0);
    c.InsertAt(1, &b);
    EXPECT_EQ(c.GetSize(), 7);
    EXPECT_EQ(c[1], 1);
}

TEST(XArraySort, BothInsertionRules)
{
    // Compares the key (first) only, so equal keys can be told apart.
    struct KV { int key; int tag; };
    const auto cmp = [](const KV& a, const KV& b) { return a.key > b.key ? 1 : (a.key < b.key ? -1 : 0); };
    XArraySort<KV> before(+cmp);
    for (int k : {5, 1, 9, 5, 3})
        before.AddBeforeEqual({k, before.GetSize()});
    ASSERT_EQ(before.GetSize(), 5);
    EXPECT_EQ(before[0].key, 1);
    EXPECT_EQ(before[2].key, 5);
    EXPECT_EQ(before[2].tag, 3);  // the later 5 went in front of the earlier one
    EXPECT_EQ(before[3].tag, 0);
    EXPECT_EQ(before[4].key, 9);

    XArraySort<int> set;
    for (int k : {5, 1, 9, 5, 3, 1})
        set.AddReplacingEqual(k);
    EXPECT_EQ(set.GetSize(), 4);
    bool found = false;
    EXPECT_EQ(set.Find(5, found), 2);
    EXPECT_TRUE(found);
    // For a missing key Find returns the place where it would be inserted: 4 belongs at index 2 in
    // {1, 3, 5, 9}, and 100 at the end, index 4.
    EXPECT_EQ(set.Find(4, found), 2);
    EXPECT_FALSE(found);
    EXPECT_EQ(set.Find(100, found), 4);
    EXPECT_FALSE(found);
}

TEST(XString, Split)
{
    struct Case { const char* label; const char* text; const char* delim; std::vector<std::string> want; };
    const Case kCases[] = {
        {"trailing and adjacent", "a,b,,c,", ",", {"a", "b", "", "c", ""}},
        {"leading", ",a,b", ",", {"", "a", "b"}},
        {"no delimiter: the whole text", "abc", ",", {"abc"}},
        {"single folder list", "/data/rpf", "|", {"/data/rpf"}},
        {"empty text", "", ",", {}},
        {"text delimiter", "a::b", "::", {"a", "b"}},
        {"text delimiter no overlap", "a:::b", "::", {"a", ":b"}},
        {"delimiter longer than text", "ab", "abc", {"ab"}},
        {"null delimiter", "ab", nullptr, {"ab"}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.label);
        XArray<XString> parts;
        // The leftover element proves that Split empties the array first, even when the text is
        // empty and yields no parts.
        parts.Add(XString("stale"));
        if (c.delim && std::strlen(c.delim) == 1)
            XString(c.text).Split(c.delim[0], &parts);
        else
            XString(c.text).Split(c.delim, &parts);
        EXPECT_EQ(Strings(parts), c.want);
    }
    XString("a,b").Split(',', nullptr);  // a null array does nothing
}

namespace {
// A target that counts itself through its own AddRef/Release pair.
struct Counted {
    int refs = 0;
    bool* deleted;
    explicit Counted(bool* d) : deleted(d) {}
    void AddRef() { ++refs; }
    void Release()
    {
        // The count starts at 0 and the first smart pointer raises it to 1, so the last Release
        // brings it back to 0 and deletes the object.
        if (--refs <= 0) {
            *deleted = true;
            delete this;
        }
    }
};

struct Probe : XObject {
    bool* deleted;
    explicit Probe(bool* d) : deleted(d) {}
    ~Probe() override { *deleted = true; }
};
}  // namespace

TEST(XSmartPtr, HoldsOneReferenceForEitherCountingStyle)
{
    bool gone = false;
    {
        XSmartPtr<Counted> a(new Counted(&gone));
        EXPECT_EQ(a->refs, 1);
        {
            XSmartPtr<Counted> b = a;
            EXPECT_EQ(a->refs, 2);
            XArray<XSmartPtr<Counted>> arr;
            for (int i = 0; i < 50; ++i)
                arr.Add(b);  // relocations must not add or drop references
            // One reference each for a and b, plus 50 array elements.
            EXPECT_EQ(a->refs, 52);
        }
        EXPECT_EQ(a->refs, 1);
        // Releasing the old target before taking the new one would drop the count from 1 to 0 and
        // delete the object still being assigned.
        a = a.Get();  // self-assignment keeps it
        EXPECT_FALSE(gone);
    }
    EXPECT_TRUE(gone);

    bool objGone = false;
    XSmartPtr<Probe> p(new Probe(&objGone));
    EXPECT_EQ(p->GetReferCount(), 1);
    EXPECT_FALSE(!p);
    p = nullptr;
    EXPECT_TRUE(objGone);
    EXPECT_TRUE(!p);
}
