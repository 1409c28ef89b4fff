#include <cstdlib>
#include <exception>
#include <iostream>
#include <new>

#include "texcairn/indexer.hpp"
#include "utility/unnamed_output.hpp"

int main(int argc, char** argv) {
  // libzip turns the DOS time of every directory entry into a time_t with
  // mktime(), and while TZ is unset glibc looks /etc/localtime up again at
  // each call: two system calls an entry, a third of the time of listing a
  // stored archive of levels.  TZ naming that same file keeps the zone (and
  // the program shows no times) and lets glibc keep what it read.  It is set
  // here, before any worker starts: the environment is no worker's to change.
  ::setenv("TZ", ":/etc/localtime", 0);
  raise_open_file_limit();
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
