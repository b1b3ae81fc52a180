#pragma once
#include <string>
#include <vector>

// Catalogues for the benchmarks: a folder with REPORTS.DAT of n reports and ROZODI.DAT with a few
// devices. The file service creates both files and builds the keys, so the benchmarks run on files
// as KX Shell makes them; the records themselves go in through SQLite in one transaction, which is
// what makes a million of them take seconds rather than hours.
namespace kx::bench {

// The catalogue's reports: realistic descriptions of up to 50 characters in mixed case, about one
// in twelve a repeat of an earlier one (some in other capitals) and a few standard names repeated
// by the thousand at a million, so equal keys come in runs; a memo on every tenth; instruction
// numbers 1 ... n in the order added, which is not the order of the descriptions.
//
// Makes the catalogue in `dir` (created when missing) unless the folder already holds one of n
// reports from this version of the generator; a folder left half-made is made again. Changes the
// current directory while it works and puts it back. Throws std::runtime_error on any failure.
void ensureCatalogue(const std::string& dir, int reports);

// Texts to type into the locator: starts of descriptions as they occur in every catalogue, each
// `length` characters long.
std::vector<std::string> locatorTexts(int length);

}  // namespace kx::bench
