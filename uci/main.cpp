// Program entry: start-up, the command loop, shutdown.
#include "platform/platform.h"
#include "uci/uci.h"

int main(int argc, char **argv) {
  stdio_init();
  print_engine_info(0);
  engine_startup();
  engine_options_init();
  uci_loop(argc, argv);
  engine_shutdown();
  return 0;
}
