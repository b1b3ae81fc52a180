// A small program on CursesConsole and Screen alone, for the end-to-end tests of the terminal
// layer: a double frame in yellow on blue around a light grey panel, the code of the last key (and
// of a mouse event, where it was) and the count of keys on a status line on the bottom row, Esc to
// leave. Given a command, F4 runs it as a child the way a report is run.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "runtime/terminal/curses_console.h"
#include "runtime/terminal/keys.h"
#include "runtime/terminal/screen.h"

namespace {

void drawFrame(kx::Screen& s) {
  const int top = 5, bottom = 15, left = 20, right = 61;
  const kx::Attr frame = 0x1E, panel = 0x70;
  for (int c = left + 1; c < right; ++c) {
    s.put(top, c, 0xCD, frame);  // ═
    s.put(bottom, c, 0xCD, frame);
  }
  for (int r = top + 1; r < bottom; ++r) {
    s.put(r, left, 0xBA, frame);  // ║
    s.put(r, right, 0xBA, frame);
    for (int c = left + 1; c < right; ++c) s.put(r, c, ' ', panel);
  }
  s.put(top, left, 0xC9, frame);      // ╔
  s.put(top, right, 0xBB, frame);     // ╗
  s.put(bottom, left, 0xC8, frame);   // ╚
  s.put(bottom, right, 0xBC, frame);  // ╝
  s.text(8, 26, "KX Shell console check", panel);
  s.text(12, 26, "Press Esc to leave", panel);
}

std::string describe(const kx::MouseEvent& e) {
  const char* kinds[] = {"click", "double click", "wheel up", "wheel down"};
  return std::string(kinds[static_cast<int>(e.kind)]) + " at " + std::to_string(e.row) + "," + std::to_string(e.col);
}

int runChild(kx::CursesConsole& console, const kx::Screen& s, char** argv) {
  console.handOver();
  pid_t pid = fork();
  if (pid == 0) {
    execvp(argv[0], argv);
    _exit(127);
  }
  int status = 0;
  if (pid > 0) waitpid(pid, &status, 0);
  console.takeBack(s);
  return pid > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    kx::CursesConsole console;
    kx::Screen s;
    drawFrame(s);
    s.text(25, 1, "Last key: none");
    s.setStatusLine(true);
    s.cursorAt(10, 30);
    int keys = 0;
    for (;;) {
      console.present(s);
      int key = console.readKey();
      ++keys;
      if (key == kx::kEsc) return 0;
      std::string line = "Last key: " + std::to_string(key) + ", keys read: " + std::to_string(keys);
      if (key == kx::kMouse) line += ", " + describe(console.mouse());
      if (key == kx::kF4 && argc > 1)
        line =
            "Child ended: " + std::to_string(runChild(console, s, argv + 1)) + ", keys read: " + std::to_string(keys);
      s.text(25, 1, line + std::string(80 - line.size(), ' '));
    }
  } catch (const kx::Terminated& t) {
    return 128 + t.signal;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "console_demo: %s\n", e.what());
    return 1;
  }
}
