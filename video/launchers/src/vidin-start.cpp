// vidin-start: runs dev-vidin with its own arguments when the unit's coding
// names video capture hardware, and otherwise idles as a daemon until SIGTERM.
#include "LaunchSettings.hpp"

#include <plat/procmgr.h>

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace
{
const uint32_t kHwCoding = 0x80260001u; // E2P.ProdLogistic.HWCoding.ADV7180
const char kDriver[] = "dev-vidin";

// Text for the log only; it does not decide whether the driver starts. A value of 9 or more gets
// the default text.
const char* codingText(uint32_t v)
{
    static const char* const kTexts[] = {"no video capture",
                                         "single ADV7180 (HU)",
                                         "double ADV7180 (RSE)",
                                         "Mondello Full (Digital and Analog VideoIn HU)",
                                         "Mondello Full + Monza (Digital and Analog VideoIn RSE)",
                                         "Mondello analog (Analog VideoIn HU with Mondello ES0.5)",
                                         "Mondello analog + Monza (Analog VideoIn RSE with Mondello ES0.5)",
                                         "1x Monza (ADV7281)",
                                         "2x Monza (ADV7281)"};
    return v < 9 ? kTexts[v] : "no video capture (default)";
}

// Takes the driver's place on a unit without capture hardware. Failures on the way are logged and
// also return 0, so the caller sees a normal end in any case.
int idleUntilSigterm()
{
    // Fork and setsid; the parent ends with 0. The daemon keeps its standard streams for the log.
    if (plat_procmgr_daemon(EXIT_SUCCESS, PLAT_PROCMGR_DAEMON_NOCLOSE | PLAT_PROCMGR_DAEMON_NODEVNULL |
                                              PLAT_PROCMGR_DAEMON_KEEPUMASK) != 0)
        log_message(3, "vidin-start: Failed to turn into daemon!");
    // Also reached when the daemon call failed: the process then waits for SIGTERM without having
    // been detached.
    sigset_t set;
    if (sigemptyset(&set) != 0)
    {
        log_message(3, "vidin-start: Failed to empty out signal set: %s (%d)!", std::strerror(errno), errno);
        return 0;
    }
    if (sigaddset(&set, SIGTERM) != 0)
    {
        log_message(3, "vidin-start: Failed to add SIGTERM to signal set: %s (%d)!", std::strerror(errno), errno);
        return 0;
    }
    // SIGTERM must be blocked before sigwait: otherwise its default action would end the process
    // without the closing record. Once blocked, one that arrives early stays pending until the
    // wait takes it. The conditional binds weaker than the comparison, so rc holds errno or 0, not
    // a truth value.
    if (int rc = sigprocmask(SIG_BLOCK, &set, nullptr) != 0 ? errno : 0)
    {
        log_message(3, "vidin-start: Failed to set signal mask: %s (%d)!", std::strerror(rc), rc);
        return 0;
    }
    for (;;)
    {
        int sig = 0;
        // sigwait returns the error number itself and leaves errno out of it, so the messages
        // below use rc.
        const int rc = sigwait(&set, &sig);
        // An interrupted wait is repeated, not treated as a failure.
        if (rc == EINTR)
            continue;
        if (rc != 0)
        {
            log_message(3, "vidin-start: Failed to wait for SIGTERM: %s (%d)!", std::strerror(rc), rc);
            return 0;
        }
        if (sig == SIGTERM)
            break;
    }
    log_message(5, "vidin-start: Caught SIGTERM, terminating with EXIT_SUCCESS!");
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    if (!argv || !argv[0])
    {
        log_message(3, "vidin-start: Null argv!");
        return 1;
    }
    // Checked before the settings are touched, so the usage is printed on a unit without a page
    // too.
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0)
    {
        static const char* const kUsage[] = {"%C - If video capturing hardware is present,",
                                             "then exec() into dev-vidin with given arguments.",
                                             "Otherwise, turn into a dummy daemon, waiting for SIGTERM.",
                                             "Syntax:",
                                             "%C args",
                                             "Examples:",
                                             "%C -v -c /opt/sys/etc/vidin_hu.cfg",
                                             nullptr};
        printUsage(argv[0], kUsage);
        return 0;
    }
    // The default 255 is one of the two values that mean no start, so a coding that cannot be read
    // leads to the idle daemon.
    uint32_t coding = 255;
    bool read = false;
    const int rc = attachSettingsPage();
    // Not fatal: the default coding stays and the log line below marks it.
    if (rc != 0)
        log_message(3, "vidin-start: Failed to attach to sysetpage: %s (%d)!", name_of(rc), rc);
    else
    {
        // A separate variable, so that coding changes only after a successful read.
        uint32_t v = 255;
        if (SysetPageGetShExt_getValue(false, kHwCoding, &v) == 0)
        {
            coding = v;
            read = true;
        }
    }
    log_message(5, "vidin-start: E2P.ProdLogistic.HWCoding.ADV7180=0x%02X%s", coding, read ? "" : " (default)");
    // Only 0 and 255 idle. A value without a text of its own, such as 9, is logged as "no video
    // capture (default)" and still starts the driver.
    if (coding == 0 || coding == 255)
    {
        log_message(5, "vidin-start: %s => %s %s", codingText(coding), "do not start", kDriver);
        // In the process that was started, the daemon call ends it with 0 at the fork; the return
        // value becomes the exit status of the daemon.
        return idleUntilSigterm();
    }
    log_message(5, "vidin-start: %s => %s %s", codingText(coding), "exec'ing into", kDriver);
    // The cast only satisfies argv's type; the name is not written to.
    argv[0] = const_cast<char*>(kDriver);
    // Replaces this process, so the driver keeps its pid and whoever started vidin-start goes on
    // watching the same process.
    execvp(kDriver, argv);
    if (errno != 0)
    {
        // Kept before the calls below can overwrite it.
        const int err = errno;
        log_message(3, "vidin-start: Failed to execute %s: %s (%d)!", kDriver, std::strerror(err), err);
        return 1;
    }
    log_message(3, "vidin-start: execvp() of %s returned with success! Strange...", kDriver);
    return 1;
}
