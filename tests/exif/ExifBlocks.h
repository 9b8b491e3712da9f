// Helpers of the EXIF tests: a tiny writer of TIFF-structured blocks with one
// directory of inline values, and the EXIF block of a JPEG file found by a walk over
// its markers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct IfdEntry {
    uint16_t tag;
    uint16_t type; // 3 SHORT, 4 LONG
    uint32_t value;
};

// "II" or "MM", 42, IFD0 at 8, its entries (values inline), no next directory.
inline std::vector<unsigned char> TiffBlock(bool motorola, std::vector<IfdEntry> const& entries)
{
    std::vector<unsigned char> b;
    auto put = [&](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            b.push_back(static_cast<unsigned char>(v >> (8 * (motorola ? bytes - 1 - i : i))));
    };
    b.push_back(motorola ? 'M' : 'I');
    b.push_back(motorola ? 'M' : 'I');
    put(42, 2);
    put(8, 4);
    put(static_cast<uint32_t>(entries.size()), 2);
    for (IfdEntry const& e : entries) {
        put(e.tag, 2);
        put(e.type, 2);
        put(1, 4);
        if (e.type == 3) {
            put(e.value, 2);
            put(0, 2);
        } else {
            put(e.value, 4);
        }
    }
    put(0, 4);
    return b;
}

// Where the EXIF block of a JPEG file starts (after "Exif\0\0") and its length; false
// when the file has none before its first scan.
inline bool FindExifBlock(std::string const& jpeg, size_t& offset, size_t& length)
{
    size_t at = 2;
    while (at + 4 <= jpeg.size() && static_cast<unsigned char>(jpeg[at]) == 0xFF) {
        const unsigned marker = static_cast<unsigned char>(jpeg[at + 1]);
        const size_t segment =
            (static_cast<unsigned char>(jpeg[at + 2]) << 8) | static_cast<unsigned char>(jpeg[at + 3]);
        if (marker == 0xDA || segment < 2 || at + 2 + segment > jpeg.size())
            return false;
        if (marker == 0xE1 && segment >= 8 && jpeg.compare(at + 4, 6, std::string("Exif\0\0", 6)) == 0) {
            offset = at + 10;
            length = segment - 8;
            return true;
        }
        at += 2 + segment;
    }
    return false;
}
