#ifndef RUNTIME_ZYCONSUMERREG_HPP
#define RUNTIME_ZYCONSUMERREG_HPP

// The consumers of one dispatcher by event class. Registrations of one class
// are kept newest first and served oldest first.
#include <runtime/ZyEvent.hpp>

#include <corekit/ZySortedVector.hpp>
#include <corekit/ZyVector.hpp>

class CZyConsumerReg
{
public:
    struct Pair
    {
        CZyClassID const* classId;
        IZyEventConsumer* consumer;
    };
    // By the address of the class identity alone.
    struct PairOrder
    {
        int operator()(Pair const& a, Pair const& b) const
        {
            std::uintptr_t const x = reinterpret_cast<std::uintptr_t>(a.classId);
            std::uintptr_t const y = reinterpret_cast<std::uintptr_t>(b.classId);
            return x < y ? 1 : (y < x ? -1 : 0);
        }
    };

    CZyConsumerReg();
    ~CZyConsumerReg();

    bool add(CZyClassID const& id, IZyEventConsumer& consumer);
    bool remove(CZyClassID const& id, IZyEventConsumer const& consumer);
    int remove(IZyEventConsumer const& consumer);
    // Whether any registration of the consumer is left.
    bool contains(IZyEventConsumer const& consumer) const;
    // Takes the consumer out of the deliveries under way.
    void invalidate(IZyEventConsumer const& consumer);
    void get(CZyClassID const& id, TZyPtrVector<IZyEventConsumer>& consumers) const;
    void deliverEvent(CZyEvent const& event, CZyClassID const& id, CZyEvent::tDeliverFunc func,
                      IZyEventConsumer* target) const;

private:
    CZyConsumerReg(CZyConsumerReg const&) = delete;
    CZyConsumerReg& operator=(CZyConsumerReg const&) = delete;

    // A delivery under way; a handler may start another one.
    struct SDelivery
    {
        CZyClassID const* classId;
        TZyPtrVector<IZyEventConsumer>* pending;
        SDelivery* outer;
    };
    void invalidate(IZyEventConsumer const& consumer, CZyClassID const* id);
    // The registrations of the class are [first, result).
    std::size_t classRange(CZyClassID const& id, std::size_t& first) const;

    TZySortedVector<Pair, PairOrder> mRegistrations;
    mutable TZyPtrVector<IZyEventConsumer> mPending;
    mutable SDelivery* mpDelivery;
};

#endif
