#ifndef COREKIT_ZYLIST_HPP
#define COREKIT_ZYLIST_HPP

// A doubly linked ring (TZyList) and a singly linked chain (TZySlist). The
// node-level work is done by the non-template functions of the library; the
// templates add element storage and the checked element access.
#include <new>

#include <corekit/ZyTypes.hpp>

class CZyListNodeBase
{
public:
    CZyListNodeBase() : mPrev(nullptr), mNext(nullptr) {}
    ~CZyListNodeBase();

    // Links this node into the ring right before position.
    void hook(CZyListNodeBase* position);
    // Unlinks this node; its own links are left as they were.
    void unhook();
    // Moves [first, last) to stand right before this node.
    void transfer(CZyListNodeBase* first, CZyListNodeBase* last);
    void reverse();
    static void swap(CZyListNodeBase& a, CZyListNodeBase& b);

    CZyListNodeBase* mPrev;
    CZyListNodeBase* mNext;

private:
    CZyListNodeBase(const CZyListNodeBase&);
    CZyListNodeBase& operator=(const CZyListNodeBase&);
};

namespace ZyListAssertions
{
// Reports the container error text of code in the file "TZyList".
void doAssert(int code, unsigned int line);
// "Invalid iterator position" when node is null; returns whether it was valid.
bool checkNode(const CZyListNodeBase* node, unsigned int line);
} // namespace ZyListAssertions

class CZyListBase : public CZyListNodeBase
{
public:
    CZyListBase() { mPrev = mNext = this; }
    // "Invalid iterator position" for a null node or the head.
    bool checkNode(const CZyListNodeBase* node, unsigned int line) const;
};

namespace ZyPrivate
{
template <class T> struct TZyListNode : public CZyListNodeBase
{
    explicit TZyListNode(const T& value) : mValue(value) {}
    T mValue;
};

template <class T> struct TZyListValueTraits
{
    typedef T value_type;
    typedef T& reference;
    typedef T* pointer;
    typedef CZyListNodeBase* node_pointer;
};
template <class T> struct TZyListConstValueTraits
{
    typedef T value_type;
    typedef const T& reference;
    typedef const T* pointer;
    typedef const CZyListNodeBase* node_pointer;
};
} // namespace ZyPrivate

template <class Traits> class TZyBasicListIterator
{
public:
    typedef typename Traits::value_type value_type;
    typedef typename Traits::reference reference;
    typedef typename Traits::pointer pointer;
    typedef typename Traits::node_pointer node_pointer;

    TZyBasicListIterator() : mNode(nullptr) {}
    explicit TZyBasicListIterator(node_pointer node) : mNode(node) {}
    template <class OtherTraits>
    TZyBasicListIterator(const TZyBasicListIterator<OtherTraits>& other) : mNode(other.node())
    {
    }

    reference operator*() const
    {
        return const_cast<ZyPrivate::TZyListNode<value_type>*>(
                   static_cast<const ZyPrivate::TZyListNode<value_type>*>(mNode))
            ->mValue;
    }
    pointer operator->() const { return &**this; }
    TZyBasicListIterator& operator++()
    {
        mNode = mNode->mNext;
        return *this;
    }
    TZyBasicListIterator operator++(int)
    {
        TZyBasicListIterator old(*this);
        mNode = mNode->mNext;
        return old;
    }
    TZyBasicListIterator& operator--()
    {
        mNode = mNode->mPrev;
        return *this;
    }
    template <class OtherTraits> bool operator==(const TZyBasicListIterator<OtherTraits>& other) const
    {
        return mNode == other.node();
    }
    template <class OtherTraits> bool operator!=(const TZyBasicListIterator<OtherTraits>& other) const
    {
        return mNode != other.node();
    }
    node_pointer node() const { return mNode; }

private:
    node_pointer mNode;
};

