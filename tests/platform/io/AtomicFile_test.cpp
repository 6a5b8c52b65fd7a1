/*
 * Exercises reading, moving aside, cleaning up and writing of small files, each in a temporary
 * folder of its own. The read cases build one input apiece and compare status, error text and
 * output buffer. The others check the resulting folder listing or file contents, so a leftover
 * temp file or an overwritten copy shows up as well as a wrong return value.
 */
#include <gtest/gtest.h>

#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <vector>

#include "platform/io/AtomicFile.h"
#include "tests/support/CaseName.h"
#include "tests/support/TestFiles.h"

using engine::AtomicFile;

namespace {

// What an operator or a script may hand the game as a file: only a small regular file is read,
// and nothing else may block or grow without end.
struct InputCase {
    const char* name;
    // A plain function pointer, so the lambdas given below capture nothing and get the folder as
    // an argument.
    std::string (*make)(const std::string& dir); // the path to read
    AtomicFile::ReadStatus status;
    const char* why; // part of the error, empty when none
};
using casename::PrintTo;

class AtomicFileInput : public ::testing::TestWithParam<InputCase> {};

TEST_P(AtomicFileInput, ReadsOnlyASmallRegularFile) {
    testfiles::TempDir dir("atomic_input");
    const std::string path = GetParam().make(dir.path);
    // Starts non-empty so that a failed read which leaves the buffer untouched is noticed.
    std::string out = "stale", error;
    // The last argument caps the size at 64 bytes, small enough for a case to exceed cheaply.
    EXPECT_EQ(AtomicFile::Read(path, out, &error, 64), GetParam().status);
    // Searching for an empty string succeeds at position 0, so cases without a reason pass here
    // whatever the error says.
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
                                    // One byte over the limit, the smallest size that must be
                                    // refused.
                                    testfiles::WriteRaw(d + "/f", std::string(65, 'x'));
                                    return d + "/f";
                                },
                                AtomicFile::ReadStatus::Failed, "larger than 64 bytes"},
                      InputCase{"Directory", [](const std::string& d) { return d; },
                                AtomicFile::ReadStatus::Failed, "not a regular file"},
                      InputCase{"Fifo",
                                [](const std::string& d) {
                                    ::mkfifo((d + "/pipe").c_str(), 0600);
                                    // Nobody writes to this pipe, so an ordinary blocking open for
                                    // reading would hang the test instead of failing it.
                                    return d + "/pipe";
                                },
                                AtomicFile::ReadStatus::Failed, "not a regular file"},
                      InputCase{"EndlessDevice", [](const std::string&) { return std::string("/dev/zero"); },
                                AtomicFile::ReadStatus::Failed, "not a regular file"}),
    casename::ByName{});

TEST(AtomicFileAside, MovesToTheFirstFreeNumberedNameAndNeverOverAnEarlierCopy) {
    testfiles::TempDir dir("atomic_aside");
    const std::string path = dir.path + "/settings";
    for (const char* bytes : {"first", "second", "third"}) {
        testfiles::WriteRaw(path, bytes);
        // The new name is returned on success, and an empty string means failure.
        EXPECT_NE(AtomicFile::MoveAside(path), "");
    }
    EXPECT_EQ(testfiles::ReadAll(path + ".corrupt"), "first");
    EXPECT_EQ(testfiles::ReadAll(path + ".corrupt.1"), "second");
    EXPECT_EQ(testfiles::ReadAll(path + ".corrupt.2"), "third");
    std::string error;
    // The third round already moved the file away, so there is nothing left at the path and the
    // error must name it.
    EXPECT_EQ(AtomicFile::MoveAside(path, &error), "");
    EXPECT_NE(error.find(path), std::string::npos) << error;
}

TEST(AtomicFileTemps, OnlyTheStaleTempFilesOfWritesGo) {
    testfiles::TempDir dir("atomic_temps");
    auto make = [&](const std::string& name, int ageSeconds) {
        const std::string p = dir.path + "/" + name;
        testfiles::WriteRaw(p, "x");
        // Sets access and modification time back by the given age, so staleness can be tested
        // without waiting.
        const timespec t[2] = {{::time(nullptr) - ageSeconds, 0}, {::time(nullptr) - ageSeconds, 0}};
        ::utimensat(AT_FDCWD, p.c_str(), t, 0);
    };
    make("prefs.json.tmp.Ab12Cd", 3600);   // a crash's leftover
    // With this 120 second old file removed and the 5 second old one kept, the age limit is pinned
    // between the two; the space shows that the part before ".tmp." may be any file name of this
    // kind.
    make("Pinata Plunge.tmp.zzzzzz", 120); // another one
    make("prefs.json.tmp.Xy34Zw", 5);      // another process's write in flight
    make("prefs.json", 3600);
    make("notes.tmp.txt", 3600);        // not a temp name of ours
    // Five characters follow ".tmp." here, where the removed names have six.
    make("prefs.json.tmp.Ab12C", 3600); // nor this
    ::mkdir((dir.path + "/old.tmp.Qq11Qq").c_str(), 0700);
    // Only the first two files match in both name and age, hence 2.
    EXPECT_EQ(AtomicFile::RemoveStaleTemps(dir.path), 2);
    EXPECT_EQ(testfiles::Listing(dir.path),
              (std::vector<std::string>{"notes.tmp.txt", "old.tmp.Qq11Qq", "prefs.json",
                                        "prefs.json.tmp.Ab12C", "prefs.json.tmp.Xy34Zw"}));
}

} // namespace

TEST(AtomicFileUnsynced, IsWholeUnderItsNameAtOnceAndASyncOfAMissingFileSaysWhy) {
    testfiles::TempDir tmp("atomic");
    const std::string path = tmp.path + "/entry.json";
    ASSERT_TRUE(AtomicFile::WriteUnsynced(path, "first"));
    // The second write goes over an existing file and must replace it whole, not append to it or
    // fail.
    ASSERT_TRUE(AtomicFile::WriteUnsynced(path, "second"));
    std::string text;
    ASSERT_EQ(AtomicFile::Read(path, text), AtomicFile::ReadStatus::Ok);
    EXPECT_EQ(text, "second");
    EXPECT_EQ(testfiles::Listing(tmp.path), std::vector<std::string>{"entry.json"}); // no temp file left
    std::string error;
    EXPECT_TRUE(AtomicFile::Sync(path, &error)) << error;
    // Syncing opens no new file: a missing path is a failure whose error names it.
    EXPECT_FALSE(AtomicFile::Sync(tmp.path + "/missing.json", &error));
    EXPECT_NE(error.find("missing.json"), std::string::npos) << error;
}
