// The colour parser of the tool's options: every form it takes, and a clear refusal
// of everything else.
#include "pipeline/Colour.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// One text the parser must accept and the four channels it must produce, including alpha.
struct Accepted {
    const char* text;
    int red, green, blue, alpha;
};

// clang-format off
const Accepted kAccepted[] = {
    {"white", 255, 255, 255, 255},      {"Black", 0, 0, 0, 255},
    {"RED", 255, 0, 0, 255},            {"green", 0, 128, 0, 255},   // CSS green is half bright
    {"lime", 0, 255, 0, 255},           {"navy", 0, 0, 128, 255},
    {"silver", 192, 192, 192, 255},     {"gray", 128, 128, 128, 255},
    {"grey", 128, 128, 128, 255},       {"maroon", 128, 0, 0, 255},
    {"purple", 128, 0, 128, 255},       {"fuchsia", 255, 0, 255, 255},
    {"olive", 128, 128, 0, 255},        {"yellow", 255, 255, 0, 255},
    {"blue", 0, 0, 255, 255},           {"teal", 0, 128, 128, 255},
    {"aqua", 0, 255, 255, 255},         {"orange", 255, 165, 0, 255},
    {"transparent", 0, 0, 0, 0},        {"None", 0, 0, 0, 0},
    {"#f80", 255, 136, 0, 255},         {"#FFF", 255, 255, 255, 255},
    {"#1a2B3c", 26, 43, 60, 255},       {"#11223344", 17, 34, 51, 68},
    {"#ffffff00", 255, 255, 255, 0},    {"  #000000  ", 0, 0, 0, 255},
    {"10C820", 16, 200, 32, 255}, // RRGGBB without '#', as rotate --background has taken it
    {"rgb(1,2,3)", 1, 2, 3, 255},       {"RGB( 255 , 0,128 )", 255, 0, 128, 255},
    {"rgb(0,0,0)", 0, 0, 0, 255},
};

// Each text here must be refused. They include hex with 2, 4, 5, 7 or 9 digits, non-hex digits, a
// channel of 256 or -1, wrong argument counts in rgb(), and the rgba form.
const char* const kRefused[] = {
    "", "   ", "whit", "white2", "#", "#ff", "#ffff", "#fffff", "#fffffff", "#fffffffff", "#ggg", "#12345g",
    "ff00000", "rgb(256,0,0)", "rgb(1,2)", "rgb(1,2,3,4)", "rgb(-1,2,3)", "rgb(1,,3)", "rgb(1,2,3", "rgb 1,2,3",
    "rgb(0001,2,3)", "rgb(1.5,2,3)", "rgba(1,2,3,4)",
};
// clang-format on

} // namespace

// Short hex doubles each digit: "#f80" gives 0xff, 0x88 and 0x00, which is 255, 136, 0. Eight
// digits carry alpha last, so "#11223344" gives alpha 0x44 = 68.
TEST(ToolColour, ParsesNamesHexAndRgbWithoutRegardToCase)
{
    for (Accepted const& a : kAccepted) {
        // Every channel starts at 9, so a channel the parser never writes cannot pass by matching
        // an expected zero.
        tessera::Colour c{9, 9, 9, 9};
        std::string message;
        // The test stops at the first refusal and shows the parser's message.
        ASSERT_TRUE(tessera::ParseColour(a.text, c, message)) << a.text << ": " << message;
        EXPECT_EQ(c.red, a.red) << a.text;
        EXPECT_EQ(c.green, a.green) << a.text;
        EXPECT_EQ(c.blue, a.blue) << a.text;
        EXPECT_EQ(c.alpha, a.alpha) << a.text;
    }
}

TEST(ToolColour, RefusesAnythingElseNamingTheTextAndTheFormsTaken)
{
    for (const char* text : kRefused) {
        tessera::Colour c{};
        std::string message;
        EXPECT_FALSE(tessera::ParseColour(text, c, message)) << text;
        // The message has to quote the refused text and mention the #rrggbb form.
        EXPECT_NE(message.find("'" + std::string(text) + "' is not a colour"), std::string::npos) << message;
        EXPECT_NE(message.find("#rrggbb"), std::string::npos) << message;
    }
}

TEST(ToolColour, GivesTheLibraryRgbWhenOpaqueAndAlphaFirstOtherwise)
{
    // An opaque colour maps to IM_RGB with its channels in red, green, blue order.
    const CColor opaque = tessera::ToCColor(tessera::Colour{10, 20, 30, 255});
    EXPECT_EQ(opaque.GetMode(), IM_RGB);
    EXPECT_EQ(opaque.GetColor()[0], 10);
    EXPECT_EQ(opaque.GetColor()[2], 30);
    // A colour with alpha below 255 gets IM_RGB | IM_ALPHA and stores alpha first, so {10, 20, 30,
    // 40} becomes 40, 10, 20, 30.
    const CColor translucent = tessera::ToCColor(tessera::Colour{10, 20, 30, 40});
    EXPECT_EQ(translucent.GetMode(), IM_RGB | IM_ALPHA);
    const unsigned char expected[4] = {40, 10, 20, 30};
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(translucent.GetColor()[k], expected[k]) << k;
}
