/*
 * Tests the synchronization service end to end against local HTTP servers. TestHttpServer serves
 * scripted answers per path, FlakyHttpServer misbehaves on purpose, and a real download manager
 * carries the requests. HostStandIn records progress steps, ends and merged package names under
 * one lock; WaitDone blocks until the first end, and Fixture::Run expects that end to be the only
 * one. The second part makes Ed25519 key pairs with OpenSSL to sign catalogues, and checks when
 * the service verifies, retries or refuses them. It also checks the words and the leftovers of
 * hostile servers and login pages, and how the limits are read from the settings.
 */
#include "updaterlib/SynchronizationService.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>

#include <openssl/evp.h>

#include "quorvalib/files/Aini.h"
#include "quorvalib/files/Md5.h"
#include "quorvalib/files/ProgramSettings.h"
#include "quorvalib/localization/LocaleManager.h"
#include "quorvalib/files/TestTempFolder.h"
#include "quorvalib/network/http/HttpDownloadManager.h"
#include "quorvalib/network/http/HttpEventRecorder_test.h"
#include "quorvalib/network/http/testing/FlakyHttpServer.h"
#include "quorvalib/network/http/testing/TestHttpServer.h"
#include "tools/curl_http/HttpFactoryWizard.h"
#include "quorvalib/sqlite/Command.h"
#include "updaterlib/CatalogueGenerator.h"
#include "updaterlib/PackageDatabase.h"
#include "updaterlib/SynchronizationHost.h"
#include "updaterlib/SynchronizationSignature.h"

namespace updaterlib {
namespace {

using quorvalib::network::http::HttpDownloadManager;
using quorvalib::network::http::HttpEventRecorder;
using quorvalib::network::http::testing::FlakyHttpServer;
using quorvalib::network::http::testing::FlakyResponse;
using quorvalib::network::http::testing::TestHttpServer;
using quorvalib::network::http::testing::TestResponse;

// One posted progress step; the defaulted == lets whole lists of steps be compared.
struct Step {
    uint64_t done;
    std::string text;
    bool operator==(const Step&) const = default;
};
// One end as the host received it: the result code and its message.
struct Done {
    int code;
    std::string message;
    bool operator==(const Done&) const = default;
};

// The four steps of a run that reaches the merge, in order. A run that stops earlier posts only
// the first few.
const std::vector<Step> kSteps = {{0, "preparing for download"},
                                  {25, "downloading available packages info"},
                                  {50, "parsing packages info"},
                                  {75, "merging database info"}};

// The first `count` steps. For example, 2 gives 0 and 25, the steps of a run that ended while
// downloading.
std::vector<Step> FirstSteps(size_t count) { return {kSteps.begin(), kSteps.begin() + count}; }

// Stands in for the updater service: records steps and ends, merges into a real database.
class HostStandIn : public SynchronizationHost {
public:
    // Sent as "lang", which RequestParametersInOrder expects to find at the end of the query.
    std::string GetLanguageCode() const override { return "cs"; }
    // Every step must be a synchronization step out of 100.
    void PostProgress(std::unique_ptr<ProgressEvent> progress) override {
        std::lock_guard guard(lock_);
        EXPECT_EQ(progress->kind, ProgressEvent::kSynchronization);
        EXPECT_EQ(progress->total, 100u);
        steps_.push_back({progress->done, progress->text.str()});
    }
    // Names and groups are recorded before merging, so a merge that fails still shows it was
    // reached. The "merge fails" case relies on that.
    int MergeCatalogue(const std::vector<PackageGroup>& groups,
                       const std::vector<Package>& packages) override {
        std::lock_guard guard(lock_);
        for (const auto& package : packages) merged_.push_back(package.name);
        mergedGroups_ += groups.size();
        // Returned to the service, which reports any non-zero value as 8.
        return database.UpdateDatabase(groups, packages);
    }
    // May be called from the test's thread, for an immediate failure, or from the download
    // manager's thread. The notify wakes WaitDone.
    void OnSynchronizationDone(int code, const std::string& message) override {
        std::lock_guard guard(lock_);
        dones_.push_back({code, message});
        changed_.notify_all();
    }

    // Waits up to 60 seconds for the first end; false on timeout.
    bool WaitDone() {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, std::chrono::seconds(60), [&] { return !dones_.empty(); });
    }
    std::vector<Done> Dones() {
        std::lock_guard guard(lock_);
        return dones_;
    }
    std::vector<Step> Steps() {
        std::lock_guard guard(lock_);
        return steps_;
    }
    std::vector<std::string> Merged() {
        std::lock_guard guard(lock_);
        return merged_;
    }
    size_t MergedGroups() {
        std::lock_guard guard(lock_);
        return mergedGroups_;
    }
    // Forgets steps, ends and merged names before a further run on the same host.
    void Clear() {
        std::lock_guard guard(lock_);
        dones_.clear();
        steps_.clear();
        merged_.clear();
    }

