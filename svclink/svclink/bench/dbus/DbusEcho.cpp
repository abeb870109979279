// The echo server of the D-Bus anchor: answers each "Echo" call on the bus
// at the given address with its string. Prints "ready" once it owns its name.
#include "DbusAnchor.hpp"

#include <cstdio>

// Connects to the bus named by the single argument, claims dbusanchor::kName and then answers
// calls until the connection ends. The outer loop blocks for traffic, and the inner one empties
// the queue of received messages before blocking again. Messages other than a matching Echo call
// with a string argument are released without a reply from this code.
int main(int argc, char** argv)
{
    if (argc != 2 || std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)
    {
        std::fprintf(argc == 2 ? stdout : stderr, "usage: %s BUS_ADDRESS\n", argv[0]);
        return argc == 2 ? 0 : 2;
    }
    DBusError err;
    dbus_error_init(&err);
    DBusConnection* c = dbus_connection_open_private(argv[1], &err);
    // Without queueing, a name that is already taken fails at once. That outcome is a reply code
    // and not a D-Bus error, so err.message can be null below.
    if (c == nullptr || !dbus_bus_register(c, &err) ||
        dbus_bus_request_name(c, dbusanchor::kName, DBUS_NAME_FLAG_DO_NOT_QUEUE, &err) !=
            DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER)
    {
        std::fprintf(stderr, "%s: %s\n", argv[0], err.message != nullptr ? err.message : "cannot own the name");
        return 1;
    }
    std::printf("ready\n");
    // Output to a pipe is normally buffered, so a parent waiting for this line would not see it
    // without the flush.
    std::fflush(stdout);
    while (dbus_connection_read_write(c, -1))
    {
        while (DBusMessage* m = dbus_connection_pop_message(c))
        {
            char const* s = nullptr;
            if (dbus_message_is_method_call(m, dbusanchor::kName, "Echo") &&
                dbus_message_get_args(m, nullptr, DBUS_TYPE_STRING, &s, DBUS_TYPE_INVALID))
            {
                // s points into m, so the reply is filled before m is released.
                DBusMessage* r = dbus_message_new_method_return(m);
                if (r != nullptr && dbus_message_append_args(r, DBUS_TYPE_STRING, &s, DBUS_TYPE_INVALID))
                    dbus_connection_send(c, r, nullptr);
                if (r != nullptr)
                    dbus_message_unref(r);
                dbus_connection_flush(c);
            }
            // libdbus queues this signal locally when the connection is lost; the result is kept
            // because m is released before it is used.
            bool const gone = dbus_message_is_signal(m, DBUS_INTERFACE_LOCAL, "Disconnected");
            dbus_message_unref(m);
            if (gone)
                return 0;
        }
    }
    return 0;
}