// The second and third parameters are kept for source compatibility; the
// third is the type of size().
template <class T, bool Unused = false, class SizeType = unsigned int> class TZyList
{
    typedef ZyPrivate::TZyListNode<T> Node;

public:
    typedef T value_type;
    typedef SizeType size_type;
    typedef TZyBasicListIterator<ZyPrivate::TZyListValueTraits<T>> iterator;
    typedef TZyBasicListIterator<ZyPrivate::TZyListConstValueTraits<T>> const_iterator;

    TZyList() {}
    TZyList(const TZyList& other)
    {
        for (const_iterator it = other.begin(); it != other.end(); ++it)
        {
            push_back(*it);
        }
    }
    TZyList& operator=(const TZyList& other)
    {
        if (&other != this)
        {
            TZyList copy(other);
            swap(copy);
        }
        return *this;
    }
    ~TZyList() { clear(); }

    iterator begin() { return iterator(mHead.mNext); }
    iterator end() { return iterator(&mHead); }
    const_iterator begin() const { return const_iterator(mHead.mNext); }
    const_iterator end() const { return const_iterator(&mHead); }

    bool empty() const { return mHead.mNext == &mHead; }
    size_type size() const
    {
        size_type n = 0;
        for (const CZyListNodeBase* p = mHead.mNext; p != &mHead; p = p->mNext)
        {
            ++n;
        }
        return n;
    }

    void push_back(const T& value) { internInsert(&mHead, value); }
    void push_front(const T& value) { internInsert(mHead.mNext, value); }

    // On an empty list the assertion is reported and a neutral value is
    // returned instead of the (nonexistent) first element.
    T& front()
    {
        if (!mHead.checkNode(mHead.mNext, 1044) || !ZyListAssertions::checkNode(mHead.mNext, 219))
        {
            return neutralValue();
        }
        return static_cast<Node*>(mHead.mNext)->mValue;
    }
    const T& front() const { return const_cast<TZyList*>(this)->front(); }

    void pop_front() { internErase(mHead.mNext); }

    iterator insert(iterator position, const T& value) { return iterator(internInsert(position.node(), value)); }
    iterator erase(iterator position)
    {
        CZyListNodeBase* next = position.node()->mNext;
        if (!mHead.checkNode(position.node(), 0))
        {
            return end();
        }
        internErase(position.node());
        return iterator(next);
    }

    void clear()
    {
        CZyListNodeBase* p = mHead.mNext;
        while (p != &mHead)
        {
            CZyListNodeBase* next = p->mNext;
            destroyNode(static_cast<Node*>(p));
            p = next;
        }
        mHead.mPrev = mHead.mNext = &mHead;
    }

    void swap(TZyList& other) { CZyListNodeBase::swap(mHead, other.mHead); }
    void reverse() { mHead.reverse(); }
    // Moves [first, last) of any list to stand before position.
    void splice(iterator position, iterator first, iterator last)
    {
        position.node()->transfer(first.node(), last.node());
    }

    Node* internCreateNode(const T& value)
    {
        void* mem = ::operator new(sizeof(Node));
        return new (mem) Node(value);
    }
    CZyListNodeBase* internInsert(CZyListNodeBase* position, const T& value)
    {
        Node* node = internCreateNode(value);
        node->hook(position);
        return node;
    }
    void internErase(CZyListNodeBase* node)
    {
        if (node == &mHead || node == nullptr)
        {
            return;
        }
        node->unhook();
        destroyNode(static_cast<Node*>(node));
    }

private:
    static void destroyNode(Node* node)
    {
        node->~Node();
        ::operator delete(node);
    }
    static T& neutralValue()
    {
        static T sValue = T();
        return sValue;
    }

    CZyListBase mHead;
};

namespace ZyPrivate
{
struct CZySlistNodeBase
{
    CZySlistNodeBase() : mNext(nullptr) {}
    CZySlistNodeBase* mNext;
};

CZySlistNodeBase* slistMakeLink(CZySlistNodeBase* previous, CZySlistNodeBase* node);
CZySlistNodeBase* slistPrevious(CZySlistNodeBase* head, const CZySlistNodeBase* node);
const CZySlistNodeBase* slistPrevious(const CZySlistNodeBase* head, const CZySlistNodeBase* node);
void slistSpliceAfter(CZySlistNodeBase* position, CZySlistNodeBase* beforeFirst, CZySlistNodeBase* beforeLast);
void slistSpliceAfter(CZySlistNodeBase* position, CZySlistNodeBase* head);
CZySlistNodeBase* slistReverse(CZySlistNodeBase* node);
unsigned int slistSize(const CZySlistNodeBase* node);

template <class T> struct TZySlistNode : public CZySlistNodeBase
{
    explicit TZySlistNode(const T& value) : mValue(value) {}
    T mValue;
};
} // namespace ZyPrivate

