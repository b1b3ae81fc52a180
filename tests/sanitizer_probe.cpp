// Makes one finding of the kind named on its command line. Its tests pass only when the sanitizers
// report the finding and the run fails: a build or a suppression that hid findings would show here.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  const char* kind = argc > 1 ? argv[1] : "";
  if (std::strcmp(kind, "leak") == 0) {
    void* p = std::malloc(77);
    std::printf("%p\n", p);
    p = nullptr;
  } else if (std::strcmp(kind, "overflow") == 0) {
    int* p = new int[3];
    volatile int i = 3;
    p[i] = 1;
    delete[] p;
  } else if (std::strcmp(kind, "undefined") == 0) {
    volatile int x = INT_MAX;
    x = x + argc;
    std::printf("%d\n", x);
  }
  return 0;
}
