#include <gtest/gtest.h>

#include <string>

#include <sys/stat.h>

#include "platform/io/AtomicFile.h"
#include "tests/support/CaseName.h"
#include "tests/support/TestFiles.h"

using engine::AtomicFile;

namespace {

// What an operator or a script may hand the game as a file: only a small regular file is read,
// and nothing else may block or grow without end.
struct InputCase {
    const char* name;
    std::string (*make)(const std::string& dir); // the path to read
    AtomicFile::ReadStatus status;
    const char* why; // part of the error, empty when none
};
using casename::PrintTo;

class AtomicFileInput : public ::testing::TestWithParam<InputCase> {};

TEST_P(AtomicFileInput, ReadsOnlyASmallRegularFile) {
    testfiles::TempDir dir("atomic_input");
    const std::string path = GetParam().make(dir.path);
    std::string out = "stale", error;
    EXPECT_EQ(AtomicFile::Read(path, out, &error, 64), GetParam().status);
    EXPECT_NE(error.find(GetParam().why), std::string::npos) << error;
    if (GetParam().status != AtomicFile::ReadStatus::Ok) {
        EXPECT_EQ(out, "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, AtomicFileInput,
    ::testing::Values(InputCase{"SmallFile",
                                [](const std::string& d) {
                                    testfiles::WriteRaw(d + "/f", "{}");
                                    return d + "/f";
                                },
                                AtomicFile::ReadStatus::Ok, ""},
                      InputCase{"Missing", [](const std::string& d) { return d + "/none"; },
                                AtomicFile::ReadStatus::Missing, ""},
                      InputCase{"TooLarge",
                                [](const std::string& d) {
                                    testfiles::WriteRaw(d + "/f", std::string(65, 'x'));
                                    return d + "/f";
                                },
                                AtomicFile::ReadStatus::Failed, "larger than 64 bytes"},
                      InputCase{"Directory", [](const std::string& d) { return d; },
                                AtomicFile::ReadStatus::Failed, "not a regular file"},
                      InputCase{"Fifo",
                                [](const std::string& d) {
                                    ::mkfifo((d + "/pipe").c_str(), 0600);
                                    return d + "/pipe";
                                },
                                AtomicFile::ReadStatus::Failed, "not a regular file"},
                      InputCase{"EndlessDevice", [](const std::string&) { return std::string("/dev/zero"); },
                                AtomicFile::ReadStatus::Failed, "not a regular file"}),
    casename::ByName{});

} // namespace
