#pragma once
#include <ostream>
#include <string>
#include <vector>

// kxdevices: the administrator's tool for the output devices ROZODI.DAT in the current directory
// (KX Shell itself only reads the file), in DIR, or on a server.
namespace kx::devices {

// Runs one command line (without the program name): list, add PORT DESCRIPTION ORDER, change
// PORT [--description D] [--order N], remove PORT, import FILE.csv, --help, --version, with
// --directory DIR or --database CONNINFO anywhere; `environment` is KX_DATABASE (null when
// unset), which an option given wins over. Creates ROZODI.DAT only for an add or an import that
// writes, and rebuilds its keys when they are damaged. Writes nothing unless every value given is
// valid. Returns the exit status: 0 on success; 2 with a message and the usage on `err` for a
// command line it does not know, touching no file; 1 with a message on `err` for anything else.
int run(const std::vector<std::string>& args, const char* environment, std::ostream& out, std::ostream& err);

}  // namespace kx::devices
