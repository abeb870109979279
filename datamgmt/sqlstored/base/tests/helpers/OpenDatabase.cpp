// Opens a role database at the given path and prints the open's result.
#include <sqlstored/SqlDatabase.hpp>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc != 2 || std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)
    {
        std::fprintf(argc == 2 ? stdout : stderr, "usage: %s <database path>\n", argv[0]);
        return argc == 2 ? 0 : 2;
    }
    CSqlDatabase db(nullptr, CZyString("Test"), SSqlDatabaseSettings(), nullptr, nullptr, true, CZyString(),
                    CZyString(), false);
    SDmsDatabaseLocation location;
    location.path = CZyString(argv[1]);
    db.configure(location);
    CDmsResult const result = db.open();
    bool exists = true;
    db.existsObject(CZyString("t"), exists);
    std::printf("open %d table %s\n", result.getCode(), exists ? "yes" : "no");
    db.close();
    return 0;
}
