#ifndef PERSISTENCY_PROCESSCALLBACK_HPP
#define PERSISTENCY_PROCESSCALLBACK_HPP

// A completion callback: a target object and one of its member operations,
// called with (client, success). The gates count and cancel by the target.
#include <functional>

class CPersClient;

class ProcessCallBack
{
public:
    ProcessCallBack() : mTarget(nullptr) {}
    template <class T>
    ProcessCallBack(T* target, void (T::*member)(CPersClient*, bool))
        : mTarget(target), mCall(target != nullptr && member != nullptr
                                     ? std::function<void(CPersClient*, bool)>([target, member](CPersClient* c, bool ok)
                                                                               { (target->*member)(c, ok); })
                                     : std::function<void(CPersClient*, bool)>())
    {
    }

    // Without target or member nothing is called.
    bool isEmpty() const { return mTarget == nullptr || !mCall; }
    void const* target() const { return mTarget; }
    void operator()(CPersClient* client, bool success) const
    {
        if (!isEmpty())
        {
            mCall(client, success);
        }
    }
    void clear()
    {
        mTarget = nullptr;
        mCall = nullptr;
    }

private:
    void const* mTarget;
    std::function<void(CPersClient*, bool)> mCall;
};

#endif
