// `tessera info` lines for TIFF files: the image description, as the one load of the
// file found it.
#include "tools/Command.h"

namespace {

void TiffDetail(std::string const&, std::string const& description, std::vector<std::string>& lines)
{
    if (!description.empty())
        lines.push_back("description: " + description);
}

tool::InfoDetailRegistrar tif(".tif", TiffDetail);
tool::InfoDetailRegistrar tiff(".tiff", TiffDetail);

} // namespace
