#include <corekit/ZyIODeviceServer.hpp>

#include <corekit/ZyMutex.hpp>
#include <corekit/ZyMap.hpp>

namespace
{
typedef TZyPair<CZyString, IZyIODeviceServer*> tEntry;

// The registry lives for the whole process: servers and devices in
// static objects may still use it while other statics are destroyed.
struct SRegistry
{
    SRegistry() : nextHandle(0) {}
    TZyMap<int, tEntry> servers;
    int nextHandle;
    // Recursive: a server may open other devices from inside its calls.
    CZyMutex lock;
};

SRegistry& registry()
{
    static SRegistry* sRegistry = new SRegistry;
    return *sRegistry;
}

struct SLock
{
    explicit SLock(SRegistry& r) : reg(r) { reg.lock.lock(); }
    ~SLock() { reg.lock.unlock(); }
    SRegistry& reg;
};

// The server of handle, or null (the handle is then set to -1).
IZyIODeviceServer* serverOf(SRegistry& r, int& handle)
{
    const int pos = handle < 0 ? -1 : r.servers.find(handle);
    if (pos < 0)
    {
        handle = -1;
        return nullptr;
    }
    return r.servers[static_cast<std::size_t>(pos)].second.second;
}

// Registered before the first user needs it.
const bool sRegistryReady = (registry(), true);
} // namespace

IZyIODeviceServer::IZyIODeviceServer(eUsage usage, const CZyString& path)
{
    (void)sRegistryReady;
    ZyIODeviceServerRegistry::registerServer(usage, path, this);
}

IZyIODeviceServer::~IZyIODeviceServer()
{
    ZyIODeviceServerRegistry::unRegisterServer(this);
}

void ZyIODeviceServerRegistry::registerServer(IZyIODeviceServer::eUsage usage, const CZyString& path,
                                              IZyIODeviceServer* server)
{
    if (usage != IZyIODeviceServer::USAGE_REGISTERED)
    {
        return;
    }
    SRegistry& r = registry();
    SLock guard(r);
    r.servers.insert(r.nextHandle++, tEntry(path, server));
}

void ZyIODeviceServerRegistry::unRegisterServer(IZyIODeviceServer* server)
{
    SRegistry& r = registry();
    SLock guard(r);
    for (int i = static_cast<int>(r.servers.size()) - 1; i >= 0; --i)
    {
        if (r.servers[static_cast<std::size_t>(i)].second.second == server)
        {
            r.servers.erase(i);
            break;
        }
    }
    if (r.servers.empty())
    {
        r.servers.shrink_to_fit();
    }
}

bool ZyIODeviceServerRegistry::onOpen(int& handle, const char* path, CZyIODevice::AccessMode mode)
{
    handle = -1;
    SRegistry& r = registry();
    SLock guard(r);
    if (r.servers.empty() || path == nullptr)
    {
        return false;
    }
    // The newest registration for the path wins.
    const CZyString wanted(path);
    IZyIODeviceServer* server = nullptr;
    for (std::size_t i = 0; i < r.servers.size(); ++i)
    {
        const TZyPair<int, tEntry>& e = r.servers[i];
        if (e.second.first == wanted && e.first > handle)
        {
            handle = e.first;
            server = e.second.second;
        }
    }
    return server != nullptr && server->onOpen(path, mode);
}

int ZyIODeviceServerRegistry::onRead(int& handle, void* buffer, int length, int timeoutMs)
{
    SRegistry& r = registry();
    SLock guard(r);
    IZyIODeviceServer* s = serverOf(r, handle);
    return s != nullptr ? s->onRead(buffer, length, timeoutMs) : -1;
}

int ZyIODeviceServerRegistry::onWrite(int& handle, const void* buffer, int length, int timeoutMs)
{
    SRegistry& r = registry();
    SLock guard(r);
    IZyIODeviceServer* s = serverOf(r, handle);
    return s != nullptr ? s->onWrite(buffer, length, timeoutMs) : -1;
}

bool ZyIODeviceServerRegistry::onDevctl(int& handle, int command, void* data, int size, int* info, int timeoutMs)
{
    SRegistry& r = registry();
    SLock guard(r);
    IZyIODeviceServer* s = serverOf(r, handle);
    return s != nullptr && s->onDevctl(command, data, size, info, timeoutMs);
}

bool ZyIODeviceServerRegistry::onClose(int& handle)
{
    SRegistry& r = registry();
    SLock guard(r);
    IZyIODeviceServer* s = serverOf(r, handle);
    return s != nullptr && s->onClose();
}

bool ZyIODeviceServerRegistry::onIsOpened(int& handle)
{
    SRegistry& r = registry();
    SLock guard(r);
    IZyIODeviceServer* s = serverOf(r, handle);
    return s != nullptr && s->onIsOpened();
}

bool ZyIODeviceServerRegistry::onDup(int& handle)
{
    SRegistry& r = registry();
    SLock guard(r);
    IZyIODeviceServer* s = serverOf(r, handle);
    return s != nullptr && s->onDup();
}

tZyUInt32 ZyIODeviceServerRegistry::onGetLastError(int& handle)
{
    SRegistry& r = registry();
    SLock guard(r);
    IZyIODeviceServer* s = serverOf(r, handle);
    return s != nullptr ? s->onGetLastError() : static_cast<tZyUInt32>(CZyIODevice::ERROR_FAILURE);
}
