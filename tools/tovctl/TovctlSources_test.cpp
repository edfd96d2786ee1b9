// Update sources other than a plain update server: a folder (a mirror export, a bundle), a
// server that redirects, catalogues that name addresses off the web.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "quorvalib/network/http/testing/TestHttpServer.h"
#include "tools/tovctl/ProxyRelay_test.h"
#include "tools/tovctl/TovctlFixture_test.h"
#include "tools/update_server/MirrorExport.h"
#include "tools/update_server/SigningKey.h"
#include "tools/update_server/UpdateServer.h"

namespace tovctl {
namespace {

using namespace tovctl::testing;
using quorvalib::network::http::testing::TestHttpServer;
using quorvalib::network::http::testing::TestResponse;
namespace fs = std::filesystem;

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// tovctl with TOV_PUBLIC_KEY set to the publisher's key and a data folder of its own.
class TovctlSourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        key_ = update_server::SigningKey::Generate(error);
        ASSERT_TRUE(key_) << error;
        setenv("TOV_PUBLIC_KEY", key_->PublicKeyBase64().c_str(), 1);
    }
    void TearDown() override { unsetenv("TOV_PUBLIC_KEY"); }

    Outcome Run(const std::string& server, const std::vector<std::string>& command) {
        std::vector<std::string> arguments = {"--data", data_.Path(), "--server", server};
        arguments.insert(arguments.end(), command.begin(), command.end());
        return TovctlProcess(arguments).Wait();
    }
    // The repository exported as a mirror whose catalogues name `baseUrl`.
    void Export(const std::string& out, const std::string& baseUrl) {
        update_server::MirrorExportOptions options;
        options.repository = repo_.Root();
        options.out = out;
        options.baseUrl = baseUrl;
        options.key = key_;
        std::string report;
        std::string error;
        ASSERT_TRUE(update_server::MirrorExport::Run(options, report, error)) << error;
    }

    RepositoryFixture repo_;
    TestTempFolder data_;
    std::shared_ptr<const update_server::SigningKey> key_;
};

// A mirror copied to a folder (a stick) is installed from by its path and by its file://
// address; its catalogues name a server that does not exist, and nothing asks it.
TEST_F(TovctlSourceTest, MirrorInAFolderInstallsByPathAndByFileAddress) {
    TestTempFolder stick;
    Export(stick.Path(), "http://127.0.0.1:9/tov");
    ASSERT_TRUE(fs::exists(stick / "catalogue.cs"));

    for (const std::string& source : {stick.Path(), "file://" + stick.Path() + "/catalogue"}) {
        SCOPED_TRACE(source);
        TestTempFolder data;
        EXPECT_SUCCESS(TovctlProcess({"--data", data.Path(), "--server", source, "sync"}).Wait());
        const Outcome install =
            TovctlProcess({"--data", data.Path(), "--server", source, "install", "map-cz"}).Wait();
        EXPECT_SUCCESS(install);
        EXPECT_EQ(ReadFile(data / "maps/cz.map"), RepositoryFixture::kMapV1);
        EXPECT_EQ(ReadFile(data / "navigator.bin"), RepositoryFixture::kAppBinary);
        EXPECT_EQ(ReadFile(data / "config/defaults.cfg"), RepositoryFixture::kAppConfig);
        EXPECT_EQ(InstalledIn(data / "packages"),
                  (std::vector<std::string>{"map-cz 1.0", "navigator 1.0"}));
    }
}

// The signature is checked as over the network: a catalogue altered on the stick is refused
// and nothing of it is merged.
TEST_F(TovctlSourceTest, AlteredCatalogueInAFolderIsRefused) {
    TestTempFolder stick;
    Export(stick.Path(), "http://127.0.0.1:9");
    std::string catalogue = ReadFile(stick / "catalogue");
    const size_t at = catalogue.find("Czechia");
    ASSERT_NE(at, std::string::npos);
    catalogue.replace(at, 7, "Chechia");
    WriteFile(stick / "catalogue", catalogue);

    const Outcome sync = Run(stick.Path(), {"sync"});
    EXPECT_EQ(sync.exit, 1);
    EXPECT_TRUE(Contains(sync.err, "not signed by the publisher")) << sync.err;
    const Outcome list = Run(stick.Path(), {"list"});
    EXPECT_FALSE(Contains(list.out, "map-cz")) << list.out;

    // A folder without any catalogue says so, not "no internet connection".
    TestTempFolder empty;
    const Outcome none = Run(empty.Path(), {"sync"});
    EXPECT_EQ(none.exit, 1);
    EXPECT_TRUE(Contains(none.err, "There is no catalogue in the update folder")) << none.err;
}

