#ifndef RUNTIME_ZYTHREADLOCALSTORAGE_HPP
#define RUNTIME_ZYTHREADLOCALSTORAGE_HPP

// Keys of per-framework-thread slots. Keys are defined before the framework
// set-up closes their list; each framework thread gets one slot per key.
#include <cstdint>

class CZyThreadLocalStorage
{
public:
    union TLSEntry
    {
        std::uintptr_t value;
        void* pointer;
    };

    CZyThreadLocalStorage();
    virtual ~CZyThreadLocalStorage();

    // Called for every key in the new thread (in key order) and at its end
    // (in reverse order).
    virtual void initialize(TLSEntry& entry);
    virtual void destroy(TLSEntry& entry);

    // The calling thread's slot of this key, null when it has none.
    TLSEntry* getEntry() const;
    void set(TLSEntry const& entry);
    int getIndex() const { return mIndex; }

    static CZyThreadLocalStorage* spHead;
    static CZyThreadLocalStorage* spTail;
    static int sNumKeys;
    static bool sClosed;

    CZyThreadLocalStorage* getNext() const { return mpNext; }
    CZyThreadLocalStorage* getPrev() const { return mpPrev; }

private:
    CZyThreadLocalStorage(CZyThreadLocalStorage const&) = delete;
    CZyThreadLocalStorage& operator=(CZyThreadLocalStorage const&) = delete;

    CZyThreadLocalStorage* mpPrev;
    CZyThreadLocalStorage* mpNext;
    int mIndex;
};

template <class T> class TZyThreadLocalPtr : public CZyThreadLocalStorage
{
public:
    T* get() const
    {
        TLSEntry const* e = getEntry();
        return e != nullptr ? static_cast<T*>(e->pointer) : nullptr;
    }
    void set(T* p)
    {
        TLSEntry e;
        e.pointer = p;
        CZyThreadLocalStorage::set(e);
    }
    void initialize(TLSEntry& entry) override { entry.pointer = nullptr; }
};

#endif
