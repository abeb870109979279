#ifndef CFGMODEL_SYSETMETAITEMIMPL_HPP
#define CFGMODEL_SYSETMETAITEMIMPL_HPP

// The settings metadata tree: reference-counted items that say what each
// settings value is and where it lies (coding groups, functions and their
// named values, settings keys, adjust-block structures and fields).
// Built once per process by generated builders, read-only afterwards.
#include <corekit/ZyRefCountPointer.hpp>
#include <corekit/ZyString.hpp>
#include <corekit/ZyThreadSafeRefCounter.hpp>
#include <corekit/ZyVector.hpp>

#include <cstdint>

namespace NSysetMeta
{
// Bit values, so that one mask selects several kinds.
enum class ESysetMetaItemType : std::uint32_t
{
    None = 0,
    Key = 1,
    AdjStruct = 2,
    AdjNode = 4,
    Cb = 8,
    CbFunction = 16,
    CbCondParam = 32,
    Root = 64
};

// Bit values; named values and the root carry none (0).
enum class ESysetMetaStorageType : std::uint32_t
{
    Key = 1,
    Coding = 2,
    Adjust = 4,
    Mirror = 8
};

enum class ESysetMetaDataType : std::uint32_t
{
    Undefined = 0,
    Bool = 1,
    Int8 = 2,
    UInt8 = 3,
    Int16 = 4,
    UInt16 = 5,
    Int32 = 6,
    UInt32 = 7,
    Int64 = 8,
    UInt64 = 9,
    Float = 10,
    Double = 11,
    CZyBuffer = 12,
    CZyString = 13,
    CZyByteStream = 14
};

// A set of item or storage types as a mask of their bits; the mask of all
// bits selects every item, also those that carry no bit.
template <class TType, std::uint32_t All> class TSysetMetaTypeMask
{
public:
    static constexpr std::uint32_t sAll = All;

    TSysetMetaTypeMask(TType type) : mMask(static_cast<std::uint32_t>(type)) {}
    explicit TSysetMetaTypeMask(std::uint32_t mask) : mMask(mask) {}

    std::uint32_t getMask() const { return mMask; }
    bool isAll() const { return mMask == sAll; }
    bool selects(std::uint32_t bits) const { return isAll() || (mMask & bits) != 0u; }
    bool selects(TType type) const { return selects(static_cast<std::uint32_t>(type)); }

private:
    std::uint32_t mMask;
};

// 0 searches the whole subtree, any other value the direct children only.
enum class ESysetMetaSearchType : std::uint32_t
{
    Subtree = 0,
    Children = 1
};

typedef TSysetMetaTypeMask<ESysetMetaItemType, 127u> CSysetMetaItemTypes;
typedef TSysetMetaTypeMask<ESysetMetaStorageType, 15u> CSysetMetaStorageTypes;

// Only coding data groups carry one; every other item has both 0.
struct SSysetMetaCbInfo
{
    std::uint32_t dataId;
    std::uint16_t blockLength;
};

class CSysetMetaItemImpl;
typedef TZyRefCountPointer<CSysetMetaItemImpl> tSysetMetaItemPtr;
typedef TZyVector<tSysetMetaItemPtr> tSysetMetaItemVector;

class CSysetMetaItemImpl : public CZyThreadSafeRefCounter
{
public:
    static constexpr std::uint32_t sNoId = 0xFFFFFFFFu;

    CSysetMetaItemImpl(CZyString const& name, std::uint32_t expectedChildCount, SSysetMetaCbInfo const& cbInfo);
    ~CSysetMetaItemImpl() override;
    CSysetMetaItemImpl(CSysetMetaItemImpl const&) = delete;
    CSysetMetaItemImpl& operator=(CSysetMetaItemImpl const&) = delete;

    void lastReferenceRemoved() override;
    virtual ESysetMetaItemType getItemType() const = 0;
    // Storage type bits; the base reports its field.
    virtual std::uint32_t getStorageType() const;

    // Appends a shared reference; children keep the order of appending.
    void addChild(tSysetMetaItemPtr const& child) { mChildren.push_back(child); }

    CZyString const& getName() const { return mName; }
    tSysetMetaItemVector const& getChildren() const { return mChildren; }
    std::uint32_t getChildCount() const { return static_cast<std::uint32_t>(mChildren.size()); }
    // Null for an index past the end.
    CSysetMetaItemImpl* getChildAt(std::uint32_t index) const
    {
        return index < mChildren.size() ? mChildren[index].get() : nullptr;
    }
    SSysetMetaCbInfo const& getCbInfo() const { return mCbInfo; }
    std::uint32_t getItemId() const { return mItemId; }
    ESysetMetaDataType getDataType() const { return mDataType; }
    std::uint32_t getValueLength() const { return mValueLength; }
    std::uint32_t getPageSize() const { return mPageSize; }
    std::uint8_t const* getValueBytes() const { return mValueBytes; }
    std::int32_t getMirrorIndex() const { return mMirrorIndex; }
    std::uint32_t getMirrorSourceId() const { return mMirrorSourceId; }
    std::uint32_t getMirrorKeyId() const { return mMirrorKeyId; }