// A file missing from the folder fails its package with that reason; the others install.
TEST_F(TovctlSourceTest, FileMissingFromTheFolderFailsOnlyItsPackage) {
    TestTempFolder stick;
    Export(stick.Path(), "http://127.0.0.1:9");
    ASSERT_TRUE(fs::remove(stick / "files/maps/cz/1.0/cz.map")) << "the export's layout changed";

    EXPECT_SUCCESS(Run(stick.Path(), {"sync"}));
    const Outcome install = Run(stick.Path(), {"install", "map-cz"});
    EXPECT_EQ(install.exit, 1);
    EXPECT_TRUE(Contains(install.out + install.err, "map-cz 1.0: the file is not in the update folder"))
        << install.out << install.err;
    EXPECT_EQ(InstalledIn(data_ / "packages"), std::vector<std::string>{"navigator 1.0"})
        << install.out << install.err;
    EXPECT_FALSE(fs::exists(data_ / "maps/cz.map"));
}


// A mirror whose newer map has a patch from the installed one: the listing and the update say
// what travels, the patch, beside the map's size; a computer without the old map is not told
// of a saving.
TEST_F(TovctlSourceTest, ListAndUpdateCountThePatchAsTheDownload) {
    std::string first(300 * 1024, '\0');
    std::mt19937 random(30);
    for (char& byte : first) byte = static_cast<char>(random());
    std::string second = first;
    for (size_t at = 100000; at < 100200; ++at) second[at] = 'x';
    WriteFile(repo_ / "maps/cz/1.0/cz.map", first);
    TestTempFolder old;
    Export(old.Path(), "http://127.0.0.1:9");
    EXPECT_SUCCESS(Run(old.Path(), {"sync"}));
    EXPECT_SUCCESS(Run(old.Path(), {"install", "map-cz"}));

    repo_.AddMap("2.0", second);
    TestTempFolder mirror;
    Export(mirror.Path(), "http://127.0.0.1:9");
    ASSERT_TRUE(fs::is_directory(mirror / "files/.patches")) << "the export made no patch";
    EXPECT_SUCCESS(Run(mirror.Path(), {"sync"}));
    // The patch of 200 changed bytes is well below a kilobyte.
    const std::string saving = " B to download (300 KB map)";
    for (const std::vector<std::string>& list :
         {std::vector<std::string>{"list"}, std::vector<std::string>{"list", "--updates"}}) {
        const Outcome listed = Run(mirror.Path(), list);
        EXPECT_SUCCESS(listed);
        EXPECT_TRUE(Contains(listed.out, "update for 1.0, ")) << listed.out;
        EXPECT_TRUE(Contains(listed.out, saving)) << listed.out;
    }
    const Outcome update = Run(mirror.Path(), {"update"});
    EXPECT_SUCCESS(update);
    EXPECT_TRUE(Contains(update.out, "\n  map-cz 2.0: ")) << update.out;
    EXPECT_TRUE(Contains(update.out, saving + "\n")) << update.out;
    EXPECT_EQ(ReadFile(data_ / "maps/cz.map"), second);

    TestTempFolder fresh;
    EXPECT_SUCCESS(TovctlProcess({"--data", fresh.Path(), "--server", mirror.Path(), "sync"}).Wait());
    const Outcome whole =
        TovctlProcess({"--data", fresh.Path(), "--server", mirror.Path(), "list"}).Wait();
    EXPECT_SUCCESS(whole);
    EXPECT_TRUE(Contains(whole.out, "map-cz")) << whole.out;
    EXPECT_FALSE(Contains(whole.out, "to download")) << whole.out;
}

// A map package outside any group, for catalogues whose addresses a test rewrites.
void AddLooseMap(RepositoryFixture& repo, const std::string& name) {
    WriteFile(repo / ("maps/" + name + "/1.0/package.ini"),
              "[package]\nname = map-" + name + "\nversion = 1.0\ntype = map\n"
              "display-name = Map " + name + "\n[file]\npath = " + name + ".map\ndstdir = maps\n");
    WriteFile(repo / ("maps/" + name + "/1.0/" + name + ".map"), "map " + name);
}

void Replace(std::string& text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
}

