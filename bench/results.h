#pragma once
#include <cstdio>
#include <string>

// The results file of a run: one line a figure, fields separated by tabs. Every part of a run
// (the timed benchmarks, the walks, the console bytes) appends to it; the table reads it back.
//
//   time        <operation id> <reports> <store> <level> <nanoseconds> <iterations>
//   statements  <operation id> <reports> <store> <statements per operation, engine level>
//   depth       <reports> <store> <levels of the description key's B-tree>
//   rss         <reports> <store> <level> <peak RSS KiB> <SQLite's peak memory KiB> <seconds>
//   bytes       <reports> <what> <bytes>
//   e2e         <figure id> <reports> <store> <nanoseconds of each key>...
//   saves       <reports> <store> <saves made during the busy burst> <seconds> <slowest save, s>
namespace kx::bench {

class Results {
 public:
  explicit Results(const std::string& file) : f_(std::fopen(file.c_str(), "a")) {}
  ~Results() {
    if (f_) std::fclose(f_);
  }
  Results(const Results&) = delete;
  Results& operator=(const Results&) = delete;
  bool ok() const { return f_ != nullptr; }

  void line(const std::string& text) {
    std::fprintf(f_, "%s\n", text.c_str());
    std::fflush(f_);
  }

 private:
  std::FILE* f_;
};

}  // namespace kx::bench
