#ifndef RUNTIME_ZYCLEANUPVECTOR_HPP
#define RUNTIME_ZYCLEANUPVECTOR_HPP

// Clean-up functions, run last added first.
#include <corekit/ZyVector.hpp>

class CZyCleanupVector : public TZyVector<void (*)()>
{
public:
    CZyCleanupVector() {}
    ~CZyCleanupVector();

    // A null function is refused with an assertion.
    void addFunction(void (*function)());
    // Calls and removes the functions, last added first.
    void cleanup();
};

#endif
