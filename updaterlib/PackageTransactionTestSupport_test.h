/*
 * Runs package transactions end to end against a real package database in a temporary folder, a
 * test HTTP server serving the files, a download manager with an HTTP factory, and a service
 * thread. TransactionBench wires these into HostStandIn in SetUp. Tests then write the catalogue
 * with AddToDatabase, set orders with Order, and call Run or RunWith, which creates and starts a
 * transaction on the service thread and waits for StatusRecorder to see its end. Transactions are
 * created, started and destroyed only inside OnThread calls, and TearDown destroys the last one
 * there before stopping the thread.
 */
#pragma once

// Test bench for package transactions: a data folder with a real package database, a test
// HTTP server, the libcurl download manager, a job pool and a service thread of our own.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "common/debug/testing/LogRecorder.h"
#include "quorvalib/core/ListenerBase.h"
#include "quorvalib/core/Notifier.h"
#include "quorvalib/files/Md5.h"
#include "quorvalib/files/TestTempFolder.h"
#include "quorvalib/network/http/HttpDownloadManager.h"
#include "quorvalib/network/http/testing/TestHttpServer.h"
#include "quorvalib/sqlite/Command.h"
#include "quorvalib/system/Athr.h"
#include "quorvalib/system/AthrMan.h"
#include "tools/curl_http/HttpFactoryWizard.h"
#include "updaterlib/PackageDatabase.h"
#include "updaterlib/PackageTransaction.h"
#include "updaterlib/PackageTransactionFactory.h"
#include "updaterlib/TransactionHost.h"

namespace updaterlib {

// gtest finds this PrintTo by argument-dependent lookup in updaterlib and uses it to print a
// TaskError in failed expectations.
inline void PrintTo(const TaskError& error, std::ostream* out) {
    *out << "{category " << CategoryNumber(error.category) << ", error " << error.error << ", code " << error.code
         << "}";
}

}  // namespace updaterlib

namespace updaterlib::testing {

constexpr auto kLongWait = std::chrono::seconds(60);  // only a real hang reaches it

// The database with the reads a test needs; every call holds the database's lock.
class TestDatabase : public PackageDatabase {
public:
    // An id with no row yields a default Package; a failed read is recorded as a test failure but
    // does not stop the test.
    Package Read(int32_t id) {
        std::lock_guard guard(Lock());
        std::vector<Package> packages;
        EXPECT_EQ(_ReadPackagesByIds({id}, packages), kOk);
        return packages.empty() ? Package{} : packages.front();
    }
    // Returns -1 when the query cannot be created or bound or finds no row; otherwise the id of
    // the first row.
    int32_t IdOf(const std::string& name, const std::string& version) {
        std::lock_guard guard(Lock());
        quorvalib::sqlite::Command select(*this);
        if (!select.Create("SELECT id FROM tov_packages WHERE name = :name AND version = :v") ||
            !select.Bind(name, ":name") || !select.Bind(version, ":v") || !select.GetRow()) {
            return -1;
        }
        return select.GetInt(0);
    }
    // Matches by name alone; with several versions of one name, the id is whichever row the query
    // yields first.
    int32_t IdOf(const std::string& name) {
        std::lock_guard guard(Lock());
        quorvalib::sqlite::Command select(*this);
        if (!select.Create("SELECT id FROM tov_packages WHERE name = :name") ||
            !select.Bind(name, ":name") || !select.GetRow()) {
            return -1;
        }
        return select.GetInt(0);
    }
    bool Execute(const std::string& sql) {
        std::lock_guard guard(Lock());
        return ExecuteNonQuery(sql);
    }
};

// Stands in for the updater service; hooks run on the service thread.
class HostStandIn : public TransactionHost {
public:
    std::shared_ptr<PackageDatabase> Database() override { return database; }
    Astring DataFolder() const override { return dataFolder; }
    std::shared_ptr<quorvalib::network::http::HttpDownloadManager> DownloadManager() override {
        return manager;
    }
    Athr& ServiceThread() override { return *thread; }
    // The event is copied into the log under the lock, and the hook runs after the lock is
    // released, so a hook may call Progress without blocking on the same mutex.
    void PostProgress(std::unique_ptr<ProgressEvent> progress) override {
        {
            std::lock_guard guard(lock_);
            progress_.push_back(*progress);
        }
        if (onProgress) onProgress(*progress);
    }
    void ReportProcessProgress(PackageTransaction& transaction) override {
        if (onProcessProgress) onProcessProgress(transaction);
    }
    // Returns a copy, so callers read it without holding the lock.
    std::vector<ProgressEvent> Progress() {
        std::lock_guard guard(lock_);
        return progress_;
    }

