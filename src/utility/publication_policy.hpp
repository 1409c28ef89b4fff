// The ways of publishing that a user never chooses but a test must: named
// temporaries as on a file system without unnamed files, and a look at the
// moments between the steps.  A run that installs nothing gets the default:
// unnamed files where the file system has them, no calls.
#pragma once

struct publication_policy {
  // Every output file under a temporary name, even where unnamed files exist.
  bool named_temporaries_only = false;
  // Called with the final name of an output just before it is given that name.
  void (*before_naming)(const char* final_name) = nullptr;
  // Called with the temporary name of an output just made and registered
  // for removal, the ending signals still held.
  void (*after_making)(const char* temporary_name) = nullptr;
};

// The policy of every output made from now on (a copy of `policy`).
void install_publication_policy(const publication_policy& policy);
