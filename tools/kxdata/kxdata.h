#pragma once
#include <ostream>
#include <string>
#include <vector>

// kxdata: makes a catalogue ready for a team, moves it from one store to another, checks it, and
// writes and reads it as text. A place is a directory (the SQLite files REPORTS.DAT and
// ROZODI.DAT) or a PostgreSQL connection string or URI.
namespace kx::data_tool {

// Runs one command line (without the program name):
//   init [TO] [--owner R] [--editor R] [--sender R]
//                  an empty catalogue made where missing; on a server owned by the owner, with
//                  the editor's and sender's grants (StoreKind::prepare).
//   copy FROM TO   every record of REPORTS (with its memo) and ROZODI, at the same positions, in
//                  one transaction on TO (made when it is a directory that is not there); TO
//                  must hold no records; the counts and keys of both are compared before it
//                  commits.
//   check [FROM]   the schema, the keys, the store's own check and, on a server, ownership and
//                  grants.
//   export [FROM] --csv|--json, import TO FILE   (text_io.h)
//   --help, --version
// with --directory DIR or --database CONNINFO anywhere: where FROM or TO is left out, they say
// where, else `environment` (KX_DATABASE, null when unset), else the current directory.
// Returns 0 on success (a check that found nothing wrong), 1 when it failed or found a fault,
// 2 for a command line it does not know. Progress goes to `err` when it is a terminal; a place on
// a server is named by host, port and database, never by the string.
int run(const std::vector<std::string>& args, const char* environment, std::ostream& out, std::ostream& err);

}  // namespace kx::data_tool
