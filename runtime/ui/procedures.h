#pragma once
#include <functional>
#include <string>

// Procedures are called by name, so that a test can put a stand-in in a procedure's place.
namespace kx {

using Procedure = std::function<void()>;

// Registers (or replaces) the procedure called `name`.
void registerProcedure(const std::string& name, Procedure p);
// Runs the procedure called `name`. An unknown name halts the program with a message.
void call(const std::string& name);
bool isRegistered(const std::string& name);

}  // namespace kx
