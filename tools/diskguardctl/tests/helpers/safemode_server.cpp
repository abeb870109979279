// A DSYSHDDSafeModeAdmin server for the tool's tests, on the generated class
// library stub: the answers the hard-disk manager does not give on demand.
//   diskguardctl_safemode_server --role NAME --answer N|none|hold
// N: each request is answered with result N at once; none: never; hold: on
// the stdin line "answer N", or "twice N": the answer and a second one to
// the same client, late. Publishes both attributes as 2 (disabled).
// stdout: "ready", "request STATE", "answered N", "answered twice N".
#include <interfaces/DSYSHDDSafeModeAdminDSIStub.hpp>

#include <svclink/DSIConnection.hpp>
#include <svclink/DSIStream.hpp>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

namespace
{
CDSIConnection* sConnection = nullptr;

void say(const std::string& line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

class CServer : public CDSYSHDDSafeModeAdminDSIStub
{
public:
    CServer(const char* role, const std::string& answer)
        : CDSYSHDDSafeModeAdminDSIStub(role, false, false, false), m_answer(answer)
    {
        setPlannedHddSafeMode(2);
        setCurrentHddSafeMode(2);
    }
    void requestControlHddSafeMode(tZyUInt32 state) override
    {
        say("request " + std::to_string(state));
        m_client = getClientParty();
        m_requestId = getCurrentRequestId();
        if (m_answer != "none" && m_answer != "hold")
            answer(std::strtoul(m_answer.c_str(), nullptr, 0));
        else
            m_ticket = unblockRequest(); // deferred: the library would answer busy
    }
    void answer(unsigned long result)
    {
        if (m_ticket >= 0 && prepareResponse(m_ticket) != 0)
            return;
        m_ticket = -1;
        responseControlHddSafeMode(tZyUInt32(result));
        say("answered " + std::to_string(result));
    }
    // The answer, then the same response once more, as a server that
    // answers late would send it: the client has its answer already.
    void answerTwice(unsigned long result)
    {
        answer(result);
        OutputStreamInfo o;
        if (!getOutputStreamInfo(m_client, o))
            return;
        o.mutex->lock();
        CDSIOStream stream(o.channel, o.socket, o.ipcFd, DSI::RESULT_OK, DSI::DataResponse,
                           DSYSHDDSafeModeAdmin::UPD_ID_responseControlHddSafeMode, m_requestId, o.clientParty,
                           o.serverParty);
        stream.write(tZyUInt32(result));
        stream.send(-1);
        o.mutex->unlock();
        say("answered twice " + std::to_string(result));
    }

private:
    SPartyID m_client{};
    std::uint32_t m_requestId = 0;
    std::string m_answer;
    int m_ticket = -1;
};

class CJob : public CDSIGenericFunction
{
public:
    CJob(CServer& server, unsigned long result, bool twice) : m_server(server), m_result(result), m_twice(twice) {}
    void operator()() override
    {
        if (m_twice)
            m_server.answerTwice(m_result);
        else
            m_server.answer(m_result);
    }

private:
    CServer& m_server;
    unsigned long m_result;
    bool m_twice;
};

CServer* sServer = nullptr;

void readCommands()
{
    std::string line;
    while (std::getline(std::cin, line) && line != "quit")
        if (line.rfind("answer ", 0) == 0)
            sConnection->enqueueGenericFunction(new CJob(*sServer, std::strtoul(line.c_str() + 7, nullptr, 0), false));
        else if (line.rfind("twice ", 0) == 0)
            sConnection->enqueueGenericFunction(new CJob(*sServer, std::strtoul(line.c_str() + 6, nullptr, 0), true));
    sConnection->stop(0);
}

void started()
{
    static bool once = false;
    if (!once)
        std::thread(readCommands).detach();
    once = true;
    say("ready");
}
} // namespace

int main(int argc, char** argv)
{
    const char* role = "HddMgrTest";
    std::string answer = "0";
    for (int i = 1; i + 1 < argc; i += 2)
    {
        if (std::strcmp(argv[i], "--role") == 0)
            role = argv[i + 1];
        else if (std::strcmp(argv[i], "--answer") == 0)
            answer = argv[i + 1];
    }
    CDSIConnection connection;
    sConnection = &connection;
    CServer server(role, answer);
    sServer = &server;
    connection.add(server);
    int const code = connection.start(started);
    connection.remove(server);
    return code;
}
