// `tessera info` lines for PNG and WebP files: the comment, as the one load of the file
// found it.
#include "tools/Command.h"

namespace {

void CommentDetail(std::string const&, std::string const& comment, std::vector<std::string>& lines)
{
    if (!comment.empty())
        lines.push_back("comment: " + comment);
}

tool::InfoDetailRegistrar png(".png", CommentDetail);
tool::InfoDetailRegistrar webp(".webp", CommentDetail);

} // namespace