    std::shared_ptr<TestDatabase> database;
    Astring dataFolder;
    std::shared_ptr<quorvalib::network::http::HttpDownloadManager> manager;
    std::shared_ptr<Athr> thread;
    std::function<void(const ProgressEvent&)> onProgress;
    std::function<void(PackageTransaction&)> onProcessProgress;

private:
    std::mutex lock_;
    std::vector<ProgressEvent> progress_;
};

// result stays -1 and started false when no transaction was made or no end arrived.
struct Outcome {
    bool started = false;
    int32_t result = -1;
    TaskError error;
};

class StatusRecorder : public quorvalib::core::ListenerBase {
public:
    // Each end is recorded with started set, and all waiters are woken to recount.
    void OnStatus(TransactionStatusEvent& event) {
        std::lock_guard guard(lock_);
        ends_.push_back({true, event.result, event.error});
        changed_.notify_all();
    }
    // True once at least count ends were recorded in total, false after kLongWait; RunWith passes
    // the count seen before the run plus one.
    bool WaitEnds(size_t count) {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, kLongWait, [&] { return ends_.size() >= count; });
    }
    std::vector<Outcome> Ends() {
        std::lock_guard guard(lock_);
        return ends_;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Outcome> ends_;
};

class TransactionBench : public ::testing::Test {
protected:
    static constexpr uint32_t kShortRetryMs = 20;

    // An ASSERT failure returns from SetUp at once, leaving the later steps and the host wiring
    // undone.
    void SetUp() override {
        ASSERT_TRUE(server.Running());
        ASSERT_EQ(database->Init(folder.Path()), PackageDatabase::kOk);
        manager->SetFactory(
            std::make_unique<HttpFactoryWizard>(kestrova_wizard::TransferOptions{}));
        ASSERT_TRUE(thread->CreateThread());
        host.database = database;
        host.dataFolder = Astring(folder.Path());
        host.manager = manager;
        host.thread = thread;
    }
    // The transaction is destroyed on the service thread before HardStop, since OnThread needs the
    // running thread to post the call.
    void TearDown() override {
        OnThread([&] { transaction.reset(); });
        thread->HardStop();
    }

    // Runs `call` on the service thread and waits for it.
    void OnThread(std::function<void()> call) {
        // The posted call refers to locals of this frame, and the wait keeps the frame alive until
        // the call has run. An ASSERT failure here returns from OnThread only, not from the
        // calling test.
        std::promise<void> done;
        std::future<void> ran = done.get_future();
        ASSERT_TRUE(thread->PostCall([&] {
            call();
            done.set_value();
        }));
        ASSERT_EQ(ran.wait_for(kLongWait), std::future_status::ready) << "service thread hangs";
    }

    // One whole transaction: made, started and waited for on the service thread. The
    // previous one is destroyed first.
    Outcome Run(int32_t mode, const std::vector<Package>& packages,
                uint32_t retryMs = kShortRetryMs) {
        // A fresh factory for each run, with the short retry delay by default so retried downloads
        // stay quick.
        PackageTransactionFactory factory(retryMs);
        return RunWith(factory, mode, packages);
    }

