// What both stand-in libraries keep: the properties they know, the calls
// they were given (for tests, also in the system log) and the test controls
// they export: vidsim_hide (the library does not know a property),
// vidsim_fail (setting it fails), vidsim_record and vidsim_reset.
#pragma once

#include <plat/slog.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#define VIDSIM_EXPORT extern "C" __attribute__((visibility("default")))

namespace standin
{

inline std::string fourcc(uint32_t p)
{
    char s[5] = {char(p >> 24), char(p >> 16), char(p >> 8), char(p), 0};
    return s;
}

class Registry
{
public:
    Registry(const char* name, std::vector<uint32_t> known) : m_name(name), m_known(known.begin(), known.end()) {}

    bool known(uint32_t p)
    {
        std::lock_guard<std::mutex> lk(m_mu);
        return m_known.count(p) && !m_hidden.count(p);
    }
    bool fails(uint32_t p)
    {
        std::lock_guard<std::mutex> lk(m_mu);
        return m_fail.count(p) != 0;
    }
    void record(const std::string& line)
    {
        {
            std::lock_guard<std::mutex> lk(m_mu);
            m_record.push_back(line);
        }
        plat_slogf(0, PLAT_SLOG_INFO, "%s: %s", m_name, line.c_str());
    }
    // The common head of a set call: no context or an unknown property is
    // EINVAL; the call is recorded; a property set to fail is EIO. True: go on.
    bool admitSet(const void* ctx, uint32_t p, const std::string& call)
    {
        if (!ctx || !known(p))
        {
            errno = EINVAL;
            return false;
        }
        record(call);
        if (fails(p))
        {
            errno = EIO;
            return false;
        }
        return true;
    }
    // An update: recorded, EINVAL without a context.
    int update(const void* ctx)
    {
        if (!ctx)
        {
            errno = EINVAL;
            return -1;
        }
        record("update");
        return 0;
    }
    void hide(uint32_t p)
    {
        std::lock_guard<std::mutex> lk(m_mu);
        m_hidden.insert(p);
    }
    void fail(uint32_t p)
    {
        std::lock_guard<std::mutex> lk(m_mu);
        m_fail.insert(p);
    }
    void reset()
    {
        std::lock_guard<std::mutex> lk(m_mu);
        m_hidden.clear();
        m_fail.clear();
        m_record.clear();
    }
    // The record, one call a line; the length it needs (as snprintf).
    size_t copyRecord(char* buf, size_t n)
    {
        std::lock_guard<std::mutex> lk(m_mu);
        std::string all;
        for (auto& l : m_record)
            all += l + "\n";
        if (buf && n)
            std::snprintf(buf, n, "%s", all.c_str());
        return all.size();
    }

private:
    const char* m_name;
    std::mutex m_mu;
    std::set<uint32_t> m_known, m_hidden, m_fail;
    std::vector<std::string> m_record;
};

} // namespace standin

#define VIDSIM_CONTROLS(reg)                                                                                           \
    VIDSIM_EXPORT void vidsim_hide(uint32_t p)                                                                         \
    {                                                                                                                  \
        (reg).hide(p);                                                                                                 \
    }                                                                                                                  \
    VIDSIM_EXPORT void vidsim_fail(uint32_t p)                                                                         \
    {                                                                                                                  \
        (reg).fail(p);                                                                                                 \
    }                                                                                                                  \
    VIDSIM_EXPORT void vidsim_reset()                                                                                  \
    {                                                                                                                  \
        (reg).reset();                                                                                                 \
    }                                                                                                                  \
    VIDSIM_EXPORT size_t vidsim_record(char* buf, size_t n)                                                            \
    {                                                                                                                  \
        return (reg).copyRecord(buf, n);                                                                               \
    }
