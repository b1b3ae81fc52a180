/*
 * Checks the permission bits of a data file and its directory, and passes each distinct warning
 * text to one process-wide hearer, remembering the texts already given.
 */
#include "runtime/files/file_warnings.h"

#include <sys/stat.h>

#include <set>

namespace kx {

namespace {

FileWarning& hearer() {
  static FileWarning hear;
  return hear;
}

std::set<std::string>& given() {
  static std::set<std::string> texts;
  return texts;
}

// Follows a link to its target; a path that stat cannot read, such as a file not yet made, counts
// as not writable, so it gives no warning.
bool everyoneMayWrite(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && (st.st_mode & S_IWOTH) != 0;
}

}  // namespace

void setFileWarning(FileWarning hear) {
  hearer() = std::move(hear);
  // A new hearer starts with nothing given, so it hears again what the one before it heard.
  given().clear();
}

void warnOnce(const std::string& text) {
  // The hearer is tested first, so a text that comes while nobody listens is not marked as given.
  if (hearer() && given().insert(text).second) hearer()(text);
}

void warnIfOpenToEveryone(const std::string& fileName) {
  const std::size_t slash = fileName.rfind('/');
  // "A.DAT" gives ".", "/A.DAT" gives "/" rather than an empty path, and "data/A.DAT" gives
  // "data".
  const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : fileName.substr(0, slash);
  const std::string name = slash == std::string::npos ? fileName : fileName.substr(slash + 1);
  // Even with the sticky bit (as /tmp has) anyone may put a file or a link there before us.
  if (everyoneMayWrite(directory))
    warnOnce("The data directory (" + directory +
             ") can be written by everyone: anyone may replace the data files or put links in their place. Let "
             "only their users write it: chmod o-w " +
             directory);
  if (everyoneMayWrite(fileName))
    warnOnce(name +
             " can be written by everyone: anyone may change or spoil it. Let only its users write it: chmod "
             "o-w " +
             fileName);
}

}  // namespace kx
