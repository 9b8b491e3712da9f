// OptionDecl: one setting or argument declared once — its name, type, range, default
// and one line of help — so that the C++ API, the tool's options and help, and the
// Python keywords all come from the same words. Standard C++ only, no macros: the
// public API header (tessera.hpp) includes it.
#pragma once

#include <map>
#include <string>

namespace tessera {

enum class OptionType { Bool, Int, Float, Choice, Text };

// name ("quality"), type, range (Int and Float, inclusive), the default as text ("" for
// none), one line of help, and the choices of a Choice ("4:2:0|4:2:2|4:4:4").
struct OptionDecl {
    const char* name;
    OptionType type;
    double min;
    double max;
    const char* defaultValue;
    const char* help;
    const char* choices;
};

// Values given by name, as text ("quality" -> "80", "lossless" -> "yes").
using SaveSettings = std::map<std::string, std::string>;

} // namespace tessera
