#ifndef COREKIT_ZYCONTAINERASSERT_HPP
#define COREKIT_ZYCONTAINERASSERT_HPP

// Checks and reports of the container templates. A failed check goes to
// doAssert with the container's name as file; the caller then does nothing.
struct ZyContainerAssertions
{
    enum ErrorCode
    {
        INDEX_OUT_OF_RANGE = 0,
        INVALID_PARAMETER = 1,
        INVALID_ITERATOR_POSITION = 2,
        INVALID_INTERNAL_STATE = 3
    };

    static char const* getText(ErrorCode code);
    static void reportAssertion(ErrorCode code, char const* file, unsigned int line);
    static void reportAssertion(ErrorCode code);
};

struct ZyVectorAssertions
{
    static bool checkGet(int index, int size, unsigned int line);
    static bool checkResize(int size, unsigned int line);
    static bool checkInsert(int index, void const* element, int size, unsigned int line);
    static bool checkErase(int first, int last, int size, unsigned int line);
    static void doAssert(ZyContainerAssertions::ErrorCode code, unsigned int line);
};

struct ZyPtrVectorAssertions
{
    static void doAssert(ZyContainerAssertions::ErrorCode code, unsigned int line);
};

struct ZyQueueAssertions
{
    static void doAssert(ZyContainerAssertions::ErrorCode code, unsigned int line);
};

struct ZyConstRefCountedVectorAssertions
{
    static void doAssert(ZyContainerAssertions::ErrorCode code, unsigned int line);
};

#endif
