#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/terminal/clock.h"
#include "runtime/terminal/console.h"
#include "runtime/terminal/screen.h"

// The runtime's program-wide services: the screen and its console, the key code, alerted keys,
// colour override, texts on the current window, bell, time of day.
namespace kx {

class Window;

// Installs the console and clock the program runs on (CursesConsole and SystemClock, or a
// ScriptConsole and FakeClock in tests) and resets the runtime's state: blank screen, no windows,
// key code 0, no alerts, no colour override, no help file.
void installConsole(Console& console, Clock& clock);
Console& console();
Clock& clock();
Screen& screen();
// Shows the screen on the console now (the key wait does this by itself). Everything that waits
// for a key, or hands the terminal to a child program, shows the screen first: the before-wait
// hook runs here, ahead of it.
void present();
// The before-wait hook: the data files end their read snapshots there (runtime/waits sets it as
// the program starts), so that nothing waits for the user while holding a file. One hook; a
// second call replaces it; installConsole leaves it in force.
void setBeforeWait(std::function<void()> hook);

// The key code: the last key read (rule 2 of window.h).
int keycode();
void setKeycode(int key);

void clearAlerts();
void alert(int key);
bool alerted(int key);

// Colour override for show() and blank(): on with a foreground and background, or off.
void setColour(int foreground, int background);
void colourOff();
std::optional<Attr> colourOverride();

// Texts on the current window (the screen when none is open), row and column from 1 at its corner.
// show: in the override colour, else in the colour already at each cell.
void show(int row, int col, std::string_view cp437);
// blank: blanks in the override colour, else each cell keeps its colour.
void blank(int row, int col, int rows, int cols);
void blankScreen();
// Display fields on the current window (list rows, the locator): in the colour already at each
// cell whatever the override says, which is for the program's own status texts and blanked areas.
void displayText(int row, int col, std::string_view cp437);
void displayText(int row, int col, std::string_view cp437, Attr attr);  // in a colour of its own
void clearArea(int row, int col, int rows, int cols);                   // blanks; each cell keeps its colour
// Scrolls an area of the current window by n rows: n > 0 moves the contents up (the bottom row
// becomes blank), n < 0 down. Cells keep their colours.
void scrollArea(int row, int col, int rows, int cols, int n);
void bell();

// The key waiting in the type-ahead (0 when none), and a wait for one that takes no key.
int keyWaiting();
void waitForKey(long hundredths);
long timeOfDay();  // hundredths of a second

// The help file that F1 reads its sections from, read each time help is shown: from the current
// directory, or where it is not there from the fallback directory (the installed copy); no file
// and no fallback after installConsole.
void setHelpFile(const std::string& fileName);
const std::string& helpFile();
void setHelpFallback(const std::string& directory);
const std::string& helpFallback();

// The window stack, newest last; show() and its kin draw relative to the newest window's corner.
Window* currentWindow();
void pushWindow(Window* w, int top, int left);
void popWindow(Window* w);
// For tests: the windows open now, and how many were closed while a newer one was still open.
int openWindowCount();
long windowsClosedOutOfOrder();

}  // namespace kx
