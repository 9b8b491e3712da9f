// The tessera tool's version and the versions of the codec libraries beneath it.
#pragma once

#include <string>

namespace tool {

// "tessera 0.1.0\n  libjpeg-turbo 2.1.5\n  ...": one library a line.
std::string VersionText();

} // namespace tool
