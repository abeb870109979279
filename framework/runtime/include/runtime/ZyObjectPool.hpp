#ifndef RUNTIME_ZYOBJECTPOOL_HPP
#define RUNTIME_ZYOBJECTPOOL_HPP

// Objects of one size; no pooling behind the interface.
class CZyClassID;

class CZyObjectPool
{
public:
    CZyObjectPool(unsigned int count, unsigned int objectSize, CZyClassID const& id);

    void* createObject();
    void freeObject(void* object);
    unsigned int getObjectSize() const { return mObjectSize; }

private:
    unsigned int mObjectSize;
};

#endif
