#pragma once
#include <vector>

#include "runtime/files/data_file.h"

// The full check of the data files (full_check.h), at most once a day for each: it runs on a
// thread of its own beside the user's work, and what it finds damaged is told in a notice at a
// wait for a key, with what to do. It never halts the program, and holds no file while it reads.
namespace kx {

// From the next wait for a key at which all of `opened` are open (the menu, after start-up) the
// check of each of them runs, and of each of `besides` (files opened later, such as the send log)
// that is there by then, unless it found the file whole within the last day. The program calls it
// once as it starts.
void checkDataFilesDaily(std::vector<DataFile*> opened, std::vector<DataFile*> besides = {});
// At a wait for a key (the before-wait hook): starts the check when it is due, and has what it
// found told (file_notices.h) once it is over.
void dailyCheckAtWait();
// For tests: waits until the check is over; what it found is told at the next wait.
void waitForDailyCheck();
// Stops a check under way and waits for its thread; nothing more is checked or told. The end of
// the program does the same.
void stopDailyCheck();

}  // namespace kx
