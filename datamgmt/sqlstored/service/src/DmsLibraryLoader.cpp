#include <sqlstored/DmsLibraryLoader.hpp>

#include <sqlstored/DmsStartupSettings.hpp>

#include <corekit/ZyPath.hpp>
#include <corekit/ZySyslog.hpp>

#include <dlfcn.h>

#include <mutex>

namespace
{
std::mutex sLock;
CDmsLibraryLoader* sInstance = nullptr;
unsigned int sReferences = 0u;
} // namespace

CDmsLibraryLoader* CDmsLibraryLoader::getInstance()
{
    std::lock_guard<std::mutex> guard(sLock);
    if (sInstance == nullptr)
    {
        sInstance = new CDmsLibraryLoader();
    }
    ++sReferences;
    return sInstance;
}

bool CDmsLibraryLoader::releaseInstance()
{
    std::lock_guard<std::mutex> guard(sLock);
    if (sInstance == nullptr || --sReferences != 0u)
    {
        return true;
    }
    bool ok = true;
    if (sInstance->mLibrary != nullptr)
    {
        tDmsReleaseInstance const release =
            reinterpret_cast<tDmsReleaseInstance>(dlsym(sInstance->mLibrary, "releaseInstance"));
        if (release != nullptr)
        {
            release();
        }
        ok = dlclose(sInstance->mLibrary) == 0;
    }
    delete sInstance;
    sInstance = nullptr;
    return ok;
}

bool CDmsLibraryLoader::makePath(CZyString const& name, CZyString const& directory, CZyString& path)
{
    CZyString file("lib");
    file.append(name);
    file.append(".so");
    if (directory.isEmpty())
    {
        path = file;
        return true;
    }
    CZyString joined = CZyPath::canonify(directory);
    joined.append("/");
    joined.append(file);
    path = joined;
    if (!CZyPath(joined).isValid())
    {
        ZySyslog::logMsg(0, ZySyslog::NOTICE, "%s : Invalid path: '%s'", "makePath", joined.getBuffer());
        return false;
    }
    return true;
}

IDmsServiceConfiguration* CDmsLibraryLoader::getConfiguration()
{
    std::lock_guard<std::mutex> guard(sLock);
    if (mLibrary != nullptr)
    {
        return mConfiguration;
    }
    SDmsStartupSettings const& startup = DmsStartup::settings();
    CZyString path;
    if (!makePath(startup.sConfigName, startup.sConfigDir, path))
    {
        return nullptr;
    }
    if (path.getByteLength() + 1u > 1024u)
    {
        ZySyslog::logMsg(0, ZySyslog::NOTICE, "Error loading configuration library, path too long: %s",
                         path.getBuffer());
        return nullptr;
    }
    void* const library = dlopen(path.getBuffer(), RTLD_NOW | RTLD_GLOBAL);
    if (library == nullptr)
    {
        ZySyslog::logMsg(0, ZySyslog::NOTICE, "Error loading configuration library: %s", path.getBuffer());
        return nullptr;
    }
    tDmsGetInstance const get = reinterpret_cast<tDmsGetInstance>(dlsym(library, "getInstance"));
    if (get == nullptr)
    {
        dlclose(library);
        ZySyslog::logMsg(0, ZySyslog::NOTICE, "Error loading %s function from configuration library: %s", "getInstance",
                         path.getBuffer());
        return nullptr;
    }
    mLibrary = library;
    mConfiguration = get();
    return mConfiguration;
}
