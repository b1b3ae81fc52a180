// kx_bench: the benchmarks of KX Shell. bench/run calls it once for each part of a run:
//
//   kx_bench catalogues DIR SIZE...           make (or keep) the catalogues DIR/SIZE
//   kx_bench timed DIR RESULTS SIZE... [--benchmark_...]   the timed benchmarks
//   kx_bench walk DIR/SIZE SIZE STORE LEVEL RESULTS  the peak RSS of paging through the whole list
//   kx_bench bytes DIR/SIZE SIZE RESULTS      the bytes the curses console writes
//   kx_bench find DIR RESULTS SIZE...         find anywhere, each keystroke, beside its floors
//   kx_bench findcost DIR RESULTS SIZE...     the find index's size and cost per save, on the files
//   kx_bench e2e KXSHELL DIR RESULTS SIZE...  the end-to-end figures of kxshell on a terminal
//   kx_bench save DIR/SIZE SIZE STORE MS      saves a record every MS until SIGTERM (run by e2e)
//   kx_bench answer FIRST EACH                answers each key with EACH bytes (run by e2e)
//   kx_bench table RESULTS [--tsv]            the table of a run, or its figures tab-separated
//   kx_bench stores                           the names of the stores measured, one a line
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/catalogue.h"
#include "bench/end_to_end.h"
#include "bench/find_bench.h"
#include "bench/list_bench.h"
#include "bench/results.h"
#include "bench/stores.h"
#include "bench/table.h"
#include "bench/walks.h"
#include "shell/registry.h"

namespace {

using namespace kx::bench;

// Writes the median of each benchmark's repetitions (or its only run) as a results line.
class ResultsReporter : public benchmark::BenchmarkReporter {
 public:
  explicit ResultsReporter(Results& out) : out_(out) {}
  bool ReportContext(const Context&) override { return true; }
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const std::string name = run.run_name.function_name;  // id/size/store/level
      if (run.error_occurred) {
        std::fprintf(stderr, "kx_bench: %s: %s\n", name.c_str(), run.error_message.c_str());
        failed_ = true;
        continue;
      }
      const bool single = run.repetitions <= 1 && run.run_type == Run::RT_Iteration;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (!single && !median) continue;
      const double ns = run.GetAdjustedRealTime() * 1e9 / benchmark::GetTimeUnitMultiplier(run.time_unit);
      std::string line = "time\t" + name + "\t";
      for (char& c : line)
        if (c == '/') c = '\t';
      char value[64];
      std::snprintf(value, sizeof value, "%.1f\t%lld", ns, static_cast<long long>(run.iterations));
      out_.line(line + value);
    }
  }
  bool failed() const { return failed_; }

 private:
  Results& out_;
  bool failed_ = false;
};

std::vector<int> sizesFrom(int argc, char** argv, int first) {
  std::vector<int> sizes;
  for (int i = first; i < argc && argv[i][0] != '-'; ++i) sizes.push_back(std::atoi(argv[i]));
  return sizes;
}

int usage() {
  std::fprintf(stderr,
               "usage: kx_bench catalogues DIR SIZE...\n"
               "       kx_bench timed DIR RESULTS SIZE... [--benchmark_...]\n"
               "       kx_bench walk CATALOGUE SIZE STORE kx|floor RESULTS\n"
               "       kx_bench bytes CATALOGUE SIZE RESULTS\n"
               "       kx_bench find DIR RESULTS SIZE...\n"
               "       kx_bench findcost DIR RESULTS SIZE...\n"
               "       kx_bench e2e KXSHELL DIR RESULTS SIZE...\n"
               "       kx_bench save CATALOGUE SIZE STORE MS\n"
               "       kx_bench answer FIRST EACH\n"
               "       kx_bench table RESULTS [--tsv]\n"
               "       kx_bench stores\n");
  return 2;
}

int timed(const std::string& dir, const std::string& results, int argc, char** argv) {
  Results out(results);
  if (!out.ok()) return usage();
  const std::vector<int> sizes = sizesFrom(argc, argv, 4);
  for (const Store& store : stores())
    for (int size : sizes)
      out.line("depth\t" + std::to_string(size) + "\t" + store.name + "\t" +
               std::to_string(store.keyDepth(dir + "/" + std::to_string(size), size)));
  registerBenchmarks(dir, sizes);
  // Google Benchmark sees the program name and the --benchmark_ flags only.
  std::vector<char*> args = {argv[0]};
  for (int i = 4; i < argc; ++i)
    if (argv[i][0] == '-') args.push_back(argv[i]);
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  ResultsReporter reporter(out);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  writeStatementCounts(out);
  removeScratch(dir);
  return reporter.failed() ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Set up as kxshell sets itself up: the lists measured here end their reads at every key wait.
  kx::prepareKxShell();
  if (argc == 2 && std::string(argv[1]) == "stores") {
    for (const Store& s : stores()) std::printf("%s\n", s.name.c_str());
    return 0;
  }
  if (argc < 3) return usage();
  const std::string mode = argv[1];
  // The benchmarks move from folder to folder: paths are taken as meant where the program started.
  auto path = [&](int i) { return std::filesystem::absolute(argv[i]).string(); };
  try {
    if (mode == "catalogues") {
      for (int size : sizesFrom(argc, argv, 3)) ensureCatalogue(path(2) + "/" + std::to_string(size), size);
      return 0;
    }
    if (mode == "timed" && argc >= 5) return timed(path(2), path(3), argc, argv);
    if (mode == "walk" && argc == 7) {
      walkWholeList(path(2), std::atoi(argv[3]), argv[4], argv[5], path(6));
      return 0;
    }
    if (mode == "find" && argc >= 5) {
      findFigures(path(2), path(3), sizesFrom(argc, argv, 4));
      return 0;
    }
    if (mode == "findcost" && argc >= 5) {
      findIndexCost(path(2), path(3), sizesFrom(argc, argv, 4));
      return 0;
    }
    if (mode == "bytes" && argc == 5) {
      consoleBytes(path(2), std::atoi(argv[3]), path(4));
      return 0;
    }
    if (mode == "e2e" && argc >= 5) {
      const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
      endToEnd(path(2), self, path(3), sizesFrom(argc, argv, 5), path(4));
      return 0;
    }
    if (mode == "answer" && argc == 4) return answerKeys(std::atol(argv[2]), std::atol(argv[3]));
    if (mode == "save" && argc == 6) return saveReports(path(2), std::atoi(argv[3]), argv[4], std::atoi(argv[5]));
    if (mode == "table" && argc == 3) return printTable(path(2), TableForm::Plain);
    if (mode == "table" && argc == 4 && std::string(argv[3]) == "--tsv") return printTable(path(2), TableForm::Tsv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kx_bench %s: %s\n", mode.c_str(), e.what());
    return 1;
  }
  return usage();
}
