#ifndef RUNTIME_ZYDYNAMICOBJECT_HPP
#define RUNTIME_ZYDYNAMICOBJECT_HPP

// A base whose objects are allocated and released through the memory router.
#include <cstddef>

class CZyDynamicObject
{
public:
    virtual ~CZyDynamicObject() {}

    static void* operator new(std::size_t size);
    static void operator delete(void* pointer);
};

#endif
