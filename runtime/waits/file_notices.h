#pragma once
#include <string>

// What was found of the data files that is no failure, told to the user over the screen at a wait
// for a key: a file that anyone may write, a daily check that found one damaged. The program goes
// on as it was when the notice is answered.
namespace kx {

// Tells `text` at the next wait for a key in a window (the menu, a list, a form), in a notice of
// its own answered by any key, words wrapped. Notices queue up, in order. A notice waits while
// keys typed ahead are waiting, so that none of them is taken to answer it.
void noticeAtNextWait(const std::string& text);
// Shows the notices that are due (the before-wait hook calls it).
void showNoticesDue();
// Forgets every notice not yet shown (for tests).
void dropNotices();

}  // namespace kx
