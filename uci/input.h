// Standard input for the command loop, read through a buffer of its own, so
// that a long command (bench) can look ahead for a "quit" without taking the
// lines that came before it.
#pragma once

#include <cstddef>

// One line into *buf (grown as needed), its newline included; returns the
// number of characters stored, 0 at the end of input. As getline_buf, for
// standard input.
size_t input_getline(char **buf, size_t *capacity);
// A long command starts: what has arrived so far came before it, and a
// "quit" among it waits its turn. Looks ahead only once the command loop
// reads standard input (not for a command given as arguments).
void input_mark(void);
// Waits up to ms milliseconds for more input; whether a "quit" line has
// arrived since the mark. The lines stay for the command loop, in order.
bool input_quit_since_mark(int ms);
// Whether input_quit_since_mark can ever see one (a pipe or a terminal that
// the loop reads).
bool input_can_look_ahead(void);

// The commands given as arguments. When an argument holds a blank, each
// argument is a command of its own (./oskel "genfens 10 seed 1 book None"
// quit); else all of them make one command (./oskel perft 5). Copies the
// command that starts at argv[*next] into cmd, which has room for all the
// arguments, and moves *next past it.
void args_next_command(int argc, char **argv, int *next, char *cmd);
