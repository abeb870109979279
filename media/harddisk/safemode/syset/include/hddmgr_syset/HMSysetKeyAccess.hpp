// Reading settings items from the shared settings page, and the safe-mode
// key "HDD_SAFE_MODE" with its default.
#pragma once

#include <cstdint>

class CHMSysetPageAccess
{
public:
    struct SKeyDesc
    {
        uint32_t id;
        uint8_t* buffer;
        uint32_t len; // capacity
    };
    enum EResult
    {
        RESULT_OK = 0,
        RESULT_PAGE = 1,     // page not attachable, or a reader error
        RESULT_NO_ITEM = 2,  // not in the page
        RESULT_BAD_SIZE = 3, // does not fit, or empty
    };
    // Attaches the page on first use; any thread.
    static int getKey(const SKeyDesc& keyDesc, uint32_t& size);
    // Takes the page's newest image.
    static void updatePage();
    // The key's default: value 0 (disabled), size 1; 1 with a buffer, else 0.
    static int cbGetSysetDefaults_HddSafeModeKey(uint8_t* value, uint32_t& size);
    static bool attached();
    // Tests only: the next read attaches again.
    static void resetForTests();
};

// The key "HDD_SAFE_MODE" (0xF0003042, one byte, non-zero: enabled).
class CHMSysetKeySafeMode
{
public:
    enum
    {
        ITEM_ID = 0xF0003042u,
    };
    enum EState
    {
        SAFEMODE_STATE_UNKNOWN = 0,
        SAFEMODE_STATE_DISABLED = 1,
        SAFEMODE_STATE_ENABLED = 2,
    };
    // The process's key object.
    static CHMSysetKeySafeMode& instance();

    // Reads the key from the page, or its default; any thread.
    void refresh();
    // Refreshes, then the key's state.
    int getSourceState();
    static const char* stateName(int state);

private:
    CHMSysetKeySafeMode() = default;
    uint8_t mValue = 0;
    bool mValid = false;
};
