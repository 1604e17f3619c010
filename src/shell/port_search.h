#pragma once
// The searches of the cradle dialogs, apart from drawing them. CRADLECHECK's OK sets the poll
// flag; POLLING runs the port search on a thread of its own (the window stays responsive and
// keeps DONE disabled until the search reports its end), writes the suggested port into the
// shared settings, and tells its window.
#include <atomic>
#include <thread>

#include "serial/discovery.h"

namespace shell {

// CRADLECHECK: OK takes the state of "Poll For Cradles"; Cancel changes nothing. Returns the
// dialog's result (1 OK, 0 Cancel).
int CradleCheckEnd(bool ok, bool poll_for_cradles);

class PollingSearch {
 public:
  // Starts the search with the shared settings and their port map. window gets the fields
  // 551 to 553 and SearchDone (from the search's thread); it must outlive the search.
  explicit PollingSearch(serial::SearchWindow& window);
  // Waits for the search (DONE is enabled only after it).
  ~PollingSearch();
  PollingSearch(const PollingSearch&) = delete;
  PollingSearch& operator=(const PollingSearch&) = delete;

  bool done() const { return done_.load(); }
  // The suggested port, once done.
  int port() const { return port_.load(); }

 private:
  std::atomic<bool> done_{false};
  std::atomic<int> port_{0};
  std::thread thread_;
};

}  // namespace shell
