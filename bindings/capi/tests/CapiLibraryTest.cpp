// Loading of the generated per-interface libraries, in a temporary directory.
#include "CapiTestSupport.hpp"

#include <capi/DSIRuntime.hpp>

#include <capi_runtime/Configuration.hpp>
#include <capi_runtime/Runtime.hpp>

#include <cstdio>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Whether the library at path is loaded in this process.
bool isLoaded(std::string const& path)
{
    // RTLD_NOLOAD gives a handle just for a library that is already loaded, so asking does not
    // change the answer.
    void* const handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr)
        return false;
    // The successful dlopen added a reference; this drops that one and leaves the loader's own.
    dlclose(handle);
    return true;
}

// Gives an empty string if the module cannot be read, so tests check for that before they rely on
// the copies.
std::string moduleBytes()
{
    std::ifstream in(CAPI_TEST_MODULE, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Copies of one working module under different names: whether a copy gets loaded then depends on
// its name alone. A version suffix after ".so" is accepted, ".sox" and another binding's prefix
// are not.
TEST(CapiLibraries, SearchedDirectoryLoadsOnlyWellNamedLibraries)
{
    capitest::CTempDir dir;
    std::string const bytes = moduleBytes();
    ASSERT_FALSE(bytes.empty());
    std::string const versioned = dir.write("libDSIGen-Versioned.so.1", bytes);
    std::string const plain = dir.write("libDSIGen-Plain.so", bytes);
    std::string const sox = dir.write("libDSIGen-Other.sox", bytes);
    std::string const foreign = dir.write("libSomeIPGen-Foreign.so", bytes);
    std::string const broken = dir.write("libDSIGen-Broken.so", "not a library\n");
    // A directory whose name fits the pattern, to show that it is passed over without a message.
    std::system(("mkdir '" + dir.path() + "/libDSIGen-Dir.so'").c_str());

    testing::internal::CaptureStderr();
    // The second folder does not exist; the count below shows that it is not reported as a skipped
    // library.
    CommonAPI::findAndLoadGenericLibraries("DSI", std::vector<std::string>{dir.path(), dir.path() + "/missing"});
    std::string const said = testing::internal::GetCapturedStderr();

    EXPECT_TRUE(isLoaded(versioned));
    EXPECT_TRUE(isLoaded(plain));
    EXPECT_FALSE(isLoaded(sox));
    EXPECT_FALSE(isLoaded(foreign));
    // The broken one is named with the loader's reason; the directory is not a failure.
    EXPECT_EQ(1, capitest::countOf(said, "skipping library")) << said;
    // The quote, colon and blank after the path are where the loader's reason follows.
    EXPECT_NE(std::string::npos, said.find(broken + "': ")) << said;
    EXPECT_EQ(std::string::npos, said.find("libDSIGen-Dir.so")) << said;
}

TEST(CapiLibraries, WhatOthersMayChangeIsNotLoaded)
{
    std::string const bytes = moduleBytes();
    ASSERT_FALSE(bytes.empty());
    capitest::CTempDir open, dir;
    std::string const inOpen = open.write("libDSIGen-InOpen.so", bytes);
    // Opens the folder to everyone, which rules out the library inside whatever its own mode is.
    ASSERT_EQ(0, chmod(open.path().c_str(), 0777));
    std::string const good = dir.write("libDSIGen-Good.so", bytes);
    std::string const shared = dir.write("libDSIGen-Shared.so", bytes);
    std::string const foreign = dir.write("libDSIGen-Foreign.so", bytes);
    // Modes are set explicitly because the umask would otherwise decide them. 0664 differs from
    // 0644 by the group's write bit alone, and that is enough for a refusal.
    ASSERT_EQ(0, chmod(good.c_str(), 0644));
    ASSERT_EQ(0, chmod(shared.c_str(), 0664));
    ASSERT_EQ(0, chmod(foreign.c_str(), 0644));
    // Owned by another user: only root can make such a file.
    bool const root = geteuid() == 0;
    if (root)
    {
        ASSERT_EQ(0, chown(foreign.c_str(), 65534, 65534));
    }
    // The link sits in the acceptable folder but leads to the library in the open one, so
    // following it would get round the folder's refusal.
    ASSERT_EQ(0, symlink(inOpen.c_str(), (dir.path() + "/libDSIGen-Link.so").c_str()));

    testing::internal::CaptureStderr();
    CommonAPI::findAndLoadGenericLibraries("DSI", std::vector<std::string>{open.path(), dir.path()});
    std::string const said = testing::internal::GetCapturedStderr();

    EXPECT_NE(std::string::npos, said.find("refusing library folder '" + open.path() + "': writable by others"))
        << said;
    // Covers the link as well, since its target is this same file.
    EXPECT_FALSE(isLoaded(inOpen));
    EXPECT_NE(std::string::npos, said.find(shared + "': writable by others")) << said;
    EXPECT_FALSE(isLoaded(shared));
    EXPECT_NE(std::string::npos, said.find(dir.path() + "/libDSIGen-Link.so': a symbolic link")) << said;
    if (root)
    {
        // Checked for root alone: without the chown the file belongs to the user running the test
        // and nothing is expected of it.
        EXPECT_NE(std::string::npos, said.find(foreign + "': owned by another user")) << said;
        EXPECT_FALSE(isLoaded(foreign));
    }
    else
    {
        std::printf("not root: the file of another user is not tried\n");
    }
    // The counterpart to the refusals: one bad file does not keep its neighbour in the same folder
    // from loading.
    EXPECT_TRUE(isLoaded(good));
}

TEST(CapiLibraries, ConfiguredLibraryThatDoesNotLoadFailsTheRuntime)
{
    // The runtime a test before made stays for the process.
    CommonAPI::DSI::Runtime::forgetInstanceForTest();
    capitest::traceToConsole();
    capitest::CTempDir dir;
    std::string const broken = dir.write("libbroken.so", "not a library\n");
    std::string const good = dir.write("libgood.so", moduleBytes());
    {
        // The block limits the setting to this attempt, so each one starts with its own list.
        capitest::CScopedEnv libs("CAPI_RT_GENERIC_LIBS_DSI", broken.c_str());
        testing::internal::CaptureStderr();
        EXPECT_FALSE(CommonAPI::Runtime::load("DSI"));
        std::string const said = testing::internal::GetCapturedStderr();
        EXPECT_NE(std::string::npos, said.find("Failed to load library '" + broken + "': ")) << said;
    }
    {
        // The list is separated by ':'. Its second library is fine, yet the missing first one is
        // enough to fail the runtime.
        capitest::CScopedEnv libs("CAPI_RT_GENERIC_LIBS_DSI", (dir.path() + "/missing.so:" + good).c_str());
        EXPECT_FALSE(CommonAPI::DSI::Runtime::getInstance());
    }
    // The next call starts over; a configured library is loaded whatever its name.
    capitest::CScopedEnv libs("CAPI_RT_GENERIC_LIBS_DSI", good.c_str());
    std::shared_ptr<CommonAPI::Runtime> const runtime = CommonAPI::Runtime::load("DSI");
    ASSERT_TRUE(runtime);
    EXPECT_TRUE(isLoaded(good));
    // Both ways in give the same object, so the successful runtime is kept where the failed ones
    // were not.
    EXPECT_EQ(runtime, CommonAPI::DSI::Runtime::getInstance());
}
} // namespace
