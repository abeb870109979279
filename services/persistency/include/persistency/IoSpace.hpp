#ifndef PERSISTENCY_IOSPACE_HPP
#define PERSISTENCY_IOSPACE_HPP

// The data items of one client and slot, by position. At most one element per
// identity (id, flag). Deleted items stay as erased elements until the space
// is written; only clear removes elements.
#include <persistency/IoElement.hpp>

#include <memory>
#include <vector>

class CIoSpace
{
public:
    CIoSpace();
    CIoSpace(CIoSpace const&) = delete;
    CIoSpace& operator=(CIoSpace const&) = delete;

    int count() const { return static_cast<int>(mElements.size()); }
    // The element at index (null for an empty place); an index out of range
    // is an assertion and gives null.
    CIoElement* get(int index) const;
    // The element at index or null, without an assertion.
    CIoElement* find(int index) const;
    int findIndex(tZyUInt32 id, tZyUInt8 flag) const;

    // The element of this identity with this type: the existing one, a new
    // one in its place when the type differs, or a new one appended. Null for
    // an unknown type.
    CIoElement* put(tZyUInt32 id, tZyUInt8 flag, tZyUInt32 type, tZyUInt8 origin);
    // A new element at index, growing the space with empty places as needed.
    CIoElement* putAt(int index, tZyUInt32 id, tZyUInt8 flag, tZyUInt32 type, tZyUInt8 origin);

    void erase(int index, tZyUInt8 origin);
    void eraseItem(tZyUInt32 id, tZyUInt8 flag, tZyUInt8 origin);
    void eraseAll(tZyUInt8 origin);
    void clear();
    void swap(CIoSpace& other) { mElements.swap(other.mElements); }

private:
    std::vector<std::unique_ptr<CIoElement>> mElements;
};

// Steps over the elements of a space: mode 1 those with flag 0, mode 0 those
// with a flag, mode 2 every index; optionally only ids in a filter list. An
// empty place ends the iteration.
class CIoSpaceIterator
{
public:
    enum Mode
    {
        MODE_FLAGGED = 0,
        MODE_UNFLAGGED = 1,
        MODE_ALL = 2
    };

    CIoSpaceIterator(CIoSpace const& space, int mode, std::vector<tZyUInt32> const* idFilter = nullptr);

    // Advances to the next matching element; false at the end.
    bool next();
    CIoElement* element() const { return mSpace.find(mIndex); }
    int index() const { return mIndex; }

private:
    bool matches(CIoElement const& element) const;

    CIoSpace const& mSpace;
    int mMode;
    std::vector<tZyUInt32> const* mFilter;
    int mIndex;
    bool mEnded;
};

#endif