    PackageDatabase database;  // not opened unless a test opens it: the merge then fails

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Step> steps_;
    std::vector<Done> dones_;
    std::vector<std::string> merged_;
    size_t mergedGroups_ = 0;
};

// Each Fixture has its own server, temp folder, manager and host. The catalogue URL points at this
// server's "/catalogue" unless a test replaces the settings.
struct Fixture {
    TestHttpServer server;
    TestTempFolder folder;
    std::shared_ptr<HttpDownloadManager> manager = HttpDownloadManager::Create();
    HostStandIn host;
    std::unique_ptr<Aini> settings;
    // The cache file sits under a subfolder that does not exist yet, so each run also exercises
    // creating the cache folder, unless a test makes it first.
    std::string cachePath = folder / "updates/catalogue.xml";

    Fixture() {
        // A real transfer factory with default options; the hostile-server test replaces it with
        // one that detects stalls sooner.
        manager->SetFactory(std::make_unique<HttpFactoryWizard>(kestrova_wizard::TransferOptions{}));
        UseSettings("[Updater]\nPackagesUrl=" + server.Url("/catalogue") + "\n");
    }
    void UseSettings(const std::string& text) {
        // The settings live in memory from the given text. They are bound to a file in the temp
        // folder, which is written only when the service saves the default URL.
        settings = std::make_unique<Aini>(Astring(folder / "tovwizard.ini"));
        settings->LoadFromText(text);
    }
    std::unique_ptr<SynchronizationService> Make(std::shared_ptr<HttpDownloadManager> with) {
        // In the struct's field order: brand "1", platform "wince", an empty application version,
        // installer platform "linux" and installer "1.0.0". These are the values the expected
        // queries show.
        const SynchronizationTarget target{"1", "wince", "", "linux", "1.0.0"};
        // No screen size source, so width and height never appear in the query.
        return std::make_unique<SynchronizationService>(target, nullptr, cachePath, std::move(with),
                                                        &host, settings.get());
    }
    std::unique_ptr<SynchronizationService> Make() { return Make(manager); }
    // One whole run: its one end.
    Done Run(SynchronizationService& service) {
        // Exactly one end is expected after the wait; -1 stands in for no end, so the caller's
        // comparison fails visibly.
        service.Synchronize();
        EXPECT_TRUE(host.WaitDone()) << "the synchronization never ended";
        const auto dones = host.Dones();
        EXPECT_EQ(dones.size(), 1u);
        return dones.empty() ? Done{-1, ""} : dones.front();
    }
};

// Three packages of one file each, in two groups; the tests expect the names package-0 to
// package-2.
std::string SmallCatalogue() {
    CatalogueShape shape;
    shape.packages = 3;
    shape.filesPerPackage = 1;
    shape.groups = 2;
    return CatalogueGenerator(shape).Document();
}

// Reads the whole file; a missing file gives an empty text.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(SynchronizationService, FetchesParsesAndMergesTheCatalogue) {
    Fixture f;
    const std::string catalogue = SmallCatalogue();
    f.server.Serve("/catalogue", TestResponse::Body(catalogue));
    // The database must be open for the merge to succeed.
    ASSERT_EQ(f.host.database.Init(f.folder.Path()), PackageDatabase::kOk);
    // The cache folder exists and holds an old, longer file: it is replaced.
    std::filesystem::create_directories(f.folder / "updates");
    // The old file is twice as long as the new catalogue. A cache written over it without
    // truncation would keep a tail and fail the comparison below.
    std::ofstream(f.cachePath) << std::string(catalogue.size() * 2, 'x');

    auto service = f.Make();
    EXPECT_EQ(f.Run(*service), (Done{0, ""}));
    // All four steps, in order.
    EXPECT_EQ(f.host.Steps(), kSteps);
    EXPECT_EQ(f.host.Merged(), (std::vector<std::string>{"package-0", "package-1", "package-2"}));
    EXPECT_EQ(f.host.MergedGroups(), 2u);
    EXPECT_EQ(ReadFile(f.cachePath), catalogue);  // stays on disk after the run
    // The end has cleared the request id, so a Cancel now finds nothing to remove.
    EXPECT_EQ(service->RequestId(), SynchronizationService::kNoRequest);
}

TEST(SynchronizationService, AnswersAndTheirResults) {
    const std::string catalogue = SmallCatalogue();
    const std::string notFound = SynchronizationService::HttpErrorMessage(404);
    EXPECT_EQ(notFound, "(Error code [6-404]). Please contact technical support.");
    // Each case gives the answer, whether the database is opened, the expected end, and how many
    // steps came before it. A status answer ends while downloading, after 2 steps; a whole body
    // reaches parsing (3), or merging (4) when it parses without an error text.
    const struct {
        const char* name;
        TestResponse answer;
        bool openDatabase;
        Done done;
        size_t steps;
    } cases[] = {
        {"404 status", TestResponse::Status(404), true, {6, notFound}, 2},
        {"HTML 404 page", TestResponse::Html404(), true, {6, notFound}, 2},
        {"server failure", TestResponse::Body("busy", 503), true,
         {6, "(Error code [6-503]). Please contact technical support."}, 2},
        {"truncated catalogue", TestResponse::Body(catalogue.substr(0, catalogue.size() / 2)), true, {7, ""}, 3},
        {"error text from the server",
         TestResponse::Body("<updates><error code='17' xml:lang='en'>No such device</error></updates>"), true,
         {23, "No such device"}, 3},
        {"merge fails", TestResponse::Body(catalogue), false, {8, ""}, 4},
    };
    // Each case gets a fresh Fixture, so answers, files and hosts never carry over between cases.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.server.Serve("/catalogue", c.answer);
        if (c.openDatabase) {
            ASSERT_EQ(f.host.database.Init(f.folder.Path()), PackageDatabase::kOk);
        }
        auto service = f.Make();
        EXPECT_EQ(f.Run(*service), c.done);
        EXPECT_EQ(f.host.Steps(), FirstSteps(c.steps));
        // Only a whole catalogue without an error text reaches the merge.
        EXPECT_EQ(f.host.Merged().empty(), c.done.code != 8);
    }
}

