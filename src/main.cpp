/*
 * Prepares the process, runs the application, and exits with 0 once it returns.
 */
#include "app/run.hpp"

int main() {
  hx::prepare_process();
  hx::run();
  return 0;
}
