// libFuzzer target for whole command streams: the input is run line by line
// through the real command loop (positions with moves, go with any keyword,
// setoption, stop, isready, bench, perft ... in any order). Only the values a
// line may ask for are capped, so that one input stays short: a search runs
// with its own limits (an open-ended one ends at the next command or at the
// end of the input, as it must), perft and bench get small depths, node
// counts, times and mate distances, Hash and Threads small values. Work that
// never ends shows as a time-out.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "uci/uci.h"

static const long MaxNodes = 3000, MaxDepth = 3, MaxMate = 2, MaxTime = 50, MaxClock = 2000,
                  MaxHash = 64, MaxThreads = 4;
// A bench waits for each search to end by its limit, and threads that share
// the fuzzer's counters search ten times slower than one (the clock is read
// every few thousand nodes): it gets one thread, and a mate distance that
// it searches to depth 2N + 4 at most. The pool still changes size around it.
static const long MaxBenchThreads = 1, MaxBenchMate = 1;
static const char LogFile[] = P_tmpdir "/oskel_fuzz_uci.log";

static std::vector<std::string> split(const std::string &line) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) i++;
    size_t j = i;
    while (j < line.size() && line[j] != ' ' && line[j] != '\t' && line[j] != '\r') j++;
    if (j > i) words.push_back(line.substr(i, j - i));
    i = j;
  }
  return words;
}

static std::string capped(const std::string &word, long cap) {
  long v = strtol(word.c_str(), nullptr, 10);
  return v > cap ? std::to_string(cap) : word;
}

// The cap of a go keyword's value, or 0 for a word that takes none.
static long go_cap(const std::string &word) {
  if (word == "nodes") return MaxNodes;
  if (word == "depth") return 2 * MaxDepth;
  if (word == "mate") return MaxMate;
  if (word == "movetime") return MaxTime;
  if (word == "wtime" || word == "btime" || word == "winc" || word == "binc") return MaxClock;
  return 0;
}

// The cap of a bench limit of the given type.
static long bench_cap(const std::string &type) {
  if (type == "nodes") return MaxNodes;
  if (type == "time") return MaxTime;
  if (type == "mate") return MaxBenchMate;
  return MaxDepth;  // depth, perft and any other word
}

// The same command with its costly values capped; other lines pass unchanged.
static std::string bound(const std::string &line) {
  std::vector<std::string> w = split(line);
  if (w.empty()) return line;
  if (w[0] == "go") {
    std::string out = "go";
    bool moves = false;
    for (size_t i = 1; i < w.size(); i++) {
      moves = moves || w[i] == "searchmoves";
      const long cap = !moves && i > 1 ? go_cap(w[i - 1]) : 0;
      out += " " + (cap ? capped(w[i], cap) : w[i]);
    }
    return out;
  }
  if (w[0] == "perft") return "perft " + (w.size() > 1 ? capped(w[1], MaxDepth) : std::string());
  if (w[0] == "bench") {
    // Hash, threads, limit, source ("default" would search every built-in
    // position), type; the limit's cap depends on the type.
    const long caps[3] = {MaxHash, MaxBenchThreads, bench_cap(w.size() > 5 ? w[5] : "depth")};
    std::string out = "bench";
    for (size_t i = 1; i < w.size() && i <= 5; i++)
      out += " " + (i <= 3                        ? capped(w[i], caps[i - 1])
                    : i == 4 && w[i] == "default" ? "current"
                                                  : w[i]);
    if (w.size() <= 3)
      out += w.size() <= 1 ? " 1 1 1 current" : w.size() == 2 ? " 1 1 current" : " 1 current";
    else if (w.size() == 4)
      out += " current";
    return out;
  }
  // The log goes to one file of the temporary directory, not to any name.
  if (w[0] == "setoption" && strcasestr(line.c_str(), "name debug log file") &&
      line.find("value") != std::string::npos)
    return "setoption name Debug Log File value " +
           std::string(line.find("<empty>") != std::string::npos ? "<empty>" : LogFile);
  if (w[0] == "setoption" && line.find("value") != std::string::npos) {
    bool hash = strcasestr(line.c_str(), "name hash") != nullptr;
    bool threads = strcasestr(line.c_str(), "name threads") != nullptr;
    if (hash || threads) {
      std::string v = line.substr(line.find("value") + 5);
      return std::string("setoption name ") + (hash ? "Hash" : "Threads") + " value " +
             capped(v, hash ? MaxHash : MaxThreads);
    }
  }
  return line;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = false;
  if (!ready) {
    engine_startup();
    engine_options_init();
    ready = true;
  }
  std::string text((const char *)data, size), script;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    // The loop reads a line as a C string: it ends at the first NUL.
    std::string line = text.substr(start, end - start);
    script += bound(line.substr(0, line.find('\0'))) + "\n";
    start = end + 1;
  }
  FILE *in = fmemopen((void *)script.data(), script.size(), "r");
  if (!in) return 0;
  char name[] = "oskel";
  char *argv[] = {name, nullptr};
  uci_loop_from(in, 1, argv);
  fclose(in);
  return 0;
}
