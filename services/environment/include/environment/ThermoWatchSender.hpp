#ifndef ENVIRONMENT_THERMOWATCHSENDER_HPP
#define ENVIRONMENT_THERMOWATCHSENDER_HPP

// What a value monitor sends to its clients, each message to one session
// only: the server implements it on its stub.
#include <corekit/ZyTypes.hpp>

class IThermoWatchSender
{
public:
    virtual ~IThermoWatchSender() {}
    // informationThermoWatchValue (deviceId, value) to session.
    virtual void sendValue(tZyInt32 session, tZyInt32 deviceId, tZyInt32 value) = 0;
    // responseRegisterThermoWatchValue (deviceId, session, result) to session.
    virtual void sendRegisterAnswer(tZyInt32 deviceId, tZyInt32 session, tZyInt32 result) = 0;
};

#endif
