#pragma once

namespace kx {

// "Sent Reports", from the send-reports list (F3): the send log newest first, one send a row, on
// the list engine. Typing finds a report's newest send as the locator finds a report; Tab switches
// between everyone's sends and the user's own; Enter shows a send's whole entry (SHO_SENT); Esc
// goes back. Opens SENDLOG.DAT (making it when it is missing); a log that cannot be opened is told
// in a notice, and the list does not open. Reads the log only.
void SHO_SENDLOG();

// One entry of the log in full, the one in the record buffer of SENDLOG; any key goes back.
void SHO_SENT();

}  // namespace kx
