/*
 * Checks encoder settings given as text against their OptionDecl declarations, then reads them
 * back as typed values, with declared defaults filling the gaps. CheckSettings goes through each
 * given name and stops at the first that is undeclared or whose value ValueProblem rejects,
 * leaving a readable reason. SettingValues parses the text again on each access with the same
 * parsers, so a value that passed the check reads back as checked. A value that does not parse at
 * read time comes back as 0, 0.0 or false.
 */
#include "image/Codec.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tessera {

namespace {

// A linear search; if a name is declared twice, the first declaration is used.
const OptionDecl* Find(const OptionDecl* decls, size_t count, std::string const& name)
{
    for (size_t i = 0; i < count; ++i)
        if (name == decls[i].name)
            return &decls[i];
    return nullptr;
}

// "%g" without a trailing ".0": 100 rather than 100.000000.
std::string Number(double value)
{
    // %g keeps six significant digits, so a million prints as 1e+06.
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

bool ParseNumber(std::string const& text, bool integer, double& value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    // Cleared first, because strtoll and strtod set errno only on error (ERANGE for a value out of
    // range).
    errno = 0;
    if (integer) {
        const long long v = std::strtoll(text.c_str(), &end, 10);
        value = static_cast<double>(v);
    } else {
        value = std::strtod(text.c_str(), &end);
    }
    // The whole text must be used, so "12.5" is no integer and "80 " no number; isfinite turns
    // away "inf" and "nan".
    return errno == 0 && *end == '\0' && std::isfinite(value);
}

bool ParseBool(std::string const& text, bool& value)
{
    // Exact, case-sensitive words only: "Yes" is rejected.
    if (text == "1" || text == "true" || text == "yes" || text == "on") {
        value = true;
        return true;
    }
    if (text == "0" || text == "false" || text == "no" || text == "off") {
        value = false;
        return true;
    }
    return false;
}

bool InChoices(const char* choices, std::string const& text)
{
    const char* at = choices ? choices : "";
    while (*at) {
        const char* bar = std::strchr(at, '|');
        const size_t length = bar ? static_cast<size_t>(bar - at) : std::strlen(at);
        // The whole alternative must match: "jp" is not in "jpg|png". Null or empty choices accept
        // nothing.
        if (text.size() == length && text.compare(0, length, at, length) == 0)
            return true;
        if (!bar)
            break;
        at = bar + 1;
    }
    return false;
}

std::string ChoiceList(const char* choices)
{
    std::string list = choices ? choices : "";
    // "fast|best" becomes "fast, best"; the search resumes at the inserted comma, which holds no
    // bar.
    for (size_t at = 0; (at = list.find('|', at)) != std::string::npos;)
        list.replace(at, 1, ", ");
    return list;
}

// Why text is no value of decl; empty when it is one.
std::string ValueProblem(OptionDecl const& decl, std::string const& text)
{
    const std::string quoted = "'" + text + "'";
    switch (decl.type) {
    case OptionType::Bool: {
        bool value = false;
        return ParseBool(text, value) ? std::string() : quoted + " is not yes or no";
    }
    case OptionType::Int:
    case OptionType::Float: {
        double value = 0;
        const bool integer = decl.type == OptionType::Int;
        // The bounds are inclusive. For an Int from 1 to 100, "300" gives "'300' is not a whole
        // number from 1 to 100".
        if (!ParseNumber(text, integer, value) || value < decl.min || value > decl.max)
            return quoted + " is not " + (integer ? "a whole number" : "a number") + " from " + Number(decl.min) +
                   " to " + Number(decl.max);
        return std::string();
    }
    case OptionType::Text: return std::string();
    case OptionType::Choice:
        return InChoices(decl.choices, text) ? std::string() : quoted + " is not one of " + ChoiceList(decl.choices);
    }
    // Reached only for a type value outside the cases above.
    return quoted + " is not a valid value";
}

} // namespace

bool CheckSettings(const char* format, const OptionDecl* decls, size_t count, SaveSettings const& settings,
                   std::string& reason)
{
    for (auto const& [name, text] : settings) {
        const OptionDecl* decl = Find(decls, count, name);
        if (!decl) {
            reason = std::string(format) + " has no setting '" + name + "'";
            return false;
        }
        const std::string problem = ValueProblem(*decl, text);
        if (!problem.empty()) {
            reason = name + ": " + problem;
            return false;
        }
    }
    return true;
}

std::string SettingValues::Raw(const char* name) const
{
    auto given = settings.find(name);
    if (given != settings.end())
        return given->second;
    const OptionDecl* decl = Find(decls, count, name);
    // A given value wins over the default; a name neither given nor declared with a default reads
    // as empty text.
    return decl && decl->defaultValue ? decl->defaultValue : "";
}

bool SettingValues::Given(const char* name) const
{
    return settings.count(name) != 0;
}

long SettingValues::Int(const char* name) const
{
    double value = 0;
    return ParseNumber(Raw(name), true, value) ? static_cast<long>(value) : 0;
}

double SettingValues::Float(const char* name) const
{
    double value = 0;
    return ParseNumber(Raw(name), false, value) ? value : 0.0;
}

bool SettingValues::Bool(const char* name) const
{
    bool value = false;
    // Both "no" and text that does not parse read as false.
    return ParseBool(Raw(name), value) && value;
}

std::string SettingValues::Text(const char* name) const
{
    return Raw(name);
}

} // namespace tessera
