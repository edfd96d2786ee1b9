/*
 * Exercises MirrorExport::Run on disk, without a server. ExportFixture pairs a fixture repository
 * with a scratch output folder and a freshly generated key, and Export runs Run signed or unsigned
 * with a base URL that ends in a slash. The tests check that each language's catalogue verifies
 * against its own signature and points at the files under that URL. They also check that package
 * files share the repository's inode and that manifests stay out. Finally they cover the nginx
 * lines, a second export over the first that leaves no temporary names, and the refusal of an
 * output folder inside the repository.
 */
#include "tools/update_server/MirrorExport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tools/update_server/RepositoryFixture_test.h"
#include "tools/update_server/SigningKey.h"
#include "updaterlib/PackageParser.h"
#include "updaterlib/SynchronizationSignature.h"

namespace update_server {
namespace {

using testing::ReadFile;
using testing::RepositoryFixture;
using testing::WriteFile;
using updaterlib::SynchronizationSignature;

ino_t Inode(const std::string& path) {
    struct stat info {};
    // Returns 0 when stat fails.
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

struct ExportFixture {
    RepositoryFixture repo;
    TestTempFolder scratch;
    std::string out = scratch / "mirror";
    std::string error;
    // Generate reports into the same `error` that Export later uses; a null key is caught by the
    // test's assertion.
    std::shared_ptr<const SigningKey> key = SigningKey::Generate(error);

    bool Export(bool sign) {
        MirrorExportOptions options;
        options.repository = repo.Root();
        options.out = out;
        // The trailing slash checks that file URLs come out with a single slash before "files".
        options.baseUrl = "https://mirror.example/tov/";
        if (sign) options.key = key;
        std::string report;
        return MirrorExport::Run(options, report, error);
    }
};

TEST(MirrorExport, WritesSignedCataloguePerLanguageLinkedFilesAndTheNginxInclude) {
    ExportFixture f;
    ASSERT_TRUE(f.key);
    ASSERT_TRUE(f.Export(true)) << f.error;
    std::string publicKey;
    // The key is decoded from base64 into the raw form that Verify takes.
    ASSERT_TRUE(SynchronizationSignature::DecodePublicKey(f.key->PublicKeyBase64(), publicKey, f.error));

    const struct {
        const char* name;
        const char* appName;
    } catalogues[] = {{"catalogue", "Navigator"}, {"catalogue.cs", "Navigace"}};
    for (const auto& c : catalogues) {
        SCOPED_TRACE(c.name);
        const std::string path = f.out + "/" + c.name;
        const std::string document = ReadFile(path);
        // Each catalogue must verify against its own .sig file.
        EXPECT_TRUE(SynchronizationSignature::Verify(publicKey, document, ReadFile(path + ".sig")));
        updaterlib::PackageParser parser;
        ASSERT_TRUE(parser.Parse(path));
        bool found = false;
        for (const auto& package : parser.GetPackages()) {
            if (package.name != "navigator") continue;
            found = true;
            EXPECT_EQ(package.translation, c.appName);
            // The URL is the base without its slash, then "/files/", then the file's path in the
            // repository.
            EXPECT_EQ(package.files.at(0).source_path,
                      "https://mirror.example/tov/files/app/1.0/navigator.bin");
        }
        EXPECT_TRUE(found);
    }
    // Package files are hard links of the repository's; manifests are not exported.
    const std::string binary = f.out + "/files/app/1.0/navigator.bin";
    EXPECT_EQ(ReadFile(binary), RepositoryFixture::kAppBinary);
    // The same inode shows that the file was hard-linked, not copied.
    EXPECT_EQ(Inode(binary), Inode(f.repo / "app/1.0/navigator.bin"));
    EXPECT_EQ(ReadFile(f.out + "/files/app/1.0/data/defaults.cfg"), RepositoryFixture::kAppConfig);
    EXPECT_FALSE(std::filesystem::exists(f.out + "/files/app/1.0/package.ini"));

    const std::string nginx = ReadFile(f.out + "/nginx.conf");
    // The exact id line for 1029 and the regex for "cs" must both appear, and both catalogue
    // locations must use the language variable.
    for (const char* line : {"    1029 \".cs\";\n", "    \"~*^cs([-_].*)?$\" \".cs\";\n",
                             "try_files /catalogue$tov_catalogue_language =404;",
                             "try_files /catalogue$tov_catalogue_language.sig =404;"}) {
        EXPECT_NE(nginx.find(line), std::string::npos) << line;
    }
    EXPECT_EQ(nginx.find("1033 "), std::string::npos);  // English is the default here
}

TEST(MirrorExport, UnsignedExportAgainOverTheLastOneAndRefusedInsideTheRepository) {
    ExportFixture f;
    ASSERT_TRUE(f.Export(false)) << f.error;
    EXPECT_FALSE(std::filesystem::exists(f.out + "/catalogue.sig"));
    // A second edition is added and exported over the existing mirror, so the placed file and the
    // catalogue are replaced in place.
    f.repo.AddMap("2.0", "second edition");
    ASSERT_TRUE(f.Export(false)) << f.error;
    EXPECT_NE(ReadFile(f.out + "/catalogue").find("version=\"2.0\""), std::string::npos);
    EXPECT_EQ(ReadFile(f.out + "/files/maps/cz/2.0/cz.map"), "second edition");
    // Every temporary ".part" name must have been renamed away or removed.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(f.out)) {
        EXPECT_EQ(entry.path().filename().string().find(".part"), std::string::npos) << entry.path();
    }

    // A folder under the repository root is refused before anything is written.
    f.out = f.repo / "mirror";
    EXPECT_FALSE(f.Export(false));
    EXPECT_NE(f.error.find("inside the repository"), std::string::npos) << f.error;
}

}  // namespace
}  // namespace update_server
