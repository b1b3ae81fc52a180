#pragma once
#include <string>
#include <vector>

// Help: F1 shows the current window's section of the help file in a help window over the screen.
namespace kx {

// Shows the section `name` in a help window until Esc; a missing file or section shows a short
// notice instead. Editing goes on where it was afterwards.
void showHelp(const std::string& name);

// The lines of section `name` of the help file text (code page 437); empty when there is none.
std::vector<std::string> helpSection(const std::string& fileText, const std::string& name);

}  // namespace kx
