#pragma once
#include <string>
#include <vector>

// Find anywhere, each keystroke: a set of texts typed into the find line of the send-reports
// list one character at a time, common words and rare ones, in the description and in the
// instructions, and what is nowhere. Each keystroke is timed from the list taking it to the list
// asking for the next key, its page drawn; beside it the floors of the same keystroke on the
// same catalogue: the index's own query for that text (FloorQueries::found) and a scan in key
// order that looks at every record until it has a page (FloorQueries::scanned).
//
// Results lines, one for each level and catalogue, nanoseconds of every keystroke:
//   find <level> <reports> <store> <ns>...    level: kx, index, scan
//   find_rss <reports> <store> <peak RSS KiB before> <after>
namespace kx::bench {

// The texts, as typed (UTF-8).
const std::vector<std::string>& findTexts();

// Appends the figures of each catalogue DIR/SIZE, on every store, to `results`.
void findFigures(const std::string& dir, const std::string& results, const std::vector<int>& sizes);

}  // namespace kx::bench
