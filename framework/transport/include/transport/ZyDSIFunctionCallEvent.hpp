#ifndef TRANSPORT_ZYDSIFUNCTIONCALLEVENT_HPP
#define TRANSPORT_ZYDSIFUNCTIONCALLEVENT_HPP

// A command for the TCP receiver thread: a function and its two arguments,
// run there in the order posted (at once when no TCP thread serves the
// queue any more, so the function must cope without a reactor).
class IONotifiableEventQueue;

class CZyDSIFunctionCallEvent
{
public:
    typedef void (*tFunction)(void* first, void* second);

    CZyDSIFunctionCallEvent(tFunction function, void* first, void* second)
        : mFunction(function), mFirst(first), mSecond(second)
    {
    }

    void eval() const { mFunction(mFirst, mSecond); }
    // One whole event on the queue.
    void post(IONotifiableEventQueue& queue) const;

    tFunction mFunction;
    void* mFirst;
    void* mSecond;
};

#endif
