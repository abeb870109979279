#include <mediasim/ContentDetector.hpp>
#include <mediasim/DevctlModel.hpp>

#include <devsim/BoardFile.hpp>

#include <plat/syspath.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fnmatch.h>
#include <fstream>
#include <memory>
#include <sstream>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace mediasim
{

struct ContentRule::Seen : devsim::OpenState
{
    unsigned long generation = 0;
    plat_iofunc_notify_t notify[3] = {};
};

ContentRule::ContentRule(const std::string& name, const std::string& pattern)
    : Device("mcd", kDir + name), m_pattern(pattern)
{
}

ContentRule::Seen& ContentRule::seen(devsim::OpenFile& file)
{
    if (!file.state)
    {
        std::unique_ptr<Seen> s(new Seen);
        m_opens.insert(s.get());
        file.state = std::move(s);
    }
    return static_cast<Seen&>(*file.state);
}

void ContentRule::setContentLocked(const std::string& content)
{
    m_content = content;
    ++m_generation;
    log("content", "path=" + (content.empty() ? std::string("-") : content));
    for (Seen* s : m_opens)
        plat_iofunc_notify_trigger(s->notify, 1, PLAT_IOFUNC_NOTIFY_INPUT);
}

std::string ContentRule::status()
{
    // the board holds the lock and adds the path and the opens
    return "pattern=" + (m_pattern.empty() ? std::string("-") : m_pattern) +
           " content=" + (m_content.empty() ? std::string("-") : m_content);
}

int ContentRule::read(plat_resmgr_context_t* ctp, plat_io_read_t* msg, devsim::OpenFile& file)
{
    if (msg->nbytes < 0)
        return EINVAL;
    Seen& s = seen(file);
    if (m_readError)
    {
        log("fail", "read errno=" + std::to_string(m_readError));
        return m_readError;
    }
    s.generation = m_generation;
    if (file.offset() != 0)
        return replyRead(ctp, nullptr, 0);
    size_t const n = std::min(m_content.size(), size_t(msg->nbytes));
    file.offset() += int64_t(n);
    log("read", "path=" + (m_content.empty() ? std::string("-") : m_content));
    return replyRead(ctp, m_content.data(), n);
}

int ContentRule::notify(plat_resmgr_context_t* ctp, plat_io_notify_t* msg, devsim::OpenFile& file)
{
    Seen& s = seen(file);
    int const trig = PLAT_NOTIFY_COND_OUTPUT | (s.generation != m_generation ? PLAT_NOTIFY_COND_INPUT : 0);
    return plat_iofunc_notify(ctp, msg, s.notify, trig, nullptr, 3);
}

int ContentRule::lseek(plat_resmgr_context_t* ctp, plat_io_lseek_t* msg, devsim::OpenFile& file)
{
    seen(file);
    return Device::lseek(ctp, msg, file);
}

void ContentRule::closing(plat_resmgr_context_t* ctp, devsim::OpenFile& file)
{
    if (file.state)
        plat_iofunc_notify_remove(ctp, static_cast<Seen&>(*file.state).notify);
}

void ContentRule::closed(devsim::OpenFile& file)
{
    if (file.state)
        m_opens.erase(static_cast<Seen*>(file.state.get()));
    Device::closed(file);
}

namespace
{
// The standard output of a program run with argv (no shell); false when it
// could not run or did not end with 0.
bool output(const std::vector<std::string>& argv, std::string& out)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return false;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    int const rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    if (rc != 0)
    {
        ::close(fds[0]);
        return false;
    }
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) != 0;)
    {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        out.append(buf, size_t(n));
    }
    ::close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR)
    {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
} // namespace

std::vector<std::string> rootNames(const std::string& image, const std::string& fs)
{
    std::vector<std::string> names;
    std::string out;
    if (fs == "vfat")
    {
        // one "::/NAME" a line
        if (!output({"mdir", "-i", image, "-b", "::/"}, out))
            return names;
        std::istringstream in(out);
        for (std::string l; std::getline(in, l);)
            if (l.compare(0, 3, "::/") == 0 && l.size() > 3)
                names.push_back(l.substr(3));
    }
    else if (fs.compare(0, 3, "ext") == 0)
    {
        // "/INODE/MODE/UID/GID/NAME/SIZE/" a line
        if (!output({"debugfs", "-R", "ls -p /", image}, out))
            return names;
        std::istringstream in(out);
        for (std::string l; std::getline(in, l);)
        {
            std::vector<std::string> f;
            std::stringstream fields(l);
            for (std::string x; std::getline(fields, x, '/');)
                f.push_back(x);
            if (f.size() >= 6 && f[5] != "." && f[5] != "..")
                names.push_back(f[5]);
        }
    }
    return names;
}