TEST(SynchronizationService, ServerThatNeverAnswersGivesTheConnectionMessage) {
    int closedPort;
    {
        // A server started and destroyed at once leaves a port on which nothing listens, so the
        // connection is refused without any status.
        TestHttpServer closed;
        closedPort = closed.Port();
    }
    Fixture f;
    f.UseSettings("[Updater]\nPackagesUrl=http://127.0.0.1:" + std::to_string(closedPort) + "/c\n");
    auto service = f.Make();
    // No status was received, so the connection message is chosen rather than a status number.
    EXPECT_EQ(f.Run(*service), (Done{6, SynchronizationService::kConnectionMessage}));
    EXPECT_EQ(f.host.Steps(), FirstSteps(2));
}

TEST(SynchronizationService, BrokenConnectionsGiveTheConnectionMessageWhateverTheirNumber) {
    // An empty reply ends as 451 + 52 = 503 and a reset as 451 + 56: in the server range by
    // number, but no server failure; a catalogue cut after "200 OK" is no catalogue.
    const std::string catalogue(50000, ' ');
    // Each case starts a flaky server of its own and points the settings at it.
    const struct {
        const char* name;
        FlakyResponse answer;
    } cases[] = {
        {"empty reply", FlakyResponse::Empty()},
        {"catalogue cut by a reset", FlakyResponse::Reset(catalogue, 20000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FlakyHttpServer flaky;
        flaky.Serve("/c", c.answer);
        Fixture f;
        f.UseSettings("[Updater]\nPackagesUrl=" + flaky.Url("/c") + "\n");
        auto service = f.Make();
        // Both cases end with kHttpFailed and the connection message, never the "(Error code
        // [6-503])" text.
        EXPECT_EQ(f.Run(*service), (Done{6, SynchronizationService::kConnectionMessage}));
        EXPECT_EQ(f.host.Steps(), FirstSteps(2));
    }
}

TEST(SynchronizationService, LocalFailuresEndBeforeAnythingIsDownloaded) {
    const struct {
        const char* name;
        const char* cache;  // below the test folder; empty: none
        bool manager;
        bool factory;
        int code;
        size_t steps;
    } cases[] = {
        {"no download manager", "updates/c.xml", false, true, 1, 1},
        {"cache path without a folder", "", true, true, 2, 1},
        {"cache folder cannot be made", "plain/updates/c.xml", true, true, 3, 1},
        {"old cache file cannot be deleted", "busy/c.xml", true, true, 4, 1},
        {"request refused", "updates/c.xml", true, false, 5, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        // An empty cache entry gives the bare "catalogue.xml", which has no slash: kCacheIsRoot.
        f.cachePath = *c.cache ? f.folder / c.cache : "catalogue.xml";
        // A plain file named "plain" makes "plain/updates" impossible to create:
        // kCacheDirectoryFailed.
        std::ofstream(f.folder / "plain") << "a file, not a folder";
        // A non-empty folder where the cache file should be cannot be deleted:
        // kOldCacheFileFailed.
        std::filesystem::create_directories(f.folder / "busy/c.xml");
        std::ofstream(f.folder / "busy/c.xml/inside") << "keeps the folder from being deleted";
        std::shared_ptr<HttpDownloadManager> manager;
        // A manager without a factory refuses the request: kRequestRefused. A missing manager
        // gives kNoDownloadManager.
        if (c.manager) manager = c.factory ? f.manager : HttpDownloadManager::Create();
        auto service = f.Make(manager);
        EXPECT_EQ(f.Run(*service), (Done{c.code, ""}));
        // Each case ends after the first step only, before the 25 step is posted.
        EXPECT_EQ(f.host.Steps(), FirstSteps(c.steps));
        // No request reached the server in any case.
        EXPECT_TRUE(f.server.Requests().empty());
    }
}

TEST(SynchronizationService, RequestParametersInOrder) {
    // RcStatus=0 is sent, since only negatives are left out. -3 and "beta" both drop the
    // parameter, just as a missing line does.
    const struct {
        const char* rcStatus;  // the settings line, or null
        const char* query;
    } cases[] = {
        {nullptr, "platform=wince&appversion=&installer=1.0.0&installer_platform=linux&brand=1&lang=cs"},
        {"RcStatus=2", "platform=wince&appversion=&installer=1.0.0&installer_platform=linux&brand=1&lang=cs"
                       "&rcstatus=2"},
        {"RcStatus=0", "platform=wince&appversion=&installer=1.0.0&installer_platform=linux&brand=1&lang=cs"
                       "&rcstatus=0"},
        {"RcStatus=-3", "platform=wince&appversion=&installer=1.0.0&installer_platform=linux&brand=1&lang=cs"},
        {"RcStatus=beta", "platform=wince&appversion=&installer=1.0.0&installer_platform=linux&brand=1&lang=cs"},
    };
    // A 404 keeps each run short; only the query of the single request matters.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rcStatus ? c.rcStatus : "no RcStatus");
        Fixture f;
        f.server.Serve("/catalogue", TestResponse::Status(404));
        f.UseSettings("[Updater]\nPackagesUrl=" + f.server.Url("/catalogue") + "\n" +
                      (c.rcStatus ? std::string(c.rcStatus) + "\n" : ""));
        auto service = f.Make();
        f.Run(*service);
        const auto requests = f.server.Requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].path, "/catalogue");
        EXPECT_EQ(requests[0].query, c.query);
    }
}

