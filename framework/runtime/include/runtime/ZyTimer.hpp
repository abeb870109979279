#ifndef RUNTIME_ZYTIMER_HPP
#define RUNTIME_ZYTIMER_HPP

// Time-outs of event threads: a CZyTimer belongs to a consumer and to the
// thread that starts it; its expiries arrive as CZyTimerEvents in that
// thread's first internal queue.
#include <runtime/ZyEvent.hpp>
#include <runtime/ZyEventConsumer.hpp>

#include <cstdint>

class CZyTimerEvent;
class CZyTimerManager;

class IZyTimerConsumer : public IZyEventConsumer
{
public:
    virtual void processEvent(CZyTimerEvent const& event) = 0;
};

class CZyTimer
{
public:
    static constexpr std::uint32_t CONTINUOUSLY = 0xFFFFFFFFu;

    CZyTimer(IZyTimerConsumer& consumer, char const* name);
    ~CZyTimer();

    // count: 1 one-shot, n expiries, CONTINUOUSLY periodic; 0 is refused.
    void start(unsigned int intervalMs, unsigned int count);
    void stop();
    // 0xFFFFFFFF when not running.
    std::uint32_t getTimePending() const;
    bool isRunning() const { return mRemaining != 0; }

    bool operator>(CZyTimer const& other) const
    {
        return mNextExpiry > other.mNextExpiry || (mNextExpiry == other.mNextExpiry && this > &other);
    }
    bool operator==(CZyTimer const& other) const { return this == &other; }

    CZyTimerManager* getManager() const;
    IZyTimerConsumer& getConsumer() const { return mConsumer; }
    std::uint32_t getInterval() const { return mInterval; }
    std::uint32_t getRemainingCount() const { return mRemaining; }
    // Milliseconds of the 64-bit tick clock.
    std::uint64_t getNextExpiry() const { return mNextExpiry; }

    static bool isItATimerEventOfMe(CZyEvent& event, void* timer);

    static std::uint32_t getLiveCount();
    static std::uint32_t getMaxLiveCount();

private:
    friend class CZyTimerManager;
    friend class CZyActiveTimerTable;
    CZyTimer(CZyTimer const&) = delete;
    CZyTimer& operator=(CZyTimer const&) = delete;

    IZyTimerConsumer& mConsumer;
    std::uint32_t mInterval;
    std::uint64_t mNextExpiry;
    std::uint32_t mRemaining;
};

class CZyTimerData
{
public:
    CZyTimerData() : mpTimer(nullptr) {}
    explicit CZyTimerData(CZyTimer* timer) : mpTimer(timer) {}
    CZyTimer* getTimer() const { return mpTimer; }

    CZyTimer* mpTimer;
};

class CZyTimerDataContainer : public CZyInternalEvent
{
public:
    explicit CZyTimerDataContainer(CZyTimerData const& data) : mData(data) {}
    CZyTimerData const& getData() const { return mData; }
    void setData(CZyTimerData const& data) { mData = data; }

protected:
    CZyTimerData mData;
};

class CZyTimerEvent : public CZyTimerDataContainer
{
public:
    CZyTimerEvent(CZyTimerData const& data, bool reusable);
    static CZyTimerEvent* createEvent(CZyTimerData const& data);

    void* castToPtr(CZyClassID const& id) override;
    bool send() override { return CZyInternalEvent::send(); }
    void dispatchSelf(CZyDispatcher& dispatcher) const override;

    bool isReusable() const { return mReusable; }
    void setReusable(bool reusable) { mReusable = reusable; }
    CZyTimer* getTimer() const { return mData.mpTimer; }
    CZyClassID const& getClassID() const { return sClassID; }
    void sendEvent() {}
    void sendEvent(CZyTimerData const&) {}

    static bool addListener(IZyTimerConsumer& consumer);
    static bool removeListener(IZyTimerConsumer const& consumer);
    static void deliverFunc(CZyEvent const& event, IZyEventConsumer& consumer);
    static CZyClassID const sClassID;

private:
    bool mReusable;
};

extern "C" int ZyDebug_dumpTimerStatistics(int);

#endif
