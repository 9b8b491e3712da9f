// The committed inputs that once made a reader or kernel fail (tests/data/regress):
// each is also replayed by ctest through its fuzz target; the tests named after the
// faults read them here.
#pragma once

#include "TestFiles.h"

#include <filesystem>
#include <string>

// The full name of tests/data/regress/<name>. TESSERA_TESTS_DIR is the absolute
// tests folder the build defines: the path of this header may be relative to the
// build folder rather than to the folder ctest runs a test in.
inline std::string RegressFixturePath(std::string const& name)
{
    return (std::filesystem::path(TESSERA_TESTS_DIR) / "data" / "regress" / name).string();
}

// Its bytes; empty when it is missing (the tests check the size first).
inline std::string RegressFixture(std::string const& name)
{
    return ReadWhole(RegressFixturePath(name));
}
