#include "runtime/files/store_place.h"

#include <sys/stat.h>

#include "runtime/files/pg_store.h"
#include "runtime/files/sqlite_store.h"

namespace kx {

StorePlace StorePlace::given(const std::string& text) {
  struct stat st;
  if (::stat(text.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {text, ""};
  const bool uri = text.rfind("postgresql://", 0) == 0 || text.rfind("postgres://", 0) == 0;
  if (uri || text.find('=') != std::string::npos) return {"", text};
  return {text, ""};
}

std::string StorePlace::shown() const {
  if (onServer()) return describeConninfo(database);
  return directory.empty() ? std::string(".") : directory;
}

std::vector<std::unique_ptr<RecordStore>> makeStores(const StorePlace& place, const std::vector<FileDecl>& files) {
  std::vector<std::unique_ptr<RecordStore>> out;
  std::shared_ptr<PgSession> session = place.onServer() ? pgSession(place.database) : nullptr;
  for (FileDecl decl : files) {
    if (session) {
      out.push_back(std::make_unique<PgStore>(std::move(decl), session));
      continue;
    }
    if (!place.directory.empty()) decl.fileName = place.directory + "/" + decl.fileName;
    out.push_back(std::make_unique<SqliteStore>(std::move(decl)));
  }
  return out;
}

}  // namespace kx
