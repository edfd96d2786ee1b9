// Files swapped under a built catalogue: a link planted on the way or a different file in the
// listed place is never opened as the listed file.

#include "tools/update_server/ListedFile.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tools/update_server/RepositoryFixture_test.h"
#include "tools/update_server/RepositoryLoader.h"

namespace update_server {
namespace {

namespace fs = std::filesystem;
using testing::RepositoryFixture;
using testing::WriteFile;

std::string ReadAll(const quorvalib::files::UniqueFd& fd, uint64_t size) {
    std::string out(size, '\0');
    const ssize_t got = ::pread(fd.Get(), out.data(), out.size(), 0);
    return got == static_cast<ssize_t>(size) ? out : "short read";
}

TEST(ListedFile, OnlyTheFileTheCatalogueDescribesIsOpened) {
    RepositoryFixture repo;
    TestTempFolder outside;
    WriteFile(outside / "secret", "secret outside the repository");
    WriteFile(outside / "folder/cz.map", "map of Czechia, first edition");
    Catalogue catalogue;
    std::string error;
    ASSERT_TRUE(RepositoryLoader::Load(repo.Root(), catalogue, error)) << error;
    const CatalogueFile* binary = catalogue.FindFile("app/1.0/navigator.bin");
    const CatalogueFile* config = catalogue.FindFile("app/1.0/data/defaults.cfg");
    const CatalogueFile* map = catalogue.FindFile("maps/cz/1.0/cz.map");
    ASSERT_TRUE(binary && config && map);

    quorvalib::files::UniqueFd fd;
    uint64_t size = 0;
    ASSERT_EQ(ListedFile::Open(*config, fd, size), ListedFile::Outcome::kOpened);
    EXPECT_EQ(ReadAll(fd, size), RepositoryFixture::kAppConfig);

    // The file itself replaced by a link.
    fs::remove(repo / "app/1.0/navigator.bin");
    fs::create_symlink(outside / "secret", repo / "app/1.0/navigator.bin");
    EXPECT_EQ(ListedFile::Open(*binary, fd, size), ListedFile::Outcome::kMissing);
    // A folder on the way replaced by a link to a folder with a file of the same name.
    fs::rename(repo / "maps/cz/1.0", repo / "maps/cz/old");
    fs::create_directory_symlink(outside / "folder", repo / "maps/cz/1.0");
    EXPECT_EQ(ListedFile::Open(*map, fd, size), ListedFile::Outcome::kMissing);
    // Another file of the same size and name moved into place.
    WriteFile(repo / "app/1.0/data/new.cfg", "volume=9\n");
    fs::rename(repo / "app/1.0/data/new.cfg", repo / "app/1.0/data/defaults.cfg");
    EXPECT_EQ(ListedFile::Open(*config, fd, size), ListedFile::Outcome::kChanged);
    EXPECT_FALSE(fd);
}

}  // namespace
}  // namespace update_server
