// Stand-ins until the evaluation lands.
#include <cstdio>
#include "uci/hooks.h"

void kpk_init(void) {}
void pawns_init(void) {}
void endgames_init(void) {}
