// The kit's rules on its own copy in this binary: monitor evaluation, option
// parsing and the text functions.
#include <toolhub/toolhub_plugin.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

// Runs the kit's monitor evaluation, option parsing and text functions inside this process, with
// callbacks in place of a host. The callbacks collect output, errors and hits in vectors under one
// mutex; SetUp registers them, releases leftover monitor records and only then clears the vectors,
// so a test starts from nothing. Records made by record() are handed to set_monitor_data and
// belong to the kit from then on. The option parser keeps its position in a state struct that is
// passed to each call, and hands out one option at a time.
extern "C" const char* get_tool_usage(void)
{
    return "kit test usage";
}

namespace
{

std::mutex g_mu;
std::vector<std::string> g_out, g_err;
std::vector<int> g_hits;

void onWrite(int, const char* format, va_list ap)
{
    // The text is formatted at once because the va_list is valid only during the call. Text beyond
    // 1023 characters is cut.
    char buf[1024];
    vsnprintf(buf, sizeof buf, format, ap);
    std::lock_guard<std::mutex> l(g_mu);
    g_out.push_back(buf);
}

void onError(int, const char* format, va_list ap)
{
    char buf[1024];
    vsnprintf(buf, sizeof buf, format, ap);
    std::lock_guard<std::mutex> l(g_mu);
    g_err.push_back(buf);
}

void onHit(int, int monitor_id)
{
    std::lock_guard<std::mutex> l(g_mu);
    g_hits.push_back(monitor_id);
}

class KitRules : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // All callbacks pass through one generic function pointer type, so the type constant alone
        // decides the signature used for the call. A wrong pairing would compile and then be
        // undefined behaviour.
        plugin_cb_set_callback_function(TOOLHUB_CB_WRITE, reinterpret_cast<toolhub_any_cb>(onWrite));
        plugin_cb_set_callback_function(TOOLHUB_CB_WRITE_ERROR, reinterpret_cast<toolhub_any_cb>(onError));
        plugin_cb_set_callback_function(TOOLHUB_CB_MONITOR_SUCCESS, reinterpret_cast<toolhub_any_cb>(onHit));
        release_monitor_data();
        g_out.clear();
        g_err.clear();
        g_hits.clear();
    }
    void TearDown() override { release_monitor_data(); }
};

toolhub_tool_monitor_activate* record(int id, const char* item, int op, const char* value, int mode)
{
    // Allocated with calloc because the kit frees it later, and so that fields not set here, such
    // as the pattern, start as zero.
    auto* r = static_cast<toolhub_tool_monitor_activate*>(calloc(1, sizeof(toolhub_tool_monitor_activate)));
    r->monitor_id = id;
    snprintf(r->item, sizeof r->item, "%s", item);
    r->op = op;
    snprintf(r->value, sizeof r->value, "%s", value);
    r->mode = mode;
    r->armed = 1;
    return r;
}

// The test value of each step, read as a whole number against the record's value.
int numberTest(const toolhub_tool_monitor_activate* r, void* ctx)
{
    return _tbox_monitor_compare(*static_cast<double*>(ctx), r->op, atof(r->value));
}

} // namespace

TEST_F(KitRules, MonitorModesAsATable)
{
    // value > 5 tested with a sequence of values; the evaluations that hit.
    struct
    {
        // ONCE hits at the first 9 and stays quiet even after the value has dropped to 1.
        // CONTINUED hits at every 9. BARRIER hits only when the test turns from false to true: at
        // step 1, not at step 2, and again at step 5 after the two 1s. The unknown mode -1 behaves
        // like CONTINUED.
        int mode;
        std::vector<double> values;
        std::string hits; // one letter per step: h hit, . none
    } cases[] = {
        {TOOLHUB_MODE_ONCE, {1, 9, 9, 1, 9}, ".h..."},
        {TOOLHUB_MODE_CONTINUED, {1, 9, 9, 1, 9}, ".hh.h"},
        {TOOLHUB_MODE_BARRIER, {9, 9, 1, 1, 9, 9}, "h...h."},
        {-1, {1, 9, 9, 1, 9}, ".hh.h"},
    };
    for (auto& c : cases)
    {
        // Leaves the list with one record, so that the result of a step comes from the mode under
        // test alone.
        release_monitor_data();
        set_monitor_data(3, record(77, "idle", TOOLHUB_OP_GT, "5", c.mode));
        std::string seen;
        for (double v : c.values)
            seen += _tbox_monitor_evaluate(3, numberTest, &v) ? 'h' : '.';
        EXPECT_EQ(c.hits, seen) << "mode " << c.mode;
    }
}

