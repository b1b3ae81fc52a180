#pragma once

// How KX Shell meets a data file that another program holds, and a read that fails.
namespace kx {

// From here on, for every data file: an operation that finds the file held by another program
// waits until it is free, however long that takes, and after a moment row 25 says what it waits
// for, over the screen and not in it: the next screen shown, once the wait is over, has it no
// more. The reject key gives the wait up (the operation then fails with kFileBusy) and is taken;
// every other key typed meanwhile stays in the type-ahead, in order. Once a wait is given up,
// every wait gives up at once until the program next waits for a key, and row 25 says so until
// the key after that one.
// A server that stops answering (its connection lost) is waited for the same way, row 25 saying
// so; the reject key gives that wait up, and the step that needed the server fails.
// A read that fails for any reason but "no such record" or a given-up wait halts the program
// with "Cannot Read " + the file's name as 64 characters + " - Error: " + the error text, and where
// a server keeps the file (DataFile::whereShown).
// A data file or its directory that anyone may write is told once, in a notice at the next wait
// for a key (file_warnings.h, file_notices.h).
// G_OPENFILES calls it before it opens the files; calling it again changes nothing.
void watchDataFiles();
// Back to how the program starts: no wait watched, nothing given up or shown (for tests).
void unwatchDataFiles();

// Whether the user gave up a wait for a file since the program last waited for a key: what the
// key in hand was to do is not done.
bool waitGivenUp();

// Before every wait for a key: takes down what row 25 said of a wait that is over.
void endFileWaitLine();

// Row 25 says "This catalogue cannot be changed from this account", in view until the key after
// the next one, as a given-up wait is told: what Ins or Del meet when the account may only read.
void tellCannotChange();

}  // namespace kx
