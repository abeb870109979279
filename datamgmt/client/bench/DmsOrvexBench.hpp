#ifndef SQLSTORE_CLIENT_BENCH_DMSORVEXBENCH_HPP
#define SQLSTORE_CLIENT_BENCH_DMSORVEXBENCH_HPP

// The framework facade's select in dms_client_bench: framework threads of
// this process, one of which holds the facade of role "Dms" and one view.
// Kept apart from the plain facade's source: the two builds' classes carry
// the same names.
#include <memory>
#include <string>

class COrvexSelectBench
{
public:
    COrvexSelectBench();
    ~COrvexSelectBench();

    // Starts the framework threads (the world, its name registry and
    // sqlstored already run), gets the facade and a view of the catalog
    // query in the facade's thread and waits for its first result; false
    // when something did not come up.
    bool start(std::string const& query);
    // One window move, timed in the facade's thread from moveViewWindow
    // until onSelectResult has run there, in ns; -1 when it failed. rows:
    // what the window must hold.
    long long select(int start, int size, int rows);
    // One memory-used request, timed the same way: the floor of the
    // select's threads.
    long long floor();
    void stop();

    COrvexSelectBench(COrvexSelectBench const&) = delete;
    COrvexSelectBench& operator=(COrvexSelectBench const&) = delete;

private:
    struct SImpl;
    std::unique_ptr<SImpl> mImpl;
};

#endif