TEST_F(KitRules, BarrierStopsTheWalkWhileItsResultStays)
{
    // Records are walked in the order they were added. The barrier has to go in first, or it could
    // not keep record 2 from being reached.
    set_monitor_data(2, record(1, "idle", TOOLHUB_OP_GT, "5", TOOLHUB_MODE_BARRIER));
    set_monitor_data(2, record(2, "idle", TOOLHUB_OP_GT, "5", TOOLHUB_MODE_CONTINUED));
    for (double v : {9.0, 9.0, 1.0, 9.0})
        _tbox_monitor_evaluate(2, numberTest, &v);
    // step 1: both hit; step 2: the barrier's result is unchanged, the walk ends;
    // step 3: false for both; step 4: both hit again.
    EXPECT_EQ((std::vector<int>{1, 2, 1, 2}), g_hits);
}

TEST_F(KitRules, WrongOperatorAndRegexFailureLines)
{
    // No comparison has the number 9. The evaluation counts as no hit, and the message goes to
    // stdout, not to the write callback, with its prefix built from the item name.
    set_monitor_data(1, record(5, "threadload", 9, "5", TOOLHUB_MODE_CONTINUED));
    testing::internal::CaptureStdout();
    double v = 9;
    EXPECT_EQ(0, _tbox_monitor_evaluate(1, numberTest, &v));
    EXPECT_EQ("threadload_observer wrong operator: 9\n", testing::internal::GetCapturedStdout());

    toolhub_tool_monitor_activate* bad = record(6, "regex", TOOLHUB_OP_EQ, "(unclosed", TOOLHUB_MODE_ONCE);
    // The pattern is compiled when the record is added, so a bad one shows up here and not at the
    // first evaluation.
    EXPECT_NE(0, set_monitor_data(4, bad));
    ASSERT_EQ(1u, g_out.size());
    EXPECT_EQ(0u, g_out[0].find("set_regex_pattern(): ")) << g_out[0];
    EXPECT_NE(std::string::npos, g_out[0].find(" ((unclosed)")) << g_out[0];
    EXPECT_EQ(bad, get_monitor_data(4)); // kept, released with the others

    toolhub_tool_monitor_activate* good = record(7, "regex", TOOLHUB_OP_EQ, "^ab+c$", TOOLHUB_MODE_ONCE);
    EXPECT_EQ(0, set_monitor_data(5, good));
    // The plus sign works as an operator, so extended syntax is in use: "abbbc" matches, while
    // "ac" fails for want of a single b.
    EXPECT_EQ(0, regexec(&good->pattern, "abbbc", 0, nullptr, 0));
    EXPECT_NE(0, regexec(&good->pattern, "ac", 0, nullptr, 0));
}

TEST_F(KitRules, InvalidListIndexIsRefusedAndFreed)
{
    // Under the leak checker a record kept by nobody fails the run.
    for (int index : {0, 20, -1})
    {
        // Valid lists run from 1 to TOOLHUB_MONITOR_LISTS - 1. Ownership passes to the kit even
        // when it refuses the index, so the caller must not free the record afterwards.
        set_monitor_data(index, record(8, "regex", TOOLHUB_OP_EQ, "x", TOOLHUB_MODE_ONCE));
        EXPECT_EQ(nullptr, get_monitor_data(index));
    }
    for (int i = 1; i < TOOLHUB_MONITOR_LISTS; ++i)
        EXPECT_EQ(nullptr, get_monitor_data(i));
}

TEST_F(KitRules, GetoptOptionsArgumentsAndEnd)
{
    char w0[] = "-c", w1[] = "-d", w2[] = "500";
    // There is no program name in front: the first element is already an option, and a zeroed
    // state starts reading there.
    char* argv[] = {w0, w1, w2};
    toolhub_getopt_state s{};
    s.argc = 3;
    s.argv = argv;
    s.optstring = "cd:";
    s.opterr = 1;
    EXPECT_EQ('c', _tbox_getopt(&s));
    EXPECT_EQ('d', _tbox_getopt(&s));
    EXPECT_STREQ("500", s.optarg);
    EXPECT_EQ(-1, _tbox_getopt(&s));
    // "-d" and its argument "500" each take an element, so the index ends at the element count.
    EXPECT_EQ(3, s.optind);

    char a0[] = "-c", a1[] = "--", a2[] = "-d";
    char* stop[] = {a0, a1, a2};
    toolhub_getopt_state t{};
    t.argc = 3;
    t.argv = stop;
    t.optstring = "cd";
    EXPECT_EQ('c', _tbox_getopt(&t));
    EXPECT_EQ(-1, _tbox_getopt(&t));
    // "--" is itself consumed, which leaves the index on "-d" as the first plain argument.
    EXPECT_EQ(2, t.optind);

    char m0[] = "-d";
    char* missing[] = {m0};
    toolhub_getopt_state m{};
    m.argc = 1;
    m.argv = missing;
    // The leading colon makes a missing argument return ':' instead of '?' and silences the
    // message, although opterr is 1.
    m.optstring = ":d:";
    m.opterr = 1;
    EXPECT_EQ(':', _tbox_getopt(&m));
    EXPECT_EQ('d', m.optopt);
    EXPECT_TRUE(g_err.empty());
}

