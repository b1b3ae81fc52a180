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
// and from findIndexCost, on the files, what the index costs: its bytes and the file's, and each save of a kind (a
// description changed, a report added, deleted: what; its CPU time: what_cpu) with the index and
// with its triggers dropped (level: index, none), nanoseconds:
//   find_size <reports> sqlite <index bytes> <file bytes>
//   find_save <what> <reports> sqlite <level> <ns>...
namespace kx::bench {

// The texts, as typed (UTF-8).
const std::vector<std::string>& findTexts();

// Appends the figures of each catalogue DIR/SIZE, on every store, to `results`.
void findFigures(const std::string& dir, const std::string& results, const std::vector<int>& sizes);

// Appends what the index costs on the files of each catalogue DIR/SIZE.
void findIndexCost(const std::string& dir, const std::string& results, const std::vector<int>& sizes);

}  // namespace kx::bench