// Over the web only http and https are spoken, also after a redirect: a catalogue that names
// a file of this computer or an ftp address, or a server that redirects there or in a circle,
// fails that package with its reason; a file behind two redirects installs.
TEST_F(TovctlSourceTest, RedirectsAreFollowedOnTheWebOnly) {
    for (const char* name : {"de", "at", "sk", "hu"}) AddLooseMap(repo_, name);
    TestHttpServer web;
    ASSERT_TRUE(web.Running());
    TestTempFolder mirror;
    Export(mirror.Path(), web.BaseUrl());
    std::string catalogue = ReadFile(mirror / "catalogue");
    Replace(catalogue, web.Url("/files/maps/de/1.0/de.map"), "file:///etc/passwd");
    Replace(catalogue, web.Url("/files/maps/at/1.0/at.map"), "ftp://127.0.0.1:" +
                                                                 std::to_string(web.Port()) +
                                                                 "/files/maps/at/1.0/at.map");
    web.Serve("/catalogue", TestResponse::Body(catalogue));
    web.Serve("/catalogue.sig", TestResponse::Body(key_->Sign(catalogue)));
    for (const char* file : {"app/1.0/navigator.bin", "app/1.0/data/defaults.cfg"}) {
        web.Serve(std::string("/files/") + file, TestResponse::Body(ReadFile(mirror / ("files/" + std::string(file)))));
    }
    const std::string map = RepositoryFixture::kMapV1;
    web.Serve("/files/maps/cz/1.0/cz.map", TestResponse::Redirect(web.Url("/hop/cz.map")));
    web.Serve("/hop/cz.map", TestResponse::Redirect("/final/cz.map", 301));
    web.Serve("/final/cz.map", TestResponse::Body(map));
    web.Serve("/files/maps/sk/1.0/sk.map", TestResponse::Redirect("file:///etc/passwd"));
    web.Serve("/files/maps/hu/1.0/hu.map", TestResponse::Redirect("/files/maps/hu/1.0/hu.map"));

    const std::string server = web.Url("/catalogue");
    EXPECT_SUCCESS(Run(server, {"sync"}));
    const Outcome install = Run(server, {"install", "map-cz", "map-de", "map-at", "map-sk", "map-hu"});
    EXPECT_EQ(install.exit, 1) << install.out << install.err;
    const std::string said = install.out + install.err;
    for (const char* name : {"map-de", "map-at", "map-sk"}) {
        EXPECT_TRUE(Contains(said, std::string(name) + " 1.0: its address is not a web address"))
            << name << "\n" << said;
    }
    EXPECT_TRUE(Contains(said, "map-hu 1.0: the server redirected too many times")) << said;
    EXPECT_EQ(InstalledIn(data_ / "packages"),
              (std::vector<std::string>{"map-cz 1.0", "navigator 1.0"}));
    EXPECT_EQ(ReadFile(data_ / "maps/cz.map"), map);
    for (const char* name : {"de", "at", "sk", "hu"}) {
        EXPECT_FALSE(fs::exists(data_ / ("maps/" + std::string(name) + ".map"))) << name;
    }
    EXPECT_EQ(web.RequestCount("/files/maps/at/1.0/at.map"), 0u);
    EXPECT_EQ(web.RequestCount("/final/cz.map"), 1u);
}

// A bundle is bounded like an installation: a server that sends more than a package's size
// fills no disk; that package is refused in words and the rest are written.
TEST_F(TovctlSourceTest, BundleTakesNoFileLargerThanItsPackage) {
    TestHttpServer web;
    ASSERT_TRUE(web.Running());
    TestTempFolder mirror;
    Export(mirror.Path(), web.BaseUrl());
    const std::string catalogue = ReadFile(mirror / "catalogue");
    web.Serve("/catalogue", TestResponse::Body(catalogue));
    web.Serve("/catalogue.sig", TestResponse::Body(key_->Sign(catalogue)));
    for (const char* file : {"app/1.0/navigator.bin", "app/1.0/data/defaults.cfg"}) {
        web.Serve(std::string("/files/") + file,
                  TestResponse::Body(ReadFile(mirror / ("files/" + std::string(file)))));
    }
    web.Serve("/files/maps/cz/1.0/cz.map",
              TestResponse::Body(std::string(RepositoryFixture::kMapV1) + std::string(1 << 20, 'x')));

    TestTempFolder bundle;
    const Outcome made = Run(web.Url("/catalogue"), {"bundle", "--out", bundle.Path(), "map-cz"});
    EXPECT_EQ(made.exit, 1) << made.out << made.err;
    EXPECT_TRUE(Contains(made.err, "map-cz 1.0: the server sent more than the package's size"))
        << made.err;
    EXPECT_FALSE(fs::exists(bundle / "files/maps/cz/1.0/cz.map"));
    EXPECT_EQ(ReadFile(bundle / "files/app/1.0/navigator.bin"), RepositoryFixture::kAppBinary);
}

