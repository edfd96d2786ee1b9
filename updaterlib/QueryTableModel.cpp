/*
 * Holds the rows of one query in memory and answers the adapter's getters from that copy. _Load
 * runs the statement under the database's lock, binds the integer parameters by name and copies
 * each row, reading every column from its source as text or 64-bit integer by its declared type.
 * The getters check row, column and type together in _Has and answer nullptr or -1 when any check
 * fails.
 */
#include "updaterlib/QueryTableModel.h"

#include <mutex>

#include "quorvalib/sqlite/Command.h"
#include "updaterlib/PackageDatabase.h"

namespace updaterlib {

bool QueryTableModel::_Has(int32_t row, int32_t column, int32_t type) const {
    return row >= 0 && row < RowCount() && column >= 0 && column < columnCount_ &&
           columns_[column].type == type;
}

const char* QueryTableModel::GetText(int32_t row, int32_t column) const {
    if (!_Has(row, column, kText)) {
        return nullptr;
    }
    // The pointer points into rows_ and stays valid only until a later _Load grows the vector.
    return rows_[static_cast<size_t>(row)].texts[static_cast<size_t>(column)].c_str();
}

int32_t QueryTableModel::GetInt(int32_t row, int32_t column) const {
    if (!_Has(row, column, kInteger)) {
        return -1;
    }
    // Values are stored as int64; one outside int32's range does not survive this cast, so
    // GetInt64 is the getter that returns it whole.
    return static_cast<int32_t>(rows_[static_cast<size_t>(row)].ints[static_cast<size_t>(column)]);
}

int64_t QueryTableModel::GetInt64(int32_t row, int32_t column) const {
    if (!_Has(row, column, kInteger)) {
        return -1;
    }
    return rows_[static_cast<size_t>(row)].ints[static_cast<size_t>(column)];
}

int32_t QueryTableModel::ColumnType(int32_t column) const {
    if (column < 0 || column >= columnCount_) {
        return kNoColumn;
    }
    return columns_[column].type;
}

const char* QueryTableModel::ColumnName(int32_t column) const {
    if (column < 0 || column >= columnCount_) {
        return nullptr;
    }
    return columns_[column].name;
}

void QueryTableModel::_Load(PackageDatabase& database, const char* sql,
                            std::initializer_list<IntParameter> parameters) {
    // The lock is held until the function returns, so it covers every row fetch and Finalize.
    std::lock_guard guard(database.Lock());
    quorvalib::sqlite::Command command(database);
    if (!command.Create(sql)) {
        // A statement or binding that fails returns here and leaves rows_ as it was.
        return;
    }
    for (const IntParameter& parameter : parameters) {
        if (!command.Bind(parameter.value, parameter.name)) {
            return;
        }
    }
    const size_t count = static_cast<size_t>(columnCount_);
    while (command.GetRow()) {
        Row row;
        row.texts.resize(count);
        row.ints.assign(count, 0);
        for (size_t column = 0; column < count; ++column) {
            const ColumnInfo& info = columns_[column];
            if (info.type == kText) {
                row.texts[column] = command.GetText(info.source);
            } else {
                row.ints[column] = command.GetInt64(info.source);
            }
        }
        // Rows are appended, so a second _Load adds to the rows already held.
        rows_.push_back(std::move(row));
    }
    command.Finalize();
}

}  // namespace updaterlib
