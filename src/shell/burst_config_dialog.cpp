#include "shell/burst_config_dialog.h"

#include <initializer_list>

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
  // A value in burst.ini that no button stands for checks none, and Save then keeps it.
  auto choice = [](int value, std::initializer_list<int> shown) {
    for (int v : shown)
      if (v == value) return value;
    return -1;
  };
  parity = choice(loaded_.parity, {0, 1, 2});
  databits = choice(loaded_.databits, {7, 8});
  stopbits = choice(loaded_.stopbits, {1, 2});
  destination = choice(loaded_.destination, {0, 1, 2});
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
  // A text is compared with what the dialog opened with, as the burst thread loads it (an
  // empty ipport read as "80"): the main settings load leaves iptank empty and ipport as
  // written, so comparing with those would rewrite unchanged keys.
  auto text = [&](const char* key, const std::string& typed, size_t max, std::string& shown,
                  std::string& setting) {
    const std::string value = typed.substr(0, max);
    if (value == shown) return;
    shown = setting = value;
    if (main_report.Note(config::WriteIniKey(settings_.inipath, "setup", key, value))) ++written;
  };
  text("iphost", host, 40, loaded_.iphost, settings_.iphost);
  text("ipuser", user, 40, loaded_.ipuser, settings_.ipuser);
  text("ipport", port, 5, loaded_.ipport, settings_.ipport);
  text("iptank", tank, 60, loaded_.iptank, settings_.iptank);
  number("filterstxetx", filterstxetx ? 1 : 0, loaded_.filterstxetx);
  number("httpretry", httpretry ? 1 : 0, loaded_.httpretry);
  number("rawpathname", rawpathname ? 1 : 0, loaded_.rawpathname);
  burst_report.Report();
  main_report.Report();
  return written > 0 ? 1 : 0;
}

}  // namespace shell
