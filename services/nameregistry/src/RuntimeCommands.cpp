/*
 * Applies one text command to the running daemon: log settings are stored at once in the shared
 * Log settings, shutdown goes through a signal, and link commands start or stop the worker of the
 * registered master link. The tests run in order and the first match returns, so a text carries
 * one command and a list must be split before the call.
 */
#include "RuntimeCommands.hpp"

#include "Log.hpp"
#include "MasterLink.hpp"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace
{
MasterLink* gMasterLink = nullptr;

bool startsWith(const char* text, const char* prefix)
{
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// The first word after the '=', at most 31 characters.
void argumentOf(const char* text, char* word)
{
    const char* p = std::strchr(text, '=');
    p = p ? p + 1 : text;
    std::size_t n = 0;
    // The bound of 31 leaves the last byte of the callers' 32-byte arrays for the terminator.
    while (p[n] && p[n] != ' ' && p[n] != '\t' && p[n] != '\n' && p[n] != '\r' && n < 31)
    {
        word[n] = p[n];
        ++n;
    }
    word[n] = '\0';
}
} // namespace

void RuntimeCommands::setMasterLink(MasterLink* link)
{
    gMasterLink = link;
}

int RuntimeCommands::runCommand(const char* text)
{
    if (!text)
        return 1;
    Log::Settings& s = Log::settings();
    int value = 0;
    char word[32];
    // 'verbose=abc' converts nothing, matches no later test and ends in the final 0.
    if (std::sscanf(text, "verbose=%d", &value) == 1)
    {
        s.verbosity.store(value);
        Log::msg(0, "SETTING VERBOSE LEVEL TO %d", value);
        return 1;
    }
    if (std::sscanf(text, "console=%d", &value) == 1)
    {
        s.console.store(value != 0);
        Log::msg(0, "SETTING CONSOLE MODE %s", value != 0 ? "ON" : "OFF");
        return 1;
    }
    if (startsWith(text, "connect="))
    {
        argumentOf(text, word);
        // Just the first letter counts: 'direct' and 'd' both give 1, while an empty word leaves
        // -1 and changes nothing.
        int strategy = -1;
        if (word[0] == 'd')
            strategy = 1;
        else if (word[0] == 'i')
            strategy = 0;
        else if (word[0] == 'p')
            strategy = 2;
        if (strategy < 0)
        {
            Log::warn(0, "UNKNOWN NOTIFICATION CONNECT SETTING '%s'", word);
            return 0;
        }
        s.strategy.store(strategy);
        Log::msg(0, "SETTING NOTIFICATION CONNECT TO '%s'", word);
        return 1;
    }
    if (startsWith(text, "shutdown"))
    {
        Log::msg(1, "RECEIVED SHUTDOWN COMMAND");
        kill(getpid(), SIGTERM);
        return 1;
    }
    if (startsWith(text, "disconnect=") || startsWith(text, "reconnect="))
    {
        const bool disconnect = text[0] == 'd';
        argumentOf(text, word);
        if (word[0] != 'm')
            return 0;
        Log::msg(1, disconnect ? "DISCONNECTING %s" : "RECONNECTING %s", word);
        // Without a registered link the command still counts as recognised, and nothing is started
        // or stopped.
        if (gMasterLink && disconnect)
            gMasterLink->stopWorker();
        else if (gMasterLink)
            gMasterLink->startWorker(1000);
        return 1;
    }
    return 0;
}