TEST(SynchronizationService, PackagesUrlDefaultIsWrittenBack) {
    const struct {
        const char* text;
        const char* url;
        bool written;
    } cases[] = {
        {"", SynchronizationService::kDefaultPackagesUrl, true},
        {"[Updater]\nRcStatus=1\n", SynchronizationService::kDefaultPackagesUrl, true},
        {"[Updater]\nPackagesUrl=\n", SynchronizationService::kDefaultPackagesUrl, true},
        {"[Updater]\nPackagesUrl=;http://old/\n", SynchronizationService::kDefaultPackagesUrl, true},
        {"[Updater]\nPackagesUrl=http://mirror/c\n", "http://mirror/c", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        TestTempFolder folder;
        const std::string path = folder / "tovwizard.ini";
        Aini settings{Astring(path)};
        settings.LoadFromText(c.text);
        // No manager and no host are given: only the constructor's reading and writing of the
        // settings is exercised.
        SynchronizationService service({}, nullptr, folder / "c.xml", nullptr, nullptr, &settings);
        EXPECT_EQ(service.BaseUrl(), c.url);
        // In memory the value is the default whenever it was missing, empty or commented out.
        EXPECT_EQ(settings.ReadString("Updater", "PackagesUrl").str(), c.url);
        Aini reread{Astring(path)};
        reread.Load();
        // On disk the value exists only when the default was saved. A configured URL is not
        // written back, so the reread file has no value for it.
        EXPECT_EQ(reread.ReadString("Updater", "PackagesUrl").str(), c.written ? c.url : "");
    }
}

TEST(SynchronizationService, CancelledRunSwallowsItsLateEnd) {
    Fixture f;
    // The stalling answer keeps the transfer open, so the cancel arrives while it runs.
    f.server.Serve("/catalogue", TestResponse::Stall());
    ASSERT_EQ(f.host.database.Init(f.folder.Path()), PackageDatabase::kOk);
    auto service = f.Make();

    // Cancelled while its transfer runs: the end comes later, with 450, and is swallowed.
    service->Synchronize();
    ASSERT_TRUE(f.server.WaitForRequests("/catalogue", 1));
    {
        HttpEventRecorder after(f.manager);  // connected after the service: sees the end after it
        service->Cancel();
        ASSERT_TRUE(after.WaitForEnds(1));
        EXPECT_EQ(after.Ends()[0].code, 450);
    }
    // The swallowed end reached no host: no end was recorded, not even a cancelled one.
    EXPECT_TRUE(f.host.Dones().empty());
    // What arrived of the catalogue is not left behind.
    EXPECT_FALSE(std::filesystem::exists(f.cachePath));

    // Cancelled while queued behind another transfer: removed at once, swallowed as well.
    f.host.Clear();
    // The blocker's body goes to a string stream and is never looked at.
    auto blocker = f.manager->CreateRequest(std::make_shared<std::ostringstream>());
    blocker->SetUrl(f.server.Url("/catalogue"));
    const uint64_t blocking = f.manager->Submit(std::move(blocker));
    service->Synchronize();
    // Read right after Synchronize: the request is already queued, so its id is set.
    const uint64_t queued = service->RequestId();
    {
        HttpEventRecorder after(f.manager);
        service->Cancel();
        EXPECT_EQ(after.Ends(), (std::vector<HttpEventRecorder::End>{{queued, 450}}));
        // Running or still queued behind the first run's ending transfer: either way it ends.
        f.manager->RemoveTask(blocking);
        // Two ends in all: the queued run's end, and the blocker's end after its removal.
        ASSERT_TRUE(after.WaitForEnds(2));
    }
    EXPECT_TRUE(f.host.Dones().empty());

    // The same service runs again normally.
    f.host.Clear();
    // Serving a body replaces the stall; the same service object then runs through all four steps.
    f.server.Serve("/catalogue", TestResponse::Body(SmallCatalogue()));
    EXPECT_EQ(f.Run(*service), (Done{0, ""}));
    EXPECT_EQ(f.host.Steps(), kSteps);
}

}  // namespace
}  // namespace updaterlib

