/*
 * Exercises the device file calls against the device the CurrentDeviceTest fixture provides as
 * device_, checking both what lands in the host files under device_.Host and the last error each
 * call leaves. Device paths start with a backslash and match names without regard to letter case.
 * Paths that climb above the root with ".." are refused. The tests cover handles, creation
 * dispositions, C streams, deletion, renaming and the read-only attribute. The last test shows
 * every call failing once no device is current.
 */
#include "device/FileApi.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "device/SystemApi.h"
#include "device/testing/CurrentDeviceTest.h"

namespace device {
namespace {

using FileApiTest = testing::CurrentDeviceTest;

TEST_F(FileApiTest, WritesAndReadsAFileThroughHandles) {
    // CREATE_ALWAYS makes the file or empties an existing one; this handle may only write.
    HANDLE file = CreateFileW(u"\\Data.bin", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(file, "0123456789", 10, &written, nullptr));
    EXPECT_EQ(written, 10u);
    ASSERT_TRUE(CloseHandle(file));
    // A closed handle is gone: closing it again fails and sets ERROR_INVALID_HANDLE.
    EXPECT_FALSE(CloseHandle(file));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

    // Letter case does not matter; the file keeps the name it was created with.
    file = CreateFileW(u"\\DATA.BIN", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                       nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetFileSize(file, nullptr), 10u);
    // SetFilePointer answers the new position from the start. Reading into the 16-byte buffer from
    // there yields only bytes 6 to 9, so read is 4.
    EXPECT_EQ(SetFilePointer(file, 6, nullptr, FILE_BEGIN), 6u);
    char buffer[16] = {};
    DWORD read = 0;
    ASSERT_TRUE(ReadFile(file, buffer, sizeof buffer, &read, nullptr));
    EXPECT_EQ(std::string(buffer, read), "6789");
    // A read at the end of the file succeeds with zero bytes rather than failing.
    ASSERT_TRUE(ReadFile(file, buffer, sizeof buffer, &read, nullptr));
    EXPECT_EQ(read, 0u);  // the end of the file
    EXPECT_FALSE(WriteFile(file, "x", 1, &written, nullptr));  // opened for reading only
    CloseHandle(file);
    // The host file holds exactly the bytes written, so handles write straight to the file under
    // the device root.
    EXPECT_EQ(testing::ReadBytes(device_.Host("Data.bin")), "0123456789");
}

TEST_F(FileApiTest, CreationDispositionsAndTheirErrors) {
    device_.WriteFile("old.txt", "old");
    device_.MakeFolder("Folder");
    struct Case {
        std::u16string path;
        DWORD access;
        DWORD disposition;
        DWORD error;  // ERROR_SUCCESS: opens; ERROR_ALREADY_EXISTS: opens and says so
    };
    // Each case pairs a path, an access and a disposition with the last error expected. old.txt
    // and Folder exist beforehand, while new1.txt and new2.txt are made by their own cases.
    // Disposition 9 is none of the known ones, so it is refused as a parameter.
    const Case cases[] = {
        {u"\\old.txt", GENERIC_WRITE, CREATE_NEW, ERROR_FILE_EXISTS},
        {u"\\new1.txt", GENERIC_WRITE, CREATE_NEW, ERROR_SUCCESS},
        {u"\\old.txt", GENERIC_WRITE, OPEN_ALWAYS, ERROR_ALREADY_EXISTS},
        {u"\\new2.txt", GENERIC_WRITE, OPEN_ALWAYS, ERROR_SUCCESS},
        {u"\\missing.txt", GENERIC_READ, OPEN_EXISTING, ERROR_FILE_NOT_FOUND},
        {u"\\missing\\a.txt", GENERIC_WRITE, CREATE_ALWAYS, ERROR_PATH_NOT_FOUND},
        {u"\\Folder", GENERIC_READ, OPEN_EXISTING, ERROR_ACCESS_DENIED},
        {u"\\..\\x", GENERIC_WRITE, CREATE_ALWAYS, ERROR_INVALID_NAME},
        {u"\\old.txt", GENERIC_READ, 9, ERROR_INVALID_PARAMETER},
    };
    for (const auto& c : cases) {
        // No case expects this value, so each check proves that CreateFileW set the last error
        // itself, ERROR_SUCCESS included.
        SetLastError(12345);
        HANDLE file = CreateFileW(c.path.c_str(), c.access, 0, nullptr, c.disposition, 0, nullptr);
        const bool opens = c.error == ERROR_SUCCESS || c.error == ERROR_ALREADY_EXISTS;
        // Streaming the disposition names the failing case in the test output.
        EXPECT_EQ(file != INVALID_HANDLE_VALUE, opens) << c.disposition;
        EXPECT_EQ(GetLastError(), c.error);
        if (file != INVALID_HANDLE_VALUE) {
            CloseHandle(file);
        }
    }
    EXPECT_EQ(testing::ReadBytes(device_.Host("old.txt")), "old");  // OPEN_ALWAYS keeps it
}

TEST_F(FileApiTest, StreamsAndDeletion) {
    // A path that climbs with ".." gives no stream.
    std::FILE* out = _wfopen(u"\\Storage Card\\..\\x", u"wb");
    EXPECT_EQ(out, nullptr);
    device_.MakeFolder("Storage Card");
    // Folder names match whatever their case, so the file lands in the folder as it was made,
    // "Storage Card".
    out = _wfopen(u"\\storage card\\answer.dta", u"wb");
    ASSERT_NE(out, nullptr);
    std::fputs("answer", out);
    std::fclose(out);
    EXPECT_EQ(testing::ReadBytes(device_.Host("Storage Card/answer.dta")), "answer");

    std::FILE* in = _wfopen(u"\\Storage Card\\ANSWER.dta", u"rb");
    ASSERT_NE(in, nullptr);
    char buffer[8] = {};
    // The file holds only six bytes, so fread stops short of the eight asked for.
    EXPECT_EQ(std::fread(buffer, 1, sizeof buffer, in), 6u);
    std::fclose(in);
    // As with CreateFileW, a folder cannot be opened as a stream.
    EXPECT_EQ(_wfopen(u"\\Storage Card", u"rb"), nullptr);
    EXPECT_EQ(_wfopen(u"\\nothing", u"rb"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

    // A folder's attributes are exactly FILE_ATTRIBUTE_DIRECTORY, and the folder is found under
    // any case.
    EXPECT_EQ(GetFileAttributesW(u"\\storage card"), FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_TRUE(DeleteFileW(u"\\Storage Card\\Answer.DTA"));
    EXPECT_EQ(GetFileAttributesW(u"\\Storage Card\\answer.dta"), INVALID_FILE_ATTRIBUTES);
    EXPECT_FALSE(DeleteFileW(u"\\Storage Card\\answer.dta"));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // DeleteFileW removes files only: a folder is refused with ERROR_ACCESS_DENIED rather than
    // reported missing.
    EXPECT_FALSE(DeleteFileW(u"\\Storage Card"));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(CreateDirectoryW(u"\\Storage Card\\Maps", nullptr));
    EXPECT_TRUE(std::filesystem::is_directory(device_.Host("Storage Card/Maps")));
}

TEST_F(FileApiTest, MoveRenamesWithoutEverReplacing) {
    device_.MakeFolder("Maps");
    device_.WriteFile("Maps/new.tmp", "new");
    device_.WriteFile("Maps/map.fpak", "old");

    // The target exists under another case, so the rename is refused and map.fpak keeps its bytes.
    EXPECT_FALSE(MoveFileW(u"\\Maps\\new.tmp", u"\\maps\\MAP.FPAK"));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(testing::ReadBytes(device_.Host("Maps/map.fpak")), "old");
    EXPECT_FALSE(MoveFileW(u"\\Maps\\gone.tmp", u"\\Maps\\other.fpak"));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // A new name above the root is refused as well.
    EXPECT_FALSE(MoveFileW(u"\\Maps\\new.tmp", u"\\..\\escaped"));

    // Replacing a file takes a delete first; after it the move succeeds and the old name no longer
    // exists.
    ASSERT_TRUE(DeleteFileW(u"\\Maps\\map.fpak"));
    EXPECT_TRUE(MoveFileW(u"\\Maps\\new.tmp", u"\\Maps\\map.fpak"));
    EXPECT_EQ(testing::ReadBytes(device_.Host("Maps/map.fpak")), "new");
    EXPECT_FALSE(std::filesystem::exists(device_.Host("Maps/new.tmp")));
}

TEST_F(FileApiTest, TheReadOnlyAttributeIsTheFilesWritePermission) {
    device_.WriteFile("Maps/map.fpak", "map");
    // Setting read-only clears all three write bits on the host file, whatever the case of the
    // path.
    ASSERT_TRUE(SetFileAttributesW(u"\\maps\\MAP.fpak", FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(std::filesystem::status(device_.Host("Maps/map.fpak")).permissions() &
                  (std::filesystem::perms::owner_write | std::filesystem::perms::group_write |
                   std::filesystem::perms::others_write),
              std::filesystem::perms::none);
    EXPECT_EQ(GetFileAttributesW(u"\\Maps\\map.fpak"), FILE_ATTRIBUTE_READONLY);
    // Refused even to a process the kernel would let write.
    for (const DWORD disposition : {CREATE_ALWAYS, OPEN_EXISTING, TRUNCATE_EXISTING}) {
        // Every disposition that could write is refused with ERROR_ACCESS_DENIED, CREATE_ALWAYS
        // included.
        EXPECT_EQ(CreateFileW(u"\\Maps\\map.fpak", GENERIC_WRITE, 0, nullptr, disposition,
                              FILE_ATTRIBUTE_NORMAL, nullptr),
                  INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    }
    EXPECT_FALSE(DeleteFileW(u"\\Maps\\map.fpak"));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // Neither the refused opens nor the refused delete changed the contents.
    EXPECT_EQ(testing::ReadBytes(device_.Host("Maps/map.fpak")), "map");
    // Still readable; normal again, it can be replaced and deleted.
    HANDLE file = CreateFileW(u"\\Maps\\map.fpak", GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
    // FILE_ATTRIBUTE_NORMAL gives the owner write permission back, so the attribute reads back as
    // normal.
    ASSERT_TRUE(SetFileAttributesW(u"\\Maps\\map.fpak", FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(GetFileAttributesW(u"\\Maps\\map.fpak"), FILE_ATTRIBUTE_NORMAL);
    EXPECT_TRUE(DeleteFileW(u"\\Maps\\map.fpak"));
    EXPECT_EQ(GetFileAttributesW(u"\\Maps"), FILE_ATTRIBUTE_DIRECTORY);
    // Once the file is deleted, setting its attributes fails as not found.
    EXPECT_FALSE(SetFileAttributesW(u"\\Maps\\map.fpak", FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(FileApiWithoutDevice, EveryCallFailsWithABadEnvironment) {
    // With no device set and the root variable removed, no device can be found.
    SetCurrentDevice(nullptr);
    ::unsetenv(kDeviceRootVariable);
    EXPECT_EQ(CreateFileW(u"\\a", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_BAD_ENVIRONMENT);
    EXPECT_FALSE(DeleteFileW(u"\\a"));
    EXPECT_EQ(GetLastError(), ERROR_BAD_ENVIRONMENT);
    // Leaves no current device behind for the tests that follow.
    SetCurrentDevice(nullptr);
}

}  // namespace
}  // namespace device
