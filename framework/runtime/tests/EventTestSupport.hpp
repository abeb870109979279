// Test events and consumers that record what they received.
#pragma once

#include <runtime/ZyComponentReference.hpp>
#include <runtime/ZyDispatcher.hpp>
#include <runtime/ZyEvent.hpp>
#include <runtime/ZyEventConsumer.hpp>
#include <runtime/ZyThread.hpp>

#include <functional>
#include <string>
#include <vector>

namespace evtest
{
// Needed first because the consumer interface names the event, while the event's deliverFunc()
// needs the complete interface.
class CNoteEvent;

class INoteConsumer : public IZyEventConsumer
{
public:
    virtual void processEvent(CNoteEvent const& event) = 0;
};

// An internal event carrying a note; counts its destructions.
class CNoteEvent : public CZyInternalEvent
{
public:
    // The counter is optional, but when given it must outlive the event, whose destructor writes
    // to it.
    explicit CNoteEvent(std::string note, int* destroyed = nullptr) : mNote(std::move(note)), mDestroyed(destroyed) {}
    ~CNoteEvent() override
    {
        if (mDestroyed != nullptr)
        {
            ++*mDestroyed;
        }
    }
    void* castToPtr(CZyClassID const& id) override { return id == sClassID ? this : CZyInternalEvent::castToPtr(id); }
    void dispatchSelf(CZyDispatcher& dispatcher) const override
    {
        // The base class goes first, then the optional hook, then the consumers, so the hook runs
        // before any of them sees the event.
        CZyEvent::dispatchSelf(dispatcher);
        if (mOnDispatch)
        {
            mOnDispatch(dispatcher);
        }
        deliverEvent(dispatcher, sClassID, &deliverFunc);
    }
    static void deliverFunc(CZyEvent const& event, IZyEventConsumer& consumer)
    {
        // Neither cast is checked. addListener() accepts only an INoteConsumer, but a consumer set
        // as target has to be one too.
        static_cast<INoteConsumer&>(consumer).processEvent(static_cast<CNoteEvent const&>(event));
    }
    static bool addListener(INoteConsumer& consumer) { return CZyEvent::addListener(sClassID, consumer); }
    static bool removeListener(INoteConsumer const& consumer) { return CZyEvent::removeListener(sClassID, consumer); }

    std::string mNote;
    int* mDestroyed;
    std::function<void(CZyDispatcher&)> mOnDispatch;
    static CZyClassID const sClassID;
};

// A plain event (creator component index 0) of the same consumers.
class CPlainNoteEvent : public CZyEvent
{
public:
    explicit CPlainNoteEvent(std::string note) : mNote(std::move(note)) {}
    void dispatchSelf(CZyDispatcher& dispatcher) const override
    {
        CZyEvent::dispatchSelf(dispatcher);
        // Delivers under the ID of CNoteEvent, so it reaches the consumers registered for notes,
        // but through its own function.
        deliverEvent(dispatcher, CNoteEvent::sClassID, &deliverPlain);
    }
    // Defined below CRecorder, whose complete type it needs.
    static void deliverPlain(CZyEvent const& event, IZyEventConsumer& consumer);
    std::string mNote;
};

// Appends "<name>:<note>" to a shared log.
class CRecorder : public INoteConsumer
{
public:
    CRecorder(std::string name, std::vector<std::string>& log) : mName(std::move(name)), mLog(log) {}
    void processEvent(CNoteEvent const& event) override
    {
        // Logged before the handler runs, so the entry comes ahead of whatever the handler causes.
        mLog.push_back(mName + ":" + event.mNote);
        if (onEvent)
        {
            onEvent(event);
        }
    }
    std::string mName;
    // Held by reference: the log must outlive the recorder.
    std::vector<std::string>& mLog;
    std::function<void(CNoteEvent const&)> onEvent;
};

inline void CPlainNoteEvent::deliverPlain(CZyEvent const& event, IZyEventConsumer& consumer)
{
    // Goes past processEvent(), which takes only a CNoteEvent. A consumer that a plain note
    // reaches must therefore be a CRecorder.
    CRecorder& recorder = static_cast<CRecorder&>(consumer);
    recorder.mLog.push_back(recorder.mName + ":" + static_cast<CPlainNoteEvent const&>(event).mNote);
}

// The calling thread's reference for component index.
inline std::uint32_t componentRef(std::uint16_t index)
{
    // The context ID fills the low 16 bits and the component index the high ones: component 3 in
    // thread 5 gives 0x00030005.
    return static_cast<std::uint32_t>(CZyThread::currentContextID()) | (static_cast<std::uint32_t>(index) << 16);
}
} // namespace evtest
