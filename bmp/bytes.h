// Byte-level helpers of the BMP codec, internal to the Bmp library: little-endian
// fields (every BMP field and 16- or 32-bit pixel is little-endian), the identity
// sample map, and the strip height that bounds the reader's and writer's memory.
#pragma once

#include <cstdint>

namespace bmp {

inline uint16_t Le16(const unsigned char* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

inline uint32_t Le32(const unsigned char* p)
{
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

inline int32_t Le32s(const unsigned char* p)
{
    return static_cast<int32_t>(Le32(p));
}

inline void PutLe16(unsigned char* p, uint32_t v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

inline void PutLe32(unsigned char* p, uint32_t v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
}

// Pixels move between the file and the image in strips of at most this many rows.
constexpr int kStripRows = 256;

// Rows of the first (and fullest) strip of an image `height` rows high.
inline int StripRows(int height)
{
    return height < kStripRows ? height : kStripRows;
}

// identity[i] == i for every byte: the sample map of images that store indices as
// they are.
inline const unsigned char* IdentityMap()
{
    struct Table {
        Table()
        {
            for (int i = 0; i < 256; ++i)
                map[i] = static_cast<unsigned char>(i);
        }
        unsigned char map[256];
    };
    static const Table identity;
    return identity.map;
}

} // namespace bmp
