// Clean-up functions, the router-allocated object base and the object pool.
#include <runtime/ZyCleanupVector.hpp>
#include <runtime/ZyDynamicObject.hpp>
#include <runtime/ZyObjectPool.hpp>

#include <corekit/ZyAssert.hpp>
#include <corekit/ZyMemory.hpp>

CZyCleanupVector::~CZyCleanupVector()
{
    cleanup();
}

void CZyCleanupVector::addFunction(void (*function)())
{
    if (function == nullptr)
    {
        doAssert(__LINE__, "CZyCleanupVector", "null clean-up function");
        return;
    }
    push_back(function);
}

void CZyCleanupVector::cleanup()
{
    while (!empty())
    {
        void (*const function)() = back();
        function();
        pop_back();
    }
}

void* CZyDynamicObject::operator new(std::size_t size)
{
    return ZyMemory::allocChecked(static_cast<std::uint32_t>(size));
}

void CZyDynamicObject::operator delete(void* pointer)
{
    ZyMemory::release(pointer);
}

CZyObjectPool::CZyObjectPool(unsigned int, unsigned int objectSize, CZyClassID const&) : mObjectSize(objectSize) {}

void* CZyObjectPool::createObject()
{
    return new unsigned char[mObjectSize];
}

void CZyObjectPool::freeObject(void* object)
{
    delete[] static_cast<unsigned char*>(object);
}
