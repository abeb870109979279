// Description-file lines with what each of the two readers makes of them:
// the readers differ on purpose. Each line follows a header and the field
// line 0000000C E2P.A.Good; the case's own field is named E2P.A.Case.
#pragma once

struct SDescriptionCase
{
    const char* what;
    const char* line;
    const char* peek; // "taken", "skipped", or blockpeek's error
    bool flashTakes;
};

constexpr char kDescriptionGoodLine[] = "0000000C E2P.A Good UINT8 1 00 00 00\n";

constexpr SDescriptionCase kDescriptionCases[] = {
    {"address 11", "0000000B E2P.A Case UINT8 1 00 00 00\n", "wrong format", true},
    {"address + length 2037", "000007F3 E2P.A Case UINT16 1 0000 0000 0000\n", "wrong format", true},
    {"two-digit address", "10 E2P.A Case UINT8 1 00 00 00\n", "wrong format", true},
    {"empty group part", "00000010 E2P..A Case UINT8 1 00 00 00\n", "wrong format", true},
    {"first part not E2P", "00000010 X2P.A Case UINT8 1 00 00 00\n", "wrong format", true},
    {"duplicate address", "0000000C E2P.A Case UINT8 1 00 00 00\n", "adjust node duplication found", true},
    {"lower-case header", "address E2P.A Case Type Count\n", "wrong format", false},
    {"blank line", "   \n", "wrong format", false},
    {"empty line", "\n", "skipped", false},
    {"no final newline", "00000010 E2P.A Case UINT8 1 00 00 00", "skipped", true},
    {"lower-case type", "00000010 E2P.A Case uint32 1 00000000 00000000 00000000\n", "wrong format", true},
    {"type with a digit first", "00000010 E2P.A Case 8BIT 1 00 00 00\n", "wrong format", true},
    {"value of the wrong length", "00000010 E2P.A Case UINT16 1 00 0000 0000\n", "wrong format", true},
    {"seven columns", "00000010 E2P.A Case UINT8 1 00 00\n", "wrong format", true},
    {"UINT16 element size", "00000010 E2P.A Case UINT16 2 00000000 00000000 FFFFFFFF\n", "taken", true},
    {"comment", "# 00000010 E2P.A Case UINT8 1 00 00 00\n", "skipped", false},
    {"indented field line", "  00000010 E2P.A Case UINT8 1 00 00 00\n", "taken", false},
};
