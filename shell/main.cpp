// KX Shell: the program's entry. Everything else is a procedure called by name.
#include <cstdio>

int main() {
  std::fputs("KX Shell: start-up is not built yet\n", stderr);
  return 1;
}
