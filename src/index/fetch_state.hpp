// What fetching from a catalogue keeps between fetches, for every worker
// that fetches at once: each part carries its own lock, so the catalogue
// itself is never changed by a fetch.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "index/cached_files.hpp"
#include "index/member_cache.hpp"
#include "qstructs/miptex.hpp"

class fetch_state {
 public:
  // The compressed members fetched from, each inflated once in a run.
  member_cache members;

  // The open files of one fetch (cached_files.hpp), lent to one worker at a
  // time and given back when it is done: a fetcher owns its files, and a
  // worker finds those of its last fetches again.
  class fetcher {
   public:
    fetcher(fetch_state& state);
    ~fetcher();
    fetcher(const fetcher&) = delete;
    fetcher& operator=(const fetcher&) = delete;
    cached_files& files() { return *files_; }

   private:
    fetch_state& state_;
    std::unique_ptr<cached_files> files_;
    unsigned long long checked_ = 0;  // the recheck its files have made
  };
  // Makes every fetcher check its files once more (cached_files::recheck)
  // the next time it is lent, and the members too.
  void recheck();

  // Where the DST `name` keeps each texture whole, found once by `find`
  // (under the lock of the places).
  template <class Find>
  const std::map<miptex_id, int32>& places_in(const std::string& name, Find&& find) {
    const std::lock_guard held(places_lock_);
    auto [places, fresh] = places_.try_emplace(name);
    if (fresh) find(places->second);
    return places->second;
  }

 private:
  struct lent {
    std::unique_ptr<cached_files> files;
    unsigned long long checked = 0;  // the recheck it has made
  };
  std::mutex lending_lock_;
  std::vector<lent> idle_;
  unsigned long long rechecks_ = 0;
  std::map<std::string, std::map<miptex_id, int32>> places_;
  std::mutex places_lock_;
};
