#ifndef MOST_ZYFUNCTIONBASE_HPP
#define MOST_ZYFUNCTIONBASE_HPP

// The MOST functions of the device model. A function holds its parameters
// (members of the derived class, registered in list order), accepts the
// operation types of its mask, parses requests into its parameters (a method
// into the copies of a session) and sends its answers through its device.
#include <most/ZyParameterBase.hpp>

#include <interfaces/DSYSMOSTTypes.hpp>

#include <corekit/ZyTypes.hpp>

#include <map>
#include <memory>
#include <string>
#include <vector>

class CZyFunctionHost;

namespace ZyMOSTOp
{
// Requests of properties.
tZyUInt8 const SET = 0x0, GET = 0x1, SETGET = 0x2, INCREMENT = 0x3, DECREMENT = 0x4;
// Requests of methods.
tZyUInt8 const START = 0x0, ABORT = 0x1, STARTRESULT = 0x2, STARTRESULTACK = 0x6, ABORTACK = 0x7, STARTACK = 0x8;
// Reports.
tZyUInt8 const ERRORACK = 0x9, PROCESSINGACK = 0xA, PROCESSING = 0xB, STATUS = 0xC, RESULT = 0xC, RESULTACK = 0xD,
               ERROR = 0xF;
} // namespace ZyMOSTOp

// MOST error codes the device model answers with.
namespace ZyMOSTError
{
tZyUInt8 const FKTID_NOT_AVAILABLE = 0x03, OPTYPE_NOT_AVAILABLE = 0x04, INVALID_LENGTH = 0x05, PARAMETER_WRONG = 0x06,
               PARAMETER_NOT_AVAILABLE = 0x07, BUSY = 0x40, NOT_AVAILABLE = 0x41;
}

// What a device reports to its consumer: the request kinds of its functions
// and its own events.
enum eZyRequestKind
{
    KIND_SET = 0,
    KIND_GET = 1,
    KIND_SETGET = 2,
    KIND_INCREMENT = 3,
    KIND_DECREMENT = 4,
    KIND_STARTRESULT = 6,
    KIND_START = 8,
    KIND_STARTRESULTACK = 9,
    KIND_STARTACK = 11,
    KIND_ACTIVE = 12,
    KIND_INACTIVE = 13,
    KIND_ABORT = 15,
    KIND_AUTOSTATUS = 16,
    KIND_NETOFF_CLEANUP = 32,
};

// The configuration a function starts from (CZyMOSTConfigManager).
struct SZyFunctionConfig
{
    bool implicitNotifications = false; // changed observed properties notify after each event
    bool autoProcessing = false;
};

class CZyFunctionBase
{
public:
    virtual ~CZyFunctionBase();
    CZyFunctionBase(CZyFunctionBase const&) = delete;
    CZyFunctionBase& operator=(CZyFunctionBase const&) = delete;

    virtual bool isMethod() const = 0;
    // Parses a request whose operation type the mask accepts and answers the
    // errors of its parameters itself: the request kind, or -1 when answered.
    // session: the method session the request opened (0 for properties).
    virtual int processRequest(DSYSMOSTTypes::MessageType const& message, tZyUInt64& session) = 0;
    // The net-off reset: parameters invalid.
    virtual void resetOnNetOff();
    virtual void onParameterChanged() {}

    tZyUInt16 getFunctionId() const { return mFunctionId; }
    tZyUInt16 getOpTypeMask() const { return mOpTypeMask; }
    bool acceptsOpType(tZyUInt8 opType) const { return opType < 16 && (mOpTypeMask >> opType & 1u) != 0; }
    tZyUInt32 getFlags() const { return mFlags; }
    void setFlags(tZyUInt32 flags) { mFlags = flags; }
    SZyFunctionConfig const& getConfig() const { return mConfig; }
    // A value of the function's class that its user fixes.
    void setFunctionValue(tZyUInt32 value) { mFunctionValue = value; }
    tZyUInt32 getFunctionValue() const { return mFunctionValue; }
    CZyFunctionHost* getHost() const { return mHost; }
    void setHost(CZyFunctionHost* host) { mHost = host; }

    std::size_t getParameterCount() const { return mParameters.size(); }
    CZyParameterBase& getParameter(std::size_t n) const { return *mParameters.at(n); }
    void invalidateParameters();

    // Where the next answer goes: the request's source address.
    void setRoutingAddress(tZyUInt16 address) { mRoutingAddress = address; }
    tZyUInt16 getRoutingAddress() const { return mRoutingAddress; }
    void setErrorCode(tZyUInt8 code) { mErrorCode = code; }
    void setErrorInfo(std::vector<tZyUInt8> const& info) { mErrorInfo = info; }
    void setTransmission(DSYSMOSTTypes::eTransmissionType type, tZyUInt32 txControl);

