#include <persistency/IoSpace.hpp>

#include <corekit/ZyAssert.hpp>

#include <algorithm>

CIoSpace::CIoSpace()
{
    mElements.reserve(10);
}

CIoElement* CIoSpace::get(int index) const
{
    if (!ZY_ASSERT(index >= 0 && index < count()))
    {
        return nullptr;
    }
    return mElements[static_cast<std::size_t>(index)].get();
}

CIoElement* CIoSpace::find(int index) const
{
    return index >= 0 && index < count() ? mElements[static_cast<std::size_t>(index)].get() : nullptr;
}

int CIoSpace::findIndex(tZyUInt32 id, tZyUInt8 flag) const
{
    for (int i = 0; i < count(); ++i)
    {
        CIoElement const* e = mElements[static_cast<std::size_t>(i)].get();
        if (e != nullptr && e->id() == id && e->flag() == flag)
        {
            return i;
        }
    }
    return -1;
}

CIoElement* CIoSpace::put(tZyUInt32 id, tZyUInt8 flag, tZyUInt32 type, tZyUInt8 origin)
{
    int const index = findIndex(id, flag);
    if (index >= 0)
    {
        std::unique_ptr<CIoElement>& place = mElements[static_cast<std::size_t>(index)];
        if (place->type() == type)
        {
            return place.get();
        }
        CIoElement* const fresh = CIoElement::create(type, id, flag, index, origin);
        if (fresh != nullptr)
        {
            place.reset(fresh);
        }
        return fresh;
    }
    CIoElement* const fresh = CIoElement::create(type, id, flag, count(), origin);
    if (fresh != nullptr)
    {
        mElements.emplace_back(fresh);
    }
    return fresh;
}

CIoElement* CIoSpace::putAt(int index, tZyUInt32 id, tZyUInt8 flag, tZyUInt32 type, tZyUInt8 origin)
{
    if (!ZY_ASSERT(index >= 0))
    {
        return nullptr;
    }
    CIoElement* const fresh = CIoElement::create(type, id, flag, index, origin);
    if (fresh == nullptr)
    {
        return nullptr;
    }
    if (index >= count())
    {
        mElements.resize(static_cast<std::size_t>(index) + 1u);
    }
    mElements[static_cast<std::size_t>(index)].reset(fresh);
    return fresh;
}

void CIoSpace::erase(int index, tZyUInt8 origin)
{
    CIoElement* const e = find(index);
    if (e == nullptr)
    {
        return;
    }
    if (e->type() == CIoElement::TYPE_ERASED)
    {
        e->addSeen(origin);
        return;
    }
    mElements[static_cast<std::size_t>(index)].reset(new CIoElementErased(e->id(), e->flag(), index, origin));
}

void CIoSpace::eraseItem(tZyUInt32 id, tZyUInt8 flag, tZyUInt8 origin)
{
    int const index = findIndex(id, flag);
    if (index >= 0)
    {
        erase(index, origin);
    }
}

void CIoSpace::eraseAll(tZyUInt8 origin)
{
    for (int i = 0; i < count(); ++i)
    {
        erase(i, origin);
    }
}

void CIoSpace::clear()
{
    std::vector<std::unique_ptr<CIoElement>>().swap(mElements);
}

CIoSpaceIterator::CIoSpaceIterator(CIoSpace const& space, int mode, std::vector<tZyUInt32> const* idFilter)
    : mSpace(space), mMode(mode), mFilter(idFilter), mIndex(-1), mEnded(false)
{
}

bool CIoSpaceIterator::matches(CIoElement const& element) const
{
    if (mMode == MODE_UNFLAGGED && element.flag() != 0)
    {
        return false;
    }
    if (mMode == MODE_FLAGGED && element.flag() == 0)
    {
        return false;
    }
    return mFilter == nullptr || std::find(mFilter->begin(), mFilter->end(), element.id()) != mFilter->end();
}

bool CIoSpaceIterator::next()
{
    while (!mEnded)
    {
        ++mIndex;
        CIoElement const* e = mSpace.find(mIndex);
        if (e == nullptr)
        {
            mEnded = true;
            break;
        }
        if (matches(*e))
        {
            return true;
        }
    }
    return false;
}
