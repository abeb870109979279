#ifndef TAPCLIENT_ZYTRACEPERSISTENCE_HPP
#define TAPCLIENT_ZYTRACEPERSISTENCE_HPP

// Storage of a process's trace settings between runs, by process name.
#include <corekit/ZyByteStream.hpp>

#include <cstdint>

class IZyTracePersistence
{
public:
    virtual ~IZyTracePersistence() {}
    virtual bool load(const char* name, CZyByteStream& target) = 0;
    virtual bool store(const char* name, CZyByteStream& data) = 0;
    virtual bool kill(const char* name) = 0;
    virtual bool isKillRequired() const = 0;
    virtual void setRoot(const char*) {}
};

class CZyNullTracePersistence : public IZyTracePersistence
{
public:
    bool load(const char*, CZyByteStream&) override { return false; }
    bool store(const char*, CZyByteStream&) override { return false; }
    bool kill(const char*) override { return false; }
    bool isKillRequired() const override { return false; }

    static CZyNullTracePersistence sInstance;
};

class CZyDefaultBinaryTracePersistence : public IZyTracePersistence
{
public:
    static const char* const sDefaultRoot; // "/Zypersistence"

    CZyDefaultBinaryTracePersistence();
    ~CZyDefaultBinaryTracePersistence() override;
    CZyDefaultBinaryTracePersistence(const CZyDefaultBinaryTracePersistence&) = delete;
    CZyDefaultBinaryTracePersistence& operator=(const CZyDefaultBinaryTracePersistence&) = delete;

    bool load(const char* name, CZyByteStream& target) override;
    bool store(const char* name, CZyByteStream& data) override;
    bool kill(const char* name) override;
    bool isKillRequired() const override { return false; }
    void setRoot(const char* directory) override;
    const char* getRoot() const { return mRoot != nullptr ? mRoot : sDefaultRoot; }
    // "%s/persistTrace%s.bin" into a 1024-byte buffer.
    void getFilename(const char* name, char* buffer) const;

    static CZyDefaultBinaryTracePersistence& getInstance();

private:
    char* mRoot;
};

// One entry of the address-based stored form (8 bytes on file).
struct SZyScopeEntry
{
    tZyUInt32 address;
    tZyUInt8 indirect;
    tZyUInt8 level;
    tZyUInt8 media;
    tZyUInt8 auxiliary;
    // Resolved in-process address (base + offset, indirection followed).
    std::uintptr_t real;

    bool operator<(const SZyScopeEntry& other) const { return real < other.real; }
};

IZyIStream const& operator>>(IZyIStream const& stream, SZyScopeEntry& entry);

// The format word of the address-based form.
extern "C" const tZyUInt32 ___CZyTraceScopeManagerCompileTimeMagic;

#endif
