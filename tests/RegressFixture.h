// The committed inputs that once made a reader or kernel fail (tests/data/regress):
// each is also replayed by ctest through its fuzz target; the tests named after the
// faults read them here.
#pragma once

#include "TestFiles.h"

#include <filesystem>
#include <string>

// The full name of tests/data/regress/<name>, found beside this header.
inline std::string RegressFixturePath(std::string const& name)
{
    return (std::filesystem::path(__FILE__).parent_path() / "data" / "regress" / name).string();
}

// Its bytes; empty when it is missing (the tests check the size first).
inline std::string RegressFixture(std::string const& name)
{
    return ReadWhole(RegressFixturePath(name));
}
