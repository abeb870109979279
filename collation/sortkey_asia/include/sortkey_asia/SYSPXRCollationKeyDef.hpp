/*
 * Gives the key's caller kinds, levels, results and errors fixed integer values, with the class
 * serving purely as a scope. ICollationKey has level and error types with the same names, so the
 * key reaches these through its Def typedef and converts between the two sets with its mapping
 * functions.
 */
#ifndef SORTKEY_ASIA_SYSPXRCOLLATIONKEYDEF_HPP
#define SORTKEY_ASIA_SYSPXRCOLLATIONKEYDEF_HPP

// Types of the Asian-market collation key.
class CSYSPXRCollationKeyDef
{
public:
    // A caller kind holds at most two keys at a time; kind 2 collates in ICU's
    // phonebook variant.
    enum CollationCaller : int
    {
        COLLATION_CALLER_0 = 0,
        COLLATION_CALLER_1 = 1,
        COLLATION_CALLER_PHONEBOOK = 2,
        COLLATION_CALLER_3 = 3,
        COLLATION_CALLER_4 = 4,
        // The number of kinds, not a kind itself; a new kind goes before it and raises it.
        COLLATION_CALLER_COUNT = 5
    };

    // The first four values equal ICU's strengths, but ICU's identical strength is 15, so a plain
    // cast won't do for the last.
    enum CollationKeyLevel : int
    {
        COLLATION_LEVEL_PRIMARY = 0,
        COLLATION_LEVEL_SECONDARY = 1,
        COLLATION_LEVEL_TERTIARY = 2,
        COLLATION_LEVEL_QUATERNARY = 3,
        COLLATION_LEVEL_IDENTICAL = 4
    };

    enum CollationResult : int
    {
        COLLATION_RESULT_FIRST = -1,
        COLLATION_RESULT_EQUAL = 0,
        COLLATION_RESULT_SECOND = 1,
        // Lies outside the -1, 0 and 1 of an order, so testing for a positive value does not
        // single out SECOND.
        COLLATION_RESULT_NONE = 2
    };

    enum CollationParameterChanged : int
    {
        COLLATION_CHANGED_NOTHING = 0,
        COLLATION_CHANGED_LANGUAGE = 1,
        COLLATION_CHANGED_COUNTRY = 2,
        // The two single changes combined as bits: 1 | 2 = 3.
        COLLATION_CHANGED_BOTH = 3
    };

    enum CollationErrors : int
    {
        COLLATION_ERR_NONE = 0,
        COLLATION_ERR_ORDER_RESULT = 1,
        COLLATION_ERR_SETUP = 2,
        COLLATION_ERR_EMPTY_DATA_PATH = 3,
        COLLATION_ERR_NO_LOCALE = 4,
        COLLATION_ERR_NO_OBJECT = 5,
        COLLATION_ERR_NO_COLLATOR = 6,
        COLLATION_ERR_INVALID_LEVEL = 7,
        COLLATION_ERR_UNKNOWN_CALLER = 8,
        COLLATION_ERR_FIRST_NULL = 9,
        COLLATION_ERR_SECOND_NULL = 10,
        COLLATION_ERR_BOTH_NULL = 11,
        COLLATION_ERR_NOT_WELL_DEFINED = 12,
        COLLATION_ERR_CONVERSION = 13,
        COLLATION_ERR_UNKNOWN_LANGUAGE = 14,
        COLLATION_ERR_UNKNOWN_COUNTRY = 15
    };
};

#endif