namespace updaterlib {
namespace {

// A publisher's key pair made with the library the service verifies with.
class PublisherKeyPair {
public:
    // Generates a fresh Ed25519 key; a failed generation leaves key_ null.
    PublisherKeyPair() {
        EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
        EVP_PKEY* key = nullptr;
        if (context && EVP_PKEY_keygen_init(context) == 1) EVP_PKEY_keygen(context, &key);
        EVP_PKEY_CTX_free(context);
        key_.reset(key);
    }
    // The line for "[Updater] PublicKey".
    std::string PublicKey() const {
        // An Ed25519 public key is 32 raw bytes. Its base64 is 44 characters, which fits the
        // 64-byte buffer.
        unsigned char raw[32];
        size_t length = sizeof raw;
        EVP_PKEY_get_raw_public_key(key_.get(), raw, &length);
        unsigned char text[64];
        // EVP_EncodeBlock writes no line breaks, and its count leaves out the terminating null.
        const int written = EVP_EncodeBlock(text, raw, static_cast<int>(length));
        return std::string(reinterpret_cast<char*>(text), static_cast<size_t>(written));
    }
    std::string Sign(const std::string& data) const {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                       EVP_MD_CTX_free);
        // An Ed25519 signature is 64 bytes.
        std::string signature(64, '\0');
        size_t length = signature.size();
        // Ed25519 takes no digest, hence the null digest here; the data is signed in one call.
        EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key_.get());
        EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                       reinterpret_cast<const unsigned char*>(data.data()), data.size());
        return signature;
    }

private:
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_{nullptr, EVP_PKEY_free};
};

TEST(SynchronizationSignature, VerifiesExactlyTheSignedBytesByThatKey) {
    const PublisherKeyPair publisher;
    const PublisherKeyPair other;
    const std::string catalogue = SmallCatalogue();
    std::string raw;
    std::string error;
    // Spaces and a trailing newline around the key text are accepted.
    ASSERT_TRUE(SynchronizationSignature::DecodePublicKey(" " + publisher.PublicKey() + "\n", raw, error))
        << error;
    EXPECT_TRUE(SynchronizationSignature::Verify(raw, catalogue, publisher.Sign(catalogue)));
    std::string changed = catalogue;
    // Flipping one bit in the middle of the catalogue must make verification fail.
    changed[changed.size() / 2] ^= 1;
    EXPECT_FALSE(SynchronizationSignature::Verify(raw, changed, publisher.Sign(catalogue)));
    EXPECT_FALSE(SynchronizationSignature::Verify(raw, catalogue, other.Sign(catalogue)));
    // A signature one byte short must fail as well.
    EXPECT_FALSE(
        SynchronizationSignature::Verify(raw, catalogue, publisher.Sign(catalogue).substr(1)));
    EXPECT_FALSE(SynchronizationSignature::Verify(raw, catalogue, ""));
    // Each malformed key text must be refused, and with an error text.
    for (const std::string& bad :
         {std::string(), publisher.PublicKey().substr(1), std::string(44, '!'),
          std::string(43, 'A') + "A", "AAAA" + publisher.PublicKey()}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(SynchronizationSignature::DecodePublicKey(bad, raw, error));
        EXPECT_FALSE(error.empty());
    }
}

TEST(SynchronizationService, SignatureUrlAddsToThePath) {
    EXPECT_EQ(SynchronizationService::SignatureUrl("http://h:1/catalogue"), "http://h:1/catalogue.sig");
    // An address ending in '/' gets ".sig" as a bare name after the slash.
    EXPECT_EQ(SynchronizationService::SignatureUrl("http://h:1/"), "http://h:1/.sig");
    EXPECT_EQ(SynchronizationService::SignatureUrl("http://h/c?x=1"), "http://h/c.sig?x=1");
}

