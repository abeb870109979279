// Configuration texts and a toolhub started on them.
#pragma once

#include "hub_fixture.hpp"

#include <functional>
#include <sys/stat.h>

namespace hubtest
{
inline std::string cfg(const std::string& body)
{
    return "<?xml version=\"1.0\"?>\n<!DOCTYPE toolhub>\n<TOOLHUB-config version=\"2.1\">\n"
           "<ConfigVersion>2.1</ConfigVersion>\n" +
           body + "</TOOLHUB-config>\n";
}

inline std::string tool(int id, const std::string& name, const std::string& rest = "")
{
    return "<ToolSpec><ActionId>" + std::to_string(id) + "</ActionId><Name>" + name + "</Name><Version>1.0</Version>" +
           rest + "</ToolSpec>\n";
}

inline std::string ids(const char* list, std::initializer_list<int> v)
{
    std::string s = std::string("<") + list + ">";
    for (int i : v)
        s += "<ActionId>" + std::to_string(i) + "</ActionId>";
    return s + "</" + list + ">\n";
}

inline std::string repeat(int n, const std::function<std::string(int)>& f)
{
    std::string s;
    for (int i = 1; i <= n; ++i)
        s += f(i);
    return s;
}
class Config : public Hub
{
protected:
    std::string dir;

    void SetUp() override
    {
        Hub::SetUp();
        dir = w.nodeDir("local") + "/cfg";
        mkdir(dir.c_str(), 0755);
    }

    void write(const std::string& text, const std::string& name = "toolhub.cfg")
    {
        std::ofstream(dir + "/" + name) << text;
    }

    std::unique_ptr<Process> startCfg(const std::string& text, std::vector<std::string> extra = {})
    {
        write(text);
        extra.push_back("-c");
        extra.push_back(dir);
        return start(extra);
    }
};
} // namespace hubtest
