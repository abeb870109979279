// The library's lines in a world's system log, as the tests check them.
#pragma once

#include <plat/test/World.hpp>

#include <cstddef>
#include <initializer_list>
#include <string>
#include <vector>

namespace someip_test
{

class CLibraryLog
{
public:
    explicit CLibraryLog(plat::test::World& world) : mWorld(world) {}

    // The texts (behind "pid tid : SomeIP: ") logged since the last call;
    // given words, only the lines that contain one of them.
    std::vector<std::string> newLines(std::initializer_list<const char*> words = {})
    {
        static const std::string kHead = " : SomeIP: ";
        std::vector<std::string> out;
        const auto records = mWorld.slog("local");
        for (size_t i = mSeen; i < records.size(); ++i)
        {
            const std::string& t = records[i].text;
            const auto at = t.find(kHead);
            if (at == std::string::npos)
                continue;
            bool wanted = words.size() == 0;
            for (const char* w : words)
                wanted = wanted || t.find(w) != std::string::npos;
            if (wanted)
                out.push_back(t.substr(at + kHead.size()));
        }
        mSeen = records.size();
        return out;
    }

private:
    plat::test::World& mWorld;
    size_t mSeen = 0;
};

} // namespace someip_test
