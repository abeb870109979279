#ifndef MOST_ZYFUNCTIONHOST_HPP
#define MOST_ZYFUNCTIONHOST_HPP

// What a device and a logical device share: their function table, the
// dispatch of a received request to its function with the errors of the
// device model (unknown function 0x03, operation outside the mask 0x04), the
// notification function 0x001 and the sending of answers through the MOST
// client.
#include <most/ZyFunctionBase.hpp>

#include <interfaces/DSYSMOSTTypes.hpp>

#include <memory>
#include <vector>

class CZyMOSTClientImpl;

// One report of a device: a request of one of its functions (the request
// kinds) or an event of the device itself.
struct CZyDeviceInfoEvent
{
    tZyUInt32 reason;
    tZyUInt16 functionId;
    tZyUInt64 session;   // the method session; 0 otherwise
    tZyUInt16 requester; // the request's source address
    tZyUInt8 opType;
    CZyFunctionBase* function;                 // null for device events
    DSYSMOSTTypes::MessageType const* message; // the request; null for device events
};

class CZyFunctionHost
{
public:
    static constexpr tZyUInt16 NOTIFICATION_FUNCTION = 0x001;

    virtual ~CZyFunctionHost();
    CZyFunctionHost(CZyFunctionHost const&) = delete;
    CZyFunctionHost& operator=(CZyFunctionHost const&) = delete;

    // Dispatches a message for this host; false when it was not processed.
    virtual bool processMOSTMessage(DSYSMOSTTypes::MessageType const& message);

    // Functions: not owned, or owned when handed over.
    void addFunction(CZyFunctionBase& function);
    void addFunction(std::unique_ptr<CZyFunctionBase> function);
    // Replaces the function of that id and kind (removes it with null).
    void reassign(tZyUInt16 functionId, bool method, CZyFunctionBase* replacement);
    CZyFunctionBase* getFunction(tZyUInt16 functionId) const;
    CZyFunctionBase* getFunction(tZyUInt16 functionId, bool method) const;
    std::vector<CZyFunctionBase*> const& getFunctions() const { return mFunctions; }
    // A function that goes leaves the table by itself.
    void detach(CZyFunctionBase& function);
    void reserveFunctions(std::size_t count) { mFunctions.reserve(count); }

    tZyUInt8 getFBlockID() const { return mFBlockID; }
    tZyUInt8 getInstanceID() const { return mInstanceID; }
    tZyUInt16 getFBlockKey() const { return static_cast<tZyUInt16>(mFBlockID << 8 | mInstanceID); }
    CZyMOSTClientImpl& getClient() const { return mClient; }
    // The client's device address.
    tZyUInt16 getOwnDeviceId() const;
    tZyUInt32 getMostClientId() const;

    // Sends one answer of a function through the client.
    void transmit(CZyFunctionBase const& function, tZyUInt16 target, tZyUInt8 opType,
                  std::vector<tZyUInt8> const& payload, DSYSMOSTTypes::eTransmissionType type, tZyUInt32 txControl);
    // Net off: every function's net-off reset.
    void resetFunctions();

protected:
    CZyFunctionHost(tZyUInt8 fblockID, tZyUInt8 instanceID, CZyMOSTClientImpl& client);
    // Hands a report to the consumers.
    virtual void report(CZyDeviceInfoEvent const& event) = 0;
    void reportEvent(tZyUInt32 reason);
    void setInstanceID(tZyUInt8 instance) { mInstanceID = instance; }
    // A logical device answers as the FBlock instance of its last request.
    void answerAsRequested() { mAnswerAsRequested = true; }

private:
    void processNotificationRequest(DSYSMOSTTypes::MessageType const& message);
    void answerError(DSYSMOSTTypes::MessageType const& request, std::vector<tZyUInt8> const& error);
    void notifyChanges();
    tZyUInt8 answerFBlock() const { return mAnswerAsRequested ? mAnswerFBlockID : mFBlockID; }
    tZyUInt8 answerInstance() const { return mAnswerAsRequested ? mAnswerInstanceID : mInstanceID; }

    tZyUInt8 mFBlockID;
    tZyUInt8 mInstanceID;
    bool mAnswerAsRequested = false;
    tZyUInt8 mAnswerFBlockID;
    tZyUInt8 mAnswerInstanceID;
    CZyMOSTClientImpl& mClient;
    std::vector<CZyFunctionBase*> mFunctions;
    std::vector<std::unique_ptr<CZyFunctionBase>> mOwned;
};

#endif
