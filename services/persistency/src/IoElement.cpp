#include <persistency/IoElement.hpp>

#include <algorithm>
#include <cstring>

namespace
{
bool sameBytes(CZyBuffer const& a, CZyBuffer const& b)
{
    if (a.getSize() != b.getSize())
    {
        return false;
    }
    return a.getSize() == 0 || a.getData() == b.getData() || std::memcmp(a.getData(), b.getData(), a.getSize()) == 0;
}
} // namespace

CIoElement* CIoElement::create(tZyUInt32 type, tZyUInt32 id, tZyUInt8 flag, int index, tZyUInt8 origin)
{
    switch (type)
    {
    case TYPE_DEFAULT:
        return new CIoElementDefault(id, flag, index, origin);
    case TYPE_ERASED:
        return new CIoElementErased(id, flag, index, origin);
    case TYPE_RECORD:
        return new CIoElementRecord(id, flag, index, origin);
    case TYPE_DATA:
        return new CIoElementData(id, flag, index, origin);
    default:
        return nullptr;
    }
}

CIoElement::CIoElement(tZyUInt32 type, tZyUInt32 id, tZyUInt8 flag, int index, tZyUInt8 origin)
    : mFlag(flag), mId(id), mType(type), mIndex(index), mSeen(origin), mExtraByte(0), mExtraWord(0)
{
}

CIoElement::~CIoElement() {}

bool CIoElement::takeNews(tZyUInt8& seen, tZyUInt8 origin)
{
    bool const news = (seen & origin) != origin;
    seen = static_cast<tZyUInt8>(seen | origin);
    return news;
}

void CIoElement::setData(CZyBuffer const&, tZyUInt8) {}
bool CIoElement::getData(CZyBuffer&, tZyUInt8)
{
    return false;
}
void CIoElement::setRecordSeen(tZyUInt8) {}
bool CIoElement::markRecordSeen(tZyUInt8)
{
    return false;
}
void CIoElement::setEntry(tZyUInt32, tZyUInt32, CZyBuffer const&, tZyUInt8) {}
bool CIoElement::getEntry(unsigned int, SIoRecordEntry&, tZyUInt8)
{
    return false;
}
void CIoElement::clearEntry(tZyUInt32, tZyUInt8) {}
unsigned int CIoElement::entryCount() const
{
    return 0;
}
void CIoElement::setLevel(tZyUInt32, tZyUInt8) {}
bool CIoElement::getLevel(tZyUInt32&, tZyUInt8)
{
    return false;
}

void CIoElement::setMeta(SIoVersion const& version, tZyUInt8 extraByte, tZyInt32 extraWord, tZyUInt8 origin)
{
    bool changed = false;
    if (version != mVersion)
    {
        mVersion = version;
        changed = true;
    }
    if (extraByte != mExtraByte)
    {
        mExtraByte = extraByte;
        changed = true;
    }
    if (extraWord != mExtraWord)
    {
        mExtraWord = extraWord;
        changed = true;
    }
    if (changed)
    {
        mSeen = origin;
    }
}

bool CIoElement::getMeta(SIoVersion& version, tZyUInt8& extraByte, tZyInt32& extraWord, tZyUInt8 origin)
{
    version = mVersion;
    extraByte = mExtraByte;
    extraWord = mExtraWord;
    return takeNews(mSeen, origin);
}

void CIoElementDefault::setLevel(tZyUInt32 level, tZyUInt8 origin)
{
    if (level != mLevel)
    {
        mLevel = level;
        mLevelSeen = origin;
    }
}

bool CIoElementDefault::getLevel(tZyUInt32& out, tZyUInt8 origin)
{
    out = mLevel;
    return takeNews(mLevelSeen, origin);
}

void CIoElementData::setData(CZyBuffer const& buffer, tZyUInt8 origin)
{
    if (!sameBytes(buffer, mBuffer))
    {
        mBuffer = buffer;
        mDataSeen = origin;
    }
}

bool CIoElementData::getData(CZyBuffer& out, tZyUInt8 origin)
{
    out = mBuffer;
    return takeNews(mDataSeen, origin);
}

void CIoElementRecord::setRecordSeen(tZyUInt8 origin)
{
    mRecordSeen = origin;
}

bool CIoElementRecord::markRecordSeen(tZyUInt8 origin)
{
    return takeNews(mRecordSeen, origin);
}

void CIoElementRecord::setEntry(tZyUInt32 key, tZyUInt32 value, CZyBuffer const& buffer, tZyUInt8 seenBits)
{
    auto it = std::lower_bound(mEntries.begin(), mEntries.end(), key,
                               [](SIoRecordEntry const& e, tZyUInt32 k) { return e.key < k; });
    if (it == mEntries.end() || it->key != key)
    {
        it = mEntries.insert(it, SIoRecordEntry());
        it->key = key;
    }
    it->value = value;
    it->buffer = buffer;
    it->seen = seenBits;
}

bool CIoElementRecord::getEntry(unsigned int position, SIoRecordEntry& out, tZyUInt8 origin)
{
    if (position >= mEntries.size())
    {
        return false;
    }
    SIoRecordEntry& entry = mEntries[position];
    bool const news = takeNews(entry.seen, origin);
    out = entry;
    return news;
}

void CIoElementRecord::clearEntry(tZyUInt32 key, tZyUInt8 origin)
{
    auto it = std::lower_bound(mEntries.begin(), mEntries.end(), key,
                               [](SIoRecordEntry const& e, tZyUInt32 k) { return e.key < k; });
    if (it == mEntries.end() || it->key != key)
    {
        return;
    }
    it->buffer = CZyBuffer();
    if (it->value != 0)
    {
        it->value = 0;
        it->seen = origin;
    }
    else
    {
        it->seen = static_cast<tZyUInt8>(it->seen | origin);
    }
}