    // The same with the transaction made by a target's factory.
    Outcome RunWith(PackageTransactionFactory& factory, int32_t mode,
                    const std::vector<Package>& packages) {
        Outcome outcome;
        const size_t endsBefore = status.Ends().size();
        OnThread([&] {
            // The previous transaction is destroyed before the next is made, still on the service
            // thread.
            transaction.reset();
            transaction = factory.CreateTransaction(host, mode, packages);
            // Without a transaction the outcome keeps started false and result -1.
            if (!transaction) return;
            quorvalib::core::Connect(status, transaction->StatusNotifier(),
                                     &StatusRecorder::OnStatus);
            outcome.started = transaction->Start();
        });
        // A transaction that was not started and has no tasks sends no status event, so there is
        // nothing to wait for. One that was not started but has tasks ended at once, and its event
        // is still awaited.
        if (!transaction || (!outcome.started && transaction->Tasks().empty())) return outcome;
        EXPECT_TRUE(status.WaitEnds(endsBefore + 1)) << "the transaction never ended";
        const auto ends = status.Ends();
        // ends[endsBefore] is the first end recorded after this run began.
        if (ends.size() > endsBefore) {
            outcome.result = ends[endsBefore].result;
            outcome.error = ends[endsBefore].error;
        }
        return outcome;
    }

    // A file served by the test server at /f/<path>.
    PackageFile File(const std::string& path, const std::string& content,
                     const std::string& dir = {}) {
        PackageFile file;
        file.file_path = path;
        file.target_dir = dir;
        // The MD5 of the given content, so a served body that differs from content fails the file
        // check.
        const auto digest = Md5::Of(content).Bytes();
        file.md5.assign(digest.begin(), digest.end());
        file.source_path = server.Url("/f/" + path);
        return file;
    }

    // Writes the catalogue and gives each package its id and its files' ids.
    void AddToDatabase(std::vector<Package*> packages) {
        // Every package joins group G. A zero status or operation, or an empty version, gets a
        // default before the copies are written.
        PackageGroup group;
        group.name = "G";
        std::vector<Package> copies;
        for (Package* package : packages) {
            package->groups = {"G"};
            if (package->status == 0) package->status = kStatusAvailable;
            if (package->operation == 0) package->operation = kOperationNone;
            if (package->version.empty()) package->version = "1.0";
            copies.push_back(*package);
        }
        ASSERT_EQ(database->UpdateDatabase({group}, copies), PackageDatabase::kOk);
        for (Package* package : packages) {
            package->id = database->IdOf(package->name);
            ASSERT_GT(package->id, 0);
            *package = database->Read(package->id);
        }
    }

    // Sets the orders as the service does and returns the packages as they are then.
    std::vector<Package> Order(const std::vector<PackageOrder>& orders) {
        // The database records the orders and returns the packages as they stand afterwards, ready
        // for CreateTransaction.
        std::vector<Package> packages;
        EXPECT_EQ(database->SetPackageOrders(orders, packages), PackageDatabase::kOk);
        return packages;
    }

    // File modes of one package, in the order its database row lists the files.
    std::vector<int32_t> Modes(int32_t packageId) {
        std::vector<int32_t> modes;
        for (const PackageFile& file : database->Read(packageId).files) modes.push_back(file.mode);
        return modes;
    }

    std::string Path(const std::string& relative) const { return folder / relative; }

    // Declared first, so it is constructed before and destroyed after every member that may start
    // a thread.
    common::debug::testing::LogRecorder log{"ALL"};  // before any thread logs
    AthrMan pool;
    quorvalib::network::http::testing::TestHttpServer server;
    TestTempFolder folder;
    std::shared_ptr<TestDatabase> database = std::make_shared<TestDatabase>();
    std::shared_ptr<quorvalib::network::http::HttpDownloadManager> manager =
        quorvalib::network::http::HttpDownloadManager::Create();
    std::shared_ptr<Athr> thread = std::make_shared<Athr>();
    HostStandIn host;
    StatusRecorder status;
    std::unique_ptr<PackageTransaction> transaction;  // touched only on the service thread
};

}  // namespace updaterlib::testing
