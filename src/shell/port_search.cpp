/*
 * Ends the cradle check by storing its poll flag, and runs the port search on its own thread,
 * which puts the suggested port into the shared settings before it tells the window.
 */
#include "shell/port_search.h"

#include "config/log.h"
#include "config/port_map.h"
#include "config/settings.h"

namespace shell {

int CradleCheckEnd(bool ok, bool poll_for_cradles) {
  if (!ok) return 0;
  serial::SetPollForCradles(poll_for_cradles);
  return 1;
}

PollingSearch::PollingSearch(serial::SearchWindow& window) {
  const config::Settings s = config::CurrentSettings();
  const serial::SearchOptions options =
      serial::SearchOptionsFrom(s, config::ReadPortMap(s.inipath));
  thread_ = std::thread([this, options, &window] {
    const int port = serial::enumerate_ports(options, &window);
    // In memory only: the Connect dialog saves it.
    config::ChangeSettings([port](config::Settings& shared) { shared.commport = port; });
    // The port is stored before the flag, so a caller that sees done() true also reads the final
    // port().
    port_ = port;
    done_ = true;
    window.ShowField(553, "Search Complete");
    window.SearchDone();
    config::LogInfo("Setup Init thread Ending");
  });
}

PollingSearch::~PollingSearch() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace shell
