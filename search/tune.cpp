// The tune build's values in memory, and the requests of its options.
#include "search/tune.h"

#ifdef OSKEL_TUNE
SearchValues NetworkValues = network_values_compiled();
TimeValues TimeFactors = time_values_compiled();

// The options write here at any time; the search reads only what
// tune_apply copied, between searches.
static int requested[TUNE_COUNT] = {
#define TUNE_VALUE(name, field, value, lo, hi, step) value,
    NETWORK_TUNABLES(TUNE_VALUE) TIME_TUNABLES(TUNE_VALUE)
#undef TUNE_VALUE
};

int tune_value(int i) { return requested[i]; }

void tune_request(int i, int value) {
  if (i < 0 || i >= TUNE_COUNT) return;
  const TuneRow &row = TuneRows[i];
  requested[i] = value < row.min ? row.min : value > row.max ? row.max : value;
}

void tune_apply(void) {
  const int lmr_divisor = NetworkValues.lmr_divisor;
  int i = 0;
#define TUNE_NETWORK(name, field, value, lo, hi, step) NetworkValues.field = requested[i++];
#define TUNE_TIME(name, field, value, lo, hi, step) TimeFactors.field = requested[i++];
  NETWORK_TUNABLES(TUNE_NETWORK)
  TIME_TUNABLES(TUNE_TIME)
#undef TUNE_NETWORK
#undef TUNE_TIME
  if (NetworkValues.lmr_divisor != lmr_divisor) reductions_init();
}
#else
int tune_value(int i) { return i >= 0 && i < TUNE_COUNT ? TuneRows[i].value : 0; }
void tune_request(int, int) {}
void tune_apply(void) {}
#endif
