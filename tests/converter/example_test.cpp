// The committed example recording is what its synthesis program writes.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "tests/converter/converter_support.h"

namespace {

std::string bytesOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(ConverterExample, TheCommittedRecordingIsWhatItsProgramWrites) {
    convertertest::TempFolder folder;
    const std::string written = folder / "example.wav";
    ASSERT_EQ(std::system((std::string(BRANNOWICK_EXAMPLEGEN_PATH) + " " + written).c_str()), 0);
    const std::string committed = bytesOf(BRANNOWICK_EXAMPLE_PATH);
    ASSERT_EQ(committed.size(), 44u + 2u * 48000u * 24u) << "mono 16-bit 48 kHz, 24 s";
    EXPECT_TRUE(bytesOf(written) == committed) << "regenerate examples/snare-groove.wav with examplegen";
}

}  // namespace