namespace
{
struct Detector
{
    std::vector<ContentRule*> rules; // the eject device last
    ContentRule* ejected = nullptr;
    std::map<std::string, ContentRule*> byName;
};

void mediumChanged(Detector& d, const MediaSlot::Medium& m, bool inserted)
{
    if (inserted)
    {
        std::vector<std::string> const names = rootNames(plat_system_path(m.device), m.fs);
        for (ContentRule* r : d.rules)
        {
            bool match = false;
            for (const std::string& n : names)
                match = match || fnmatch(r->pattern().c_str(), n.c_str(), FNM_CASEFOLD) == 0;
            if (match)
            {
                std::lock_guard<std::mutex> g(r->mutex());
                r->setContentLocked(m.mount);
            }
        }
        return;
    }
    for (ContentRule* r : d.rules)
    {
        std::lock_guard<std::mutex> g(r->mutex());
        if (r->contentLocked() == m.mount)
            r->setContentLocked("");
    }
    std::lock_guard<std::mutex> g(d.ejected->mutex());
    d.ejected->setContentLocked(m.mount);
}
} // namespace

void addContentDetector(devsim::Board& board, MediaSlot& slot, const std::string& ruleFile)
{
    std::ifstream in(ruleFile);
    if (!in)
        throw devsim::ConfigError("cannot read the rule file " + ruleFile);
    auto d = std::make_shared<Detector>();
    int number = 0;
    for (std::string l; std::getline(in, l);)
    {
        ++number;
        std::istringstream words(l);
        std::string name, pattern, more;
        if (!(words >> name) || name[0] == '#')
            continue;
        if (!(words >> pattern) || (words >> more) || name.find('/') != std::string::npos || name == "." ||
            name == ".." || name == ContentRule::kEjected || d->byName.count(name))
            throw devsim::ConfigError(ruleFile + ":" + std::to_string(number) + ": want NAME PATTERN, got '" + l + "'");
        auto rule = std::unique_ptr<devsim::Device>(new ContentRule(name, pattern));
        d->byName[name] = static_cast<ContentRule*>(rule.get());
        d->rules.push_back(static_cast<ContentRule*>(rule.get()));
        board.add(std::move(rule));
    }
    auto eject = std::unique_ptr<devsim::Device>(new ContentRule(ContentRule::kEjected, ""));
    d->ejected = static_cast<ContentRule*>(eject.get());
    d->byName[ContentRule::kEjected] = d->ejected;
    board.add(std::move(eject));
    slot.setMediumObserver([d](const MediaSlot::Medium& m, bool inserted) { mediumChanged(*d, m, inserted); });

    // gone and back with a rule's name withdraw its device; without one
    // they stay the launcher's.
    MediaSlot* const s = &slot;
    for (bool const gone : {true, false})
        board.addCommand(gone ? "gone" : "back",
                         [gone, d, s](devsim::Board& b, const std::vector<std::string>& w, bool*) -> std::string
                         {
                             if (w.size() > 2)
                                 return std::string("usage: ") + w[0] + " [RULE]";
                             devsim::Device* dev = s;
                             if (w.size() == 2)
                             {
                                 auto const it = d->byName.find(w[1]);
                                 if (it == d->byName.end())
                                     return "no rule '" + w[1] + "'";
                                 dev = it->second;
                             }
                             int const err = gone ? b.withdraw(*dev) : b.restore(*dev);
                             if (err)
                                 return std::strerror(err);
                             if (dev == s)
                                 s->hangUp(gone);
                             return "";
                         });
    board.addCommand("fail-read",
                     [d](devsim::Board&, const std::vector<std::string>& w, bool*) -> std::string
                     {
                         if (w.size() != 3)
                             return "usage: fail-read RULE ERRNO|off";
                         auto const it = d->byName.find(w[1]);
                         if (it == d->byName.end())
                             return "no rule '" + w[1] + "'";
                         int const err = w[2] == "off" ? 0 : errnoByName(w[2]);
                         if (!err && w[2] != "off")
                             return "bad errno '" + w[2] + "'";
                         std::lock_guard<std::mutex> g(it->second->mutex());
                         it->second->failReadLocked(err);
                         return "";
                     });
}

} // namespace mediasim
