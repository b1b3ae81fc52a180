/*
 * Runs procedures against a scripted console and a fake clock, then answers questions about the
 * screen. The constructor brings files, waits, globals and record buffers to their starting state.
 * run() notes in waiting_ whether the script ran out, and screen(), which row(), text() and attr()
 * read through, chooses its screen by that.
 */
#include "tests/testing/scenario.h"

#include "data/globals.h"
#include "data/reports.h"
#include "data/rozodi.h"
#include "runtime/terminal/cp437.h"
#include "runtime/ui/halt.h"
#include "runtime/ui/procedures.h"
#include "runtime/waits/file_waits.h"
#include "shell/registry.h"

namespace kx::testing {

Scenario::Scenario() {
  installConsole(console, clock);
  prepareKxShell();
  REPORTS.close();
  ROZODI.close();
  unwatchDataFiles();
  resetGlobals();
  REP = ReportsRecord{};
  KXP = RozodiRecord{};
}

Scenario::~Scenario() {
  REPORTS.close();
  ROZODI.close();
}

void Scenario::press(int key, int times) {
  for (int i = 0; i < times; ++i) console.press(key);
}
void Scenario::type(std::string_view utf8) { console.type(utf8); }
void Scenario::pause(long hundredths) { console.pause(hundredths); }

bool Scenario::run(const std::string& procedure) {
  waiting_ = false;
  try {
    call(procedure);
    return true;
  } catch (const ScriptExhausted&) {
    // Without a frame this stays false, so screen() never asks an empty list for its last one.
    waiting_ = !console.frames().empty();
    return false;
  }
}

// A run that merely ran out of keys gives "" as well.
std::string Scenario::haltOf(const std::string& procedure) {
  try {
    run(procedure);
  } catch (const Halted& h) {
    return h.message;
  }
  return "";
}

const Screen& Scenario::screen() const { return waiting_ ? console.frames().back() : kx::screen(); }
std::string Scenario::row(int r) const { return screen().rowUtf8(r); }
// Columns count from 1, and the cut comes before the conversion, while a character is still one
// byte.
std::string Scenario::text(int r, int c, int width) const { return cp437ToUtf8(screen().row(r).substr(c - 1, width)); }
Attr Scenario::attr(int r, int c) const { return screen().at(r, c).attr; }

bool Scenario::shown(int r, int c, std::string_view utf8) const {
  std::string want = utf8ToCp437(utf8);
  for (const Screen& s : console.frames())
    if (s.row(r).compare(c - 1, want.size(), want) == 0) return true;
  return false;
}

}  // namespace kx::testing
