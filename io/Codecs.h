// The codec table: every image file format the toolkit reads or writes, one entry each
// (image/Codec.h), found by name, by a path's extension or by a file's first bytes.
#pragma once

#include "image/Codec.h"
#include "platform/Export.h"

#include <cstddef>
#include <string>
#include <vector>

namespace tessera {

// Every entry, in the order --version lists their libraries.
TESSERA_EXPORT std::vector<CodecEntry const*> const& Codecs();
// The entry named so ("JPEG", "webp"), or whose extension it is ("jpg", ".tif"), case
// ignored; null when none.
TESSERA_EXPORT CodecEntry const* CodecNamed(std::string const& name);
// The entry of a path's extension (case ignored), null when none.
TESSERA_EXPORT CodecEntry const* CodecForPath(std::string const& path);
// The entry whose signature starts these bytes (the first 32 are enough), null when none.
TESSERA_EXPORT CodecEntry const* SniffCodec(const unsigned char* bytes, size_t size);

} // namespace tessera
