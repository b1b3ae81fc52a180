#pragma once
#include <string>

// Two users' changes of one memo put together, line by line ('\n' ends a line), from the text they
// both started from: what each of them changed is kept, and where both changed the same lines
// neither is lost.
namespace kx {

// The lines that mark, in a memo, whose text follows where both changed the same lines.
extern const char* const kTheirLinesMark;
extern const char* const kYourLinesMark;
extern const char* const kBothEndMark;

// `base` with the changes of `theirs` and of `mine` in it. Lines that only one of them changed
// take that change; lines that both changed alike, that change; lines that both changed apart
// (each added a line at the end, say) become their lines under kTheirLinesMark, then the user's
// under kYourLinesMark, then kBothEndMark. Code page 437 in, code page 437 out.
std::string bothTexts(const std::string& base, const std::string& theirs, const std::string& mine);

}  // namespace kx