    // Sends an answer of opType to the routing address: a report carries the
    // out-parameters, an error (0xF) the error code and info, which it clears.
    virtual void send(tZyUInt8 opType);

protected:
    CZyFunctionBase(SZyFunctionConfig const& config, tZyUInt16 functionId, tZyUInt16 opTypeMask);
    void addParameter(CZyParameterBase& parameter);

    // Reads the in-parameters of list from data[pos, size): 0, or the error
    // answered as errorOp (with handle first when withHandle) to the requester.
    bool readParameters(std::vector<CZyParameterBase*> const& list, DSYSMOSTTypes::MessageType const& message,
                        unsigned pos, tZyUInt8 errorOp, bool withHandle, tZyUInt16 handle);
    static void writeParameters(std::vector<CZyParameterBase*> const& list, std::vector<tZyUInt8>& out);
    void errorPayload(std::vector<tZyUInt8>& out);
    void transmit(tZyUInt16 target, tZyUInt8 opType, std::vector<tZyUInt8> const& payload);

    std::vector<CZyParameterBase*> mParameters;

private:
    SZyFunctionConfig mConfig;
    tZyUInt16 mFunctionId;
    tZyUInt16 mOpTypeMask;
    tZyUInt32 mFlags = 0;
    tZyUInt32 mFunctionValue = 0;
    CZyFunctionHost* mHost = nullptr;
    tZyUInt16 mRoutingAddress = 0;
    tZyUInt8 mErrorCode = 0;
    std::vector<tZyUInt8> mErrorInfo;
    DSYSMOSTTypes::eTransmissionType mTransmissionType = DSYSMOSTTypes::TRANSMISSION_CONTROL;
    tZyUInt32 mTxControl = 0;
};

// A property: Set, SetGet, Increment and Decrement write its parameters; the
// requesters of its notification get its Status when an observed value changed.
class CZyFunctionProperty : public CZyFunctionBase
{
public:
    bool isMethod() const override { return false; }
    int processRequest(DSYSMOSTTypes::MessageType const& message, tZyUInt64& session) override;
    void resetOnNetOff() override;
    void onParameterChanged() override { mChanged = true; }

    // Notification of this property, per requester address.
    bool addNotification(tZyUInt16 address);
    void removeNotification(tZyUInt16 address);
    void clearNotifications() { mNotified.clear(); }
    std::vector<tZyUInt16> const& getNotified() const { return mNotified; }
    // Observed: changes send Status to the notified requesters.
    // Changes made before are no news to anyone.
    void setObserved(bool on)
    {
        mObserved = on;
        mChanged = false;
    }
    bool isObserved() const { return mObserved; }
    bool isChanged() const { return mChanged; }
    void clearChanged() { mChanged = false; }
    virtual bool hasUseImplicitNotifications() const { return getConfig().implicitNotifications; }

    // The report of opType to every notified requester.
    void report(tZyUInt8 opType);
    // Status to the notified requesters when observed and changed; clears the flag.
    virtual void processNotification();

protected:
    CZyFunctionProperty(SZyFunctionConfig const& config, tZyUInt16 functionId, tZyUInt16 opTypeMask)
        : CZyFunctionBase(config, functionId, opTypeMask)
    {
    }

private:
    std::vector<tZyUInt16> mNotified;
    bool mObserved = false;
    bool mChanged = false;
};

// A method: each request opens a session keyed by sender address and session
// number (the sender handle of the acknowledged forms, else 0) that holds its
// own copies of the parameters. A Result or Error ends it.
class CZyFunctionMethod : public CZyFunctionBase
{
public:
    // Open sessions of one method at the most; a further one is answered busy (0x40).
    static constexpr std::size_t MAX_SESSIONS = 64;

    struct SSession
    {
        tZyUInt16 sender;
        tZyUInt16 handle;
        std::vector<std::unique_ptr<CZyParameterBase>> parameters;
    };

    static tZyUInt64 sessionId(tZyUInt16 sender, tZyUInt16 handle)
    {
        return static_cast<tZyUInt64>(sender) << 32 | handle;
    }

    bool isMethod() const override { return true; }
    int processRequest(DSYSMOSTTypes::MessageType const& message, tZyUInt64& session) override;
    void resetOnNetOff() override;
    // Sends for no session: the function's own parameters.
    void send(tZyUInt8 opType) override { send(opType, 0); }
    // Sends for a session: to its sender, its handle first in the acknowledged
    // forms, its parameters in the reports; Result and Error forms end it.
    void send(tZyUInt8 opType, tZyUInt64 session);

