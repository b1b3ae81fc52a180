#pragma once
#include <functional>
#include <string>

// What a store finds worth a word that is no failure: a data file, or the directory it lies in,
// that anyone on the machine may write, and so replace, spoil or plant a link in. The program
// says who hears it (KX Shell: a notice at the next wait for a key; the tools: standard error),
// and each warning is heard once a run, however often the files are opened.
namespace kx {

using FileWarning = std::function<void(const std::string& text)>;

// From here on `hear` hears the warnings (none: nobody), each of them once.
void setFileWarning(FileWarning hear);
// Gives `text` to whoever hears warnings, unless it was given already in this run.
void warnOnce(const std::string& text);

// Warns once when the file `fileName`, or the directory it lies in, can be written by everyone.
void warnIfOpenToEveryone(const std::string& fileName);

}  // namespace kx
