#pragma once
#include <string>

#include "lists/list_engine.h"
#include "runtime/ui/window_desc.h"

// What the two maintenance lists of REPORTS share: the report definitions list (SHO_REPORTS2) and
// the report instructions list (SHO_INSTRUCT) differ only in their form, title, help name and one
// piece of the divider.
namespace kx {

// The list window: frame, panel, header, legend, the two sentinels and the list field, with the
// list's own title and help name.
WindowDesc reportsListWindow(Label title, std::string help);

// The list of REPORTS in description order on `window` (which must outlive the list), with the
// 50-character locator, calling the form procedure `form` for Ins, Enter and Del.
ListDesc reportsList(const WindowDesc& window, std::string form);

// NEW_RECORD_PRESET: a blank record with the next instruction number: the highest from 1 to 99999
// on file, plus 1 (1 when there is none). Numbers outside that range and text, from outside, do
// not count. When the highest is 99999 no number is left and REP.RPTIN stays 0, which the forms
// refuse to add. Should another KX Shell take the number meanwhile, the add gets the next one.
void nextInstructionNumber();

}  // namespace kx