    SSession* getSession(tZyUInt16 sender, tZyUInt16 handle) { return findSession(sessionId(sender, handle)); }
    SSession* findSession(tZyUInt64 session);
    std::size_t getSessionCount() const { return mSessions.size(); }
    // Parameter n of the session, null without one.
    CZyParameterBase* getSessionParameter(tZyUInt64 session, std::size_t n);
    // A stream parameter of the session, the dummy stream without one.
    CZyParaStream const& getSessionStream(tZyUInt64 session, std::size_t n);
    // Ends the session; its parameter copies become invalid.
    virtual void abortSession(tZyUInt64 session);
    void abortAllSessions();

    tZyUInt32 getMethodValue1() const { return mMethodValue1; }
    tZyUInt32 getMethodValue2() const { return mMethodValue2; }

protected:
    CZyFunctionMethod(SZyFunctionConfig const& config, tZyUInt16 functionId, tZyUInt16 opTypeMask);

private:
    std::map<tZyUInt64, SSession> mSessions;
    tZyUInt32 mMethodValue1;
    tZyUInt32 mMethodValue2;
};

// The classes a device's functions derive from.
class CZyFunctionPropUnclassified : public CZyFunctionProperty
{
public:
    CZyFunctionPropUnclassified(SZyFunctionConfig const& config, tZyUInt16 functionId, tZyUInt16 opTypeMask)
        : CZyFunctionProperty(config, functionId, opTypeMask)
    {
    }
    using CZyFunctionBase::addParameter;
};

// A property of one parameter.
class CZyFunctionPropSingle : public CZyFunctionProperty
{
public:
    CZyFunctionPropSingle(SZyFunctionConfig const& config, tZyUInt16 functionId, tZyUInt16 opTypeMask)
        : CZyFunctionProperty(config, functionId, opTypeMask)
    {
    }

protected:
    // Once, from the derived constructor, whose member it is.
    void setParameter(CZyParameterBase& parameter)
    {
        if (mParameters.empty())
        {
            addParameter(parameter);
        }
    }
};

class CZyFunctionMethodUnclassified : public CZyFunctionMethod
{
public:
    CZyFunctionMethodUnclassified(SZyFunctionConfig const& config, tZyUInt16 functionId, tZyUInt16 opTypeMask)
        : CZyFunctionMethod(config, functionId, opTypeMask)
    {
    }
    using CZyFunctionBase::addParameter;
};

// A method without parameters.
class CZyFunctionMethodTrigger : public CZyFunctionMethod
{
public:
    CZyFunctionMethodTrigger(SZyFunctionConfig const& config, tZyUInt16 functionId, tZyUInt16 opTypeMask)
        : CZyFunctionMethod(config, functionId, opTypeMask)
    {
    }
};

// The logical-device forms: no notifications of their own; a method keeps a
// blocking counter.
class CZyLogFuncPropUnclassified : public CZyFunctionPropUnclassified
{
public:
    using CZyFunctionPropUnclassified::CZyFunctionPropUnclassified;
    void processNotification() override {}
    void resetOnNetOff() override;
};

class CZyLogFuncMethodUnclassified : public CZyFunctionMethodUnclassified
{
public:
    using CZyFunctionMethodUnclassified::CZyFunctionMethodUnclassified;
    void resetOnNetOff() override;
    bool isAutoProcessing() const { return getConfig().autoProcessing; }
    void increaseBlockingCounter() { ++mBlockingCounter; }
    void descreaseBlockingCounter()
    {
        if (mBlockingCounter > 0)
        {
            --mBlockingCounter;
        }
    }
    unsigned getBlockingCounter() const { return mBlockingCounter; }

private:
    unsigned mBlockingCounter = 0;
};

// FBlockInfo (function 0x000): a Get with a u16 query id answers Status with
// the id and the field (0 FBlock name, 1 supplier version, 2 FBlock version,
// 3 MOST version, 4 system integrator, 5 FBlock type, 6 function maturity);
// another id gets Error 0x07.
class CZyFunctionFBlockInfo : public CZyFunctionProperty
{
public:
    explicit CZyFunctionFBlockInfo(SZyFunctionConfig const& config);
    int processRequest(DSYSMOSTTypes::MessageType const& message, tZyUInt64& session) override;

    void setFunctionMaturity(tZyUInt8 value) { mFields[6] = std::string(1, static_cast<char>(value)); }
    void setFBlockName(std::string const& text) { mFields[0] = text; }
    void setSupplierVersion(std::string const& text) { mFields[1] = text; }
    void setFBlockVersion(std::string const& text) { mFields[2] = text; }
    void setMOSTVersion(std::string const& text) { mFields[3] = text; }
    void setSystemIntegrator(std::string const& text) { mFields[4] = text; }
    void setFBlockType(std::string const& text) { mFields[5] = text; }

private:
    std::string mFields[7];
};

#endif
