// The pixel limit in the tool: --limit-pixels and TESSERA_LIMIT_PIXELS reach the
// readers, the flag wins over the environment, a bad value is a usage error, and the
// images the tool makes itself (resize, rotate, raster, demo, view) are held to it.
#include "RunTool.h"
#include "io/IO.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

std::string Q(std::string const& path)
{
    return "'" + path + "'";
}

// Sets an environment variable for the tools started while it lives.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name)
    {
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv() { unsetenv(name_); }
    ScopedEnv(ScopedEnv const&) = delete;
    ScopedEnv& operator=(ScopedEnv const&) = delete;

private:
    const char* name_;
};

} // namespace

// A 100 x 100 image is 10000 pixels: a limit of 9999 refuses it, 10000 takes it.
TEST(ToolLimit, FlagAndEnvironmentReachTheReadersAndTheFlagWins)
{
    TempFolder dir;
    {
        CImage image(IM_RGB, 100, 100, 72.0);
        CIO::IOError error = CIO::IOERR_NONE;
        ASSERT_TRUE(CIO::SaveImage(CString(dir / "in.bmp"), image, 0, 0, error, CString()));
    }
    const std::string in = Q(dir / "in.bmp"), out = Q(dir / "out.tif");
    struct Case {
        const char* env; // TESSERA_LIMIT_PIXELS, or null for unset
        std::string args;
        int status;
    } cases[] = {
        {nullptr, "info --limit-pixels 9999 " + in, 1},
        {nullptr, "info --limit-pixels=10000 " + in, 0},
        {"9999", "info " + in, 1},
        {"10000", "info " + in, 0},
        {"9999", "info --limit-pixels 10000 " + in, 0},
        {"10000", "info --limit-pixels 9999 " + in, 1},
        {"not checked when the flag is given", "info --limit-pixels 10000 " + in, 0},
        {"", "info " + in, 0}, // empty: the default limit
        {"9999", "convert " + in + " " + out, 1},
        {nullptr, "resize --limit-pixels 9999 " + in + " " + out + " 50x50", 1},
        // the turned canvas, 143 x 143, is over the limit the input is within
        {nullptr, "rotate --limit-pixels 10000 --angle 45 " + in + " " + out, 1},
        {nullptr, "convert --limit-pixels 10000 " + in + " " + out, 0},
    };
    for (auto const& c : cases) {
        std::filesystem::remove(dir / "out.tif");
        ScopedEnv env("TESSERA_LIMIT_PIXELS", c.env);
        ToolResult r = RunTool(c.args);
        const std::string label = c.args + " with TESSERA_LIMIT_PIXELS=" + (c.env ? c.env : "(unset)");
        EXPECT_EQ(r.status, c.status) << label << "\n" << r.err;
        if (c.status == 1) {
            EXPECT_EQ(r.err.rfind("tessera: " + (dir / "in.bmp") + ": ", 0), 0u) << label << "\n" << r.err;
            EXPECT_FALSE(std::filesystem::exists(dir / "out.tif")) << label;
        }
    }
}

TEST(ToolLimit, BadValuesAreUsageErrors)
{
    TempFolder dir;
    const std::string in = Q(dir / "in.bmp");
    for (const char* value : {"0", "-5", "abc", "12x", " 12", "1e6", "99999999999999999999999"}) {
        ToolResult r = RunTool("info --limit-pixels '" + std::string(value) + "' " + in);
        EXPECT_EQ(r.status, 2) << value;
        EXPECT_EQ(r.err, "tessera: info: --limit-pixels: '" + std::string(value) +
                             "' is not a number of pixels (a whole number, 1 or more) (see tessera info --help)\n");
        ScopedEnv env("TESSERA_LIMIT_PIXELS", value);
        r = RunTool("convert " + in + " " + Q(dir / "out.bmp"));
        EXPECT_EQ(r.status, 2) << value;
        EXPECT_NE(r.err.find("TESSERA_LIMIT_PIXELS: '" + std::string(value) + "'"), std::string::npos) << r.err;
    }
    ToolResult r = RunTool("info --limit-pixels");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--limit-pixels needs a value"), std::string::npos) << r.err;
    // crc reads bytes, not images: the option is not one of its own.
    r = RunTool("crc --limit-pixels 5 " + in);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(std::filesystem::directory_iterator(dir.path), std::filesystem::directory_iterator());
}

// Sizes given on the command line are checked before anything is drawn or allocated.
TEST(ToolLimit, ImagesTheToolMakesAreHeldToTheLimit)
{
    TempFolder dir;
    const std::string out = Q(dir / "out.bmp");
    const std::string cases[] = {
        "raster --limit-pixels 9999 'M0 0 H9 V9 Z' " + out + " --size 100x100",
        "demo --limit-pixels 9999 --out " + Q(dir / "tour") + " --size 100x100",
        "view --limit-pixels 9999 --sample 100x100 --snapshot " + out,
        "resize --limit-pixels 9999 " + Q(dir / "in.bmp") + " " + out + " 100x100!",
        // the default limit, 2^28 pixels, without the flag
        "raster 'M0 0 H9 V9 Z' " + out + " --size 20000x20000",
        "resize " + Q(dir / "in.bmp") + " " + out + " 1000000x1000000!",
    };
    for (auto const& c : cases) {
        ToolResult r = RunTool(c);
        EXPECT_EQ(r.status, 2) << c << "\n" << r.err;
        EXPECT_NE(r.err.find("is larger than the pixel limit"), std::string::npos) << c << "\n" << r.err;
        EXPECT_EQ(std::filesystem::directory_iterator(dir.path), std::filesystem::directory_iterator()) << c;
    }
    ToolResult r = RunTool("raster --limit-pixels 10000 'M0 0 H9 V9 Z' " + out + " --size 100x100");
    EXPECT_EQ(r.status, 0) << r.err;
}

// The help of every command that reads or makes images names the option.
TEST(ToolLimit, EveryImageCommandDescribesTheOption)
{
    for (const char* name : {"info", "convert", "resize", "rotate", "raster", "view", "demo", "animated"}) {
        ToolResult r = RunTool(std::string(name) + " --help");
        EXPECT_NE(r.out.find("--limit-pixels N"), std::string::npos) << name;
    }
    EXPECT_NE(RunTool("--help").out.find("TESSERA_LIMIT_PIXELS"), std::string::npos);
}
