// A block-queue server for the tests: communication_blockserver <name>.
// Prints "open ok" (or "open failed"), then answers commands on stdin:
//   select        waits for a connection with work: "conn <id>"
//   pop           the next block of that connection, released: "block <text>"
//   drop          the same, the block kept (one block queued many times)
//   queued        "queued <blocks towards the server>"
//   reply <text>  queues a block for the client: "pushed"
//   state         "state <connections> <closing ids>"
//   close         closes the server: "closed"
#include <communication/BlockShmemServer.hpp>

#include <sys/prctl.h>

#include <csignal>
#include <cstring>
#include <iostream>
#include <string>

using communication::BlockShmemClientIo;
using communication::BlockShmemServer;

int main(int argc, char** argv)
{
    prctl(PR_SET_PDEATHSIG, SIGKILL); // never outlive the test
    if (argc != 2)
    {
        std::cerr << "usage: communication_blockserver <name>" << std::endl;
        return 2;
    }
    BlockShmemServer server;
    const bool opened = server.open(argv[1]);
    std::cout << (opened ? "open ok" : "open failed") << std::endl;
    BlockShmemClientIo* connection = nullptr;
    std::string line;
    while (std::getline(std::cin, line))
    {
        if (line == "select")
        {
            const uint32_t id = server.selectId();
            connection = server.header()->getClientAddress(id);
            std::cout << "conn " << id << (connection ? "" : " unmapped") << std::endl;
        }
        else if (line == "pop" || line == "drop")
        {
            char* block = static_cast<char*>(server.popMessage(connection));
            std::cout << "block " << (block ? std::string(block, strnlen(block, 2048)) : "none") << std::endl;
            if (line == "pop")
            {
                server.releaseMessage(connection, block);
            }
        }
        else if (line == "queued")
        {
            std::cout << "queued " << (connection ? connection->queuedForServer() : 0) << std::endl;
        }
        else if (line.rfind("reply ", 0) == 0)
        {
            char* block = static_cast<char*>(server.allocateMessage(connection));
            if (!block)
            {
                std::cout << "noblock" << std::endl;
                continue;
            }
            strncpy(block, line.c_str() + 6, 2047);
            std::cout << (server.pushMessage(connection, block) ? "pushed" : "refused") << std::endl;
        }
        else if (line == "state")
        {
            std::cout << "state " << server.header()->connectionCount() << " " << server.header()->closingCount()
                      << std::endl;
        }
        else if (line == "close")
        {
            server.close();
            std::cout << "closed" << std::endl;
        }
    }
    return 0;
}
