#ifndef PERSISTENCY_IOELEMENT_HPP
#define PERSISTENCY_IOELEMENT_HPP

// The data items of a client's storage slot. An item is identified by
// (id, flag). Seen bits record which origins (file writer, client senders,
// processes) have seen the item since its last change: a change sets them to
// the changing origin, a reader ORs its own bits in and learns whether the
// item was new to it.
#include <corekit/ZyBuffer.hpp>
#include <corekit/ZyTypes.hpp>

#include <vector>

struct SIoVersion
{
    tZyUInt16 v[3] = {0xFFFF, 0xFFFF, 0xFFFF};

    bool operator==(SIoVersion const& o) const { return v[0] == o.v[0] && v[1] == o.v[1] && v[2] == o.v[2]; }
    bool operator!=(SIoVersion const& o) const { return !(*this == o); }
};

// One sub-entry of a record element.
struct SIoRecordEntry
{
    tZyUInt32 key = 0;
    tZyUInt32 value = 0;
    CZyBuffer buffer;
    tZyUInt8 seen = 0;
};

class CIoElement
{
public:
    enum Type
    {
        TYPE_DEFAULT = 0,
        TYPE_ERASED = 1,
        TYPE_RECORD = 2,
        TYPE_DATA = 3
    };
    // The record value whose sub-entry carries a buffer; 0 is an erased sub-entry.
    static constexpr tZyUInt32 sBufferValue = 5;

    // A new element of a known type, null for any other type.
    static CIoElement* create(tZyUInt32 type, tZyUInt32 id, tZyUInt8 flag, int index, tZyUInt8 origin);

    CIoElement(tZyUInt32 type, tZyUInt32 id, tZyUInt8 flag, int index, tZyUInt8 origin);
    virtual ~CIoElement();
    CIoElement(CIoElement const&) = delete;
    CIoElement& operator=(CIoElement const&) = delete;

    // Each returns whether the item was new to the origin where it reads;
    // the base class does nothing and reports nothing new.
    virtual void setData(CZyBuffer const& buffer, tZyUInt8 origin);
    virtual bool getData(CZyBuffer& out, tZyUInt8 origin);
    virtual void setRecordSeen(tZyUInt8 origin);
    virtual bool markRecordSeen(tZyUInt8 origin);
    virtual void setEntry(tZyUInt32 key, tZyUInt32 value, CZyBuffer const& buffer, tZyUInt8 seenBits);
    virtual bool getEntry(unsigned int position, SIoRecordEntry& out, tZyUInt8 origin);
    virtual void clearEntry(tZyUInt32 key, tZyUInt8 origin);
    virtual unsigned int entryCount() const;
    virtual void setLevel(tZyUInt32 level, tZyUInt8 origin);
    virtual bool getLevel(tZyUInt32& out, tZyUInt8 origin);

    void setMeta(SIoVersion const& version, tZyUInt8 extraByte, tZyInt32 extraWord, tZyUInt8 origin);
    bool getMeta(SIoVersion& version, tZyUInt8& extraByte, tZyInt32& extraWord, tZyUInt8 origin);

    tZyUInt32 type() const { return mType; }
    tZyUInt32 id() const { return mId; }
    tZyUInt8 flag() const { return mFlag; }
    int index() const { return mIndex; }
    tZyUInt8 seenBits() const { return mSeen; }
    SIoVersion const& version() const { return mVersion; }
    tZyUInt8 extraByte() const { return mExtraByte; }
    tZyInt32 extraWord() const { return mExtraWord; }
    // ORs the origin in (metadata read of an erased item).
    void addSeen(tZyUInt8 origin) { mSeen = static_cast<tZyUInt8>(mSeen | origin); }

protected:
    // Whether the origin's bits were not all set, then ORs them in.
    static bool takeNews(tZyUInt8& seen, tZyUInt8 origin);

private:
    tZyUInt8 mFlag;
    tZyUInt32 mId;
    tZyUInt32 mType;
    int mIndex;
    tZyUInt8 mSeen;
    SIoVersion mVersion;
    tZyUInt8 mExtraByte;
    tZyInt32 mExtraWord;
};

class CIoElementErased : public CIoElement
{
public:
    CIoElementErased(tZyUInt32 id, tZyUInt8 flag, int index, tZyUInt8 origin)
        : CIoElement(TYPE_ERASED, id, flag, index, origin)
    {
    }
};

class CIoElementDefault : public CIoElement
{
public:
    CIoElementDefault(tZyUInt32 id, tZyUInt8 flag, int index, tZyUInt8 origin)
        : CIoElement(TYPE_DEFAULT, id, flag, index, origin), mLevel(0), mLevelSeen(origin)
    {
    }
    void setLevel(tZyUInt32 level, tZyUInt8 origin) override;
    bool getLevel(tZyUInt32& out, tZyUInt8 origin) override;

private:
    tZyUInt32 mLevel;
    tZyUInt8 mLevelSeen;
};

class CIoElementData : public CIoElement
{
public:
    CIoElementData(tZyUInt32 id, tZyUInt8 flag, int index, tZyUInt8 origin)
        : CIoElement(TYPE_DATA, id, flag, index, origin), mDataSeen(origin)
    {
    }
    void setData(CZyBuffer const& buffer, tZyUInt8 origin) override;
    bool getData(CZyBuffer& out, tZyUInt8 origin) override;

private:
    CZyBuffer mBuffer;
    tZyUInt8 mDataSeen;
};

class CIoElementRecord : public CIoElement
{
public:
    CIoElementRecord(tZyUInt32 id, tZyUInt8 flag, int index, tZyUInt8 origin)
        : CIoElement(TYPE_RECORD, id, flag, index, origin), mRecordSeen(origin)
    {
    }
    void setRecordSeen(tZyUInt8 origin) override;
    bool markRecordSeen(tZyUInt8 origin) override;
    void setEntry(tZyUInt32 key, tZyUInt32 value, CZyBuffer const& buffer, tZyUInt8 seenBits) override;
    bool getEntry(unsigned int position, SIoRecordEntry& out, tZyUInt8 origin) override;
    void clearEntry(tZyUInt32 key, tZyUInt8 origin) override;
    unsigned int entryCount() const override { return static_cast<unsigned int>(mEntries.size()); }

private:
    // Sorted by key.
    std::vector<SIoRecordEntry> mEntries;
    tZyUInt8 mRecordSeen;
};

#endif