// A bundle of two packages (one named, one mandatory) made from a server, then installed on a
// computer that reaches no server at all; a package the catalogue lists but the bundle lacks
// is shown as not available from it.
TEST_F(TovctlSourceTest, BundleMadeFromAServerInstallsWithTheServerGone) {
    AddLooseMap(repo_, "de");
    TestTempFolder bundle;
    std::string served;
    {
        update_server::UpdateServer server(repo_.Root());
        server.SetSigningKey(key_);
        ASSERT_TRUE(server.Start("127.0.0.1", 0)) << server.Error();
        const Outcome made = Run(server.BaseUrl() + "/catalogue",
                                 {"bundle", "--out", bundle.Path(), "map-cz"});
        EXPECT_SUCCESS(made);
        EXPECT_TRUE(Contains(made.out, "map-cz 1.0, navigator 1.0")) << made.out;
        served = ReadFile(bundle / "catalogue");
    }
    // The catalogue as signed, and only the files of the two packages.
    EXPECT_TRUE(Contains(served, "map-de")) << served;
    EXPECT_EQ(ReadFile(bundle / "catalogue.sig"), key_->Sign(served));
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(bundle.Path())) {
        if (entry.is_regular_file()) files.push_back(fs::relative(entry.path(), bundle.Path()).string());
    }
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"catalogue", "catalogue.sig",
                                               "files/app/1.0/data/defaults.cfg",
                                               "files/app/1.0/navigator.bin",
                                               "files/maps/cz/1.0/cz.map"}));

    TestTempFolder elsewhere;
    const auto run = [&](const std::vector<std::string>& command) {
        std::vector<std::string> arguments = {"--data", elsewhere.Path(), "--server", bundle.Path()};
        arguments.insert(arguments.end(), command.begin(), command.end());
        return TovctlProcess(arguments).Wait();
    };
    EXPECT_SUCCESS(run({"sync"}));
    const Outcome list = run({"list"});
    EXPECT_TRUE(Contains(list.out, "available, not available from this source")) << list.out;
    const size_t de = list.out.find("map-de");
    ASSERT_NE(de, std::string::npos) << list.out;
    EXPECT_TRUE(Contains(list.out.substr(de, list.out.find('\n', de) - de), "not available from this source"))
        << list.out;
    const size_t cz = list.out.find("map-cz");
    ASSERT_NE(cz, std::string::npos);
    EXPECT_FALSE(Contains(list.out.substr(cz, list.out.find('\n', cz) - cz), "not available"))
        << list.out;
    EXPECT_SUCCESS(run({"install", "map-cz"}));
    EXPECT_EQ(InstalledIn(elsewhere / "packages"),
              (std::vector<std::string>{"map-cz 1.0", "navigator 1.0"}));
    EXPECT_EQ(ReadFile(elsewhere / "maps/cz.map"), RepositoryFixture::kMapV1);

    // A bundle cannot be written into its own source.
    const Outcome unknown = Run(bundle.Path(), {"bundle", "--out", bundle.Path(), "map-xx"});
    EXPECT_EQ(unknown.exit, 1);
}

