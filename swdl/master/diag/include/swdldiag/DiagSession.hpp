// The current diagnosis session: whether it is active, its id, and the
// address and size the tester announced for the download.
#pragma once

#include <corekit/ZyTypes.hpp>

class CDiagSession
{
public:
    CDiagSession() : active(false), sessionId(0), address(0), size(0) {}
    virtual ~CDiagSession();

    // Traced as a warning: a session coming and going is worth seeing.
    void setActive(bool value);
    bool isActive() const { return active; }
    tZyUInt8 getSessionId() const { return sessionId; }
    void setSessionId(tZyUInt8 value) { sessionId = value; }
    void setAddress(tZyUInt32 value) { address = value; }
    tZyUInt32 getSize() const { return size; }
    void setSize(tZyUInt32 value) { size = value; }

private:
    bool active;
    tZyUInt8 sessionId;
    tZyUInt32 address;
    tZyUInt32 size;
};
