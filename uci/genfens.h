// "genfens": opening positions for the data-generation workloads of shared
// testing frameworks, and the random openings that datagen plays from.
#pragma once

#include <cstdint>

#include "board/position.h"

enum {
  // An opening whose first short search scores beyond this, for either
  // side, is thrown away.
  OPENING_SCORE_LIMIT = 400,
  // The node limit of genfens's short search.
  OPENING_NODES = 5000,
  // Most positions one genfens makes.
  GENFENS_MAX_COUNT = 10000000,
};

// splitmix64: the openings' generator. The state may start at any value.
uint64_t splitmix64(uint64_t *state);

// Plays 8 or 9 random legal moves on pos (the count, then each move, drawn
// from *rng in that order); returns the number played, or -1 when a
// position without a legal move comes first. pos's stack needs room for 9
// more states.
int play_random_plies(Pos *pos, uint64_t *rng);

// "genfens N seed S book None|FILE [words ignored]": prints N distinct
// opening positions, one "info string genfens <FEN>" line each, flushed as it
// is made.
void genfens(char *args);
