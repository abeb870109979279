#include <someip/RecursiveMutex.hpp>

namespace SomeIP
{

CRecursiveMutex::CRecursiveMutex()
{
    pthread_mutexattr_t a;
    pthread_mutexattr_init(&a);
    pthread_mutexattr_settype(&a, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&mMutex, &a);
    pthread_mutexattr_destroy(&a);
}

CRecursiveMutex::~CRecursiveMutex()
{
    pthread_mutex_destroy(&mMutex);
}

} // namespace SomeIP
