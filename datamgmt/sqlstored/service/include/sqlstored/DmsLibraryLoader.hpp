#ifndef SQLSTORED_DMSLIBRARYLOADER_HPP
#define SQLSTORED_DMSLIBRARYLOADER_HPP

// Loads the configuration library once per process; the roles share it and
// the last release unloads it.
#include <sqlstored/DmsServiceConfiguration.hpp>

#include <atomic>

class CDmsLibraryLoader
{
public:
    static CDmsLibraryLoader* getInstance();
    // The last release unloads the library; false when that failed.
    static bool releaseInstance();

    // Loaded on the first successful call; null without a usable library.
    IDmsServiceConfiguration* getConfiguration();

    // "lib<name>.so", in the directory when one is given.
    static bool makePath(CZyString const& name, CZyString const& directory, CZyString& path);

private:
    CDmsLibraryLoader() : mLibrary(nullptr), mConfiguration(nullptr) {}
    ~CDmsLibraryLoader() {}

    void* mLibrary;
    IDmsServiceConfiguration* mConfiguration;
};

#endif
