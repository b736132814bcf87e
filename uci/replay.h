// Replaying the move list of "position" and preparing the game history.
#pragma once

#include "board/position.h"

// Plays the moves of text (may be null) on pos, whose root slot is root_st,
// rolling the stack back every 100 moves, then prepares the history below the
// root for repetition detection; move lists start at buffer.
void replay_moves(Pos *pos, char *text, State *root_st, ExtMove *buffer);
