/*
 * Supplies the constructors and kind-specific getters of the metadata tree's nodes. The base
 * constructor gives every field a neutral value, and a derived constructor body then overwrites
 * the fields its kind uses, so a field left alone keeps a known default. Nodes end their own life
 * through lastReferenceRemoved, and processRoot holds one tree pointer for the whole process.
 */
#include <cfgmodel/SysetMetaItemImpl.hpp>

namespace NSysetMeta
{
namespace
{
// A dataId of 0 does not prove that a node has no coding block, since the test group test_cb_0 has
// dataId 0 too. Tell the two apart by item type.
const SSysetMetaCbInfo kNoCbInfo = {0u, 0u};
constexpr std::uint32_t kAdjustStorage = static_cast<std::uint32_t>(ESysetMetaStorageType::Adjust);
constexpr std::uint32_t kCodingStorage = static_cast<std::uint32_t>(ESysetMetaStorageType::Coding);
} // namespace

CSysetMetaItemImpl::CSysetMetaItemImpl(CZyString const& name, std::uint32_t expectedChildCount,
                                       SSysetMetaCbInfo const& cbInfo)
    : mName(name), mChildren(), mCbInfo(cbInfo), mItemId(sNoId), mStorageType(0u),
      mDataType(ESysetMetaDataType::Undefined), mValueLength(0u), mPageSize(0u), mValueBytes(nullptr), mMirrorIndex(-1),
      mMirrorSourceId(sNoId), mMirrorKeyId(sNoId)
{
    // Exactly the expected count: a count of 0 allocates nothing.
    if (expectedChildCount > 0u)
    {
        mChildren.reserve(expectedChildCount);
    }
}

CSysetMetaItemImpl::~CSysetMetaItemImpl() {}

// The node deletes itself, so it must have been created with new, and no member may be touched
// afterwards.
void CSysetMetaItemImpl::lastReferenceRemoved()
{
    delete this;
}

// The adjust kinds override this with a constant and leave mStorageType at 0, so read the type
// through the getter, not the field.
std::uint32_t CSysetMetaItemImpl::getStorageType() const
{
    return mStorageType;
}

CSysetMetaRoot::CSysetMetaRoot(CZyString const& name, std::uint32_t expectedChildCount)
    : CSysetMetaItemImpl(name, expectedChildCount, kNoCbInfo)
{
}

ESysetMetaItemType CSysetMetaRoot::getItemType() const
{
    return ESysetMetaItemType::Root;
}

// One size fills both value length and page size. The two differ only for a coding block, whose
// page is 2 bytes longer.
CSysetMetaKey::CSysetMetaKey(CZyString const& name, std::uint32_t itemId, std::uint32_t size,
                             ESysetMetaStorageType storageType, ESysetMetaDataType dataType, std::int32_t mirrorIndex,
                             std::uint32_t mirrorSourceId, std::uint32_t mirrorKeyId)
    : CSysetMetaItemImpl(name, 0u, kNoCbInfo)
{
    mItemId = itemId;
    mStorageType = static_cast<std::uint32_t>(storageType);
    mDataType = dataType;
    mValueLength = size;
    mPageSize = size;
    mMirrorIndex = mirrorIndex;
    mMirrorSourceId = mirrorSourceId;
    mMirrorKeyId = mirrorKeyId;
}

ESysetMetaItemType CSysetMetaKey::getItemType() const
{
    return ESysetMetaItemType::Key;
}

CSysetMetaAdjStruct::CSysetMetaAdjStruct(CZyString const& name, std::uint32_t itemId, std::uint32_t size,
                                         std::uint32_t expectedChildCount)
    : CSysetMetaItemImpl(name, expectedChildCount, kNoCbInfo)
{
    mItemId = itemId;
    mValueLength = size;
    mPageSize = size;
}

ESysetMetaItemType CSysetMetaAdjStruct::getItemType() const
{
    return ESysetMetaItemType::AdjStruct;
}

std::uint32_t CSysetMetaAdjStruct::getStorageType() const
{
    return kAdjustStorage;
}

CSysetMetaAdjNode::CSysetMetaAdjNode(CZyString const& name, std::uint32_t itemId, std::uint32_t size,
                                     ESysetMetaDataType dataType)
    : CSysetMetaItemImpl(name, 0u, kNoCbInfo)
{
    mItemId = itemId;
    mDataType = dataType;
    mValueLength = size;
    mPageSize = size;
}

ESysetMetaItemType CSysetMetaAdjNode::getItemType() const
{
    return ESysetMetaItemType::AdjNode;
}

std::uint32_t CSysetMetaAdjNode::getStorageType() const
{
    return kAdjustStorage;
}

// The id is the bare group number. For group 63 the top two bits are 0, which getItemType(itemId)
// maps to Cb. A blockLength of 4 gives value length 4 and page size 6.
CSysetMetaCb::CSysetMetaCb(CZyString const& name, std::uint32_t dataGroupNumber, std::uint32_t expectedFunctionCount,
                           SSysetMetaCbInfo const& cbInfo, std::uint32_t mirrorKeyId)
    : CSysetMetaItemImpl(name, expectedFunctionCount, cbInfo)
{
    mItemId = dataGroupNumber;
    mStorageType = kCodingStorage;
    mValueLength = cbInfo.blockLength;
    // The page puts the 2-byte coding-block version in front of the block.
    mPageSize = static_cast<std::uint32_t>(cbInfo.blockLength) + 2u;
    mMirrorKeyId = mirrorKeyId;
}

ESysetMetaItemType CSysetMetaCb::getItemType() const
{
    return ESysetMetaItemType::Cb;
}

CSysetMetaCbFunction::CSysetMetaCbFunction(CZyString const& name, std::uint32_t itemId, std::uint32_t length,
                                           std::uint32_t expectedValueCount, std::uint32_t mirrorKeyId)
    : CSysetMetaItemImpl(name, expectedValueCount, kNoCbInfo)
{
    mItemId = itemId;
    mStorageType = kCodingStorage;
    mValueLength = length;
    mPageSize = length;
    mMirrorKeyId = mirrorKeyId;
}

ESysetMetaItemType CSysetMetaCbFunction::getItemType() const
{
    return ESysetMetaItemType::CbFunction;
}

// Only the pointer to the bytes is kept and the destructor frees nothing, so the bytes must
// outlive the node. The item id stays sNoId and the storage type 0, so such a node can't be told
// from its siblings by id.
CSysetMetaCbCondParam::CSysetMetaCbCondParam(CZyString const& name, std::uint32_t valueLength,
                                             std::uint8_t const* valueBytes)
    : CSysetMetaItemImpl(name, 0u, kNoCbInfo)
{
    mValueLength = valueLength;
    mPageSize = valueLength;
    mValueBytes = valueBytes;
}

ESysetMetaItemType CSysetMetaCbCondParam::getItemType() const
{
    return ESysetMetaItemType::CbCondParam;
}

// Created on the first call and returned by reference, so a caller can replace the root that later
// callers see.
tSysetMetaItemPtr& processRoot()
{
    static tSysetMetaItemPtr sRoot;
    return sRoot;
}
} // namespace NSysetMeta
