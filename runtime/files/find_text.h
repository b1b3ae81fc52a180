#pragma once
#include <string>
#include <string_view>

// What "holds the text" means for find anywhere, in every store: the text found anywhere in a
// field or the memo, capitals and small letters alike. The letters fold as SQLite's trigram index
// folds them, for every letter of code page 437 (A-Z, the accented Latin letters, the Greek ones),
// so that a store's index and a scan that looks at each record find the same records.
namespace kx {

// UTF-8 with every capital of code page 437's letters made small; other characters as they are.
std::string foldForFind(std::string_view utf8);
// Whether `utf8` holds `folded` (a text foldForFind gave) anywhere; an empty one is in every text.
bool holdsFolded(std::string_view utf8, std::string_view folded);

}  // namespace kx
