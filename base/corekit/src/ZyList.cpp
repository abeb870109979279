#include <corekit/ZyList.hpp>

#include <corekit/ZyAssert.hpp>

namespace
{
const char* const kListFile = "TZyList";

// The container error texts, by code.
const char* listErrorText(int code)
{
    static const char* const texts[] = {"Index our of range", "Invalid parameter", "Invalid iterator position",
                                        "Invalid internal state"};
    return (code >= 0 && code < 4) ? texts[code] : "Invalid internal state";
}
const int kInvalidIteratorPosition = 2;
} // namespace

CZyListNodeBase::~CZyListNodeBase()
{
    mPrev = nullptr;
    mNext = nullptr;
}

void CZyListNodeBase::hook(CZyListNodeBase* position)
{
    mNext = position;
    mPrev = position->mPrev;
    position->mPrev->mNext = this;
    position->mPrev = this;
}

void CZyListNodeBase::unhook()
{
    mPrev->mNext = mNext;
    mNext->mPrev = mPrev;
}

void CZyListNodeBase::transfer(CZyListNodeBase* first, CZyListNodeBase* last)
{
    if (this == last || this == first || first == last)
    {
        return;
    }
    // Cut [first, last) out of its ring ...
    CZyListNodeBase* lastIncluded = last->mPrev;
    first->mPrev->mNext = last;
    last->mPrev = first->mPrev;
    // ... and link it in before this node.
    CZyListNodeBase* before = mPrev;
    before->mNext = first;
    first->mPrev = before;
    lastIncluded->mNext = this;
    mPrev = lastIncluded;
}

void CZyListNodeBase::reverse()
{
    CZyListNodeBase* p = this;
    do
    {
        CZyListNodeBase* next = p->mNext;
        p->mNext = p->mPrev;
        p->mPrev = next;
        p = next;
    } while (p != this);
}

void CZyListNodeBase::swap(CZyListNodeBase& a, CZyListNodeBase& b)
{
    const bool aEmpty = a.mNext == &a;
    const bool bEmpty = b.mNext == &b;
    if (aEmpty && bEmpty)
    {
        return;
    }
    if (aEmpty || bEmpty)
    {
        CZyListNodeBase& full = aEmpty ? b : a;
        CZyListNodeBase& empty = aEmpty ? a : b;
        empty.mNext = full.mNext;
        empty.mPrev = full.mPrev;
        empty.mNext->mPrev = &empty;
        empty.mPrev->mNext = &empty;
        full.mNext = full.mPrev = &full;
        return;
    }
    CZyListNodeBase* an = a.mNext;
    CZyListNodeBase* ap = a.mPrev;
    a.mNext = b.mNext;
    a.mPrev = b.mPrev;
    b.mNext = an;
    b.mPrev = ap;
    a.mNext->mPrev = a.mPrev->mNext = &a;
    b.mNext->mPrev = b.mPrev->mNext = &b;
}

bool CZyListBase::checkNode(const CZyListNodeBase* node, unsigned int line) const
{
    if (node == nullptr || node == this)
    {
        ZyListAssertions::doAssert(kInvalidIteratorPosition, line);
        return false;
    }
    return true;
}

void ZyListAssertions::doAssert(int code, unsigned int line)
{
    ::doAssert(line, kListFile, listErrorText(code));
}

bool ZyListAssertions::checkNode(const CZyListNodeBase* node, unsigned int line)
{
    if (node == nullptr)
    {
        doAssert(kInvalidIteratorPosition, line);
        return false;
    }
    return true;
}

namespace ZyPrivate
{
CZySlistNodeBase* slistMakeLink(CZySlistNodeBase* previous, CZySlistNodeBase* node)
{
    node->mNext = previous->mNext;
    previous->mNext = node;
    return node;
}

CZySlistNodeBase* slistPrevious(CZySlistNodeBase* head, const CZySlistNodeBase* node)
{
    while (head != nullptr && head->mNext != node)
    {
        head = head->mNext;
    }
    return head;
}

const CZySlistNodeBase* slistPrevious(const CZySlistNodeBase* head, const CZySlistNodeBase* node)
{
    while (head != nullptr && head->mNext != node)
    {
        head = head->mNext;
    }
    return head;
}

void slistSpliceAfter(CZySlistNodeBase* position, CZySlistNodeBase* beforeFirst, CZySlistNodeBase* beforeLast)
{
    if (position == beforeFirst || position == beforeLast)
    {
        return;
    }
    CZySlistNodeBase* first = beforeFirst->mNext;
    CZySlistNodeBase* after = position->mNext;
    beforeFirst->mNext = beforeLast->mNext;
    position->mNext = first;
    beforeLast->mNext = after;
}

void slistSpliceAfter(CZySlistNodeBase* position, CZySlistNodeBase* head)
{
    CZySlistNodeBase* beforeLast = slistPrevious(head, nullptr);
    if (beforeLast != head)
    {
        slistSpliceAfter(position, head, beforeLast);
    }
}

CZySlistNodeBase* slistReverse(CZySlistNodeBase* node)
{
    CZySlistNodeBase* result = node;
    if (node == nullptr)
    {
        return result;
    }
    node = node->mNext;
    result->mNext = nullptr;
    while (node != nullptr)
    {
        CZySlistNodeBase* next = node->mNext;
        node->mNext = result;
        result = node;
        node = next;
    }
    return result;
}

unsigned int slistSize(const CZySlistNodeBase* node)
{
    unsigned int n = 0;
    for (; node != nullptr; node = node->mNext)
    {
        ++n;
    }
    return n;
}
} // namespace ZyPrivate
