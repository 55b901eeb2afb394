// The product's one version, as the converter and the package state it.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tests/converter/converter_support.h"
#include "version/version.h"

namespace {

using namespace convertertest;

TEST(ConverterVersion, ConverterAndPackageStateTheBuildsVersion) {
    const RunResult run = runConverter({"--version"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out,
              std::string("brannowick-convert ") + brannowick::kVersion + " (Brannowick FREE, vendor version 1000)\n");

    // BRANNOWICK_BINARY_DIR must be a string literal, since it is joined to the file name at
    // compile time; the assertion stops before empty text is searched.
    std::ifstream cpack(BRANNOWICK_BINARY_DIR "/CPackConfig.cmake");
    ASSERT_TRUE(cpack) << "no CPackConfig.cmake in the build folder";
    std::stringstream text;
    text << cpack.rdbuf();
    // The pattern ends with the closing quote and parenthesis, so a longer version that merely
    // starts with kVersion does not match.
    EXPECT_NE(text.str().find(std::string("set(CPACK_PACKAGE_VERSION \"") + brannowick::kVersion + "\")"),
              std::string::npos);
}

}  // namespace
