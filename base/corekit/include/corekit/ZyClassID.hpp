#ifndef COREKIT_ZYCLASSID_HPP
#define COREKIT_ZYCLASSID_HPP

// Run-time class identity without the compiler's type information: a class
// is its one static CZyClassID object (by address); the name is for humans.
// Define each sClassID in one .cpp file so that every shared object sees the
// same identity.
class CZyClassID
{
public:
    explicit CZyClassID(const char* name) : mName(name) {}
    ~CZyClassID() { mName = nullptr; }

    CZyClassID(const CZyClassID&) = delete;
    CZyClassID& operator=(const CZyClassID&) = delete;

    const char* getName() const { return mName; }
    bool operator==(const CZyClassID& other) const { return this == &other; }
    bool operator!=(const CZyClassID& other) const { return this != &other; }

private:
    const char* mName;
};

class IZyRuntimeInfo
{
public:
    virtual ~IZyRuntimeInfo() {}
    // Returns this object as the class of id, or null. Overrides answer for
    // their own sClassID and ask their bases otherwise.
    virtual void* castToPtr(const CZyClassID& id) = 0;

    static const CZyClassID sClassID;
};

inline void* castToPtr(IZyRuntimeInfo* object, const CZyClassID& id)
{
    return object != nullptr ? object->castToPtr(id) : nullptr;
}

#endif
