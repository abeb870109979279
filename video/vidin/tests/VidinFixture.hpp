// A fresh world per test with its system log, the driver's globals reset,
// and the test controls of the video stand-ins.
#pragma once

#include <vidin/Config.hpp>
#include <drvlog/Log.hpp>

#include <plat/test/World.hpp>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace vidintest
{

// The test controls a stand-in library exports; the handle keeps it loaded.
struct StandIn
{
    explicit StandIn(const char* path)
    {
        handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (!handle)
            return;
        hide = (void (*)(uint32_t))dlsym(handle, "vidsim_hide");
        fail = (void (*)(uint32_t))dlsym(handle, "vidsim_fail");
        reset = (void (*)())dlsym(handle, "vidsim_reset");
        recordFn = (size_t(*)(char*, size_t))dlsym(handle, "vidsim_record");
        reset();
    }
    ~StandIn()
    {
        if (handle)
        {
            reset();
            dlclose(handle);
        }
    }
    std::vector<std::string> record() const
    {
        std::string buf(recordFn(nullptr, 0) + 1, '\0');
        recordFn(&buf[0], buf.size());
        std::vector<std::string> lines;
        size_t s = 0, e;
        while ((e = buf.find('\n', s)) != std::string::npos)
        {
            lines.push_back(buf.substr(s, e - s));
            s = e + 1;
        }
        return lines;
    }
    void* handle = nullptr;
    void (*hide)(uint32_t) = nullptr;
    void (*fail)(uint32_t) = nullptr;
    void (*reset)() = nullptr;
    size_t (*recordFn)(char*, size_t) = nullptr;
};

class VidinTest : public ::testing::Test
{
protected:
    VidinTest()
    {
        world.enableSlog("local");
        world.enter();
        configSetDefaults(&g_vidinConfig);
        g_drvVerbosity = 0;
        g_drvSlogSeverity = 5;
        g_drvProgName = "dev-vidin";
    }
    ~VidinTest() override
    {
        configSetDefaults(&g_vidinConfig);
        g_drvVerbosity = 0;
    }

    std::string writeConfig(const std::string& text, const std::string& name = "vidin.cfg")
    {
        std::string path = world.dir() + "/" + name;
        std::ofstream(path) << text;
        return path;
    }
    // A short path of a library of the build (a dll key holds 63 characters):
    // a link in the world's directory.
    std::string lib(const std::string& path)
    {
        std::string dir = world.dir() + "/lib";
        mkdir(dir.c_str(), 0755);
        std::string link = dir + path.substr(path.rfind('/'));
        symlink(path.c_str(), link.c_str());
        return link;
    }
    // An example file of etc/ with the model libraries of this build.
    std::string exampleConfig(const std::string& name, const std::string& decoder = VIDIN_SIMDECODER)
    {
        std::ifstream in(std::string(VIDIN_ETC) + "/" + name);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        lib(VIDIN_CAPTURE_SIM);
        std::string dec = lib(decoder);
        for (size_t p; (p = text.find("@LIBDIR@/libvidin-simdecoder.so")) != std::string::npos;)
            text.replace(p, std::string("@LIBDIR@/libvidin-simdecoder.so").size(), dec);
        for (size_t p; (p = text.find("@LIBDIR@")) != std::string::npos;)
            text.replace(p, 8, world.dir() + "/lib");
        return writeConfig(text, name);
    }
    bool slogHas(const std::string& text) const
    {
        for (auto& r : world.slog("local"))
            if (r.text.find(text) != std::string::npos)
                return true;
        return false;
    }
    // The texts of the records that contain prefix, in order.
    std::vector<std::string> slogWith(const std::string& prefix) const
    {
        std::vector<std::string> out;
        for (auto& r : world.slog("local"))
        {
            size_t p = r.text.find(prefix);
            if (p != std::string::npos)
                out.push_back(r.text.substr(p + prefix.size()));
        }
        return out;
    }

    plat::test::World world;
};

} // namespace vidintest
