// A fresh world with a system log and the two storage areas in its directory.
#pragma once

#include "helpers/PersHelper.hpp"

#include <persistency/IoHandler.hpp>
#include <persistency/IoSlotMask.hpp>

#include <plat/test/World.hpp>

#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>

// Holders are built on the address of config, so declare the world before them and let it go last.
struct PersWorld
{
    plat::test::World world;
    CPersStorageConfig config;
    std::string normal;
    std::string early;

    PersWorld()
    {
        world.enableSlog("local");
        world.enter();
        normal = world.dir() + "/normal";
        early = world.dir() + "/early";
        mkdir(normal.c_str(), 0700);
        mkdir(early.c_str(), 0700);
        config.normalPath = CZyPath(normal.c_str());
        config.earlyPath = CZyPath(early.c_str());
        CIoSlotMask::setProfileCount(5);
    }

    // True if text occurs anywhere within a record of the "local" log; part of a message is
    // enough.
    bool logged(const std::string& text) const
    {
        for (const plat::test::SlogRecord& r : world.slog("local"))
        {
            if (r.text.find(text) != std::string::npos)
                return true;
        }
        return false;
    }

    // A file that cannot be opened gives an empty string, just like an empty file, so check for
    // existence separately where the difference matters.
    static std::string readFile(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    static void writeFile(const std::string& path, const std::string& bytes)
    {
        // The temporary stream closes at the end of the statement, so the bytes have left its
        // buffer on return. Old content is replaced, but a missing directory is not created.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    }
};

inline SPersClientKey persKey(const char* application, const char* interfaceName)
{
    SPersClientKey key;
    key.application = application;
    key.interfaceName = interfaceName;
    return key;
}
