/*
 * Lends each fetcher a set of open files for its lifetime; the set given back last is lent first.
 */
#include "index/fetch_state.hpp"

#include <utility>

fetch_state::fetcher::fetcher(fetch_state& state) : state_(state) {
  bool stale = false;
  {
    const std::lock_guard held(state.lending_lock_);
    checked_ = state.rechecks_;
    if (!state.idle_.empty()) {
      lent last = std::move(state.idle_.back());
      state.idle_.pop_back();
      files_ = std::move(last.files);
      stale = last.checked != checked_;
    }
  }
  if (files_ == nullptr) files_ = std::make_unique<cached_files>();
  // Done outside the lock, since the set now belongs to this fetcher alone. A new set has nothing
  // to check.
  if (stale) files_->recheck();
}

fetch_state::fetcher::~fetcher() {
  const std::lock_guard held(state_.lending_lock_);
  state_.idle_.push_back({std::move(files_), checked_});
}

void fetch_state::recheck() {
  {
    const std::lock_guard held(lending_lock_);
    ++rechecks_;
  }
  members.recheck();
}
