#ifndef COREKIT_ZYIODEVICESERVER_HPP
#define COREKIT_ZYIODEVICESERVER_HPP

// A path served inside the process: a server constructed with usage
// USAGE_REGISTERED takes its path in the process-wide registry, and every
// CZyIODevice of this process that opens the path talks to it instead of the
// kernel. All server calls of the process are serialised by the registry's
// lock; a server may open and use other devices from its calls, but must not
// register or unregister servers there.
#include <corekit/ZyIODevice.hpp>
#include <corekit/ZyString.hpp>

class IZyIODeviceServer
{
public:
    enum eUsage
    {
        USAGE_UNREGISTERED = 0,
        USAGE_REGISTERED = 1
    };

    IZyIODeviceServer(eUsage usage, const CZyString& path);
    virtual ~IZyIODeviceServer();

    virtual tZyUInt32 onGetLastError() = 0;
    virtual bool onOpen(const char* path, CZyIODevice::AccessMode mode) = 0;
    virtual bool onDup() { return false; }
    virtual bool onIsOpened() = 0;
    virtual bool onClose() = 0;
    virtual int onRead(void* buffer, int length, int timeoutMs) = 0;
    virtual int onWrite(const void* buffer, int length, int timeoutMs) = 0;
    virtual bool onDevctl(int command, void* data, int size, int* info, int timeoutMs) = 0;

private:
    IZyIODeviceServer(const IZyIODeviceServer&);
    IZyIODeviceServer& operator=(const IZyIODeviceServer&);
};

// The registry of in-process servers; each call takes the device's server
// handle, which becomes -1 when its server is gone.
namespace ZyIODeviceServerRegistry
{
void registerServer(IZyIODeviceServer::eUsage usage, const CZyString& path, IZyIODeviceServer* server);
void unRegisterServer(IZyIODeviceServer* server);

// The server registered last for path, if any, answers the open.
bool onOpen(int& handle, const char* path, CZyIODevice::AccessMode mode);
int onRead(int& handle, void* buffer, int length, int timeoutMs);
int onWrite(int& handle, const void* buffer, int length, int timeoutMs);
bool onDevctl(int& handle, int command, void* data, int size, int* info, int timeoutMs);
bool onClose(int& handle);
bool onIsOpened(int& handle);
bool onDup(int& handle);
tZyUInt32 onGetLastError(int& handle);
} // namespace ZyIODeviceServerRegistry

#endif