template <class T, class Ref = T&, class Ptr = T*> class TZySlistIterator
{
    typedef ZyPrivate::TZySlistNode<T> Node;

public:
    TZySlistIterator() : mNode(nullptr) {}
    explicit TZySlistIterator(const ZyPrivate::CZySlistNodeBase* node) : mNode(node) {}
    TZySlistIterator(const TZySlistIterator<T>& other) : mNode(other.node()) {}

    Ref operator*() const { return const_cast<Node*>(static_cast<const Node*>(mNode))->mValue; }
    Ptr operator->() const { return &**this; }
    TZySlistIterator& operator++()
    {
        mNode = mNode->mNext;
        return *this;
    }
    TZySlistIterator operator++(int)
    {
        TZySlistIterator old(*this);
        mNode = mNode->mNext;
        return old;
    }
    template <class R, class P> bool operator==(const TZySlistIterator<T, R, P>& other) const
    {
        return mNode == other.node();
    }
    template <class R, class P> bool operator!=(const TZySlistIterator<T, R, P>& other) const
    {
        return mNode != other.node();
    }
    const ZyPrivate::CZySlistNodeBase* node() const { return mNode; }

private:
    const ZyPrivate::CZySlistNodeBase* mNode;
};

template <class T> class TZySlist
{
    typedef ZyPrivate::TZySlistNode<T> Node;

public:
    typedef T value_type;
    typedef TZySlistIterator<T> iterator;
    typedef TZySlistIterator<T, const T&, const T*> const_iterator;

    TZySlist() {}
    ~TZySlist() { clear(); }

    iterator begin() { return iterator(mHead.mNext); }
    iterator end() { return iterator(nullptr); }
    const_iterator begin() const { return const_iterator(mHead.mNext); }
    const_iterator end() const { return const_iterator(nullptr); }
    bool empty() const { return mHead.mNext == nullptr; }
    unsigned int size() const { return ZyPrivate::slistSize(mHead.mNext); }

    Node* createNode(const T& value)
    {
        void* mem = ::operator new(sizeof(Node));
        return new (mem) Node(value);
    }
    Node* insertAfter(ZyPrivate::CZySlistNodeBase* node, const T& value)
    {
        return static_cast<Node*>(ZyPrivate::slistMakeLink(node, createNode(value)));
    }
    // Inserts before the iterator's node; end() appends at the tail.
    iterator insert(iterator position, const T& value)
    {
        ZyPrivate::CZySlistNodeBase* previous = ZyPrivate::slistPrevious(&mHead, position.node());
        if (previous == nullptr)
        {
            return end(); // the position is not in this list
        }
        return iterator(insertAfter(previous, value));
    }
    void push_front(const T& value) { insertAfter(&mHead, value); }
    T& front() { return static_cast<Node*>(mHead.mNext)->mValue; }
    void pop_front()
    {
        Node* node = static_cast<Node*>(mHead.mNext);
        if (node != nullptr)
        {
            mHead.mNext = node->mNext;
            destroyNode(node);
        }
    }
    void clear()
    {
        ZyPrivate::CZySlistNodeBase* p = mHead.mNext;
        while (p != nullptr)
        {
            ZyPrivate::CZySlistNodeBase* next = p->mNext;
            destroyNode(static_cast<Node*>(p));
            p = next;
        }
        mHead.mNext = nullptr;
    }
    ZyPrivate::CZySlistNodeBase* head() { return &mHead; }

private:
    TZySlist(const TZySlist&);
    TZySlist& operator=(const TZySlist&);

    static void destroyNode(Node* node)
    {
        node->~Node();
        ::operator delete(node);
    }

    ZyPrivate::CZySlistNodeBase mHead;
};

#endif
