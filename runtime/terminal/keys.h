#pragma once
// Key codes as the procedures see them: a character key gives its code page 437 code (32 to 254);
// the other keys have the codes below. The procedures compare against these numbers, so they must
// not change.
namespace kx {

inline constexpr int kNoKey = 0;  // a newly opened window before any key; the completion pass
inline constexpr int kEsc = 256;
inline constexpr int kEnter = 257;
inline constexpr int kBackspace = 258;
inline constexpr int kUp = 262;
inline constexpr int kPgUp = 263;
inline constexpr int kDown = 269;
inline constexpr int kPgDn = 270;
inline constexpr int kIns = 271;
inline constexpr int kDel = 272;
inline constexpr int kReject = 279;     // Ctrl+C: leave the current window at once
inline constexpr int kAccept = 280;     // F10 or Ctrl+S: take the whole window as complete
inline constexpr int kFirstPage = 284;  // Ctrl+PgUp, Ctrl+Home
inline constexpr int kLastPage = 288;   // Ctrl+PgDn, Ctrl+End
inline constexpr int kF4 = 2052;
inline constexpr int kF3 = 2051;    // "Sent Reports", from the send-reports list
inline constexpr int kCtrlT = 596;  // marks a report for a batch, as Ins does on the send-reports list
inline constexpr int kCtrlF = 582;  // find anywhere, in the lists of reports
// In a form whose save met someone else's change of the same field: the user's own edits and
// theirs swap places on the form.
inline constexpr int kCtrlR = 594;

// Keys the field editor uses that no procedure tests for.
inline constexpr int kTab = 259;
inline constexpr int kShiftTab = 260;
inline constexpr int kHome = 264;
inline constexpr int kEnd = 265;
inline constexpr int kLeft = 266;
inline constexpr int kRight = 267;
inline constexpr int kF1 = 2049;  // help: handled by the runtime itself

inline constexpr bool isCharacter(int key) { return key >= 32 && key <= 254; }

}  // namespace kx