TEST(SynchronizationService, PublisherSignatureDecidesWhetherTheCatalogueIsMerged) {
    const PublisherKeyPair publisher;
    const PublisherKeyPair stranger;
    const std::string catalogue = SmallCatalogue();
    std::string changed = catalogue;
    // Uppercasing the first letter of "package-1" keeps the XML valid but breaks the signature.
    changed[changed.find("package-1")] = 'P';  // one byte: still a catalogue that parses
    // No LocaleManager exists here, so the message is the built-in English.
    const Done notSigned{SynchronizationService::kNotSigned, SynchronizationService::kNotSignedMessage};
    // Worked counts: a wrong signature of the right size is retried once, giving 2 catalogue and 2
    // signature requests. A 404 or an overlong signature is not retried, giving 1 and 1. With no
    // key configured, the signature is never asked for.
    const struct {
        const char* name;
        std::string keyLine;  // the settings' PublicKey; empty: none
        std::vector<TestResponse> catalogues;
        std::vector<TestResponse> signatures;
        Done done;
        size_t catalogueRequests;
        size_t signatureRequests;
    } cases[] = {
        {"signed by the publisher", publisher.PublicKey(), {TestResponse::Body(catalogue)},
         {TestResponse::Body(publisher.Sign(catalogue))}, {0, ""}, 1, 1},
        {"one byte changed after signing", publisher.PublicKey(), {TestResponse::Body(changed)},
         {TestResponse::Body(publisher.Sign(catalogue))}, notSigned, 2, 2},
        {"no signature", publisher.PublicKey(), {TestResponse::Body(catalogue)},
         {TestResponse::Status(404)}, notSigned, 1, 1},
        {"signed by another key", publisher.PublicKey(), {TestResponse::Body(catalogue)},
         {TestResponse::Body(stranger.Sign(catalogue))}, notSigned, 2, 2},
        {"signature of a longer answer", publisher.PublicKey(), {TestResponse::Body(catalogue)},
         {TestResponse::Body(publisher.Sign(catalogue) + "x")}, notSigned, 1, 1},
        {"rebuilt between the two requests", publisher.PublicKey(),
         {TestResponse::Body(changed), TestResponse::Body(catalogue)},
         {TestResponse::Body(publisher.Sign(catalogue))}, {0, ""}, 2, 2},
        {"a key that is no key refuses everything", "not-a-key", {TestResponse::Body(catalogue)},
         {TestResponse::Body(publisher.Sign(catalogue))}, notSigned, 1, 1},
        {"no key configured: no signature asked for", "", {TestResponse::Body(changed)},
         {TestResponse::Status(404)}, {0, ""}, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        // A list of answers is served one per request, in turn.
        f.server.Serve("/catalogue", c.catalogues);
        f.server.Serve("/catalogue.sig", c.signatures);
        f.UseSettings("[Updater]\nPackagesUrl=" + f.server.Url("/catalogue") + "\n" +
                      (c.keyLine.empty() ? "" : "PublicKey=" + c.keyLine + "\n"));
        ASSERT_EQ(f.host.database.Init(f.folder.Path()), PackageDatabase::kOk);
        auto service = f.Make();
        // Any configured key, even "not-a-key", makes the service verify.
        EXPECT_EQ(service->VerifiesSignature(), !c.keyLine.empty());
        EXPECT_EQ(f.Run(*service), c.done);
        EXPECT_EQ(f.server.RequestCount("/catalogue"), c.catalogueRequests);
        EXPECT_EQ(f.server.RequestCount("/catalogue.sig"), c.signatureRequests);
        // Nothing of a refused catalogue reaches the database.
        EXPECT_EQ(f.host.Merged().empty(), c.done.code != 0);
        // A refused catalogue ends after the 25 step, since the signature is checked before
        // parsing.
        EXPECT_EQ(f.host.Steps(), FirstSteps(c.done.code == 0 ? 4 : 2));
        // The signature is asked for with the catalogue's own parameters.
        for (const auto& request : f.server.Requests()) {
            EXPECT_NE(request.query.find("platform=wince&"), std::string::npos) << request.path;
        }
    }
}

TEST(SynchronizationService, SignatureIsAskedForTheVersionOfTheCatalogueReceived) {
    const PublisherKeyPair publisher;
    const std::string catalogue = SmallCatalogue();
    std::string rebuilt = catalogue;
    rebuilt[rebuilt.find("package-1")] = 'P';
    Fixture f;
    // The first answer is a catalogue the server rebuilt meanwhile; both are asked for by version.
    f.server.Serve("/catalogue", {TestResponse::Body(rebuilt), TestResponse::Body(catalogue)});
    f.server.Serve("/catalogue.sig", TestResponse::Body(publisher.Sign(catalogue)));
    f.UseSettings("[Updater]\nPackagesUrl=" + f.server.Url("/catalogue") +
                  "\nPublicKey=" + publisher.PublicKey() + "\n");
    ASSERT_EQ(f.host.database.Init(f.folder.Path()), PackageDatabase::kOk);
    auto service = f.Make();
    EXPECT_EQ(f.Run(*service), (Done{0, ""}));
    std::vector<std::string> versions;
    for (const auto& request : f.server.Requests()) {
        // Finds "&version=" in the query, with '&' put in front so the first parameter matches
        // too, and takes the 32 hex digits of an MD5 after it.
        const std::string name = "&" + std::string(SynchronizationService::kVersionParameter) + "=";
        const auto at = ("&" + request.query).find(name);
        if (request.path == "/catalogue.sig" && at != std::string::npos) {
            versions.push_back(("&" + request.query).substr(at + name.size(), 32));
        }
    }
    // The first signature request names the rebuilt catalogue's MD5, and the retry names the
    // current catalogue's MD5.
    EXPECT_EQ(versions, (std::vector<std::string>{Md5::Of(rebuilt).HexDigest().c_str(),
                                                  Md5::Of(catalogue).HexDigest().c_str()}));
}

TEST(SynchronizationService, EnvironmentKeyOverridesTheSettings) {
    const PublisherKeyPair publisher;
    const PublisherKeyPair stranger;
    const std::string catalogue = SmallCatalogue();
    Fixture f;
    f.server.Serve("/catalogue", TestResponse::Body(catalogue));
    f.server.Serve("/catalogue.sig", TestResponse::Body(publisher.Sign(catalogue)));
    f.UseSettings("[Updater]\nPackagesUrl=" + f.server.Url("/catalogue") +
                  "\nPublicKey=" + stranger.PublicKey() + "\n");
    ASSERT_EQ(f.host.database.Init(f.folder.Path()), PackageDatabase::kOk);
    // The variable is read only in the constructor, so it can be removed right after Make.
    setenv(SynchronizationService::kPublicKeyVariable, publisher.PublicKey().c_str(), 1);
    auto service = f.Make();
    unsetenv(SynchronizationService::kPublicKeyVariable);
    // The stranger's key in the settings would refuse this catalogue, so success shows the
    // variable won.
    EXPECT_EQ(f.Run(*service), (Done{0, ""}));
    EXPECT_EQ(f.host.Merged().size(), 3u);
}

// Closed in order before the length it announced: the server stopped sending; the signature
// is not missing.
TEST(SynchronizationService, SignatureCutShortIsATransferFailure) {
    const PublisherKeyPair publisher;
    const std::string catalogue = SmallCatalogue();
    Fixture f;
    f.server.Serve("/catalogue", TestResponse::Body(catalogue));
    f.server.Serve("/catalogue.sig", TestResponse::Drop(publisher.Sign(catalogue), 10));
    f.UseSettings("[Updater]\nPackagesUrl=" + f.server.Url("/catalogue") +
                  "\nPublicKey=" + publisher.PublicKey() + "\n");
    ASSERT_EQ(f.host.database.Init(f.folder.Path()), PackageDatabase::kOk);
    auto service = f.Make();
    // The fault message, not kNotSigned: a transfer cut short never reaches _CheckSignature.
    EXPECT_EQ(f.Run(*service), (Done{6, "The server stopped sending. Please try again later."}));
    EXPECT_TRUE(f.host.Merged().empty());
}

TEST(SynchronizationService, NotSignedMessageIsTranslated) {
    {
        quorvalib::localization::LocaleManager locales(quorvalib::files::ProgramDirectory());  // the build's copy
        // The first language has a translation and gives that text; the second gives back the
        // English constant.
        locales.SetLanguage(1029);
        EXPECT_EQ(SynchronizationService::NotSignedMessage(), "Katalog není podepsán vydavatelem.");
        locales.SetLanguage(1033);
        EXPECT_EQ(SynchronizationService::NotSignedMessage(), SynchronizationService::kNotSignedMessage);
    }
    // Once the LocaleManager is destroyed, the English constant comes back.
    EXPECT_EQ(SynchronizationService::NotSignedMessage(), SynchronizationService::kNotSignedMessage);
}

// Packages the database offers.
size_t OfferedPackages(PackageDatabase& database) {
    // Counts the rows of tov_packages under the database's lock; 0 when the query fails.
    std::lock_guard guard(database.Lock());
    quorvalib::sqlite::Command count(database);
    if (!count.Create("SELECT COUNT(*) AS n FROM tov_packages") || !count.GetRow()) return 0;
    return static_cast<size_t>(count.GetInt("n"));
}

// Files the run left in the cache folder.
std::vector<std::string> CacheFiles(const Fixture& f) {
    std::vector<std::string> names;
    // The cache file's folder; a folder that was never made counts as empty.
    const std::filesystem::path folder = std::filesystem::path(f.cachePath).parent_path();
    if (!std::filesystem::exists(folder)) return names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

// A server that misbehaves on purpose ends the run with words that say what it did, leaves
// nothing of its answer behind and leaves the merged catalogue as it was.
TEST(SynchronizationService, AHostileServersMisdeedsEndTheRunWithTheirOwnWords) {
    using namespace std::chrono_literals;
    // Each case pairs a misbehaving answer and the settings lines it needs with the exact words
    // the run must end with.
    const struct {
        const char* name;
        FlakyResponse answer;
        const char* settings;
        const char* message;
    } cases[] = {
        {"endless catalogue", FlakyResponse::Zeros(uint64_t{1} << 40), "MaxCatalogueMiB=1\n",
         "The server's answer is larger than 1 MiB, the most a catalogue may hold; it was not "
         "used."},
        {"announced beyond the limit", FlakyResponse::Answer(std::string(3 << 20, ' ')),
         "MaxCatalogueMiB=2\n",
         "The server's answer is larger than 2 MiB, the most a catalogue may hold; it was not "
         "used."},
        {"trickle", FlakyResponse::Trickle(std::string(1000, ' '), 300ms), "",
         "The server stopped sending. Please try again later."},
        {"stall past the time limit", FlakyResponse::Stall(std::string(1000, ' '), 10),
         "SyncTimeLimitSeconds=1\n",
         "The synchronization took longer than 1 seconds and was stopped."},
        {"garbage status line", FlakyResponse::Raw("220 mail.example ESMTP ready\r\n\r\n"), "",
         "The server's answer was not valid HTTP."},
        {"lying length", FlakyResponse::Raw("HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n"
                                            "<updates>"),
         "", "The server stopped sending. Please try again later."},
        {"garbled length", FlakyResponse::Raw("HTTP/1.1 200 OK\r\nContent-Length: lots\r\n\r\n"
                                              "<updates>"),
         "", "The server's answer was not valid HTTP."},
        {"huge headers", FlakyResponse::Raw("HTTP/1.1 200 OK\r\nX: " + std::string(300000, 'x') +
                                            "\r\n\r\n"),
         "", "The server's answer was not valid HTTP."},
        {"redirect loop", FlakyResponse::Raw("HTTP/1.1 302 Found\r\nLocation: /c\r\n"
                                             "Content-Length: 0\r\n\r\n"),
         "", "The server sent too many redirections."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FlakyHttpServer flaky;
        flaky.Serve("/c", c.answer);
        Fixture f;
        kestrova_wizard::TransferOptions options;
        // Transfers slower than 100 bytes per second for a second count as stalled, so slow
        // senders are caught within seconds.
        options.lowSpeedTimeSeconds = 1;
        options.lowSpeedBytesPerSecond = 100;
        f.manager->SetFactory(std::make_unique<HttpFactoryWizard>(options));
        // Each case appends its own limits to the settings.
        f.UseSettings("[Updater]\nPackagesUrl=" + flaky.Url("/c") + "\n" + c.settings);
        ASSERT_EQ(f.host.database.Init(f.folder.Path()), PackageDatabase::kOk);
        auto service = f.Make();
        EXPECT_EQ(f.Run(*service), (Done{6, c.message}));
        // Neither the catalogue nor a signature is left in the cache folder.
        EXPECT_EQ(CacheFiles(f), std::vector<std::string>{});
        EXPECT_TRUE(f.host.Merged().empty());
        // The client stopped taking data well before 8 MiB, even from the endless stream of zeros.
        EXPECT_LT(flaky.BodyBytesSent(), uint64_t{8} << 20);
        if (std::string(c.name) == "redirect loop") {
            // Six requests in all before the client gives up on the redirects.
            EXPECT_EQ(flaky.Requests().size(), 6u);
        }
    }
}

TEST(SynchronizationService, ALoginPageAfterAGoodSyncKeepsTheMergedCatalogue) {
    Fixture f;
    ASSERT_EQ(f.host.database.Init(f.folder.Path()), PackageDatabase::kOk);
    // Three answers in turn: a real catalogue, a login page, and an "updates" root without
    // packages.
    f.server.Serve("/catalogue",
                   {TestResponse::Body(SmallCatalogue()),
                    TestResponse::Body(
                        "<?xml version=\"1.0\"?>\n<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 "
                        "Strict//EN\" \"http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd\">\n"
                        "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>Hotel Wi-Fi"
                        "</title></head><body><form><input name=\"room\"/></form></body></html>"),
                    TestResponse::Body("<updates version=\"1\"><groups/></updates>")});
    auto service = f.Make();
    ASSERT_EQ(f.Run(*service), (Done{0, ""}));
    const size_t offered = OfferedPackages(f.host.database);
    // The three packages of SmallCatalogue are offered after the first run.
    ASSERT_EQ(offered, 3u);
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run == 0 ? "a login page" : "an updates root without packages");
        f.host.Clear();
        // Each later answer is refused as no catalogue and deleted, and the three packages stay
        // offered.
        EXPECT_EQ(f.Run(*service), (Done{7, SynchronizationService::kNotCatalogueMessage}));
        EXPECT_TRUE(f.host.Merged().empty());
        EXPECT_EQ(OfferedPackages(f.host.database), offered);
        EXPECT_EQ(CacheFiles(f), std::vector<std::string>{});
    }
}

TEST(SynchronizationService, NotCatalogueMessageIsTranslated) {
    quorvalib::localization::LocaleManager locales(quorvalib::files::ProgramDirectory());
    locales.SetLanguage(1029);
    EXPECT_EQ(SynchronizationService::NotCatalogueMessage(),
              "Server neodpověděl katalogem (přihlašovací stránka?)");
    locales.SetLanguage(1033);
    EXPECT_EQ(SynchronizationService::NotCatalogueMessage(),
              SynchronizationService::kNotCatalogueMessage);
}

TEST(SynchronizationService, LimitsComeFromTheSettings) {
    // Zero, negative and non-numeric values fall back to 64 MiB and 900 seconds. Example:
    // MaxCatalogueMiB=8 gives 8 << 20 bytes.
    const struct {
        const char* text;
        uint64_t maxBytes;
        int64_t seconds;
    } cases[] = {
        {"", 64u << 20, 900},
        {"MaxCatalogueMiB=8\nSyncTimeLimitSeconds=30\n", 8u << 20, 30},
        {"MaxCatalogueMiB=0\nSyncTimeLimitSeconds=-5\n", 64u << 20, 900},
        {"MaxCatalogueMiB=lots\n", 64u << 20, 900},
    };
    for (const auto& c : cases) {
        Fixture f;
        // The URL is never fetched; only the constructor's reading of the limits is checked.
        f.UseSettings(std::string("[Updater]\nPackagesUrl=http://127.0.0.1:1/\n") + c.text);
        auto service = f.Make();
        EXPECT_EQ(service->MaxCatalogueBytes(), c.maxBytes) << c.text;
        EXPECT_EQ(service->TimeLimit().count(), c.seconds) << c.text;
    }
}

}  // namespace
}  // namespace updaterlib
