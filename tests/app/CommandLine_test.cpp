/*
 * Checks the command line at two levels: the parser called directly with lists of arguments, and
 * the built binary started through a shell. The parser tables pair arguments with acceptance or
 * with a part of the error message. The binary tests go through RunBinary, which gives each run
 * its own data directory and returns the exit code with everything printed. They expect 0 for
 * success, 2 for refused options and 1 for a run that started its work and failed. The icon tests
 * also read the written file back and compare it with the drawn icon.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <SDL.h>
#include <SDL_image.h>
#include <sys/wait.h>

#include "app/CommandLine.h"
#include "app/GameArt.h"
#include "tests/support/CaseName.h"
#include "tests/support/TestFiles.h"

using casename::PrintTo;

namespace {
struct CliCase {
    const char* name;
    std::vector<std::string> args;
    bool ok;
    // Left empty in the rows that are accepted, where it is not looked at.
    const char* expected; // part of the error
};

class CommandLineCase : public ::testing::TestWithParam<CliCase> {};

// Looks at the verdict and the message only; the parsed values in cl are not compared.
TEST_P(CommandLineCase, ParsesOrRefusesWithAReason) {
    app::CommandLine cl;
    std::string error;
    EXPECT_EQ(app::CommandLine::Parse(GetParam().args, cl, &error), GetParam().ok) << error;
    if (!GetParam().ok) {
        EXPECT_NE(error.find(GetParam().expected), std::string::npos) << error;
    }
}

// The messages repeat the argument as it was typed, so "0.0" is reported as 0.0 and "-nan" keeps
// its sign. 1e999 is beyond the range of a double, and the twenty nines are beyond a 64-bit
// integer, whose largest value has 19 digits.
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

// A second table for the same test; its own prefix keeps the test names apart. 15 and 1025 lie
// just outside the accepted range of 16 to 1024.
INSTANTIATE_TEST_SUITE_P(
    WriteIcon, CommandLineCase,
    ::testing::Values(CliCase{"SizeAndFile", {"--write-icon", "48", "icon.png"}, true, ""},
                      CliCase{"NoFile", {"--write-icon", "48"}, false, "--write-icon needs SIZE and FILE"},
                      CliCase{"EmptyFile", {"--write-icon", "48", ""}, false, "needs a FILE"},
                      CliCase{"TooSmall", {"--write-icon", "15", "icon.png"}, false, "from 16 to 1024"},
                      CliCase{"TooLarge", {"--write-icon", "1025", "icon.png"}, false, "not '1025'"},
                      CliCase{"NotANumber", {"--write-icon", "big", "icon.png"}, false, "not 'big'"}),
    casename::ByName{});

// The real binary: its exit code and what it wrote. A run that does not stop is cut off after a
// minute, so a limit that fails to hold fails the test instead of hanging it.
struct BinaryRun {
    // Stays -1 if the shell could not be started, and is -1 again if the process was ended by a
    // signal, so it equals none of the expected codes.
    int code = -1;
    std::string output;
};
// args is pasted into a shell line, so the shell splits it at spaces. Standard error is merged
// into output, and the temporary data directory lasts until the function returns. When the minute
// is up, timeout exits with 124, which no test expects.
BinaryRun RunBinary(const std::string& args) {
    testfiles::TempDir home("cli-home");
    const std::string cmd =
        "XDG_DATA_HOME=" + home.path + " timeout 60 " + PINATA_BINARY + " " + args + " 2>&1";
    BinaryRun r;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return r;
    std::array<char, 4096> buf{};
    size_t n = 0;
    // Reads to the end of the pipe before closing it; a child with much to print would otherwise
    // block or be cut off. The count is passed to append because the buffer has no terminating
    // zero.
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0)
        r.output.append(buf.data(), n);
    const int status = ::pclose(p);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

struct RefusedRun {
    const char* name;
    // A std::string, unlike the other fields, because one row builds its arguments from the
    // temporary directory at run time.
    std::string args;
    const char* expected; // part of the message
};
class CommandLineRefused : public ::testing::TestWithParam<RefusedRun> {};

// Code 2 sets a refusal apart from a run cut off by the timeout, so a bad limit that was accepted
// cannot pass here.
TEST_P(CommandLineRefused, ExitsWithCodeTwoAndSaysWhy) {
    const BinaryRun r = RunBinary(GetParam().args);
    EXPECT_EQ(r.code, 2) << r.output;
    EXPECT_NE(r.output.find(GetParam().expected), std::string::npos) << r.output;
}

// The rows cover option values as well as settings given with --set, which must end in the same
// exit code. The script row passes a directory, which exists but cannot be read as a script.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLineRefused,
    ::testing::Values(
        RefusedRun{"SecondsNotANumber", "--headless --seconds nan", "--seconds needs a finite"},
        RefusedRun{"SecondsInfinite", "--headless --seconds inf", "--seconds needs a finite"},
        RefusedRun{"FramesNegative", "--headless --frames -5", "--frames needs a non-negative"},
        RefusedRun{"ScriptIsADirectory", "--headless --script " + ::testing::TempDir(),
                   "is not a regular file"},
        RefusedRun{"ZeroSeconds", "--headless --seconds 0", "pinata: --seconds 0 would run no frame"},
        RefusedRun{"ZeroFrames", "--headless --frames 0", "pinata: --frames 0 would run no frame"},
        RefusedRun{"NetworkWithoutAUrl", "--headless --set backend=network",
                   "'store.url' must name the service"},
        RefusedRun{"NetworkWithABadUrl", "--headless --set backend=network --set store.url=ftp://x",
                   "not an http:// or https:// address"},
        RefusedRun{"NetworkWithAPath", "--headless --set backend=network --set store.url=http://h:1/v1",
                   "no path"},
        RefusedRun{"UnknownBackend", "--headless --set backend=cloud", "'embedded' or 'network'"}),
    casename::ByName{});
TEST(CommandLineBinary, VersionPrintsTheGamesVersionAndExitsZero) {
    const BinaryRun r = RunBinary("--version");
    EXPECT_EQ(r.code, 0);
    // Compared as a whole and not searched: since output holds standard error too, a single stray
    // warning would fail this.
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
    // The stream is a temporary, closed at the end of the statement, so the script is on disk
    // before the binary opens it.
    std::ofstream(script) << "{\"do\":\"wait\",\"control\":\"Button_Nowhere\",\"seconds\":0.5}\n";
    const BinaryRun r = RunBinary("--headless --script " + script);
    // The options were fine and the script failed, hence 1 and not 2.
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(
        r.output.find("script line 1: control 'Button_Nowhere' could not be pressed within 0.5 s: not found"),
        std::string::npos)
        << r.output;
}

// What the install's icons are made with: the drawn icon, alpha and all, in a PNG of that size.
TEST(CommandLine, WriteIconWritesTheIconAsAnRgbaPngAndQuits) {
    testfiles::TempDir dir("write-icon");
    const std::string path = dir.path + "/icon.png";
    const BinaryRun r = RunBinary("--write-icon 32 " + path);
    ASSERT_EQ(r.code, 0) << r.output;
    SDL_Surface* loaded = IMG_Load(path.c_str());
    ASSERT_NE(loaded, nullptr) << IMG_GetError();
    // The loader picks the pixel format from the file; converting to RGBA32 fixes the byte order
    // to R, G, B, A, so the bytes can be compared directly.
    SDL_Surface* png = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_RGBA32, 0);
    SDL_FreeSurface(loaded);
    ASSERT_NE(png, nullptr);
    ASSERT_EQ(png->w, 32);
    ASSERT_EQ(png->h, 32);
    const auto icon = app::GameArt::AppIcon(32);
    std::vector<uint8_t> written(32 * 32 * 4);
    // Copied row by row because a surface's pitch may be larger than the 128 bytes that 32 pixels
    // take; one block copy could bring padding along.
    for (int y = 0; y < 32; ++y)
        std::memcpy(&written[size_t(y) * 32 * 4], static_cast<uint8_t*>(png->pixels) + y * png->pitch,
                    32 * 4);
    SDL_FreeSurface(png);
    EXPECT_EQ(written, icon->pixels());
}

// 16 is the smallest accepted size, so the arguments pass and only the write can fail. The missing
// folder must not be created on the way.
TEST(CommandLine, WriteIconToAFolderThatIsNotThereFailsAndSaysWhere) {
    testfiles::TempDir dir("write-icon");
    const std::string path = dir.path + "/missing/icon.png";
    const BinaryRun r = RunBinary("--write-icon 16 " + path);
    EXPECT_EQ(r.code, 1) << r.output;
    EXPECT_NE(r.output.find("cannot write the icon to " + path), std::string::npos) << r.output;
    EXPECT_FALSE(std::filesystem::exists(dir.path + "/missing"));
}
} // namespace
