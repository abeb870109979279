#ifndef MOST_ZYLOGDEVBASE_HPP
#define MOST_ZYLOGDEVBASE_HPP

// A logical device: takes the messages for FBlocks that no device of the
// client serves (as the exclusive logical device) and runs them through its
// functions like a device; a derived class may take every message itself.
#include <most/ZyFunctionHost.hpp>

#include <vector>

class CZyMOSTAdapter;

class IZyLogDevInfoConsumer
{
public:
    explicit IZyLogDevInfoConsumer(CZyMOSTAdapter* adapter = nullptr) : mAdapter(adapter) {}
    virtual ~IZyLogDevInfoConsumer() = default;
    virtual void onLogDevInfoEvent(CZyDeviceInfoEvent const& event) = 0;
    CZyMOSTAdapter* getMOSTAdapter() const { return mAdapter; }

private:
    CZyMOSTAdapter* mAdapter;
};

class CZyLogDevBase : public CZyFunctionHost
{
public:
    // id: FBlock id x 256 + instance id.
    CZyLogDevBase(tZyUInt16 id, IZyLogDevInfoConsumer* consumer, CZyMOSTClientImpl& client);
    ~CZyLogDevBase() override;

    tZyUInt16 getId() const { return getFBlockKey(); }
    void addGroupObserver(IZyLogDevInfoConsumer& observer);
    IZyLogDevInfoConsumer* getConsumer() const { return mConsumer; }

protected:
    void report(CZyDeviceInfoEvent const& event) override;

private:
    IZyLogDevInfoConsumer* mConsumer;
    std::vector<IZyLogDevInfoConsumer*> mObservers;
};

#endif
