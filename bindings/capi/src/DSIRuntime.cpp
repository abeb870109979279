/*
 * Makes the DSI binding known to the CommonAPI runtime and holds the process's single DSI runtime.
 * A static object registers the loader; the first successful getInstance() creates the runtime,
 * loads the generated libraries and keeps the result. From then on the runtime hands out factories
 * and the service publisher, and it owns the optional trace thread.
 */
#include <capi/DSIFactory.hpp>
#include <capi/DSIRuntime.hpp>
#include <capi/DSIServicePublisher.hpp>

#include <capi_runtime/Configuration.hpp>

#include <tapclient/TraceThread.hpp>
#include <tapclient/ZyTracePersistence.hpp>
#include <tapclient/ZyTraceScope.hpp>

#include <corekit/ZyCommandLineOptions.hpp>
#include <corekit/ZyThreadCtrl.hpp>

#include <cstdlib>
#include <mutex>

namespace CommonAPI
{
namespace DSI
{
namespace
{
CZyTraceScopeDef sRuntimeScopeDef("CommonAPI_DSI", "Runtime");
CZyTraceScope const sRuntimeTrace(sRuntimeScopeDef);

std::shared_ptr<CommonAPI::Runtime> loadInstance()
{
    return Runtime::getInstance();
}

// Directory and file name of a configured path, split after its last '/' or '\'.
void splitPath(std::string const& path, std::string& directory, std::string& file)
{
    // The separator stays with the directory: "/opt/x/libA.so" gives "/opt/x/" and "libA.so", and
    // a bare "libA.so" gives an empty directory.
    std::string::size_type const slash = path.find_last_of("/\\");
    directory = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    file = slash == std::string::npos ? path : path.substr(slash + 1);
}

// The generated libraries of the configuration; false when one of the
// configured ones cannot be loaded.
bool loadGeneratedLibraries()
{
    Configuration const& configuration = Configuration::getInstance();
    for (std::string const& path : configuration.getGenericLibraryPaths("DSI"))
    {
        sRuntimeTrace.sendFormattedMessage("Loading library '%s'", path.c_str());
        std::string directory;
        std::string file;
        splitPath(path, directory, file);
        std::string error;
        // The first configured library that fails ends the loading, and the search paths below are
        // then not scanned.
        if (!loadGenericLibrary("DSI", file, directory, false, &error))
        {
            sRuntimeTrace.sendFormattedError("Failed to load library '%s': %s", path.c_str(), error.c_str());
            return false;
        }
    }
    findAndLoadGenericLibraries("DSI", configuration.getLibrarySearchPaths());
    return true;
}

// Its constructor runs when this code is loaded, which is what registers the binding. The trace
// scope it uses is defined earlier in the same file and is therefore already initialized.
struct SRegistration
{
    SRegistration()
    {
        sRuntimeTrace.sendMessage("Register DSI middleware");
        CommonAPI::Runtime::registerRuntimeLoader("DSI", &loadInstance);
    }
} const sRegistration;
} // namespace

MiddlewareInfo const middlewareInfo = {"DSI", &loadInstance, Version(2u, 0u)};

// The trace client of the process, configured from its command line.
class Runtime::TraceThread
{
public:
    TraceThread()
        : mConfig(ZyCommandLineOptions::getARGC(), ZyCommandLineOptions::getARGV(),
                  ZyCommandLineOptions::getARGC() > 0 ? ZyCommandLineOptions::getARGV()[0] : "capi",
                  CZyDefaultBinaryTracePersistence::getInstance()),
          mThread(mConfig), mThreadId(CZyThreadCtrl::startThread(mThread, false, CZyThreadCtrl::DEFAULTPRIORITY,
                                                                 CZyThreadCtrl::DEFAULTSTACKSIZE))
    {
    }
    ~TraceThread()
    {
        mThread.stop();
        // The running thread uses mThread, so it is stopped and joined, with a bound of 5000,
        // before the members are destroyed.
        if (mThreadId > 0)
            CZyThreadCtrl::join(mThreadId, 5000);
    }
    TraceThread(TraceThread const&) = delete;
    TraceThread& operator=(TraceThread const&) = delete;

private:
    // Declaration order matters: the thread object is built from the configuration, and the
    // initializer of mThreadId starts the thread, so both have to exist by then.
    CTraceThread::CZyConfig mConfig;
    CTraceThread mThread;
    int mThreadId;
};

namespace
{
// The process's runtime, made once its libraries loaded.
struct SInstance
{
    std::mutex mutex;
    std::shared_ptr<Runtime> runtime;
};

SInstance& instance()
{
    // Created on first use, so a call during static initialization also finds a constructed mutex.
    static SInstance s;
    return s;
}
} // namespace

std::shared_ptr<CommonAPI::Runtime> Runtime::getInstance()
{
    SInstance& s = instance();
    std::lock_guard<std::mutex> guard(s.mutex);
    if (!s.runtime)
    {
        // The runtime is made before the libraries load, so that its trace thread, if enabled, is
        // already running. It is stored only on success; after a failure the caller gets an empty
        // pointer and the next call tries again. The mutex is not recursive and stays locked
        // meanwhile, so code run by loading a library must not call getInstance().
        std::shared_ptr<Runtime> created = std::make_shared<Runtime>();
        if (!loadGeneratedLibraries())
            return std::shared_ptr<CommonAPI::Runtime>();
        s.runtime = created;
    }
    return s.runtime;
}

void Runtime::forgetInstanceForTest()
{
    SInstance& s = instance();
    std::lock_guard<std::mutex> guard(s.mutex);
    // Others who hold the old pointer keep that runtime alive; the next getInstance() builds a new
    // one and loads the libraries again.
    s.runtime.reset();
}

Runtime::Runtime()
{
    initLogger();
}

// Defined here because TraceThread, which mTraceThread may have to delete, is a complete type only
// in this file.
Runtime::~Runtime() {}

void Runtime::initLogger()
{
    // Only the variable's presence counts: an empty value or "0" also turns tracing on.
    if (std::getenv("COMMONAPI_DSI_ENABLE_TRACING") != nullptr)
        mTraceThread.reset(new TraceThread());
}

std::shared_ptr<CommonAPI::ServicePublisher> Runtime::getServicePublisher()
{
    return ServicePublisher::getInstance();
}

std::shared_ptr<CommonAPI::Factory> Runtime::doCreateFactory(std::shared_ptr<MainLoopContext> context,
                                                             std::string const&, bool)
{
    // Each call makes a new factory; name and flag are ignored. shared_from_this() needs a runtime
    // owned by a shared_ptr, as getInstance() creates it. An empty context selects the self-hosted
    // main loop.
    return std::make_shared<Factory>(shared_from_this(), &middlewareInfo, context);
}
} // namespace DSI
} // namespace CommonAPI
