#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <sys/wait.h>

#include "app/CommandLine.h"
#include "tests/support/CaseName.h"
#include "tests/support/TestFiles.h"

using casename::PrintTo;

namespace {
struct CliCase {
    const char* name;
    std::vector<std::string> args;
    bool ok;
    const char* expected; // part of the error
};

class CommandLineCase : public ::testing::TestWithParam<CliCase> {};

TEST_P(CommandLineCase, ParsesOrRefusesWithAReason) {
    app::CommandLine cl;
    std::string error;
    EXPECT_EQ(app::CommandLine::Parse(GetParam().args, cl, &error), GetParam().ok) << error;
    if (!GetParam().ok) {
        EXPECT_NE(error.find(GetParam().expected), std::string::npos) << error;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineCase,
    ::testing::Values(
        CliCase{"EveryOption", {"--headless", "--frames", "10", "--seed", "3", "--set", "a=b"}, true, ""},
        CliCase{"FramesNotANumber", {"--frames", "ten"}, false, "--frames"},
        CliCase{"FramesAndSeconds", {"--frames", "1", "--seconds", "2"}, false, "not both"},
        CliCase{"SetWithoutAValue", {"--set", "novalue"}, false, "KEY=VALUE"},
        CliCase{"NegativeSeed", {"--seed", "-4"}, false, "--seed"},
        CliCase{"ScriptWithoutAPath", {"--script"}, false, "--script"},
        CliCase{"UnknownOption", {"--bogus"}, false, "unknown option"},
        CliCase{"FractionOfASecond", {"--seconds", "0.25"}, true, ""},
        CliCase{"ZeroSeconds", {"--seconds", "0"}, false, "--seconds 0 would run no frame"},
        CliCase{"ZeroSecondsWritten0Point0", {"--seconds", "0.0"}, false, "--seconds 0.0 would run no frame"},
        CliCase{"ZeroFrames", {"--frames", "0"}, false, "--frames 0 would run no frame"},
        CliCase{"OneFrame", {"--frames", "1"}, true, ""}, CliCase{"Version", {"--version"}, true, ""},
        // A limit that never compares true would run for ever.
        CliCase{"SecondsNotANumber", {"--seconds", "nan"}, false, "--seconds needs a finite, non-negative"},
        CliCase{"SecondsNegativeNotANumber", {"--seconds", "-nan"}, false, "not '-nan'"},
        CliCase{"SecondsInfinite", {"--seconds", "inf"}, false, "not 'inf'"},
        CliCase{"SecondsNegative", {"--seconds", "-1"}, false, "not '-1'"},
        CliCase{"SecondsPastADouble", {"--seconds", "1e999"}, false, "--seconds"},
        CliCase{"FramesNegative", {"--frames", "-1"}, false, "non-negative whole number of frames, not '-1'"},
        CliCase{"FramesPastALongLong", {"--frames", "99999999999999999999"}, false, "--frames"},
        CliCase{"FramesFractional", {"--frames", "1.5"}, false, "--frames"},
        CliCase{"SeedNotANumber",
                {"--seed", "nan"},
                false,
                "--seed needs a non-negative whole number, not 'nan'"}),
    casename::ByName{});

// The real binary: its exit code and what it wrote. A run that does not stop is cut off after a
// minute, so a limit that fails to hold fails the test instead of hanging it.
struct BinaryRun {
    int code = -1;
    std::string output;
};
BinaryRun RunBinary(const std::string& args) {
    testfiles::TempDir home("cli-home");
    const std::string cmd =
        "XDG_DATA_HOME=" + home.path + " timeout 60 " + PINATA_BINARY + " " + args + " 2>&1";
    BinaryRun r;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return r;
    std::array<char, 4096> buf{};
    size_t n = 0;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0)
        r.output.append(buf.data(), n);
    const int status = ::pclose(p);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

struct RefusedRun {
    const char* name;
    std::string args;
    const char* expected; // part of the message
};
class CommandLineRefused : public ::testing::TestWithParam<RefusedRun> {};

TEST_P(CommandLineRefused, ExitsWithCodeTwoAndSaysWhy) {
    const BinaryRun r = RunBinary(GetParam().args);
    EXPECT_EQ(r.code, 2) << r.output;
    EXPECT_NE(r.output.find(GetParam().expected), std::string::npos) << r.output;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineRefused,
    ::testing::Values(
        RefusedRun{"SecondsNotANumber", "--headless --seconds nan", "--seconds needs a finite"},
        RefusedRun{"SecondsInfinite", "--headless --seconds inf", "--seconds needs a finite"},
        RefusedRun{"FramesNegative", "--headless --frames -5", "--frames needs a non-negative"},
        RefusedRun{"ScriptIsADirectory", "--headless --script " + ::testing::TempDir(),
                   "is not a regular file"},
        RefusedRun{"ZeroSeconds", "--headless --seconds 0", "pinata: --seconds 0 would run no frame"},
        RefusedRun{"ZeroFrames", "--headless --frames 0", "pinata: --frames 0 would run no frame"}),
    casename::ByName{});
TEST(CommandLineBinary, VersionPrintsTheGamesVersionAndExitsZero) {
    const BinaryRun r = RunBinary("--version");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.output, std::string(PINATA_PRODUCT_NAME) + " " + std::to_string(PINATA_BUILD_NUMBER) + "\n");
}

TEST(CommandLineBinary, HelpSaysWhereTheSeedComesFrom) {
    const BinaryRun r = RunBinary("--help");
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.output.find("--version"), std::string::npos);
    EXPECT_NE(r.output.find("headless default 1"), std::string::npos);
    EXPECT_NE(r.output.find("from the clock"), std::string::npos);
}

// A script's wait that runs out says why on stderr too, not only in the trace.
TEST(CommandLineBinary, AWaitThatRunsOutSaysWhyOnStandardError) {
    testfiles::TempDir dir("cli-wait");
    const std::string script = dir.path + "/wait.jsonl";
    std::ofstream(script) << "{\"do\":\"wait\",\"control\":\"Button_Nowhere\",\"seconds\":0.5}\n";
    const BinaryRun r = RunBinary("--headless --script " + script);
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(
        r.output.find("script line 1: control 'Button_Nowhere' could not be pressed within 0.5 s: not found"),
        std::string::npos)
        << r.output;
}
} // namespace
