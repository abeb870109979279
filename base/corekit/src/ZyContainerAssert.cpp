#include <corekit/ZyContainerAssert.hpp>

#include <corekit/ZyAssert.hpp>

namespace
{
char const* const sVectorFile = "TZyVector";
}

char const* ZyContainerAssertions::getText(ErrorCode code)
{
    switch (code)
    {
    case INDEX_OUT_OF_RANGE:
        return "Index our of range";
    case INVALID_PARAMETER:
        return "Invalid parameter";
    case INVALID_ITERATOR_POSITION:
        return "Invalid iterator position";
    case INVALID_INTERNAL_STATE:
        return "Invalid internal state";
    }
    return "Invalid internal state";
}

void ZyContainerAssertions::reportAssertion(ErrorCode code, char const* file, unsigned int line)
{
    ::doAssert(line, file, getText(code));
}

void ZyContainerAssertions::reportAssertion(ErrorCode code)
{
    ::doAssert(0u, "<unknown file>", getText(code));
}

bool ZyVectorAssertions::checkGet(int index, int size, unsigned int line)
{
    if (index >= 0 && index < size)
    {
        return true;
    }
    ::doAssert(line, sVectorFile, ZyContainerAssertions::getText(ZyContainerAssertions::INVALID_PARAMETER));
    return false;
}

bool ZyVectorAssertions::checkResize(int size, unsigned int line)
{
    if (size >= 0)
    {
        return true;
    }
    ::doAssert(line, sVectorFile, ZyContainerAssertions::getText(ZyContainerAssertions::INVALID_PARAMETER));
    return false;
}

bool ZyVectorAssertions::checkInsert(int index, void const* element, int size, unsigned int line)
{
    if (index < 0 || index > size)
    {
        ::doAssert(line, sVectorFile, ZyContainerAssertions::getText(ZyContainerAssertions::INDEX_OUT_OF_RANGE));
        return false;
    }
    if (element == nullptr)
    {
        ::doAssert(line, sVectorFile, ZyContainerAssertions::getText(ZyContainerAssertions::INVALID_PARAMETER));
        return false;
    }
    return true;
}

bool ZyVectorAssertions::checkErase(int first, int last, int size, unsigned int line)
{
    if (first < 0 || last >= size)
    {
        // This check's own wording, unlike the error-code text.
        ::doAssert(line, sVectorFile, "Index out of range");
        return false;
    }
    if (first > last)
    {
        ::doAssert(line, sVectorFile, ZyContainerAssertions::getText(ZyContainerAssertions::INVALID_PARAMETER));
        return false;
    }
    return true;
}

void ZyVectorAssertions::doAssert(ZyContainerAssertions::ErrorCode code, unsigned int line)
{
    ZyContainerAssertions::reportAssertion(code, sVectorFile, line);
}

void ZyPtrVectorAssertions::doAssert(ZyContainerAssertions::ErrorCode code, unsigned int line)
{
    ZyContainerAssertions::reportAssertion(code, "TZyPtrVector", line);
}

void ZyQueueAssertions::doAssert(ZyContainerAssertions::ErrorCode code, unsigned int line)
{
    ZyContainerAssertions::reportAssertion(code, "TZyQueue", line);
}

void ZyConstRefCountedVectorAssertions::doAssert(ZyContainerAssertions::ErrorCode code, unsigned int line)
{
    ZyContainerAssertions::reportAssertion(code, "TZyConstRefCountedVector", line);
}
