#pragma once
// XList: doubly linked list with nodes from pooled blocks; XObList: the
// object-pointer list with a class record.

#include "foundation/XContainerDefs.h"
#include "foundation/XObject.h"

#include <cstdint>
#include <new>

namespace Veltrane::QOV {

/// Doubly linked list. Nodes come from blocks of nBlockSize nodes; all blocks
/// are freed when the list becomes empty. Positions must belong to the list.
/// No lock is taken: owners guard shared lists themselves.
template <class T>
class XList : public XObject {
public:
    struct Node {
        Node* pNext;
        Node* pPrev;
        T data;
    };

    explicit XList(int nBlockSize = 10) noexcept : m_nBlockSize(nBlockSize > 0 ? nBlockSize : 10) {}
    XList(const XList&) = delete;
    XList& operator=(const XList&) = delete;
    ~XList() override { RemoveAll(); }

    int GetCount() const noexcept { return m_nCount; }
    int GetSize() const noexcept { return m_nCount; }
    bool IsEmpty() const noexcept { return m_nCount == 0; }
    POSITION GetHeadPosition() const noexcept { return Pos(m_pNodeHead); }
    POSITION GetTailPosition() const noexcept { return Pos(m_pNodeTail); }
    T& GetHead() noexcept { return m_pNodeHead->data; }
    T& GetTail() noexcept { return m_pNodeTail->data; }

    POSITION AddHead(const T& x);
    POSITION AddTail(const T& x);
    /// Before pos; a null pos adds at the head.
    POSITION InsertBefore(POSITION pos, const T& x);
    /// After pos; a null pos adds at the tail.
    POSITION InsertAfter(POSITION pos, const T& x);
    /// Removes the head and returns its element; on an empty list nothing
    /// changes and a value-initialised element is returned.
    T RemoveHead();
    T RemoveTail();
    void RemoveAt(POSITION pos);
    void RemoveAll() noexcept;

    T& GetNext(POSITION& pos) noexcept
    {
        Node* n = NodeOf(pos);
        pos = Pos(n->pNext);
        return n->data;
    }
    T& GetPrev(POSITION& pos) noexcept
    {
        Node* n = NodeOf(pos);
        pos = Pos(n->pPrev);
        return n->data;
    }
    T& GetAt(POSITION pos) noexcept { return NodeOf(pos)->data; }
    const T& GetAt(POSITION pos) const noexcept { return NodeOf(pos)->data; }
    void SetAt(POSITION pos, const T& x) { NodeOf(pos)->data = x; }
    /// The first node after startAfter (from the head when null) holding x.
    POSITION Find(const T& x, POSITION startAfter = nullptr) const;
    /// The n-th node from the head (0-based); null when out of range.
    POSITION FindIndex(int n) const noexcept;
    /// Appends every element of src at the tail (src may be this list).
    void Copy(const XList& src);

protected:
    static POSITION Pos(Node* n) noexcept { return reinterpret_cast<POSITION>(n); }
    static Node* NodeOf(POSITION pos) noexcept { return reinterpret_cast<Node*>(pos); }
    Node* NewNode(Node* pPrev, Node* pNext);
    void FreeNode(Node* n) noexcept;

