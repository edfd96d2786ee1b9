// Runs the built tov_agent on a device root and reads its answer file.

#include "agent/Agent.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "agent/testing/FpakBuilder.h"
#include "device/Utf16.h"
#include "device/testing/DeviceFixture.h"
#include "device/testing/PeWriter.h"
#include "quorvalib/files/Md5.h"

namespace fs = std::filesystem;

namespace agent {
namespace {

using device::testing::RunProgram;

// Outcome of one agent run, read after the process has exited. The answer is empty when no answer
// file was written.
struct AgentRun {
    bool finished = false;
    int exitCode = -1;
    std::optional<std::u16string> answer;  // the whole answer file
    bool flagLeft = false;
};

// Builds the expected answer file text: the section in brackets, a newline, then the value.
std::u16string Answer(std::u16string_view section, std::u16string_view value) {
    return u"[" + std::u16string(section) + u"]\n" + std::u16string(value);
}

// Compares as UTF-8 so that a failing expectation prints readable text.
std::string Utf8(const std::optional<std::u16string>& text) {
    return text ? device::ToUtf8(*text) : "<no answer>";
}

class AgentTest : public ::testing::Test {
protected:
    // Each test starts from a fresh device with the built agent copied to its root as
    // tov_agent.exe.
    void SetUp() override { device_.Install(TOV_AGENT_PROGRAM, "tov_agent.exe"); }

    // Starts "\tov_agent.exe" with the command line as Windows CE passes it.
    AgentRun Run(const std::string& commandLine) {
        return RunFrom(device_.Host("tov_agent.exe"), commandLine);
    }

    // Runs any program with the device's environment, then collects the exit code, the answer file
    // and whether the running flag is still there.
    AgentRun RunFrom(const fs::path& program, const std::string& commandLine) {
        const auto result = RunProgram(program, {commandLine}, device_.Environment());
        AgentRun run;
        run.finished = result.finished;
        run.exitCode = result.exitCode;
        run.answer = device::testing::ReadUtf16Le(device_.Host("tov_agent_output.dta"));
        // The flag is checked only after the process has finished, so this sees what the agent
        // left behind.
        run.flagLeft = fs::exists(device_.Host("tov_agent_running.flg"));
        // As the wizard does, so that the answer's bytes do not count on the next run.
        std::error_code ignored;
        // The error_code overload keeps a missing answer file from throwing.
        fs::remove(device_.Host("tov_agent_output.dta"), ignored);
        return run;
    }

    // Expects a finished run with this answer and the flag gone.
    void ExpectAnswer(const std::string& commandLine, std::u16string_view section,
                      std::u16string_view value, int exitCode) {
        const AgentRun run = Run(commandLine);
        ASSERT_TRUE(run.finished) << commandLine;
        EXPECT_EQ(run.exitCode, exitCode) << commandLine;
        EXPECT_EQ(Utf8(run.answer), Utf8(Answer(section, value))) << commandLine;
        EXPECT_FALSE(run.flagLeft) << commandLine;
    }

    // Failures of known commands give this text and exit code 1.
    void ExpectFailure(const std::string& commandLine, std::u16string_view section) {
        ExpectAnswer(commandLine, section, u"error occured", 1);
    }

    // Writes a PE image holding one version resource with these four parts.
    void WritePe(std::string_view relative, std::array<uint16_t, 4> version) {
        device_.WriteFile(relative, device::testing::WritePe({device::VersionSpec{version}}));
    }