    // ---- queries (read side of the tree) ----
    // Appends the children whose storage or item type the mask selects,
    // depth first (a node before its descendants) for Subtree. True when
    // anything was appended.
    bool selectChildren(ESysetMetaSearchType search, CSysetMetaStorageTypes const& types,
                        tSysetMetaItemVector& result) const;
    bool selectChildren(ESysetMetaSearchType search, CSysetMetaItemTypes const& types,
                        tSysetMetaItemVector& result) const;
    // Every node of the subtree whose item type passes and whose whole name
    // matches the wildcard pattern; descends below nodes that do not pass.
    bool selectChildren(CZyString const& pattern, CSysetMetaItemTypes const& types, tSysetMetaItemVector& result) const;
    // By item id, for ids the settings defaults know: groups and keys among
    // the direct children, functions and adjust fields breadth first from
    // this node (the shallowest first).
    bool getChild(unsigned int itemId, tSysetMetaItemPtr& result) const;
    bool getChildInternal(unsigned int itemId, tSysetMetaItemPtr& result) const;

    // Case-sensitive wildcards: '?', '*', and sets "[...]" with '!' and
    // ranges; a '[' without its ']' is an ordinary character.
    class CWildcard
    {
    public:
        static bool match(char const* pattern, char const* text);

    private:
        // A set at pattern (on its '['): whether c is in it; end gets the
        // character after the ']'. False with end null when unclosed.
        static bool set(char const* pattern, char c, char const*& end);
        // The rest of the pattern from a '*' on, against text.
        static bool asterisk(char const* pattern, char const* text);
    };

    // Walks a result list; null past its end or without a list.
    class CIterator
    {
    public:
        explicit CIterator(tSysetMetaItemVector const* list = nullptr) : mList(list), mPosition(0) {}
        CIterator& operator++()
        {
            ++mPosition;
            return *this;
        }
        tSysetMetaItemPtr operator*() const;

    private:
        tSysetMetaItemVector const* mList;
        std::uint32_t mPosition;
    };

protected:
    // Declaration order is destruction order reversed: the children go
    // before the name.
    CZyString mName;
    tSysetMetaItemVector mChildren;
    SSysetMetaCbInfo mCbInfo;
    std::uint32_t mItemId;
    std::uint32_t mStorageType;
    ESysetMetaDataType mDataType;
    std::uint32_t mValueLength;
    std::uint32_t mPageSize;
    std::uint8_t const* mValueBytes; // constant bytes that outlive the tree, never owned
    std::int32_t mMirrorIndex;
    std::uint32_t mMirrorSourceId;
    std::uint32_t mMirrorKeyId;
};

class CSysetMetaRoot : public CSysetMetaItemImpl
{
public:
    CSysetMetaRoot(CZyString const& name, std::uint32_t expectedChildCount);
    ESysetMetaItemType getItemType() const override;
};

class CSysetMetaKey : public CSysetMetaItemImpl
{
public:
    CSysetMetaKey(CZyString const& name, std::uint32_t itemId, std::uint32_t size, ESysetMetaStorageType storageType,
                  ESysetMetaDataType dataType, std::int32_t mirrorIndex, std::uint32_t mirrorSourceId,
                  std::uint32_t mirrorKeyId);
    ESysetMetaItemType getItemType() const override;
};

class CSysetMetaAdjStruct : public CSysetMetaItemImpl
{
public:
    CSysetMetaAdjStruct(CZyString const& name, std::uint32_t itemId, std::uint32_t size,
                        std::uint32_t expectedChildCount);
    ESysetMetaItemType getItemType() const override;
    std::uint32_t getStorageType() const override;
};

class CSysetMetaAdjNode : public CSysetMetaItemImpl
{
public:
    CSysetMetaAdjNode(CZyString const& name, std::uint32_t itemId, std::uint32_t size, ESysetMetaDataType dataType);
    ESysetMetaItemType getItemType() const override;
    std::uint32_t getStorageType() const override;
};

class CSysetMetaCb : public CSysetMetaItemImpl
{
public:
    CSysetMetaCb(CZyString const& name, std::uint32_t dataGroupNumber, std::uint32_t expectedFunctionCount,
                 SSysetMetaCbInfo const& cbInfo, std::uint32_t mirrorKeyId);
    ESysetMetaItemType getItemType() const override;
};

class CSysetMetaCbFunction : public CSysetMetaItemImpl
{
public:
    CSysetMetaCbFunction(CZyString const& name, std::uint32_t itemId, std::uint32_t length,
                         std::uint32_t expectedValueCount, std::uint32_t mirrorKeyId);
    ESysetMetaItemType getItemType() const override;
};

// A named value of a coding function; the bytes are the unshifted code.
class CSysetMetaCbCondParam : public CSysetMetaItemImpl
{
public:
    CSysetMetaCbCondParam(CZyString const& name, std::uint32_t valueLength, std::uint8_t const* valueBytes);
    ESysetMetaItemType getItemType() const override;
};

// The process's tree: null until the root builder fills it, released at exit.
tSysetMetaItemPtr& processRoot();

// "None", "Key", ... as the enumerators are named; "UNEXPECTED" otherwise.
char const* toString(ESysetMetaItemType type);
char const* toString(ESysetMetaDataType type);
// The kind of an item id by its top two bits: Cb, CbFunction, AdjStruct or Key.
ESysetMetaItemType getItemType(std::uint32_t itemId);
} // namespace NSysetMeta

#endif
