/*
 * Wraps one sqlite prepared statement tied to a Connection. Create prepares the SQL after
 * finalizing any earlier statement, Bind fills placeholders by position or name, Execute and
 * GetRow step the statement, and the getters read the current row's columns by position or name.
 * Failures to prepare, bind or step are logged and handed to the connection's OnError with the
 * code, handle, message and SQL, and OnError's result is what the failing call returns. Calls made
 * without a statement give SQLITE_MISUSE or default values instead of touching a null pointer,
 * while Reset and Finalize only log their failures.
 */
#include "quorvalib/sqlite/Command.h"

#include <sqlite3.h>

#include <string>

#include "quorvalib/sqlite/Connection.h"
#include "quorvalib/sqlite/SqliteLog.h"

namespace quorvalib::sqlite {
namespace {

// A null handle gets a fixed text, and an empty or null sqlite message falls back to "Unknown
// error". The sqlite text can change with the next call on the handle, which is why callers that
// keep it copy it into a std::string.
const char* CurrentMessage(sqlite3* handle) {
    if (!handle) {
        return "Database not open";
    }
    const char* message = sqlite3_errmsg(handle);
    return message && *message ? message : "Unknown error";
}

// "Placeholder %100s not found": the name right-aligned in at least 100 columns, never cut.
std::string NotFoundMessage(const char* what, const char* name) {
    const std::string text = name ? name : "";
    std::string message = what;
    message += ' ';
    // Example: "id" is padded with 98 spaces; a name of 100 or more characters gets no padding and
    // is kept whole.
    if (text.size() < 100) {
        message.append(100 - text.size(), ' ');
    }
    message += text;
    message += " not found";
    return message;
}

}  // namespace

// Passes null so that the text comes from the connection's current error.
bool Command::_ReportError(int code) { return _ReportError(code, nullptr); }

bool Command::_ReportError(int code, const char* message) {
    // The SQL text is passed along only when a statement exists, and OnError decides what the
    // failing call returns.
    sqlite3* handle = connection_->Handle();
    const char* text = message ? message : CurrentMessage(handle);
    const char* sql = statement_ ? sqlite3_sql(statement_) : nullptr;
    return connection_->OnError(code, handle, text, sql);
}

bool Command::Create(const char* sql) {
    // Finalizing first drops the earlier statement and its column name map, so names are looked up
    // anew for the new SQL.
    Finalize();
    sqlite3* handle = connection_->Handle();
    // Without an open handle nothing is prepared, and the failure is reported as SQLITE_MISUSE
    // with "Database not open".
    const int code = handle ? sqlite3_prepare_v2(handle, sql, -1, &statement_, nullptr)
                            : SQLITE_MISUSE;
    if (code != SQLITE_OK) {
        // Finalizing a null statement does nothing, so this runs whatever prepare left in
        // statement_.
        sqlite3_finalize(statement_);
        statement_ = nullptr;
        const std::string message = CurrentMessage(handle);
        TOV_LOG_ERROR(Sqlite, "Prepare statement failed: %s (%d) statement: %s", message.c_str(),
                      code, sql);
        return connection_->OnError(code, handle, message.c_str(), sql);
    }
    if (!statement_) {
        // Only white space or a comment: nothing to run, which the caller did not mean.
        TOV_LOG_ERROR(Sqlite, "Prepare statement failed: %s (%d) statement: %s",
                      "no statement in the text", SQLITE_MISUSE, sql);
        return connection_->OnError(SQLITE_MISUSE, handle, "no statement in the text", sql);
    }
    return true;
}

void Command::_NotFound(const char* what, const char* name, int code) {
    const std::string message = NotFoundMessage(what, name);
    const char* sql = statement_ ? sqlite3_sql(statement_) : nullptr;
    TOV_LOG_ERROR(Sqlite, "%s in %s", message.c_str(), sql);
    connection_->OnError(code, connection_->Handle(), message.c_str(), sql);
}

int Command::_Parameter(Reference parameter) {
    if (parameter.kind == Reference::kPosition) {
        return parameter.position;
    }
    // A position is passed through unchecked. An unknown or null name returns 0 after the
    // not-found report, and sqlite's bind calls reject index 0 with SQLITE_RANGE.
    const int index =
        statement_ && parameter.name ? sqlite3_bind_parameter_index(statement_, parameter.name)
                                     : 0;
    if (index == 0) {
        _NotFound("Placeholder", parameter.name, SQLITE_RANGE);
    }
    return index;
}

int Command::_Column(Reference column) {
    if (column.kind == Reference::kPosition) {
        return column.position;
    }
    // The name map is built on the first lookup by name and kept until Finalize, because a
    // prepared statement's column names do not change.
    if (!columnsBuilt_ && statement_) {
        const int count = sqlite3_column_count(statement_);
        for (int i = 0; i < count; ++i) {
            const char* name = sqlite3_column_name(statement_, i);
            if (name) {
                columns_[name] = i;  // a repeated name maps to its last column
            }
        }
        columnsBuilt_ = true;
    }
    const auto found = column.name ? columns_.find(column.name) : columns_.end();
    // An unknown or null name gives -1, which every getter turns into its default value.
    if (found == columns_.end()) {
        _NotFound("Column", column.name, SQLITE_RANGE);
        return -1;
    }
    return found->second;
}


bool Command::Bind(int32_t value, Reference parameter) {
    // Each Bind resolves the parameter first, then turns a missing statement into SQLITE_MISUSE.
    const int index = _Parameter(parameter);
    const int code = statement_ ? sqlite3_bind_int(statement_, index, value) : SQLITE_MISUSE;
    if (code != SQLITE_OK) {
        TOV_LOG_ERROR(Sqlite, "Bind int failed for column %d: %s, code: %d", index,
                      CurrentMessage(connection_->Handle()), code);
        return _ReportError(code);
    }
    return true;
}

bool Command::Bind(int64_t value, Reference parameter) {
    const int index = _Parameter(parameter);
    const int code = statement_ ? sqlite3_bind_int64(statement_, index, value) : SQLITE_MISUSE;
    if (code != SQLITE_OK) {
        TOV_LOG_ERROR(Sqlite, "Bind int 64 failed for column %d: %s, code: %d", index,
                      CurrentMessage(connection_->Handle()), code);
        return _ReportError(code);
    }
    return true;
}

bool Command::Bind(const char* text, Reference parameter) {
    // A null pointer binds SQL NULL instead of failing.
    if (!text) {
        return BindNull(parameter);
    }
    const int index = _Parameter(parameter);
    // SQLITE_STATIC makes sqlite use the caller's buffer without copying it, so the text must stay
    // alive and unchanged until the binding is cleared or replaced.
    const int code = statement_ ? sqlite3_bind_text(statement_, index, text, -1, SQLITE_STATIC)
                                : SQLITE_MISUSE;
    if (code != SQLITE_OK) {
        TOV_LOG_ERROR(Sqlite, "Bind text failed for column %d: %s, code: %d", index,
                      CurrentMessage(connection_->Handle()), code);
        return _ReportError(code);
    }
    return true;
}

bool Command::Bind(const std::string& text, Reference parameter) {
    const int index = _Parameter(parameter);
    // SQLITE_TRANSIENT makes sqlite copy the bytes, and the explicit size keeps any zero bytes
    // inside the text.
    const int code = statement_ ? sqlite3_bind_text64(statement_, index, text.data(),
                                                      text.size(), SQLITE_TRANSIENT, SQLITE_UTF8)
                                : SQLITE_MISUSE;
    if (code != SQLITE_OK) {
        TOV_LOG_ERROR(Sqlite, "Bind text failed for column %d: %s, code: %d", index,
                      CurrentMessage(connection_->Handle()), code);
        return _ReportError(code);
    }
    return true;
}

bool Command::BindNull(Reference parameter) {
    const int index = _Parameter(parameter);
    const int code = statement_ ? sqlite3_bind_null(statement_, index) : SQLITE_MISUSE;
    if (code != SQLITE_OK) {
        TOV_LOG_ERROR(Sqlite, "Bind NULL failed for column %d: %s, code: %d", index,
                      CurrentMessage(connection_->Handle()), code);
        return _ReportError(code);
    }
    return true;
}

bool Command::Execute() {
    const int code = statement_ ? sqlite3_step(statement_) : SQLITE_MISUSE;
    // Copied before the reset, so the text reported is the one the step left.
    const std::string message = CurrentMessage(connection_->Handle());
    if (statement_) {
        // Bindings are cleared and the statement reset on every outcome, so the next Execute needs
        // every parameter bound again.
        sqlite3_clear_bindings(statement_);
        sqlite3_reset(statement_);
    }
    // Only SQLITE_DONE counts as success, so a statement that yields a row is reported as an error
    // here; GetRow steps through rows.
    if (code == SQLITE_DONE) {
        return true;
    }
    TOV_LOG_ERROR(Sqlite, "Step failed: %s, code: %d. Expecting SQLITE_DONE.", message.c_str(),
                  code);
    return _ReportError(code, message.c_str());
}

bool Command::GetRow() {
    const int code = statement_ ? sqlite3_step(statement_) : SQLITE_MISUSE;
    // SQLITE_ROW leaves the statement on the current row for the getters.
    if (code == SQLITE_ROW) {
        return true;
    }
    if (code == SQLITE_DONE) {
        // The statement is reset but its bindings are kept, so the next call runs the query again
        // with the same values.
        sqlite3_reset(statement_);
        return false;
    }
    const std::string message = CurrentMessage(connection_->Handle());
    TOV_LOG_ERROR(Sqlite, "Step failed: %s, code: %d. Expecting SQLITE_ROW or SQLITE_DONE.",
                  message.c_str(), code);
    // A failed step leaves the statement to be reset before it can run again.
    const bool answer = _ReportError(code, message.c_str());
    if (statement_) {
        sqlite3_reset(statement_);
    }
    return answer;
}

bool Command::Reset() {
    // With no statement there is nothing to reset. A failed reset is only logged as a warning and
    // not passed to OnError.
    if (!statement_) {
        return true;
    }
    const int code = sqlite3_reset(statement_);
    if (code != SQLITE_OK) {
        TOV_LOG_WARNING(Sqlite, "sqlite3_reset failed: %s, code: %d",
                        CurrentMessage(connection_->Handle()), code);
        return false;
    }
    return true;
}

bool Command::Finalize() {
    bool finalized = true;
    if (statement_) {
        const int code = sqlite3_finalize(statement_);
        // Nulled before the code is checked, so a failed finalize is never attempted again.
        statement_ = nullptr;
        if (code != SQLITE_OK) {
            TOV_LOG_WARNING(Sqlite, "sqlite3_finalize failed: %s, code: %d",
                            CurrentMessage(connection_->Handle()), code);
            finalized = false;
        }
    }
    // The column map is dropped even when finalize failed, since the statement it described is
    // gone.
    columns_.clear();
    columnsBuilt_ = false;
    return finalized;
}

bool Command::IsNull(Reference column) {
    const int index = _Column(column);
    // An unknown column or a missing statement reads as NULL.
    return index < 0 || !statement_ || sqlite3_column_type(statement_, index) == SQLITE_NULL;
}

int32_t Command::GetInt(Reference column) {
    const int index = _Column(column);
    return index < 0 || !statement_ ? 0 : sqlite3_column_int(statement_, index);
}

int64_t Command::GetInt64(Reference column) {
    const int index = _Column(column);
    return index < 0 || !statement_ ? 0 : sqlite3_column_int64(statement_, index);
}

const char* Command::GetText(Reference column) {
    const int index = _Column(column);
    if (index < 0 || !statement_) {
        return "";
    }
    // The text stays valid only until the row changes or the statement is reset or finalized; a
    // NULL value gives an empty string.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, index));
    return text ? text : "";
}

const void* Command::GetBlob(Reference column) {
    const int index = _Column(column);
    // sqlite also returns a null pointer for a NULL or zero-length blob.
    return index < 0 || !statement_ ? nullptr : sqlite3_column_blob(statement_, index);
}

}  // namespace quorvalib::sqlite
