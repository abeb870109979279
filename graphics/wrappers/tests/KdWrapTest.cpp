// The OpenKODE wrapper over the test OpenKODE library: argument checks and
// the source rectangle of the window's surface.
#include "WrapTest.hpp"

#include <KD/kd.h>
#include <functional>
#include <screen/Inspect.hpp>

namespace
{

using wraptest::standin;
using wraptest::wrapper;

class KdWrapTest : public wraptest::WrapTest
{
protected:
    void SetUp() override
    {
        real = load(standin("libKD.so.1"));
        ASSERT_NE(real, nullptr);
        kd = load(wrapper("KD_wrap"));
        ASSERT_NE(kd, nullptr);
        calls = sym<int (*)(const char*)>(real, "standinKdCalls");
        setWindow = sym<void (*)(const char*, int, int, int, int)>(real, "standinKdSetWindow");
        lastSet = sym<void (*)(int*)>(real, "standinKdLastSet");
        create = sym<decltype(&kdCreateWindow)>(kd, "kdCreateWindow");
        setiv = sym<decltype(&kdSetWindowPropertyiv)>(kd, "kdSetWindowPropertyiv");
        realize = sym<decltype(&kdRealizeWindow)>(kd, "kdRealizeWindow");
    }

    void* real = nullptr;
    void* kd = nullptr;
    int (*calls)(const char*) = nullptr;
    void (*setWindow)(const char*, int, int, int, int) = nullptr;
    void (*lastSet)(int*) = nullptr;
    decltype(&kdCreateWindow) create = nullptr;
    decltype(&kdSetWindowPropertyiv) setiv = nullptr;
    decltype(&kdRealizeWindow) realize = nullptr;
};

TEST_F(KdWrapTest, PositionAndSizeSetTheSurfacesSourceRectangle)
{
    struct Case
    {
        int property;
        int values[2];
        int src[4];
    };
    // The window "42" at (10, 20), 640 x 400.
    const Case cases[] = {{1006, {800, 480}, {10, 20, 800, 480}}, {1005, {3, 4}, {3, 4, 640, 400}}};
    for (const Case& c : cases)
    {
        setWindow("42", 10, 20, 640, 400);
        KDWindow* w = create(nullptr, nullptr, nullptr);
        ASSERT_NE(w, nullptr);
        const int before = calls("kdSetWindowPropertyiv");
        EXPECT_EQ(setiv(w, c.property, c.values), 0);
        screeninspect::SurfaceChange s;
        ASSERT_TRUE(screeninspect::surface(42, s)) << c.property;
        EXPECT_EQ(std::vector<int>(s.src, s.src + 4), std::vector<int>(c.src, c.src + 4)) << c.property;
        // Then forwarded unchanged.
        EXPECT_EQ(calls("kdSetWindowPropertyiv"), before + 1);
        int last[3];
        lastSet(last);
        EXPECT_EQ(std::vector<int>(last, last + 3), (std::vector<int>{c.property, c.values[0], c.values[1]}));
    }
    EXPECT_EQ(lines("call ilm_init done").size(), 1u);
}

TEST_F(KdWrapTest, AnIdWithoutDigitsChangesNoSurface)
{
    setWindow("main", 10, 20, 640, 400);
    KDWindow* w = create(nullptr, nullptr, nullptr);
    const int before = calls("kdSetWindowPropertyiv");
    const KDint32 size[2] = {800, 480};
    EXPECT_EQ(setiv(w, 1006, size), 0);
    EXPECT_EQ(calls("kdSetWindowPropertyiv"), before + 1);
    screeninspect::SurfaceChange s;
    EXPECT_FALSE(screeninspect::surface(0, s));
}

TEST_F(KdWrapTest, BadArgumentsAnswer17WithoutTheRealLibrary)
{
    auto destroy = sym<decltype(&kdDestroyWindow)>(kd, "kdDestroyWindow");
    auto setbv = sym<decltype(&kdSetWindowPropertybv)>(kd, "kdSetWindowPropertybv");
    auto setcv = sym<decltype(&kdSetWindowPropertycv)>(kd, "kdSetWindowPropertycv");
    setWindow("42", 0, 0, 1, 1);
    KDWindow* w = create(nullptr, nullptr, nullptr);
    const KDint32 values[2] = {1, 1};
    const KDboolean yes = 1;
    void* native = nullptr;
    struct Case
    {
        const char* name;
        std::function<KDint()> call;
        std::string line;
    };
    const Case cases[] = {
        {"kdRealizeWindow", [&] { return realize(w, nullptr); }, "kdRealizeWindow ERROR 0: nativewindow is zero"},
        {"kdRealizeWindow", [&] { return realize(nullptr, &native); }, "kdRealizeWindow ERROR: window is zero"},
        {"kdDestroyWindow", [&] { return destroy(nullptr); }, "kdDestroyWindow ERROR 0: window is zero"},
        {"kdSetWindowPropertyiv", [&] { return setiv(nullptr, 1006, values); },
         "kdSetWindowPropertyiv ERROR: window is zero"},
        {"kdSetWindowPropertyiv", [&] { return setiv(w, 1006, nullptr); }, "kdSetWindowPropertyiv 1006=(null)"},
        {"kdSetWindowPropertybv", [&] { return setbv(nullptr, 67, &yes); },
         "kdSetWindowPropertybv ERROR: window is zero"},
        {"kdSetWindowPropertycv", [&] { return setcv(nullptr, 69, "x"); },
         "kdSetWindowPropertycv ERROR: window is zero"},
    };
    for (const Case& c : cases)
    {
        const size_t from = logSize();
        const int before = calls(c.name);
        EXPECT_EQ(c.call(), 17) << c.line;
        EXPECT_EQ(calls(c.name), before) << c.line;
        EXPECT_EQ(lines(c.line, from).size(), 1u) << c.line;
    }
    // A good call goes through.
    EXPECT_EQ(realize(w, &native), 0);
    EXPECT_EQ(native, static_cast<void*>(w));
}

} // namespace
