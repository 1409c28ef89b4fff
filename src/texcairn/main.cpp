#include <exception>
#include <iostream>
#include <new>

#include "texcairn/indexer.hpp"

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  int status = 0;
  try {
    indexer app(argc, argv);
    std::cout << app.opening();
    if (app.is_valid())
      app.run(std::cout);
    else
      app.explain(std::cout);
    status = app.exit_status();
  } catch (const std::bad_alloc&) {
    std::cout << "Error: Out of memory.\n";
    status = 1;
  } catch (const std::exception& e) {
    // Every failure of file work is reported where it happens; anything
    // that still reaches here is said, not left to terminate the process.
    std::cout << "Error: " << e.what() << "\n";
    status = 1;
  }
  std::cout.flush();
  if (!std::cout && status == 0) status = 1;  // the listing itself could not be written
  return status;
}