// The proxy variables of this shell are not the test's.
class ProxyVariables {
public:
    ProxyVariables() {
        for (const char* name : kNames) {
            if (const char* value = std::getenv(name)) saved_.emplace_back(name, value);
            unsetenv(name);
        }
    }
    ~ProxyVariables() {
        for (const char* name : kNames) unsetenv(name);
        for (const auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
    }

private:
    static constexpr const char* kNames[] = {"http_proxy", "HTTP_PROXY", "https_proxy",
                                             "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                                             "no_proxy", "NO_PROXY", "XDG_CONFIG_HOME"};
    std::vector<std::pair<std::string, std::string>> saved_;
};

// A port of loopback where nothing listens.
int ClosedPort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(fd, reinterpret_cast<sockaddr*>(&address), length);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

std::vector<std::string> PathsSeen(const ProxyRelay& relay) {
    std::vector<std::string> paths;
    for (const auto& seen : relay.Requests()) {
        const size_t start = seen.requestLine.find("/", seen.requestLine.find("://") + 3);
        const std::string path = seen.requestLine.substr(start, seen.requestLine.rfind(' ') - start);
        paths.push_back(path.substr(0, path.find('?')));
    }
    return paths;
}

class TovctlProxyTest : public TovctlSourceTest {
protected:
    void SetUp() override {
        TovctlSourceTest::SetUp();
        server_.SetSigningKey(key_);
        ASSERT_TRUE(server_.Start("127.0.0.1", 0)) << server_.Error();
    }
    // "[Network] Proxy=" in the per-user settings of the runs that follow.
    void UserProxy(const std::string& proxy) {
        WriteFile(config_ / "Quorva Software/Quorva GPS NavigationWizard.ini",
                  "[Network]\nProxy=" + proxy + "\n");
        setenv("XDG_CONFIG_HOME", config_.Path().c_str(), 1);
    }

    ProxyVariables variables_;
    TestTempFolder config_;
    update_server::UpdateServer server_{repo_.Root()};
};

// The catalogue, its signature and every file go through the proxy the environment names (in
// upper case too, which libcurl alone would not read), with the credentials of its address;
// the setting replaces the variables.
TEST_F(TovctlProxyTest, EveryRequestGoesThroughTheProxyOfTheVariablesOrOfTheSetting) {
    const std::vector<std::string> all = {"/catalogue", "/catalogue.sig",
                                          "/files/app/1.0/navigator.bin",
                                          "/files/app/1.0/data/defaults.cfg",
                                          "/files/maps/cz/1.0/cz.map"};
    {
        ProxyRelay relay;
        ASSERT_GT(relay.Port(), 0);
        setenv("HTTP_PROXY", ("http://tov:s3cret@127.0.0.1:" + std::to_string(relay.Port())).c_str(), 1);
        const std::string server = server_.BaseUrl() + "/catalogue";
        EXPECT_SUCCESS(Run(server, {"sync"}));
        EXPECT_SUCCESS(Run(server, {"install", "map-cz"}));
        std::vector<std::string> seen = PathsSeen(relay);
        std::sort(seen.begin(), seen.end());
        std::vector<std::string> expected = all;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(seen, expected);
        for (const auto& request : relay.Requests()) {
            EXPECT_EQ(request.authorization, "Basic dG92OnMzY3JldA==") << request.requestLine;
        }
        EXPECT_EQ(ReadFile(data_ / "maps/cz.map"), RepositoryFixture::kMapV1);
    }
    {
        // The variables name a proxy that is not there; the user's setting names the relay.
        setenv("http_proxy", ("http://127.0.0.1:" + std::to_string(ClosedPort())).c_str(), 1);
        ProxyRelay relay;
        UserProxy("http://127.0.0.1:" + std::to_string(relay.Port()));
        TestTempFolder data;
        const std::string server = server_.BaseUrl() + "/catalogue";
        EXPECT_SUCCESS(TovctlProcess({"--data", data.Path(), "--server", server, "sync"}).Wait());
        EXPECT_SUCCESS(
            TovctlProcess({"--data", data.Path(), "--server", server, "install", "map-cz"}).Wait());
        EXPECT_EQ(PathsSeen(relay).size(), all.size());
        EXPECT_EQ(InstalledIn(data / "packages"),
                  (std::vector<std::string>{"map-cz 1.0", "navigator 1.0"}));
        // "none" there goes direct, whatever the variables say.
        UserProxy("none");
        TestTempFolder direct;
        EXPECT_SUCCESS(TovctlProcess({"--data", direct.Path(), "--server", server, "sync"}).Wait());
        EXPECT_EQ(PathsSeen(relay).size(), all.size());
    }
}

// A proxy that is not there, or refuses, is named as the fault, not the internet connection.
TEST_F(TovctlProxyTest, AnUnreachableOrRefusingProxyIsNamed) {
    ProxyRelay refusing(true);
    for (const int port : {ClosedPort(), refusing.Port()}) {
        SCOPED_TRACE(port);
        setenv("http_proxy", ("http://127.0.0.1:" + std::to_string(port)).c_str(), 1);
        const Outcome sync = Run(server_.BaseUrl() + "/catalogue", {"sync"});
        EXPECT_EQ(sync.exit, 1);
        EXPECT_TRUE(Contains(sync.err, "The proxy server cannot be reached or refused the connection"))
            << sync.err;
    }
    EXPECT_EQ(PathsSeen(refusing), std::vector<std::string>{"/catalogue"});
    // A host that no_proxy names is reached directly.
    setenv("no_proxy", "localhost,127.0.0.1", 1);
    EXPECT_SUCCESS(Run(server_.BaseUrl() + "/catalogue", {"sync"}));
}

}  // namespace
}  // namespace tovctl
