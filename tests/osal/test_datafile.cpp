// The data file search: the working directory first, then the data folder found from the
// executable's folder, over a fake installed tree in a temporary folder.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "osal/datafile.h"

namespace fs = std::filesystem;

namespace {

// The file name looked up in every search test.
const char NAME[] = "SOUNDTRACK_MAINTHEMEVERSION.ogg";

// <root>/prefix/bin as the executable's folder, its data folder as installing lays it out,
// and <root>/work as the working directory while the object lives.
struct InstalledTree {
    // previous is the working directory that the destructor goes back to before the tree is
    // removed.
    fs::path root, bin, data, work, previous;
    InstalledTree() {
        // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array; root
        // keeps a copy of the result.
        char name[] = "/tmp/zorbla-datafile-XXXXXX";
        root = mkdtemp(name);
        bin = root / "prefix" / "bin";
        // TEST_DATA_FROM_PROGRAMS is the data folder relative to the executable's folder, for
        // example ../share/zorbla, so data can lie outside bin.
        data = bin / TEST_DATA_FROM_PROGRAMS;
        work = root / "work";
        fs::create_directories(bin);
        fs::create_directories(data);
        fs::create_directories(work);
        previous = fs::current_path();
        // From here on, relative lookups by OsalFindDataFile start in work.
        fs::current_path(work);
    }
    ~InstalledTree() {
        fs::current_path(previous);
        fs::remove_all(root);
    }
    static void Put(const fs::path& path) { std::ofstream(path) << "ogg"; }
};

TEST(DataFile, TheWorkingDirectoryWinsThenTheDataFolderThenTheBareName) {
    struct CASE {
        const char* pszWhat;
        bool bInWork, bInData, bExeKnown;
        bool bExpectData;  // the data folder's file; else the bare name
    };
    // Every case returns 0, including nowhere. Only a file found in the data folder comes back as
    // a full path, and only when the executable's folder is given; every other case gives the bare
    // name.
    const CASE cases[] = {
        {"in both", true, true, true, false},
        {"only in the working directory", true, false, true, false},
        {"only in the data folder", false, true, true, true},
        {"only in the data folder, executable unknown", false, true, false, false},
        {"nowhere", false, false, true, false},
    };
    for (const CASE& c : cases) {
        InstalledTree tree;
        if (c.bInWork) InstalledTree::Put(tree.work / NAME);
        if (c.bInData) InstalledTree::Put(tree.data / NAME);
        // Prefilled so that a call that wrote nothing would fail the string checks.
        char szPath[OSAL_PATH_MAX] = "untouched";
        ASSERT_EQ(OsalFindDataFile(NAME, c.bExeKnown ? tree.bin.c_str() : nullptr, szPath, sizeof szPath), 0u)
            << c.pszWhat;
        if (c.bExpectData) {
            EXPECT_TRUE(fs::path(szPath).is_absolute()) << c.pszWhat << ": " << szPath;
            EXPECT_TRUE(fs::equivalent(szPath, tree.data / NAME)) << c.pszWhat << ": " << szPath;
        } else {
            EXPECT_STREQ(szPath, NAME) << c.pszWhat;
        }
    }
}

TEST(DataFile, TheDataFolderIsTheInstalledOneWrittenWithoutDotDots) {
    InstalledTree tree;
    char szFolder[OSAL_PATH_MAX];
    // The folder with and without a trailing slash must give the same data folder.
    for (const std::string& exe : {tree.bin.string(), tree.bin.string() + "/"}) {
        ASSERT_EQ(OsalDataFolder(exe.c_str(), szFolder, sizeof szFolder), 0u) << exe;
        EXPECT_EQ(std::string(szFolder).find(".."), std::string::npos) << szFolder;
        EXPECT_TRUE(fs::equivalent(szFolder, tree.data)) << exe << " -> " << szFolder;
    }
    // With this layout the parent step is resolved in the text: /usr/bin gives /usr/share/zorbla,
    // and /bin gives /share/zorbla because the root is its own parent.
    if (std::string(TEST_DATA_FROM_PROGRAMS) == "../share/zorbla") {
        ASSERT_EQ(OsalDataFolder("/usr/bin", szFolder, sizeof szFolder), 0u);
        EXPECT_STREQ(szFolder, "/usr/share/zorbla");
        ASSERT_EQ(OsalDataFolder("/bin", szFolder, sizeof szFolder), 0u);
        EXPECT_STREQ(szFolder, "/share/zorbla");
    }
}

TEST(DataFile, TheExecutableFolderHoldsThisTestAndShortBuffersAreRefused) {
    char szFolder[OSAL_PATH_MAX];
    ASSERT_EQ(OsalExeFolder(szFolder, sizeof szFolder), 0u);
    EXPECT_EQ(szFolder[0], '/');
    EXPECT_TRUE(fs::exists(fs::path(szFolder) / "test_osal")) << szFolder;

    // Too short by one byte: refused, the buffer untouched.
    u32 nLength = (u32)std::strlen(szFolder);
    char szShort[OSAL_PATH_MAX] = "untouched";
    EXPECT_EQ(OsalExeFolder(szShort, nLength), 1u);
    EXPECT_EQ(OsalDataFolder(szFolder, szShort, nLength), 1u);
    EXPECT_EQ(OsalFindDataFile(NAME, nullptr, szShort, (u32)sizeof NAME - 1), 1u);
    EXPECT_STREQ(szShort, "untouched");
    // One more byte is enough, and the folder is then written in full.
    EXPECT_EQ(OsalExeFolder(szShort, nLength + 1), 0u);
    EXPECT_STREQ(szShort, szFolder);
}

}  // namespace
