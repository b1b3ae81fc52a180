#pragma once
#include <ostream>
#include <string>
#include <vector>

// kxdata: moves a catalogue from one store to another and checks one. A place is a directory
// (the SQLite files REPORTS.DAT and ROZODI.DAT) or a PostgreSQL connection string or URI.
namespace kx::data_tool {

// Runs one command line (without the program name):
//   copy FROM TO   every record of REPORTS (with its memo) and ROZODI, at the same positions, in
//                  one transaction on TO; TO must hold no records; the counts and keys of both
//                  are compared before it commits.
//   check [FROM]   the schema and the store's own check; FROM defaults to KX_DATABASE
//                  (`database`), else the current directory.
//   --help, --version
// Returns 0 on success (a check that found nothing wrong), 1 when it failed or found a fault,
// 2 for a command line it does not know. Progress goes to `err` on a catalogue that takes more
// than a moment; a place on a server is named by host, port and database, never by the string.
int run(const std::vector<std::string>& args, const std::string& database, std::ostream& out, std::ostream& err);

}  // namespace kx::data_tool
