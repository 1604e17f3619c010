#include "shell/burst_config_dialog.h"

#include "config/ini.h"
#include "config/startup.h"
#include "shell/save_report.h"

namespace shell {
namespace {

// burst.ini lies in the working directory, which is the home directory when none is set, as
// the burst thread has it.
std::string BurstDir(const config::Settings& s) {
  return s.workdir.empty() ? config::Startup().home : s.workdir;
}

}  // namespace

BurstConfigDialog::BurstConfigDialog(config::Settings& settings)
    : settings_(settings), loaded_(burst::LoadBurstSettings(BurstDir(settings), settings.inipath)) {
  parity = loaded_.parity == 1 || loaded_.parity == 2 ? loaded_.parity : 0;
  databits = loaded_.databits == 7 ? 7 : 8;
  stopbits = loaded_.stopbits == 2 ? 2 : 1;
  destination = loaded_.destination >= 0 && loaded_.destination <= 2 ? loaded_.destination : -1;
  filterstxetx = loaded_.filterstxetx != 0;
  httpretry = loaded_.httpretry != 0;
  rawpathname = loaded_.rawpathname != 0;
  host = loaded_.iphost;
  user = loaded_.ipuser;
  port = loaded_.ipport;
  tank = loaded_.iptank;
}

int BurstConfigDialog::Save() {
  const std::string burst_ini = BurstDir(settings_) + "burst.ini";
  int written = 0;
  SaveReport burst_report(burst_ini), main_report(settings_.inipath);
  auto number = [&](const char* key, int value, int was) {
    if (value < 0 || value == was) return;
    if (burst_report.Note(config::WriteIniKey(burst_ini, "setup", key, std::to_string(value))))
      ++written;
  };
  number("parity", parity, loaded_.parity);
  number("databits", databits, loaded_.databits);
  number("stopbits", stopbits, loaded_.stopbits);
  number("destination", destination, loaded_.destination);
  auto text = [&](const char* key, const std::string& typed, size_t max, std::string& setting) {
    const std::string value = typed.substr(0, max);
    if (value == setting) return;
    setting = value;
    if (main_report.Note(config::WriteIniKey(settings_.inipath, "setup", key, value))) ++written;
  };
  text("iphost", host, 40, settings_.iphost);
  text("ipuser", user, 40, settings_.ipuser);
  text("ipport", port, 5, settings_.ipport);
  text("iptank", tank, 60, settings_.iptank);
  number("filterstxetx", filterstxetx ? 1 : 0, loaded_.filterstxetx);
  number("httpretry", httpretry ? 1 : 0, loaded_.httpretry);
  number("rawpathname", rawpathname ? 1 : 0, loaded_.rawpathname);
  burst_report.Report();
  main_report.Report();
  return written > 0 ? 1 : 0;
}

}  // namespace shell