    device::testing::TempDevice device_;
};

TEST(AgentAnswer, IsUtf16LeWithoutByteOrderMark) {
    // Each UTF-16 unit is written low byte first with no byte order mark: five units, "[A]\n" and
    // é, give 10 bytes.
    EXPECT_EQ(FormatAnswer(u"A", u"\u00E9"), std::string("[\0A\0]\0\n\0\xE9\0", 10));
    // An empty section and value still give the brackets and newline, three units or 6 bytes.
    EXPECT_EQ(FormatAnswer(u"", u""), std::string("[\0]\0\n\0", 6));
}

TEST_F(AgentTest, ReportsItsOwnFileVersion) {
    ExpectAnswer("GetAgentVersion", u"GetAgentVersion", u"1.1.0.0", 0);
    // The same version reader answers for the agent's file as for any other.
    ExpectAnswer("GetFileVersion \\TOV_AGENT.EXE", u"GetFileVersion", u"1.1.0.0", 0);
}

TEST_F(AgentTest, AnAgentOutsideTheDeviceCannotNameItsOwnFile) {
    // Run from its host path rather than from the device copy, the agent's version lookup fails
    // and the answer says so.
    const AgentRun run = RunFrom(TOV_AGENT_PROGRAM, "GetAgentVersion");
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(Utf8(run.answer), Utf8(Answer(u"GetAgentVersion", u"error occured")));
}

TEST_F(AgentTest, FileVersions) {
    WritePe("Windows/app.exe", {3, 2, 1, 65535});
    device_.WriteFile("Windows/plain.exe", device::testing::WritePe({}));
    device_.WriteFile("notes.txt", "text");
    // The path is written in other letter cases than the file, and the 65535 part shows that a
    // full 16-bit part is kept.
    ExpectAnswer("GetFileVersion \\windows\\APP.EXE", u"GetFileVersion", u"3.2.1.65535", 0);
    // A PE without a version resource, a text file, a missing file and a missing argument all fail
    // the same way.
    ExpectFailure("GetFileVersion \\Windows\\plain.exe", u"GetFileVersion");
    ExpectFailure("GetFileVersion \\notes.txt", u"GetFileVersion");
    ExpectFailure("GetFileVersion \\missing.exe", u"GetFileVersion");
    ExpectFailure("GetFileVersion", u"GetFileVersion");
}

TEST_F(AgentTest, Md5Checksums) {
    std::string data;
    // 25000 bytes take two full reads of 10240 and one of 4520 before the read of 0.
    for (int i = 0; i < 25000; ++i) {  // more than two reads of 10240 bytes
        data += static_cast<char>(i * 7 + i / 256);
    }
    device_.WriteFile("Storage Card/maps/big.map", data);
    device_.WriteFile("empty.bin", "");
    ExpectAnswer("GetMD5FileChecksum \"\\Storage Card\\maps\\big.map\"", u"GetMD5FileChecksum",
                 device::ToUtf16(Md5::Of(data).HexDigest().view()), 0);
    ExpectAnswer("GetMD5FileChecksum \\empty.bin", u"GetMD5FileChecksum",
                 u"d41d8cd98f00b204e9800998ecf8427e", 0);
    ExpectFailure("GetMD5FileChecksum \\missing.bin", u"GetMD5FileChecksum");
    // A folder cannot be hashed and gives the failure answer.
    ExpectFailure("GetMD5FileChecksum \\Storage Card", u"GetMD5FileChecksum");  // a folder
}

TEST_F(AgentTest, DatabaseVersions) {
    // The 48 filler bytes put the version at offsets 48 to 55, and bytes after it are ignored.
    const std::string head(48, 'h');
    device_.WriteFile("maps/a.tdb", head + "20240131" + "tail");
    device_.WriteFile("maps/exact.tdb", head + "12345678");
    device_.WriteFile("maps/short.tdb", head + "1234567");  // 55 bytes
    device_.WriteFile("maps/latin.tdb", head + "v\xE9\xFF" "12345");
    device_.WriteFile("maps/padded.tdb", head + std::string("2024\0\0\0\0tail", 12));
    ExpectAnswer("GetDbVersion \\maps\\a.tdb", u"GetDbVersion", u"20240131", 0);
    ExpectAnswer("GetDbVersion \\maps\\exact.tdb", u"GetDbVersion", u"12345678", 0);
    // Bytes 0xE9 and 0xFF come back as U+00E9 and U+00FF, one unit per byte.
    ExpectAnswer("GetDbVersion \\maps\\latin.tdb", u"GetDbVersion", u"v\u00E9\u00FF12345", 0);
    // The field ends at its first NUL: no zero unit reaches the answer.
    ExpectAnswer("GetDbVersion \\maps\\padded.tdb", u"GetDbVersion", u"2024", 0);
    // At 55 bytes the file ends one byte before the version field does.
    ExpectFailure("GetDbVersion \\maps\\short.tdb", u"GetDbVersion");
    ExpectFailure("GetDbVersion \\maps\\missing.tdb", u"GetDbVersion");
}

TEST_F(AgentTest, ArchiveVersions) {
    using testing::FpakBuilder;
    // The version inside the maps folder is not the root entry, so only 20241001 answers; the file
    // after it does not disturb the lookup.
    device_.WriteFile("a.fpak",
                      FpakBuilder().Folder("maps").File("version", "xxxxxxxx").End()
                          .File("version", "20241001").File("after", "data").Bytes());
    device_.WriteFile("nine.fpak", FpakBuilder().File("version", "123456789").Bytes());
    device_.WriteFile("folder.fpak", FpakBuilder().Folder("version").End().Bytes());
    device_.WriteFile("linked.fpak",
                      FpakBuilder().Folder("symlinks").File("version", "12345678").End().Bytes());
    device_.WriteFile("cut.fpak", FpakBuilder().FileRecord("version", 8, "1234").Bytes());
    device_.WriteFile("junk.fpak", std::string("\x01\xFF", 2));
    device_.WriteFile("padded.fpak",
                      FpakBuilder().File("version", std::string("v7\0\0\0\0\0\0", 8)).Bytes());
    ExpectAnswer("GetFpakVersion \\a.fpak", u"GetFpakVersion", u"20241001", 0);
    ExpectAnswer("GetFpakVersion \\padded.fpak", u"GetFpakVersion", u"v7", 0);
    // These fail: a 9-byte version, a folder named version, a version only inside a folder, a
    // record that claims 8 bytes but holds 4, two junk bytes, and a missing archive.
    for (const char* name : {"nine", "folder", "linked", "cut", "junk", "missing"}) {
        ExpectFailure("GetFpakVersion \\" + std::string(name) + ".fpak", u"GetFpakVersion");
    }
}

TEST_F(AgentTest, VersionsChosenByExtensionAnywhereInThePath) {
    device_.WriteFile("a.fpak", testing::FpakBuilder().File("version", "FPAK0001").Bytes());
    // 48 NULs before the version: the filler's content does not matter to the database reader.
    device_.WriteFile("b.TDB", std::string(48, '\0') + "TDB00002");
    WritePe("c.exe", {4, 3, 2, 1});
    device_.WriteFile("Storage Card/maps/x.fpak.bak",
                      testing::FpakBuilder().File("version", "BAK00003").Bytes());
    device_.WriteFile("Storage Card/d.Tdb.old", std::string(48, '\0') + "TDB00004");

    // Entries keep the order of the arguments, and each reader is chosen from its path.
    ExpectAnswer("GetVersions \\a.fpak \\b.TDB \\c.exe", u"GetVersions",
                 u"\"\\a.fpak\":FPAK0001;\"\\b.TDB\":TDB00002;\"\\c.exe\":4.3.2.1;", 0);
    // Keys are the paths as written; quoted paths keep their spaces; extra spaces give no
    // empty arguments.
    ExpectAnswer("GetVersions   \"\\Storage Card\\maps\\X.FPAK.bak\"    \"\\Storage Card\\d.Tdb.old\"",
                 u"GetVersions",
                 u"\"\\Storage Card\\maps\\X.FPAK.bak\":BAK00003;\"\\Storage Card\\d.Tdb.old\":TDB00004;",
                 0);
    // One good and one unreadable path: one entry, and the command is done.
    ExpectAnswer("GetVersions \\missing.exe \\A.FPAK", u"GetVersions", u"\"\\A.FPAK\":FPAK0001;", 0);
    // An archive is never read as a program, whatever else its name holds.
    ExpectFailure("GetVersions \\c.exe.fpak", u"GetVersions");
    // When no path gives a version, the whole command fails.
    ExpectFailure("GetVersions \\missing.exe \\missing.fpak", u"GetVersions");
    // No paths at all also fails.
    ExpectFailure("GetVersions", u"GetVersions");
}

TEST_F(AgentTest, MountPointsWithoutTheCardLibrary) {
    device::DeviceProfile profile;
    // The root's free figure is this capacity less the bytes of files on the device, here the
    // agent alone.
    profile.ObjectStore().capacity = 1u << 30;
    profile.SetVolume({"Storage Card", 5000, true});
    profile.SetVolume({"sdmmc", 9000, true});
    device_.WriteProfile(profile);
    // The card's 1234 bytes leave 5000 - 1234 = 3766 free.
    device_.WriteFile("Storage Card/m.map", std::string(1234, 'm'));
    const uint64_t rootFree = (1u << 30) - fs::file_size(device_.Host("tov_agent.exe"));
    // No "\sdmmc", but a "\Storage Card": two entries, without trailing backslashes.
    ExpectAnswer("GetMountPoints ", u"GetMountPoints",
                 u"\"\\\":" + device::ToUtf16(std::to_string(rootFree)) +
                     u"/1073741824;\"\\Storage Card\":3766/5000;",
                 0);
    // The folder is made as SDMMC but answers the query \sdmmc, and its key keeps the agent's
    // spelling; sdmmc is listed before Storage Card, as the agent tries them.
    device_.MakeFolder("SDMMC");
    ExpectAnswer("GetMountPoints", u"GetMountPoints",
                 u"\"\\\":" + device::ToUtf16(std::to_string(rootFree)) +
                     u"/1073741824;\"\\sdmmc\":9000/9000;\"\\Storage Card\":3766/5000;",
                 0);
}

TEST_F(AgentTest, MountPointsFromTheCardLibrary) {
    device::DeviceProfile profile;
    profile.SetNoteProj(true);
    profile.ObjectStore().capacity = 1u << 30;
    const uint64_t rootFree = (1u << 30) - fs::file_size(device_.Host("tov_agent.exe"));
    const std::u16string root =
        u"\"\\\":" + device::ToUtf16(std::to_string(rootFree)) + u"/1073741824;";
    device_.WriteProfile(profile);
    // A folder alone, without a volume in the profile, adds no card entry.
    device_.MakeFolder("Storage Card");  // a folder, but no card
    ExpectAnswer("GetMountPoints", u"GetMountPoints", root, 0);

    profile.SetVolume({"Storage Card", 5000, true});
    profile.SetVolume({"SD Card", 100, true});
    profile.SetVolume({"Gone", 100, true});
    device_.WriteProfile(profile);
    device_.MakeFolder("SD Card");
    // Card keys end in a backslash. Gone has a volume but no folder and is not listed; an empty
    // card shows free equal to total.
    ExpectAnswer("GetMountPoints", u"GetMountPoints",
                 root + u"\"\\Storage Card\\\":5000/5000;\"\\SD Card\\\":100/100;", 0);
}

TEST_F(AgentTest, UnknownCommandsAreNotImplemented) {
    // Command names are matched case-sensitively, and an unknown one answers under its own name
    // with exit code 0.
    ExpectAnswer("getmountpoints", u"getmountpoints", u"not implemented", 0);
    // Leading spaces are skipped before the command name.
    ExpectAnswer("  Format \\  now", u"Format", u"not implemented", 0);
    // An empty command line answers under an empty section.
    ExpectAnswer("", u"", u"not implemented", 0);
}

TEST_F(AgentTest, OnADeviceThatCannotBeReadNothingIsWritten) {
    // A profile whose capacity is not a number makes the device unreadable: the agent exits with
    // 1, writes no answer and leaves no flag.
    std::ofstream(device_.ProfileFile()) << "[volume \\]\ncapacity = lots\n";
    const AgentRun run = Run("GetAgentVersion");
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_FALSE(run.answer);
    EXPECT_FALSE(run.flagLeft);
}

TEST_F(AgentTest, EachAnswerReplacesTheLastAndTheStaleFlag) {
    // A longer answer from before and a stale flag are both replaced or removed by one run.
    device_.WriteFile("tov_agent_output.dta", std::string(100, 'x'));
    device_.WriteFile("tov_agent_running.flg", "stale");
    ExpectAnswer("GetAgentVersion", u"GetAgentVersion", u"1.1.0.0", 0);
}

TEST_F(AgentTest, WithoutAnAnswerFileTheFlagStays) {
    // A folder in the answer's place cannot be written, so the run ends with exit code 1 and the
    // flag stays.
    device_.MakeFolder("tov_agent_output.dta");
    const AgentRun run = Run("GetAgentVersion");
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.flagLeft);
}

TEST_F(AgentTest, AFlagThatCannotBeDeletedIsTriedAgainThenLeft) {
    // A folder in the flag's place cannot be deleted, yet the answer is still written and the exit
    // code is 0.
    device_.MakeFolder("tov_agent_running.flg");
    const AgentRun run = Run("GetAgentVersion");
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(Utf8(run.answer), Utf8(Answer(u"GetAgentVersion", u"1.1.0.0")));
    EXPECT_TRUE(run.flagLeft);
}

}  // namespace
}  // namespace agent
