/*
 * Checks the order of XList's elements after changes at both ends and around a position,
 * searching, empty lists, nodes taken from blocks and appending copies. Items turns a list into a
 * vector, so a test can compare the whole order at once. XObList is shown to store pointers
 * without counting references.
 */
#include "foundation/XList.h"
#include "foundation/XString.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Veltrane::QOV;

namespace {
std::vector<int> Items(const XList<int>& l)
{
    std::vector<int> v;
    // GetNext returns the element at p and moves p on; p becomes null after the last one, which
    // ends the loop.
    for (POSITION p = l.GetHeadPosition(); p;)
        v.push_back(const_cast<XList<int>&>(l).GetNext(p));
    return v;
}
}  // namespace

TEST(XList, InsertRemoveAtBothEndsAndMiddle)
{
    XList<int> l(4);
    l.AddTail(2);
    l.AddHead(1);
    POSITION p3 = l.AddTail(3);
    l.InsertBefore(p3, 25);
    l.InsertAfter(p3, 4);
    l.InsertBefore(nullptr, 0);  // null: at the head
    l.InsertAfter(nullptr, 5);   // null: at the tail
    EXPECT_EQ(Items(l), (std::vector<int>{0, 1, 2, 25, 3, 4, 5}));
    EXPECT_EQ(l.RemoveHead(), 0);
    EXPECT_EQ(l.RemoveTail(), 5);
    l.RemoveAt(l.Find(25));
    EXPECT_EQ(Items(l), (std::vector<int>{1, 2, 3, 4}));
    POSITION back = l.GetTailPosition();
    // GetPrev returns the 4 and then moves back to the 3, so the calls below act on the 3.
    EXPECT_EQ(l.GetPrev(back), 4);
    EXPECT_EQ(l.GetAt(back), 3);
    l.SetAt(back, 30);
    EXPECT_EQ(Items(l), (std::vector<int>{1, 2, 30, 4}));
}

TEST(XList, FindAndFindIndex)
{
    XList<int> l;
    for (int v : {7, 8, 7})
        l.AddTail(v);
    POSITION first = l.Find(7);
    ASSERT_NE(first, nullptr);
    // The search begins behind the given position; otherwise it would find the first 7 again.
    POSITION second = l.Find(7, first);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    EXPECT_EQ(l.Find(9), nullptr);
    EXPECT_EQ(l.FindIndex(-1), nullptr);
    EXPECT_EQ(l.FindIndex(3), nullptr);
    EXPECT_EQ(l.FindIndex(2), second);
}

TEST(XList, EmptyEndsChangeNothing)
{
    XList<XString> l;
    EXPECT_TRUE(l.RemoveHead().IsEmpty());
    EXPECT_TRUE(l.RemoveTail().IsEmpty());
    EXPECT_EQ(l.GetCount(), 0);
    EXPECT_EQ(l.GetHeadPosition(), nullptr);
}

TEST(XList, NodesComeFromBlocksFreedWhenEmpty)
{
    XList<int> l(3);
    POSITION a = l.AddTail(1);
    POSITION b = l.AddTail(2);
    // The block's first node is handed out first, then the next in order.
    EXPECT_EQ(reinterpret_cast<char*>(b) - reinterpret_cast<char*>(a),
              static_cast<std::ptrdiff_t>(sizeof(XList<int>::Node)));
    l.RemoveAt(a);
    l.RemoveAt(b);  // the last element: every block is freed
    EXPECT_EQ(l.GetCount(), 0);
    POSITION c = l.AddTail(3);  // a fresh block (the sanitizer would catch reuse of freed memory)
    EXPECT_EQ(l.GetAt(c), 3);
}

TEST(XList, CopyAppends)
{
    XList<int> a, b;
    a.AddTail(1);
    b.AddTail(2);
    b.AddTail(3);
    a.Copy(b);
    EXPECT_EQ(Items(a), (std::vector<int>{1, 2, 3}));
    a.Copy(a);
    // Copying a list onto itself must stop after the three elements it had at the start and not
    // follow its own growing tail.
    EXPECT_EQ(Items(a), (std::vector<int>{1, 2, 3, 1, 2, 3}));
}

TEST(XObList, HoldsPointersOnly)
{
    auto* o = new XObject;
    {
        XObList l;
        l.AddTail(o);
        l.AddHead(o);
        EXPECT_EQ(l.GetCount(), 2);
        // Two entries of the same object leave its count as it was.
        EXPECT_EQ(o->GetReferCount(), 0);
    }
    o->Release();  // still alive after the list went
}
