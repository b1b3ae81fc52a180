#pragma once

namespace kx {

// The runner needs no catalogue's password: from here on every program run gets KX_DATABASE
// (`kxDatabase`, as this program's environment has it; null when unset) without its password,
// and no PGPASSWORD. Called once, as a program that runs the runner starts.
void keepSecretsFromRunner(const char* kxDatabase);

}  // namespace kx
