// What the search, time management and output read of the engine's options.
// The front end fills the record for every search (SearchJob::settings).
#pragma once

// The initial values are the options' defaults: the option table takes them
// from here.
struct SearchSettings {
  int multi_pv = 1;            // principal variations shown
  int contempt = 0;            // draw score bias in centipawns
  double skill_level = 20.0;   // 0..20; 20 plays at full strength
  int move_overhead = 30;      // ms kept in reserve per move
  int min_thinking_time = 20;  // ms
  int slow_mover = 89;         // percentage scaling of time use
  int nodes_time = 0;          // nodes per ms for node-based time; 0 = off
  int ponder = 0;              // time allocation counts on pondering
  int show_wdl = 0;            // info lines carry win/draw/loss figures
};

// The options' defaults, as one record.
constexpr SearchSettings SEARCH_SETTINGS_DEFAULT{};
