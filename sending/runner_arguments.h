#pragma once
#include <string>
#include <vector>

// What the report runner `vopl` is given for the report in the record buffer of REPORTS and the
// device GLO.DEVICE: the one builder of F4, a batch and kxsend.
namespace kx {

// The runner's command line, for anything that shows it: "vopl ", the report definition (path
// and file joined as they stand), " ", the database definition joined the same way, " O=" and the
// device with all 14 characters. Only trailing blanks are taken off the four report fields. Code
// page 437, as the buffers hold it.
std::string reportCommandLine();

// The three arguments as the buffers hold them (code page 437): the two definitions as in the
// command line and "O=" with the device without its trailing blanks. A blank inside a path stays
// inside its argument.
std::vector<std::string> reportArguments();

// The same three arguments as the runner is started with them: UTF-8, each field byte for byte as
// it is stored wherever the buffer holds it as it was read (a path with characters that code page
// 437 lacks, or longer than its field, reaches the runner as stored, never in the '?' form the
// screen shows), without its trailing blanks. The device as stored too, where the buffer of
// ROZODI holds GLO.DEVICE as it was read; else as GLO.DEVICE holds it.
struct StoredArguments {
  std::vector<std::string> args;
  // Not empty: the arguments cannot be given as stored, and this says why; nothing is to run.
  std::string refused;
};
StoredArguments storedArguments();

}  // namespace kx
