#include "runtime/files/sqlite_connection.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "runtime/files/busy_wait.h"

namespace kx {

namespace {

// Without the program's question, a file held by another program is waited for this long.
constexpr long kBusyTimeoutMs = 2000;

}  // namespace

Value columnValue(sqlite3_stmt* s, int col) {
  switch (sqlite3_column_type(s, col)) {
    case SQLITE_INTEGER: return Value::ofInteger(sqlite3_column_int64(s, col));
    case SQLITE_FLOAT: return Value::ofReal(sqlite3_column_double(s, col));
    case SQLITE_TEXT: {
      const unsigned char* t = sqlite3_column_text(s, col);
      return Value::ofText(std::string(reinterpret_cast<const char*>(t), sqlite3_column_bytes(s, col)));
    }
    case SQLITE_BLOB: {
      const void* b = sqlite3_column_blob(s, col);
      return Value::ofBlob(std::string(static_cast<const char*>(b), sqlite3_column_bytes(s, col)));
    }
    default: return {};
  }
}

void assignColumn(Value& v, sqlite3_stmt* s, int col) {
  // The column's value asked for once: each sqlite3_column_* call finds it anew. The value is the
  // statement's, read on this thread before the next step.
  sqlite3_value* c = sqlite3_column_value(s, col);
  switch (sqlite3_value_type(c)) {
    case SQLITE_INTEGER:
      v.empty(Value::Kind::Integer);
      v.integer = sqlite3_value_int64(c);
      return;
    case SQLITE_FLOAT:
      v.empty(Value::Kind::Real);
      v.real = sqlite3_value_double(c);
      return;
    case SQLITE_TEXT:
      v.empty(Value::Kind::Text);
      v.bytes.assign(reinterpret_cast<const char*>(sqlite3_value_text(c)), std::size_t(sqlite3_value_bytes(c)));
      return;
    case SQLITE_BLOB: {
      v.empty(Value::Kind::Blob);
      const char* b = static_cast<const char*>(sqlite3_value_blob(c));
      v.bytes.assign(b ? b : "", std::size_t(sqlite3_value_bytes(c)));
      return;
    }
    default: v.empty(Value::Kind::Null);
  }
}

void bindValue(sqlite3_stmt* s, int idx, const Value& v) {
  switch (v.kind) {
    case Value::Kind::Integer: sqlite3_bind_int64(s, idx, v.integer); break;
    case Value::Kind::Real: sqlite3_bind_double(s, idx, v.real); break;
    case Value::Kind::Text: sqlite3_bind_text(s, idx, v.bytes.data(), int(v.bytes.size()), SQLITE_TRANSIENT); break;
    case Value::Kind::Blob: sqlite3_bind_blob(s, idx, v.bytes.data(), int(v.bytes.size()), SQLITE_TRANSIENT); break;
    // SQLite sorts every blob after every number and text: the empty one is the lowest of them.
    case Value::Kind::AboveAll: sqlite3_bind_zeroblob(s, idx, 0); break;
    case Value::Kind::Null: sqlite3_bind_null(s, idx); break;
  }
}

namespace {

// The file as a URI that SQLite reads as its name, whatever characters the name holds.
std::string uriOf(const std::string& file) {
  static const char* hex = "0123456789ABCDEF";
  std::string uri = "file:";
  for (unsigned char c : file) {
    if (c == '%' || c == '?' || c == '#' || c < 0x20 || c >= 0x7F) {
      uri += '%';
      uri += hex[c >> 4];
      uri += hex[c & 15];
    } else {
      uri += char(c);
    }
  }
  return uri + "?immutable=1";
}

}  // namespace

FileStatus SqliteConnection::open(int flags, bool asItStands) {
  const std::string name = asItStands ? uriOf(fileName_) : fileName_;
  if (asItStands) flags |= SQLITE_OPEN_URI;
  // A connection is used by one thread at a time (a copy's reader has its store to itself), so
  // SQLite's lock around every call, a column read too, buys nothing.
  flags |= SQLITE_OPEN_NOMUTEX;
  if (sqlite3_open_v2(name.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
    FileStatus status = error();
    close();
    return status;
  }
  restoreBusyHandler();
  sqlite3_extended_result_codes(db_, 1);
  return {};
}

void SqliteConnection::close() {
  prepared_.clear();
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
}

bool SqliteConnection::readOnlyWal() const {
  if (!db_) return false;
  const int code = sqlite3_errcode(db_) & 0xFF;
  if (code != SQLITE_READONLY && code != SQLITE_CANTOPEN) return false;
  // The header's write and read versions are 2 in WAL mode.
  unsigned char header[20] = {};
  std::FILE* f = std::fopen(fileName_.c_str(), "rb");
  if (!f) return false;
  const bool read = std::fread(header, 1, sizeof header, f) == sizeof header;
  std::fclose(f);
  const std::string folder = std::filesystem::path(fileName_).parent_path().string();
  // As the program may act, not as it was started (tests drop root for a while).
  return read && header[18] == 2 && header[19] == 2 &&
         ::faccessat(AT_FDCWD, folder.empty() ? "." : folder.c_str(), W_OK, AT_EACCESS) != 0;
}

FileStatus SqliteConnection::error() const {
  if (!db_) return notOpen();
  const int primary = sqlite3_errcode(db_) & 0xFF;
  const int code = primary == SQLITE_BUSY                                 ? kFileBusy
                   : primary == SQLITE_READONLY || primary == SQLITE_PERM ? kReadOnly
                                                                          : kFileError;
  return FileStatus::failure(code, sqlite3_errmsg(db_));
}

sqlite3_stmt* SqliteConnection::statement(const std::string& sql, FileStatus& status) {
  auto it = prepared_.find(sql);
  if (it != prepared_.end()) return it->second.get();
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v3(db_, sql.c_str(), int(sql.size()), SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK) {
    status = error();
    sqlite3_finalize(s);
    return nullptr;
  }
  prepared_.emplace(sql, s);
  return s;
}

FileStatus SqliteConnection::exec(const char* sql) {
  ++count;
  return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK ? FileStatus{} : error();
}

bool SqliteConnection::control(const std::string& sql) {
  FileStatus status;
  sqlite3_stmt* s = statement(sql, status);
  if (!s) return false;
  Use use(s);
  return sqlite3_step(s) == SQLITE_DONE;
}

bool SqliteConnection::rememberFile() {
  struct stat st;
  if (::stat(fileName_.c_str(), &st) != 0) return false;
  device_ = st.st_dev;
  inode_ = st.st_ino;
  return true;
}

bool SqliteConnection::sameFile() const {
  struct stat st;
  return db_ && ::stat(fileName_.c_str(), &st) == 0 && st.st_dev == device_ && st.st_ino == inode_ && st.st_size > 0;
}

// SQLite's busy handler, called with 0, 1, 2 ... as long as the file stays held: true tries again.
// The program's question does the waiting between the tries; without one, the file is waited for
// 2 s, as SQLite's own time-out would.
int SqliteConnection::onBusy(void* self, int turn) {
  SqliteConnection& c = *static_cast<SqliteConnection*>(self);
  using std::chrono::steady_clock;
  if (turn == 0) c.busySince_ = steady_clock::now();
  const long waited =
      long(std::chrono::duration_cast<std::chrono::milliseconds>(steady_clock::now() - c.busySince_).count());
  if (busyWaitSet()) return keepWaitingCaught(c.fileName_, waited) ? 1 : 0;
  if (waited >= kBusyTimeoutMs) return 0;
  sqlite3_sleep(turn < int(kFirstBusyTriesMs.size()) ? int(kFirstBusyTriesMs[turn]) : 10);
  return 1;
}

}  // namespace kx
