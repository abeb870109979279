// A model's register range (devsim/RegisterWindow.hpp) and the
// "region PADDR LEN" board line.
#include <devsim/RegisterWindow.hpp>

#include "BoardParts.hpp"

#include <devsim/Board.hpp>
#include <devsim/BoardFile.hpp>

#include <plat/physmem.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

namespace devsim
{

RegisterWindow::RegisterWindow(uint64_t paddr, size_t len) : m_paddr(paddr), m_len(len)
{
    const int fd = plat_devmem_create(paddr, len, 0600);
    if (fd < 0)
    {
        m_error = errno;
        return;
    }
    void* p = ::mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    m_error = p == MAP_FAILED ? errno : 0;
    ::close(fd);
    if (p == MAP_FAILED)
    {
        plat_devmem_unlink(paddr);
        return;
    }
    m_base = static_cast<uint8_t*>(p);
    clear(); // a range left by an earlier model keeps no state
}

RegisterWindow::~RegisterWindow()
{
    if (!m_base)
        return;
    ::munmap(m_base, m_len);
    plat_devmem_unlink(m_paddr);
}

uint32_t RegisterWindow::read32(size_t offset) const
{
    if (!m_base || offset % 4 || offset + 4 > m_len)
        return 0;
    return __atomic_load_n(reinterpret_cast<const uint32_t*>(m_base + offset), __ATOMIC_SEQ_CST);
}

void RegisterWindow::write32(size_t offset, uint32_t value)
{
    if (m_base && offset % 4 == 0 && offset + 4 <= m_len)
        __atomic_store_n(reinterpret_cast<uint32_t*>(m_base + offset), value, __ATOMIC_SEQ_CST);
}

uint8_t RegisterWindow::read8(size_t offset) const
{
    return m_base && offset < m_len ? __atomic_load_n(m_base + offset, __ATOMIC_SEQ_CST) : 0;
}

void RegisterWindow::write8(size_t offset, uint8_t value)
{
    if (m_base && offset < m_len)
        __atomic_store_n(m_base + offset, value, __ATOMIC_SEQ_CST);
}

void RegisterWindow::clear()
{
    if (m_base)
        std::memset(m_base, 0, m_len);
}

RegisterWindow* RegisterWindow::of(Board& board, uint64_t paddr)
{
    BoardParts& parts = BoardParts::of(board);
    std::lock_guard<std::mutex> g(parts.mu);
    auto it = parts.windows.find(paddr);
    return it == parts.windows.end() ? nullptr : it->second.get();
}

namespace
{
uint64_t regionNumber(const std::string& v, const char* what)
{
    char* end = nullptr;
    errno = 0;
    const unsigned long long n = std::strtoull(v.c_str(), &end, 0);
    if (v.empty() || v[0] == '-' || *end || errno)
        throw ConfigError(std::string("bad ") + what + " '" + v + "'");
    return n;
}

// Windows larger than this are no register range.
constexpr uint64_t kRegionMax = 64ull << 20;

// region PADDR LEN: a register range the board's models share with programs.
DirectiveRegistrar regionDirective("region",
                                   [](Board& board, const std::vector<std::string>& a)
                                   {
                                       if (a.size() != 2)
                                           throw ConfigError("usage: region PADDR LEN");
                                       const uint64_t paddr = regionNumber(a[0], "address");
                                       const uint64_t len = regionNumber(a[1], "length");
                                       if (len == 0 || len > kRegionMax || paddr + len < paddr)
                                           throw ConfigError("bad length '" + a[1] + "'");
                                       std::unique_ptr<RegisterWindow> w(new RegisterWindow(paddr, size_t(len)));
                                       if (!w->ok())
                                           throw ConfigError("region " + a[0] + ": " + std::strerror(w->error()));
                                       BoardParts& parts = BoardParts::of(board);
                                       std::lock_guard<std::mutex> g(parts.mu);
                                       parts.windows[paddr] = std::move(w);
                                   });
} // namespace

} // namespace devsim
