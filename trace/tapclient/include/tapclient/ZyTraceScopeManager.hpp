#ifndef TAPCLIENT_ZYTRACESCOPEMANAGER_HPP
#define TAPCLIENT_ZYTRACESCOPEMANAGER_HPP

// The process-wide registry of trace scope definitions: numbering, silent
// mode, and configuration by index, range and name prefix.
#include <corekit/ZyVector.hpp>
#include <corekit/ZyVersion.hpp>
#include <tapclient/ZyTraceScopeDef.hpp>

#include <mutex>

class IZyTracePersistence;

// In-place sort of positions first..last (inclusive) of any container with
// indexed access; compare(a, b) < 0 means a sorts before b. Not stable.
template <class C, class Compare> void quicksort(C& v, int first, int last, Compare compare)
{
    if (first > last)
    {
        int t = first;
        first = last;
        last = t;
    }
    while (first < last)
    {
        // The pivot value is kept aside, which is the same as following the
        // pivot element through its swaps.
        const auto pivot = v[(first + last) >> 1];
        int left = first;
        int right = last;
        while (left <= right)
        {
            while (compare(v[left], pivot) < 0)
            {
                ++left;
            }
            while (compare(v[right], pivot) > 0)
            {
                --right;
            }
            if (left <= right)
            {
                if (left != right && compare(v[left], v[right]) != 0)
                {
                    auto tmp = v[left];
                    v[left] = v[right];
                    v[right] = tmp;
                }
                ++left;
                --right;
            }
        }
        if (first < right)
        {
            quicksort(v, first, right, compare);
        }
        first = left;
    }
}

// Ascending by value.
struct TZyLess
{
    template <class T> int operator()(const T& a, const T& b) const { return a < b ? -1 : (b < a ? 1 : 0); }
};

class CZySortedScopeDefList
{
public:
    struct SZySortedListEntry
    {
        const char* name;
        CZyTraceScopeDef* def;
    };

    explicit CZySortedScopeDefList(const TZyPtrVector<CZyTraceScopeDef>& defs);
    ~CZySortedScopeDefList();
    CZySortedScopeDefList(const CZySortedScopeDefList&) = delete;
    CZySortedScopeDefList& operator=(const CZySortedScopeDefList&) = delete;

    int findScopeStartingWith(const char* prefix) const;
    bool startsWith(int position, const char* prefix) const;
    int getCount() const { return mCount; }
    const SZySortedListEntry& getEntry(int position) const { return mEntries[position]; }

    // <0: the name sorts before the prefix, 0: it starts with it, >0: after it.
    static int comparePrefix(const char* name, const char* prefix);

private:
    SZySortedListEntry* mEntries;
    int mCount;
    char* mNames;
};

class CZyTraceScopeManager
{
public:
    static CZyTraceScopeManager* getInstance();
    // The instance when it exists; never creates it.
    static CZyTraceScopeManager* getExistingInstance() { return spInstance; }
    static void deleteInstance();

    unsigned short add(CZyTraceScopeDef& def);
    void remove(CZyTraceScopeDef& def);
    CZyTraceScopeDef* getScopeDef(unsigned index) const;
    unsigned getNumberOfScopes() const;

    bool configureScope(unsigned index, unsigned char level, unsigned char media);
    bool configureScope(unsigned index, unsigned char level, unsigned char media, unsigned char auxiliary);
    void setFilter(unsigned index, unsigned char level);
    void setFilter(unsigned first, unsigned last, unsigned char level);
    void setMedia(unsigned first, unsigned last, unsigned char media);
    void setSilent(bool silent);
    bool isSilent() const
    {
        std::lock_guard<std::recursive_mutex> guard(mLock);
        return mSilent != 0;
    }
    void resetScopeSentFlags();
    void setTraceScopeDefChangeHandler(void (*handler)()) { mChangeHandler = handler; }

    bool configureScopesByName(const char* pattern, unsigned char level, unsigned char media);
    bool configureScopesByName(const char* pattern, unsigned char level, unsigned char media, unsigned char auxiliary);

    unsigned char getSettingsStored() const { return mSettingsStored; }

    // Stored settings (simple 3N+1 form and the address-based form) and text files.
    bool loadTextPersistence(const char* path);
    bool storeBinaryPeristence(IZyTracePersistence& storage, const char* name);
    bool loadBinaryPersistence(IZyTracePersistence& storage, const char* name);
    void dropSortedList();

    static CZyTraceScopeManager* spInstance;
    static CZyTraceScopeDef* sDummyScopeDef;
    static const CZyVersion sTextFormatVersion;

private:
    CZyTraceScopeManager();
    ~CZyTraceScopeManager();
    bool configureByName(const char* pattern, unsigned char level, unsigned char media, bool withAux,
                         unsigned char auxiliary);
    void applySilent();
    void changed();
    bool processTextLine(const char* path, int lineNo, const char* line, const char* processName, bool& apply);

    // Libraries loaded later add their scopes from the loading thread while
    // the trace thread lists and configures them: the list and the sorted
    // copy are taken under this lock. Held only around the list, never
    // while a trace is sent or the change handler runs.
    mutable std::recursive_mutex mLock;
    TZyPtrVector<CZyTraceScopeDef> mDefs;
    unsigned char mSettingsStored;
    unsigned char mSilent;
    void (*mChangeHandler)();
    CZySortedScopeDefList* mSortedList;
};

#endif
