// What the search, time management and output read of the engine's options.
// The front end fills the record for every search (SearchJob::settings).
#pragma once

struct SearchSettings {
  int multi_pv;           // principal variations shown
  int contempt;           // draw score bias in centipawns
  double skill_level;     // 0..20; 20 plays at full strength
  int move_overhead;      // ms kept in reserve per move
  int min_thinking_time;  // ms
  int slow_mover;         // percentage scaling of time use
  int nodes_time;         // nodes per ms for node-based time; 0 = off
  int ponder;             // time allocation counts on pondering
};

// The options' defaults.
constexpr SearchSettings SEARCH_SETTINGS_DEFAULT = {1, 0, 20.0, 30, 20, 89, 0, 0};
