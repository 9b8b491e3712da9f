// Colour parsing for the tool's options: a table of names, then the #hex and rgb()
// forms. Anything else is refused with the list of forms taken.
#include "pipeline/Colour.h"

#include <cctype>

namespace tessera {

namespace {

struct NamedColour {
    const char* name;
    Colour colour;
};

// clang-format off
const NamedColour kNames[] = {
    // The 16 basic colours of CSS (HTML 4).
    {"black",   {0, 0, 0, 255}},       {"silver",  {192, 192, 192, 255}},
    {"gray",    {128, 128, 128, 255}}, {"white",   {255, 255, 255, 255}},
    {"maroon",  {128, 0, 0, 255}},     {"red",     {255, 0, 0, 255}},
    {"purple",  {128, 0, 128, 255}},   {"fuchsia", {255, 0, 255, 255}},
    {"green",   {0, 128, 0, 255}},     {"lime",    {0, 255, 0, 255}},
    {"olive",   {128, 128, 0, 255}},   {"yellow",  {255, 255, 0, 255}},
    {"navy",    {0, 0, 128, 255}},     {"blue",    {0, 0, 255, 255}},
    {"teal",    {0, 128, 128, 255}},   {"aqua",    {0, 255, 255, 255}},
    // CSS's orange, and the usual aliases.
    {"orange",  {255, 165, 0, 255}},
    {"grey",    {128, 128, 128, 255}}, {"cyan",    {0, 255, 255, 255}},
    {"magenta", {255, 0, 255, 255}},
    {"transparent", {0, 0, 0, 0}},     {"none",    {0, 0, 0, 0}},
};
// clang-format on

std::string Lower(std::string text)
{
    // Each char goes through unsigned char because std::tolower is undefined for negative values
    // other than EOF, which bytes above 127 would give as plain char.
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string Trim(std::string const& text)
{
    // Only spaces and tabs are stripped, so a trailing newline or other whitespace stays and makes
    // the text fail every form.
    const char* spaces = " \t";
    const size_t first = text.find_first_not_of(spaces);
    if (first == std::string::npos)
        return std::string();
    // Once a first non-space exists a last one does too, so the length is last - first + 1: "  red
    // " gives first 2, last 4, length 3.
    return text.substr(first, text.find_last_not_of(spaces) - first + 1);
}

int HexDigit(char c)
{
    // Upper-case digits return -1. ParseColour lowers the text before any hex parsing, which is
    // how "#FF8800" is still taken.
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// "#rgb", "#rrggbb", "#rrggbbaa" (lower case already).
bool ParseHex(std::string const& hex, Colour& colour)
{
    const size_t n = hex.size();
    // Any other digit count is refused, including a four-digit "#rgba" form.
    if (n != 3 && n != 6 && n != 8)
        return false;
    int digits[8];
    for (size_t i = 0; i < n; ++i)
        if ((digits[i] = HexDigit(hex[i])) < 0)
            return false;
    unsigned char c[4] = {0, 0, 0, 255};
    // Three channels unless there are 8 digits; otherwise alpha keeps the 255 it was given above.
    // A single digit times 17 doubles it (f: 15 * 17 = 255, 8: 136 = 0x88), while pairs combine as
    // high * 16 + low ("ff8800" gives 255, 136, 0).
    for (size_t k = 0; k < (n == 8 ? 4u : 3u); ++k)
        c[k] = n == 3 ? static_cast<unsigned char>(digits[k] * 17)
                      : static_cast<unsigned char>(digits[2 * k] * 16 + digits[2 * k + 1]);
    colour = Colour{c[0], c[1], c[2], c[3]};
    return true;
}

// "r, g, b" between the parentheses of rgb(): three decimal numbers 0 to 255.
bool ParseTriple(std::string const& body, Colour& colour)
{
    unsigned char c[3];
    size_t at = 0;
    for (int k = 0; k < 3; ++k) {
        // The third number runs to the end of body, so any further comma ends up inside it and is
        // refused as a non-digit.
        const size_t comma = k < 2 ? body.find(',', at) : body.size();
        if (comma == std::string::npos)
            return false;
        const std::string number = Trim(body.substr(at, comma - at));
        // With at most three digits the value stays below 1000, so the accumulation cannot
        // overflow; "0255" is refused by its length.
        if (number.empty() || number.size() > 3)
            return false;
        int value = 0;
        for (char d : number) {
            if (d < '0' || d > '9')
                return false;
            value = value * 10 + (d - '0');
        }
        if (value > 255)
            return false;
        c[k] = static_cast<unsigned char>(value);
        // The next search starts just after this comma.
        at = comma + 1;
    }
    colour = Colour{c[0], c[1], c[2], 255};
    return true;
}

} // namespace

bool ParseColour(std::string const& text, Colour& colour, std::string& message)
{
    // The original text, not the trimmed and lowered t, is what the failure message quotes.
    const std::string t = Lower(Trim(text));
    bool ok = false;
    if (!t.empty() && t[0] == '#') {
        ok = ParseHex(t.substr(1), colour);
    } else if (t.size() == 6 && t.find_first_not_of("0123456789abcdef") == std::string::npos) {
        // RRGGBB without the '#', as `tessera rotate --background` has always taken it.
        ok = ParseHex(t, colour);
    } else if (t.compare(0, 4, "rgb(") == 0 && t.size() > 4 && t.back() == ')') {
        // The body lies between "rgb(" and the final ')', so its length is size - 5.
        ok = ParseTriple(t.substr(4, t.size() - 5), colour);
    } else {
        // Linear scan over the table; the aliases map to the same values as their basic names.
        for (NamedColour const& n : kNames)
            if (t == n.name) {
                colour = n.colour;
                ok = true;
                break;
            }
    }
    // message is written only on failure; after a success it keeps whatever it held.
    if (!ok)
        message = "'" + text +
                  "' is not a colour: give a name (white, black, red, orange, transparent, ...), "
                  "#rgb, #rrggbb, #rrggbbaa or rgb(r, g, b) with r, g, b from 0 to 255";
    return ok;
}

CColor ToCColor(Colour const& colour)
{
    // Opaque colours become three-channel RGB; the others carry alpha first, matching the channel
    // order in the header.
    if (colour.alpha == 255) {
        const unsigned char rgb[3] = {colour.red, colour.green, colour.blue};
        return CColor(IM_RGB, rgb, 3);
    }
    const unsigned char argb[4] = {colour.alpha, colour.red, colour.green, colour.blue};
    return CColor(IM_RGB | IM_ALPHA, argb, 4);
}

} // namespace tessera
