// Filling the install page's package grid from a package database, and the memory the filled
// grid holds.
//
//   bench_grid [packages, default 5000] [groups, default 200] [runs, default 10]
//
// The catalogue is generated, parsed and merged into a fresh database first; then the grid is
// filled again and again in install mode (and once in uninstall mode with every package
// installed). Runs headless unless QT_QPA_PLATFORM says otherwise.

#include <malloc.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tools/kestrova_wizard/ui/grid/InstallGrid.h"
#include "updaterlib/CatalogueGenerator.h"
#include "updaterlib/GroupModel.h"
#include "updaterlib/PackageDatabase.h"
#include "updaterlib/PackageModel.h"
#include "updaterlib/PackageParser.h"

namespace {

using Clock = std::chrono::steady_clock;

double Milliseconds(Clock::time_point since) {
    return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

// CPU time of this thread: what the fill costs when the machine is shared and loaded.
double CpuMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

size_t HeapInUse() { return mallinfo2().uordblks; }

int CountRows(QTreeWidgetItem* item) {
    int rows = 1;
    for (int i = 0; i < item->childCount(); ++i) rows += CountRows(item->child(i));
    return rows;
}

}  // namespace

// The queries a fill makes, without the grid: the part the database takes.
void ReadModels(updaterlib::PackageDatabase& db, int32_t parent, int& rows) {
    const updaterlib::GroupModel groups(updaterlib::GroupModel::kInstall, db, parent);
    for (int32_t row = 0; row < groups.RowCount(); ++row) {
        const int32_t id = groups.GetInt(row, updaterlib::GroupModel::kGroupId);
        const updaterlib::PackageModel packages(updaterlib::PackageModel::kInstall, db, id);
        rows += 1 + packages.RowCount();
        if (groups.GetInt(row, updaterlib::GroupModel::kChildrenCount) > 0) ReadModels(db, id, rows);
    }
}

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    const int packages = argc > 1 ? std::atoi(argv[1]) : 5000;
    const int groups = argc > 2 ? std::atoi(argv[2]) : 200;
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 10;
    const std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("bench_grid_" + std::to_string(::getpid()));
    std::filesystem::create_directories(root);

    updaterlib::CatalogueShape shape;
    shape.packages = packages;
    shape.groups = groups;
    shape.filesPerPackage = 1;
    const std::string path = (root / "updates.xml").string();
    std::ofstream(path, std::ios::binary) << updaterlib::CatalogueGenerator(shape).Document();
    updaterlib::PackageParser parser;
    updaterlib::PackageDatabase db;
    if (!parser.Parse(path) || db.Init(root.string(), nullptr) != 0 ||
        db.UpdateDatabase(parser.GetGroups(), parser.GetPackages()) != 0) {
        std::fprintf(stderr, "could not build the package database\n");
        std::filesystem::remove_all(root);
        return 1;
    }

    kestrova_wizard::ui::InstallGrid grid;
    grid.resize(800, 600);
    grid.show();
    QApplication::processEvents();

    std::vector<double> times;
    std::vector<double> cpuTimes;
    size_t held = 0;
    int rows = 0;
    for (int run = 0; run < runs; ++run) {
        grid.clear();
        QApplication::processEvents();
        const size_t before = HeapInUse();
        const auto start = Clock::now();
        const double cpuStart = CpuMilliseconds();
        grid.Fill(db, false);
        QApplication::processEvents();  // the layout and first paint of the filled tree
        times.push_back(Milliseconds(start));
        cpuTimes.push_back(CpuMilliseconds() - cpuStart);
        held = HeapInUse() - std::min(before, HeapInUse());
        rows = 0;
        for (int i = 0; i < grid.topLevelItemCount(); ++i) rows += CountRows(grid.topLevelItem(i));
    }
    std::sort(times.begin(), times.end());
    std::sort(cpuTimes.begin(), cpuTimes.end());
    const auto modelsStart = Clock::now();
    int modelRows = 0;
    ReadModels(db, updaterlib::GroupModel::kTopLevel, modelRows);
    const double models = Milliseconds(modelsStart);

    db.ExecuteNonQuery("UPDATE tov_packages SET status = 4");
    const auto uninstallStart = Clock::now();
    grid.Fill(db, true);
    QApplication::processEvents();
    const double uninstall = Milliseconds(uninstallStart);

    std::printf("packages %d, groups %d, rows %d, runs %d\n", packages, groups, rows, runs);
    std::printf("install fill: min %.1f ms, median %.1f ms, max %.1f ms (goal: under 250 ms)\n",
                times.front(), times[times.size() / 2], times.back());
    std::printf("install fill, CPU time: min %.1f ms, median %.1f ms\n", cpuTimes.front(),
                cpuTimes[cpuTimes.size() / 2]);
    std::printf("of which the database's queries: %.1f ms (%d rows)\n", models, modelRows);
    std::printf("uninstall fill: %.1f ms\n", uninstall);
    std::printf("heap held by the filled grid: %.2f MiB (%.0f bytes per row)\n",
                static_cast<double>(held) / (1024.0 * 1024.0),
                rows ? static_cast<double>(held) / rows : 0.0);
    std::filesystem::remove_all(root);
    return 0;
}
