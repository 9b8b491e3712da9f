// Colours as people write them on a command line, for options such as --background.
//
//   white, Red, NAVY ...   the 16 basic colours of CSS, orange, and grey / cyan /
//                          magenta as aliases (case-insensitive)
//   transparent, none      fully transparent black
//   #rgb                   each digit doubled: #f80 is #ff8800
//   #rrggbb, #rrggbbaa     hexadecimal, either case; aa is the alpha (ff opaque)
//   rgb(r, g, b)           decimal 0 to 255, spaces allowed around the numbers
#pragma once

#include "image/Image.h"
#include "platform/Export.h"

#include <string>

namespace tessera {

struct Colour {
    unsigned char red;
    unsigned char green;
    unsigned char blue;
    unsigned char alpha; // 255: opaque
};

// Parses text (surrounding spaces ignored). False on anything else, with message set
// to one sentence that names the text and the forms taken.
TESSERA_EXPORT bool ParseColour(std::string const& text, Colour& colour, std::string& message);

// The colour for the library: IM_RGB (red, green, blue) when opaque, else
// IM_RGB | IM_ALPHA (alpha, red, green, blue: alpha first, as in an image).
TESSERA_EXPORT CColor ToCColor(Colour const& colour);

} // namespace tessera