TEST_F(KitRules, GetoptIllegalOptionReport)
{
    const int tid = int(syscall(SYS_gettid));
    // While the thread is registered as tool 9, one bad option is reported twice: on stderr with a
    // line end, and through the error callback without one.
    instance_mapping_add_entry(tid, 9);
    char w0[] = "-cz";
    char* argv[] = {w0};
    toolhub_getopt_state s{};
    s.argc = 1;
    s.argv = argv;
    s.optstring = "c";
    s.opterr = 1;
    testing::internal::CaptureStderr();
    EXPECT_EQ('c', _tbox_getopt(&s));
    // 63 is '?'. Both letters sit in one element, so the second call goes on inside "-cz" rather
    // than at the next element.
    EXPECT_EQ(63, _tbox_getopt(&s));
    EXPECT_EQ("-cz: illegal option -- z\n", testing::internal::GetCapturedStderr());
    EXPECT_EQ(-1, _tbox_getopt(&s));
    instance_mapping_remove_entry(tid);
    EXPECT_EQ((std::vector<std::string>{"-cz: illegal option -- z"}), g_err);

    char d0[] = "-d";
    char* argv2[] = {d0};
    toolhub_getopt_state m{};
    m.argc = 1;
    m.argv = argv2;
    m.optstring = "d:";
    m.opterr = 0; // not reported
    EXPECT_EQ('?', _tbox_getopt(&m));
    // Still the single entry from the first half of the test.
    EXPECT_EQ(1u, g_err.size());
}

TEST_F(KitRules, SuboptionsAndTrimsAsTables)
{
    char* const tokens[] = {const_cast<char*>("ro"), const_cast<char*>("size"), nullptr};
    // An array and not a literal, because the parser cuts the text apart in place.
    char text[] = "size=10,ro,bad=1,,size";
    char* cursor = text;
    char* value = nullptr;
    struct
    {
        // The index is the position in tokens: "size=10" gives 1 with "10", and "ro" gives 0 with
        // no value. An unknown item gives -1 with its whole text, and the gap between two commas
        // counts as an empty unknown item.
        int index;
        const char* value;
    } subs[] = {{1, "10"}, {0, nullptr}, {-1, "bad=1"}, {-1, ""}, {1, nullptr}};
    for (auto& c : subs)
    {
        EXPECT_EQ(c.index, _tbox_getsubopt(&cursor, tokens, &value));
        if (c.value)
            EXPECT_STREQ(c.value, value);
        else
            EXPECT_EQ(nullptr, value);
    }
    EXPECT_EQ(-1, _tbox_getsubopt(&cursor, tokens, &value));

    struct
    {
        const char* in;
        const char* trim;
        const char* leading;
        const char* trailing;
    } trims[] = {{"  ab c \t\n", "ab c", "ab c \t\n", "ab c"},
                 {"abc", "abc", "abc", "abc"},
                 {"   ", "", "", ""},
                 {"", "", "", ""}};
    for (auto& c : trims)
    {
        // One copy for each function, since trimming the end writes into the buffer and would
        // change the input of the next call.
        std::string a = c.in, b = c.in, d = c.in;
        EXPECT_STREQ(c.trim, _tbox_trim(&a[0])) << '"' << c.in << '"';
        EXPECT_STREQ(c.leading, _tbox_trim_leading_whitespaces(&b[0]));
        char* t = _tbox_trim_trailing_whitespaces(&d[0]);
        EXPECT_EQ(&d[0], t);
        EXPECT_STREQ(c.trailing, t);
    }
    EXPECT_EQ(nullptr, _tbox_trim_leading_whitespaces(nullptr));
}
