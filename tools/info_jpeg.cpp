// `tessera info` lines for JPEG files: the comment, as the one load of the file found it.
#include "tools/Command.h"

namespace {

void JpegDetail(std::string const&, std::string const& comment, std::vector<std::string>& lines)
{
    if (!comment.empty())
        lines.push_back("comment: " + comment);
}

tool::InfoDetailRegistrar jpg(".jpg", JpegDetail);
tool::InfoDetailRegistrar jpeg(".jpeg", JpegDetail);

} // namespace
