#pragma once
#include <string>
#include <vector>

#include "runtime/files/store_place.h"

// kxshell's command line: what its options ask for, read before anything else is touched.
namespace kx {

struct CommandLine {
  bool help = false;
  bool version = false;
  std::string directory;  // where the data files and the help are; empty: the current directory
  std::string database;   // a PostgreSQL connection string or URI for the data files; empty: none given
  bool mouse = true;

  std::string error;  // not empty: the arguments are wrong, and this says how (one line)
};

// Reads the arguments (the program's name left out). Options take their value as the next
// argument or after "=" (--directory=DIR). Nothing is checked but the form: the directory may not
// exist yet. Touches no file.
CommandLine readCommandLine(const std::vector<std::string>& args);

// What the options and the environment's KX_DATABASE (`environment`, null when unset) say of where
// the data files are kept, for chooseStorePlace (store_place.h).
StoreOptions storeOptions(const CommandLine& options, const char* environment);
// The server the data files are kept on as chooseStorePlace chooses it, "" for the SQLite files.
std::string databaseToUse(const CommandLine& options, const char* environment);

// "Usage: kxshell [--directory DIR] ...", one line, for the error message.
std::string usageLine();
// The --help text: the usage line, what KX Shell is and works on, each option on a line.
// `installedHelp` is the folder of the installed help file.
std::string helpText(const std::string& installedHelp);

}  // namespace kx
