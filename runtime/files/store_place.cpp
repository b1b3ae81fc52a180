#include "runtime/files/store_place.h"

namespace kx {

// Every kind of store there is, each defined beside its store, in the order in which a place
// named by a person is offered to them.
extern const StoreKind kSqliteFiles;
extern const StoreKind kPgServer;
namespace {
const StoreKind* const kKinds[] = {&kSqliteFiles, &kPgServer};
}  // namespace

StorePlace StorePlace::files(std::string directory) { return {&kSqliteFiles, std::move(directory)}; }

StorePlace StorePlace::given(const std::string& text) {
  for (const StoreKind* kind : kKinds)
    if (kind->names(text)) return {kind, text};
  return files(text);
}

bool StorePlace::inDirectory() const { return kind == &kSqliteFiles; }

StorePlace chooseStorePlace(const StoreOptions& given) {
  // The first that is given wins: what was typed for this run before what the environment holds
  // for every run, so that --directory is never silently the server.
  if (!given.database.empty()) return {&kPgServer, given.database};
  if (given.directory) return StorePlace::files(*given.directory);
  if (given.environment && *given.environment) return {&kPgServer, given.environment};
  return StorePlace::files();
}

std::string unusablePlace(const StorePlace& place) {
  const std::string wrong = place.problem();
  return wrong.empty() ? "" : "the database to use (--database or KX_DATABASE): " + wrong;
}

void hideSecretsOf(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    for (const StoreKind* kind : kKinds)
      if (kind->hide) kind->hide(argv[i]);
}

std::string withoutSecrets(const std::string& where) {
  for (const StoreKind* kind : kKinds)
    if (kind->withoutSecrets && kind->names(where)) return kind->withoutSecrets(where);
  return where;
}

std::vector<std::unique_ptr<RecordStore>> makeStores(const StorePlace& place, const std::vector<FileDecl>& files) {
  return place.kind->make(place.where, files);
}

}  // namespace kx
