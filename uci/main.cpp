// Program entry: start-up, the command loop, shutdown.
#include "uci/uci.h"

int main(int argc, char **argv) {
  engine_startup();
  uci_loop(argc, argv);
  engine_shutdown();
  return 0;
}
