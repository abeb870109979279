#ifndef SORTKEY_ASIA_UTF8COLLATION_HPP
#define SORTKEY_ASIA_UTF8COLLATION_HPP

// The Asian market orders: compare two UTF-8 texts (not necessarily
// NUL-terminated) on read-only tables, without ICU. Each returns -1, 0 or 1.
// The context is not used. Only the first 200 code points of a text count;
// an invalid sequence ends the text, with a warning on standard output.
#ifdef __cplusplus
extern "C"
{
#endif

    int UTF8CollationChina(void* context, int lenA, const char* a, int lenB, const char* b);
    int UTF8CollationHongKong(void* context, int lenA, const char* a, int lenB, const char* b);
    int UTF8CollationTaiwan(void* context, int lenA, const char* a, int lenB, const char* b);
    int UTF8CollationKorea(void* context, int lenA, const char* a, int lenB, const char* b);
    int UTF8CollationReadingEntryJapan(void* context, int lenA, const char* a, int lenB, const char* b);
    int UTF8CollationWritingEntryJapan(void* context, int lenA, const char* a, int lenB, const char* b);

    // Building blocks of the reading entry. Tables: 0 kana, 1 Latin, 2 digits,
    // 3 symbols.
    // Non-zero when next is a voicing mark and ch a half-width katakana that takes one.
    int sCheckCompositionOfJC(unsigned int ch, unsigned int next);
    // The column of the composed form of ch with next in a row of a table of the
    // given width, searched from column; column itself when the row has none.
    int GetThePositionOfComposedJC(int row, int column, int width, unsigned int ch, unsigned int next, int table);
    // The row decides; a column difference only sets *tie (once) and gives 0.
    int GetResult(int rowA, int columnA, int rowB, int columnB, int* tie);
    // Two characters of one table, with composition.
    int GetReadingOrderOfJC(int composedA, int rowA, int columnA, unsigned int chA, unsigned int nextA, int composedB,
                            int rowB, int columnB, unsigned int chB, unsigned int nextB, int table, int* tie);

#ifdef __cplusplus
}
#endif

#endif
