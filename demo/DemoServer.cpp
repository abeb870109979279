// The demo server: serves demo.Ping, answers every request and traces it
// on scope demo_server.
#include "DemoPing.hpp"

#include <svclink/DSIServer.hpp>
#include <tapclient/TraceThread.hpp>
#include <tapclient/ZyTracePersistence.hpp>
#include <tapclient/ZyTraceScope.hpp>

#include <cstring>
#include <unistd.h>

CZyTraceScopeDef gsTraceServerScopeDef_demo_server("demo", "server",
                                                   ZyTraceLevel::MESSAGE | ZyTraceLevel::WARNING | ZyTraceLevel::ERROR);

namespace
{
class CDemoServer : public CDSIServer
{
public:
    CDemoServer() : CDSIServer(demo::sInterface, demo::sRole, 1, 0) {}

    void processRequest(CDSIIStream& in) override
    {
        std::uint32_t sequence = 0;
        in.read(sequence);
        if (in.getError() != 0 || in.getUpdateId() != demo::REQ_PING)
        {
            return;
        }
        TZyVector<OutputStreamInfo> to;
        if (!getOutputStreamInfo(demo::RSP_PING, to))
        {
            return;
        }
        for (std::size_t i = 0; i < to.size(); ++i)
        {
            OutputStreamInfo const& o = to[i];
            o.mutex->lock();
            CDSIOStream s(o.channel, o.socket, o.ipcFd, DSI::RESULT_OK, DSI::DataResponse, demo::RSP_PING, o.requestId,
                          o.clientParty, o.serverParty);
            s.write(sequence);
            s.send(-1);
            o.mutex->unlock();
            CZyTraceScope scope(gsTraceServerScopeDef_demo_server);
            scope.sendFormattedMessage("answered request %u of client <%u.%u>", sequence, o.clientParty.high,
                                       o.clientParty.low);
        }
    }
    DSI::DataStateType getAttributeState(unsigned) override { return DSI::DATA_STATE_VALID; }
    void setAttributeState(unsigned, DSI::DataStateType) override {}
    void writeAttribute(unsigned, CDSIOStream&, DSI::UpdateType, short, short) override {}
    unsigned getResponse(unsigned request) override
    {
        return request == demo::REQ_PING ? demo::RSP_PING : DSI::UPDATE_ID_NONE;
    }
    bool getResponseState(unsigned) override { return false; }
    void setResponseState(unsigned, bool) override {}
};

struct SRunner : CZyThreadCtrl::IRunnable
{
    CTraceThread* thread = nullptr;
    void run() override { thread->run(); }
};
} // namespace

int main(int argc, char** argv)
{
    if (argc > 1)
    {
        bool const help = std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0;
        std::fprintf(help ? stdout : stderr,
                     "usage: %s\nServes demo.Ping in the world of PLAT_RUNTIME_DIR and traces every answer.\n",
                     argv[0]);
        return help ? 0 : 2;
    }
    CDSIConnection connection;
    demo::stopOnSignal(connection);
    CTraceThread::CZyConfig config(argc, argv, "demo-server", CZyDefaultBinaryTracePersistence::getInstance());
    CTraceThread trace(config);
    SRunner runner;
    runner.thread = &trace;
    int const traceThread = CZyThreadCtrl::startThread(runner, false, CZyThreadCtrl::PRIORITY_NORMAL, 0);
    CDemoServer server;
    connection.add(server);
    int const code = connection.start([] { demo::say("ready %d", static_cast<int>(getpid())); });
    connection.remove(server);
    trace.stop();
    CZyThreadCtrl::join(traceThread, 5000);
    demo::say("stopped");
    return code;
}
