#ifndef PERSISTENCY_PROCESSCALLBACK_HPP
#define PERSISTENCY_PROCESSCALLBACK_HPP

// A completion callback: a target object and one of its member operations,
// called with (subject, success). The gates count and cancel by the target.
#include <functional>

class CPersClient;

template <class Subject> class TPersCallBack
{
public:
    TPersCallBack() : mTarget(nullptr) {}
    template <class T>
    TPersCallBack(T* target, void (T::*member)(Subject*, bool))
        : mTarget(target), mCall(target != nullptr && member != nullptr
                                     ? std::function<void(Subject*, bool)>([target, member](Subject* s, bool ok)
                                                                           { (target->*member)(s, ok); })
                                     : std::function<void(Subject*, bool)>())
    {
    }

    // Without target or member nothing is called.
    bool isEmpty() const { return mTarget == nullptr || !mCall; }
    void const* target() const { return mTarget; }
    void operator()(Subject* subject, bool success) const
    {
        if (!isEmpty())
        {
            mCall(subject, success);
        }
    }
    void clear()
    {
        mTarget = nullptr;
        mCall = nullptr;
    }

private:
    void const* mTarget;
    std::function<void(Subject*, bool)> mCall;
};

// The completions of the gates' requests, called with the client.
typedef TPersCallBack<CPersClient> ProcessCallBack;

#endif
