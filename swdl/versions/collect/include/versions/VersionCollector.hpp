#ifndef VERSIONS_VERSIONCOLLECTOR_HPP
#define VERSIONS_VERSIONCOLLECTOR_HPP

// Reads a version file list: literal entries, nested lists, the boot image,
// loader and FPGA versions of the flash device and the labels of ELF files.
// Paths are unit paths, mapped under the world's file root.
#include <interfaces/DSYSVersionInfoClient.hpp>

#include <corekit/ZyString.hpp>

#include <cstddef>
#include <cstdint>

class CVersionCollector
{
public:
    // The flash device the "ADR" lines read.
    static char const* const FLASH_DEVICE;
    enum
    {
        // Lists nested deeper than this are refused (a list naming itself).
        MAX_LIST_DEPTH = 8,
        // The FPGA area read from the flash device.
        FPGA_AREA = 1024 * 1024,
        // Records walked per chain of the FPGA area.
        MAX_RECORDS = 100,
        // Sections are searched in chunks of this size.
        ELF_CHUNK = 262144,
        // A label, a loader text: characters kept.
        MAX_VERSION = 2047,
        // The section-name table read from an ELF file.
        MAX_STRING_TABLE = 1024 * 1024
    };

    CVersionCollector();

    // True when the list was read to its end; its entries are appended in
    // line order, a nested list's at the place of its "FILE" line.
    bool getVersions(char const* fileList, DSYSVersionInfoClient::tVersionInfoList& out);
    // True when a version was produced for the source line's fields.
    bool getVersion(char const* kind, char const* identifier, char const* location, CZyString& version);

    // A hexadecimal offset, digit by digit from the right; other characters count as 0.
    static std::uint64_t parseHexOffset(char const* text);

private:
    bool readList(char const* fileList, DSYSVersionInfoClient::tVersionInfoList& out, int depth);
    void handleLine(char const* fileList, char const* line, DSYSVersionInfoClient::tVersionInfoList& out, int depth);
    bool getIFSVersion(std::uint64_t offset, CZyString& version);
    bool getIPLVersion(CZyString& version);
    bool getFPGAVersion(std::uint64_t offset, CZyString& version);
    bool getELFVersion(char const* path, CZyString& version);
    // The chain of FPGA records in the bytes read; false when it is broken.
    bool locateTags(unsigned char const* area, std::size_t size);

    // Offsets of the ".FDL", ".FDR" and ".FDU" records, NONE when not found.
    static std::size_t const NONE;
    std::size_t mFdl;
    std::size_t mFdr;
    std::size_t mFdu;
    std::size_t mFdrEnd;
};

#endif
