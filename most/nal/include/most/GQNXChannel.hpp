#ifndef MOST_GQNXCHANNEL_HPP
#define MOST_GQNXCHANNEL_HPP

// The NAL's one place of waiting: a channel with its registered pulse
// sources, and the connection through which the sources reach it.
#include <most/GQNXPulse.hpp>

#include <vector>

class CGQNXChannel
{
public:
    // With timeoutFlag every wait ends after 2 s at the latest.
    explicit CGQNXChannel(bool timeoutFlag);
    ~CGQNXChannel() { close(); }
    CGQNXChannel(const CGQNXChannel&) = delete;
    CGQNXChannel& operator=(const CGQNXChannel&) = delete;

    void create();
    void close();
    int getId() const { return mId; }

    // One wait: the sources with something to report are handled at once,
    // otherwise one pulse is received and handled.
    void process();

    CGQNXPulse* find(int code) const;
    void removeHandler(IGQNXPulseHandler* handler);
    size_t getSourceCount() const { return mSources.size(); }

private:
    friend class CGQNXConnection;
    void add(int coid, CGQNXPulse* source, IGQNXPulseHandler* handler, bool owned);
    int findEntry(int code) const;

    struct Entry
    {
        CGQNXPulse* source;
        IGQNXPulseHandler* handler;
        bool owned;
    };
    int mId = -1;
    int mCounter = 0;
    std::vector<Entry> mSources;
    plat_sigevent mUnblock;
    bool mTimeout;
};

class CGQNXConnection
{
public:
    CGQNXConnection() = default;
    ~CGQNXConnection() { detach(); }
    CGQNXConnection(const CGQNXConnection&) = delete;
    CGQNXConnection& operator=(const CGQNXConnection&) = delete;

    void attach(CGQNXChannel& channel);
    void detach();
    int getId() const { return mId; }
    CGQNXChannel* getChannel() const { return mChannel; }

    // The source gets the next code of the channel and its connection.
    void registerSource(CGQNXPulse* source, IGQNXPulseHandler* handler, bool owned);
    void removeHandler(IGQNXPulseHandler* handler);

private:
    int mId = -1;
    CGQNXChannel* mChannel = nullptr;
};

#endif