    Node* m_pNodeHead = nullptr;
    Node* m_pNodeTail = nullptr;
    int32_t m_nCount = 0;
    Node* m_pNodeFree = nullptr;
    MemBlock* m_pBlocks = nullptr;
    int32_t m_nBlockSize;
};

template <class T>
typename XList<T>::Node* XList<T>::NewNode(Node* pPrev, Node* pNext)
{
    Node* n = XPoolTake(m_pNodeFree, m_pBlocks, m_nBlockSize);
    n->pPrev = pPrev;
    n->pNext = pNext;
    ConstructObjects(&n->data, 1);
    ++m_nCount;
    return n;
}

template <class T>
void XList<T>::FreeNode(Node* n) noexcept
{
    DestructObjects(&n->data, 1);
    n->pNext = m_pNodeFree;
    m_pNodeFree = n;
    if (--m_nCount == 0)
        RemoveAll();
}

template <class T>
POSITION XList<T>::AddHead(const T& x)
{
    const T copy(x);
    Node* n = NewNode(nullptr, m_pNodeHead);
    n->data = copy;
    if (m_pNodeHead)
        m_pNodeHead->pPrev = n;
    else
        m_pNodeTail = n;
    m_pNodeHead = n;
    return Pos(n);
}

template <class T>
POSITION XList<T>::AddTail(const T& x)
{
    const T copy(x);
    Node* n = NewNode(m_pNodeTail, nullptr);
    n->data = copy;
    if (m_pNodeTail)
        m_pNodeTail->pNext = n;
    else
        m_pNodeHead = n;
    m_pNodeTail = n;
    return Pos(n);
}

template <class T>
POSITION XList<T>::InsertBefore(POSITION pos, const T& x)
{
    if (!pos)
        return AddHead(x);
    const T copy(x);
    Node* old = NodeOf(pos);
    Node* n = NewNode(old->pPrev, old);
    n->data = copy;
    if (old->pPrev)
        old->pPrev->pNext = n;
    else
        m_pNodeHead = n;
    old->pPrev = n;
    return Pos(n);
}

template <class T>
POSITION XList<T>::InsertAfter(POSITION pos, const T& x)
{
    if (!pos)
        return AddTail(x);
    const T copy(x);
    Node* old = NodeOf(pos);
    Node* n = NewNode(old, old->pNext);
    n->data = copy;
    if (old->pNext)
        old->pNext->pPrev = n;
    else
        m_pNodeTail = n;
    old->pNext = n;
    return Pos(n);
}

template <class T>
T XList<T>::RemoveHead()
{
    if (!m_pNodeHead)
        return T();
    Node* n = m_pNodeHead;
    T value(n->data);
    m_pNodeHead = n->pNext;
    if (m_pNodeHead)
        m_pNodeHead->pPrev = nullptr;
    else
        m_pNodeTail = nullptr;
    FreeNode(n);
    return value;
}

template <class T>
T XList<T>::RemoveTail()
{
    if (!m_pNodeTail)
        return T();
    Node* n = m_pNodeTail;
    T value(n->data);
    m_pNodeTail = n->pPrev;
    if (m_pNodeTail)
        m_pNodeTail->pNext = nullptr;
    else
        m_pNodeHead = nullptr;
    FreeNode(n);
    return value;
}

template <class T>
void XList<T>::RemoveAt(POSITION pos)
{
    Node* n = NodeOf(pos);
    if (!n)
        return;
    if (n == m_pNodeHead)
        m_pNodeHead = n->pNext;
    else
        n->pPrev->pNext = n->pNext;
    if (n == m_pNodeTail)
        m_pNodeTail = n->pPrev;
    else
        n->pNext->pPrev = n->pPrev;
    FreeNode(n);
}

template <class T>
void XList<T>::RemoveAll() noexcept
{
    for (Node* n = m_pNodeHead; n; n = n->pNext)
        DestructObjects(&n->data, 1);
    m_nCount = 0;
    m_pNodeHead = m_pNodeTail = m_pNodeFree = nullptr;
    if (m_pBlocks)
        m_pBlocks->FreeDataChain();
    m_pBlocks = nullptr;
}

template <class T>
POSITION XList<T>::Find(const T& x, POSITION startAfter) const
{
    Node* n = startAfter ? NodeOf(startAfter)->pNext : m_pNodeHead;
    for (; n; n = n->pNext)
        if (n->data == x)
            return Pos(n);
    return nullptr;
}

template <class T>
POSITION XList<T>::FindIndex(int n) const noexcept
{
    if (n < 0 || n >= m_nCount)
        return nullptr;
    Node* node = m_pNodeHead;
    while (n-- > 0)
        node = node->pNext;
    return Pos(node);
}

template <class T>
void XList<T>::Copy(const XList& src)
{
    const int n = src.m_nCount;  // a self-copy appends the original elements once
    Node* node = src.m_pNodeHead;
    for (int i = 0; i < n && node; ++i, node = node->pNext)
        AddTail(node->data);
}

/// List of object pointers with the class record "XObList" (blocks of 10).
/// Holds the pointers only: never adds or releases references, never deletes.
class QOV_API XObList : public XList<XObject*> {
    XDECLARE_DYNCREATE(XObList)
public:
    XObList() noexcept : XList<XObject*>(10) {}
    ~XObList() override;

    /// Class record, element count (32 bits), then the elements head to tail.
    /// Loading appends behind the elements already held.
    void Serialize(XArchive& ar) override;
};

}  // namespace Veltrane::QOV
