// libFuzzer target for whole command streams: the input is run line by line
// through the real command loop (positions with moves, go with any keyword,
// setoption, stop, isready, bench, perft ... in any order). Only the work a
// line may ask for is bounded, so that one input stays short: every search
// gets a small node limit, perft and bench a small depth, Hash and Threads
// small values.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "uci/uci.h"

static const long MaxNodes = 3000, MaxDepth = 3, MaxHash = 64, MaxThreads = 4;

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

// The same command with its costly values capped; other lines pass unchanged.
static std::string bound(const std::string &line) {
  std::vector<std::string> w = split(line);
  if (w.empty()) return line;
  if (w[0] == "go") {
    std::string out = "go nodes " + std::to_string(MaxNodes);
    bool moves = false;
    for (size_t i = 1; i < w.size(); i++) {
      moves = moves || w[i] == "searchmoves";
      bool value =
          !moves && i > 1 && (w[i - 1] == "nodes" || w[i - 1] == "depth" || w[i - 1] == "mate");
      out += " " + (value ? capped(w[i], w[i - 1] == "nodes" ? MaxNodes : 2 * MaxDepth) : w[i]);
    }
    return out;
  }
  if (w[0] == "perft") return "perft " + (w.size() > 1 ? capped(w[1], MaxDepth) : std::string());
  if (w[0] == "bench") {
    // Hash, threads, limit, source ("default" would search every built-in position), type.
    const long caps[3] = {MaxHash, MaxThreads, MaxDepth};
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
