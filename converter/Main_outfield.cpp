// The conversion driver: reads the field named on the command line and
// writes it as the text table "cxy.dat".
#include "runtime/io_api.h"

extern "C" int MAIN__() {
  outfield::set_reentrancy_mode(2);
  return 0;
}
