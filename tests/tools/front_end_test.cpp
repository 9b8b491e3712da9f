// The tool as a front end over the pipeline: the commands that write images take
// standard input and output in the same forms, report the mode they wrote, and take
// their encoder settings and help from the formats' declarations.
#include "RunTool.h"

#include <tessera/tessera.hpp>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <sys/wait.h>

namespace {

std::string Q(std::string const& s)
{
    return "'" + s + "'";
}

// The tool with standard input from one file and standard output into another.
int RunPiped(std::string const& args, std::string const& in, std::string const& out, std::string const& err)
{
    const std::string cmd = Q(TESSERA_TOOL) + " " + args + " <" + Q(in) + " >" + Q(out) + " 2>" + Q(err);
    const int raw = std::system(cmd.c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

TEST(ToolFrontEnd, EveryWriterCommandTakesStandardInputAndOutput)
{
    TempFolder dir;
    const std::string in = dir / "in.png";
    ASSERT_EQ(std::system(("convert -size 120x90 gradient:red-blue " + Q(in)).c_str()), 0);
    const struct {
        const char* args; // IN and OUT are "-"
        const char* size; // of what comes out, as identify says it
    } kCases[] = {
        {"convert - - --to webp", "120x90"},          {"resize - - 60x60 --to webp", "60x45"},
        {"resize --size 50% - - --to png", "60x45"},  {"thumbnail --size 32 - - --to jpg", "32x24"},
        {"rotate --angle 90 - - --to bmp", "90x120"},
    };
    for (auto const& c : kCases) {
        const std::string out = dir / "out";
        ASSERT_EQ(RunPiped(c.args, in, out, dir / "err"), 0) << c.args << ": " << ReadWhole(dir / "err");
        ToolResult size = RunTool("info " + Q(out));
        ASSERT_EQ(size.status, 0) << c.args << ": " << size.err;
        std::string wanted = c.size;
        wanted.replace(wanted.find('x'), 1, " x ");
        EXPECT_NE(size.out.find(wanted), std::string::npos) << c.args << ": " << size.out;
    }
}

TEST(ToolFrontEnd, ReportSaysTheModeWritten)
{
    TempFolder dir;
    ASSERT_EQ(std::system(("convert -size 20x10 xc:'rgba(255,0,0,0.5)' " + Q(dir / "a.png")).c_str()), 0);
    ToolResult r = RunTool("convert " + Q(dir / "a.png") + " " + Q(dir / "a.jpg"));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("(20 x 10, RGB)"), std::string::npos) << r.out; // flattened: no alpha in a JPEG
}

TEST(ToolFrontEnd, SettingsAndTheirHelpComeFromTheDeclarations)
{
    const std::string help = RunTool("convert --help").out;
    std::set<std::string> names;
    for (tessera::FormatInfo const& format : tessera::Formats())
        for (tessera::OptionDecl const& setting : format.settings) {
            std::string flag = setting.name;
            for (char& c : flag)
                c = c == '_' ? '-' : c;
            const bool defaultYes =
                setting.type == tessera::OptionType::Bool && std::string(setting.defaultValue) == "yes";
            flag = (defaultYes ? "--no-" : "--") + flag;
            EXPECT_NE(help.find("  " + flag), std::string::npos) << flag;
            EXPECT_NE(help.find(format.name + " output: " + (defaultYes ? "turns off: " : "") + setting.help),
                      std::string::npos)
                << format.name << " " << setting.name;
        }
    // The options of the commands' operations are described by their declarations.
    for (auto const& [command, operation] :
         {std::make_pair("resize", "resize"), std::make_pair("thumbnail", "thumbnail"),
          std::make_pair("rotate", "rotate")}) {
        const std::string usage = RunTool(std::string(command) + " --help").out;
        for (tessera::OperationDecl const& op : tessera::Operations())
            if (std::string(op.name) == operation)
                for (tessera::OptionDecl const& arg : op.args)
                    if (std::string(arg.name) != "nearest" || std::string(command) == "resize")
                        EXPECT_NE(usage.find(arg.help), std::string::npos) << command << " " << arg.name;
    }
    // A setting the output's format does not have, or a value out of its range, is a
    // usage error before any file is read.
    TempFolder dir;
    ASSERT_EQ(std::system(("convert -size 8x8 xc:red " + Q(dir / "a.png")).c_str()), 0);
    ToolResult r = RunTool("convert " + Q(dir / "a.png") + " " + Q(dir / "b.png") + " --quality 80");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "tessera: convert: PNG has no setting 'quality' (see tessera convert --help)\n");
    r = RunTool("resize --to webp --out-dir " + Q(dir / "o") + " --effort 9 " + Q(dir / "a.png") + " 50%");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--effort: '9' is not a whole number from 0 to 6"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "b.png"));
}

} // namespace
