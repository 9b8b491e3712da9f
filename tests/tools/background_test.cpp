// --background: the colour alpha is flattened onto (convert and the other writers) and
// the corners of a rotation. Flattening leaves no alpha, so the colour must be opaque:
// #rrggbbaa with aa below ff is a usage error, where it once flattened onto black.
#include "RunTool.h"

#include "io/ImageFile.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

std::string Q(std::string const& s)
{
    return "'" + s + "'";
}

TEST(ToolBackground, ColourThatIsNotOpaqueIsAUsageError)
{
    TempFolder dir;
    std::unique_ptr<CImage> rgba(new CImage(IM_RGB | IM_ALPHA, 4, 3, 72));
    ImageFileStatus status;
    ASSERT_TRUE(CImageFile::Save(CString((dir / "in.png").c_str()), *rgba, nullptr, status)) << status.reason;

    const struct {
        const char* command;
        const char* background;
        bool accepted;
    } cases[] = {
        {"convert", "#ff000080", false}, {"convert", "#ff000000", false},           {"convert", "#ff0000ff", true},
        {"convert", "red", true},        {"rotate --angle 30", "#00000080", false},
    };
    for (auto const& c : cases) {
        const std::string command = std::string(c.command).substr(0, std::string(c.command).find(' '));
        const std::string out = dir / (command + ".jpg");
        auto r = RunTool(std::string(c.command) + " " + Q(dir / "in.png") + " " + Q(out) + " --background " +
                         Q(c.background));
        if (c.accepted) {
            EXPECT_EQ(r.status, 0) << c.command << " " << c.background << ": " << r.err;
        } else {
            EXPECT_EQ(r.status, 2) << c.command << " " << c.background;
            EXPECT_NE(r.err.find("the background must be opaque"), std::string::npos) << r.err;
        }
    }
}

} // namespace
