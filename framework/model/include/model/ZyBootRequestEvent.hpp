#ifndef MODEL_ZYBOOTREQUESTEVENT_HPP
#define MODEL_ZYBOOTREQUESTEVENT_HPP

// The boot request: the event with which the start-up asks the root
// component to create the application, carrying the whole command line
// and the number of restarts so far.
#include <model/ZyComponentAddress.hpp>

#include <runtime/ZyEvent.hpp>
#include <runtime/ZyEventConsumer.hpp>

#include <corekit/ZyString.hpp>
#include <corekit/ZyVector.hpp>

#include <cstdint>

class CZyBootParameter
{
public:
    explicit CZyBootParameter(std::uint32_t restartCount = 0, unsigned int reserve = 0);
    CZyBootParameter(CZyBootParameter const& other);
    CZyBootParameter& operator=(CZyBootParameter const& other);
    ~CZyBootParameter();

    // Null is ignored.
    void addCmdLineArg(char const* text);
    // Out of range: an assertion and the empty text.
    CZyString const& getArgument(unsigned int index) const;
    unsigned int getArgumentCount() const { return static_cast<unsigned int>(mArguments.size()); }
    std::uint32_t getRestartCount() const { return mRestartCount; }

    friend IZyOStream& operator<<(IZyOStream& stream, CZyBootParameter const& parameter);
    friend IZyIStream const& operator>>(IZyIStream const& stream, CZyBootParameter& parameter);

private:
    TZyVector<CZyString> mArguments;
    std::uint32_t mRestartCount;
};

class CZyBootRequestEvent;

class IZyBootRequestEventConsumer : public IZyEventConsumer
{
public:
    virtual void processEvent(CZyBootRequestEvent const& event) = 0;
};

class CZyBootRequestEvent : public CZyIPCEvent
{
public:
    // Delivered to the consumers of the root component only.
    CZyBootRequestEvent(CZyComponentAddress const& root, std::uint32_t restartCount, unsigned int reserve);
    explicit CZyBootRequestEvent(IZyIStream const& stream);
    static CZyBootRequestEvent* createEvent(IZyIStream const& stream);

    void* castToPtr(CZyClassID const& id) override;
    bool send() override;
    void dispatchSelf(CZyDispatcher& dispatcher) const override;
    unsigned short getTargetContextID() const override { return mTargetContextId; }
    CZyClassID const& getClassID() const override { return sClassID; }
    void writeToStream(IZyOStream& stream, bool withEventInfo = true) const;
    void readFromStream(IZyIStream const& stream);

    CZyBootParameter& getParameter() { return mParameter; }
    CZyBootParameter const& getParameter() const { return mParameter; }

    static bool addListener(IZyBootRequestEventConsumer& consumer);
    static bool removeListener(IZyBootRequestEventConsumer const& consumer);
    static void deliverFunc(CZyEvent const& event, IZyEventConsumer& consumer);
    static CZyClassID const sClassID;

private:
    unsigned short mTargetContextId;
    CZyBootParameter mParameter;
};

#endif
