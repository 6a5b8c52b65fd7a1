/*
 * Checks that appending creates a private file, keeps what it already holds, and reports a path it
 * cannot open.
 */
#include <gtest/gtest.h>

#include <string>

#include <sys/stat.h>

#include "platform/io/AppendFile.h"
#include "tests/support/TestFiles.h"

using namespace engine;

TEST(AppendFile, CreatesOwnerOnlyThenAddsEachRecordAtTheEnd) {
    testfiles::TempDir dir("appendfile");
    const std::string file = dir.path + "/log.txt";
    ASSERT_TRUE(AppendFile::Append(file, "one\n"));
    ASSERT_TRUE(AppendFile::Append(file, "two\n"));
    EXPECT_EQ(testfiles::ReadAll(file), "one\ntwo\n");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask drops the file type bits, leaving owner read and write.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(AppendFile, AMissingFolderIsAnErrorNamingTheFile) {
    testfiles::TempDir dir("appendfile");
    std::string error;
    // The parent folder is not created on the caller's behalf.
    EXPECT_FALSE(AppendFile::Append(dir.path + "/none/log.txt", "x\n", &error));
    EXPECT_NE(error.find("/none/log.txt"), std::string::npos);
}
