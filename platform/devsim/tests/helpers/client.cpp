// Test client: drives served device paths from a process of its own. One
// command per stdin line, one answer line on stdout:
//   open PATH [ro|wo|rw] [nonblock]   -> ok FD
//   write FD HEX                      -> ok N
//   read FD N                         -> ok HEX
//   devctl FD CMD HEX NBYTES          -> ok RET HEX (CMD in hex; HEX "-" for none)
//   lseek FD OFFSET                   -> ok OFFSET
//   poll FD in|out MS                 -> ok REVENTS
//   timeout MS                        -> ok (a kernel time-out for the next call)
//   tty FD speed BAUD | flush in|out | get   termios of a native fd
//                                     -> ok (get: ok SPEED ECHO ICANON ICRNL OPOST CSIZE-BITS)
//   close FD                          -> ok
// Failures: "error NAME" (the errno's name, e.g. ETIMEDOUT).
#include <devsim/Bytes.hpp>

#include <plat/fd.h>
#include <plat/neutrino.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <termios.h>
#include <csignal>
#include <vector>

namespace
{
std::string err(int e)
{
    const char* n = strerrorname_np(e);
    return std::string("error ") + (n ? n : std::to_string(e).c_str());
}

uint64_t gTimeoutNs = 0;

void armTimeout()
{
    if (!gTimeoutNs)
        return;
    plat_timer_timeout(CLOCK_MONOTONIC, PLAT_NTO_TIMEOUT_SEND | PLAT_NTO_TIMEOUT_REPLY, nullptr, &gTimeoutNs, nullptr);
    gTimeoutNs = 0;
}

std::string tty(std::istream& in)
{
    int fd = -1;
    std::string what, arg;
    in >> fd >> what >> arg;
    termios t;
    if (tcgetattr(fd, &t) != 0)
        return err(errno);
    if (what == "speed")
    {
        static const std::pair<long, speed_t> speeds[] = {
            {9600, B9600}, {19200, B19200}, {57600, B57600}, {115200, B115200}};
        for (auto& s : speeds)
            if (s.first == std::atol(arg.c_str()))
            {
                cfsetispeed(&t, s.second);
                cfsetospeed(&t, s.second);
                return tcsetattr(fd, TCSANOW, &t) == 0 ? "ok" : err(errno);
            }
        return "error bad speed";
    }
    if (what == "flush")
        return tcflush(fd, arg == "out" ? TCOFLUSH : TCIFLUSH) == 0 ? "ok" : err(errno);
    if (what == "get")
    {
        const speed_t sp = cfgetospeed(&t);
        const long baud = sp == B9600 ? 9600 : sp == B19200 ? 19200 : sp == B57600 ? 57600 : sp == B115200 ? 115200 : 0;
        return "ok " + std::to_string(baud) + " " + std::to_string(!!(t.c_lflag & ECHO)) + " " +
               std::to_string(!!(t.c_lflag & ICANON)) + " " + std::to_string(!!(t.c_iflag & ICRNL)) + " " +
               std::to_string(!!(t.c_oflag & OPOST)) + " " + std::to_string((t.c_cflag & CSIZE) == CS8 ? 8 : 0);
    }
    return "error unknown";
}

std::string run(const std::string& line)
{
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    if (cmd == "open")
    {
        std::string path, mode, nb;
        in >> path >> mode >> nb;
        int flags = mode == "ro" ? O_RDONLY : mode == "wo" ? O_WRONLY : O_RDWR;
        if (nb == "nonblock")
            flags |= O_NONBLOCK;
        armTimeout();
        int fd = plat_open(path.c_str(), flags);
        return fd < 0 ? err(errno) : "ok " + std::to_string(fd);
    }
    if (cmd == "close")
    {
        int fd = -1;
        in >> fd;
        return plat_close(fd) == 0 ? "ok" : err(errno);
    }
    if (cmd == "write")
    {
        int fd = -1;
        std::string hex;
        in >> fd >> hex;
        devsim::Bytes b;
        if (hex != "-" && !devsim::fromHex(hex, b))
            return "error bad hex";
        armTimeout();
        ssize_t n = plat_write(fd, b.data(), b.size());
        return n < 0 ? err(errno) : "ok " + std::to_string(n);
    }
    if (cmd == "read")
    {
        int fd = -1;
        size_t n = 0;
        in >> fd >> n;
        std::vector<uint8_t> b(n);
        armTimeout();
        ssize_t got = plat_read(fd, b.data(), n);
        return got < 0 ? err(errno) : "ok " + devsim::toHex(b.data(), (size_t)got);
    }
    if (cmd == "devctl")
    {
        int fd = -1;
        std::string code, hex;
        size_t nbytes = 0;
        in >> fd >> code >> hex >> nbytes;
        devsim::Bytes b;
        if (hex != "-" && !devsim::fromHex(hex, b))
            return "error bad hex";
        b.resize(std::max(b.size(), nbytes));
        int info = 0;
        armTimeout();
        int r = plat_devctl(fd, (int)std::strtoul(code.c_str(), nullptr, 16), b.data(), nbytes, &info);
        if (r != 0)
            return err(r);
        return "ok " + std::to_string(info) + " " + devsim::toHex(b.data(), nbytes);
    }
    if (cmd == "lseek")
    {
        int fd = -1;
        long off = 0;
        in >> fd >> off;
        off_t r = plat_lseek(fd, off, SEEK_SET);
        return r < 0 ? err(errno) : "ok " + std::to_string((long)r);
    }
    if (cmd == "poll")
    {
        int fd = -1, ms = 0;
        std::string what;
        in >> fd >> what >> ms;
        struct pollfd p = {fd, (short)(what == "out" ? POLLOUT : POLLIN), 0};
        int r = plat_poll(&p, 1, ms);
        return r < 0 ? err(errno) : "ok " + std::to_string(r > 0 ? p.revents : 0);
    }
    if (cmd == "timeout")
    {
        long ms = 0;
        in >> ms;
        gTimeoutNs = (uint64_t)ms * 1000000ull;
        return "ok";
    }
    if (cmd == "tty")
        return tty(in);
    return "error unknown";
}
} // namespace

int main()
{
    prctl(PR_SET_PDEATHSIG, SIGKILL); // never outlive the test
    std::string line;
    while (std::getline(std::cin, line))
    {
        std::cout << run(line) << std::endl;
    }
    return 0;
}
