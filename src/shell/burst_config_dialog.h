#pragma once
// The Burst Config dialog's logic, apart from drawing it: the framing, destination and filter
// choices of burst.ini in the working directory, the four server texts of the main INI file,
// which fields the destination enables, and Save, which writes every changed key.
#include <string>

#include "burst/burst.h"
#include "config/settings.h"

namespace shell {

class BurstConfigDialog {
 public:
  // Opening: the burst settings as the burst thread would load them.
  explicit BurstConfigDialog(config::Settings& settings);

  // The choices as shown; a radio group with nothing checked holds -1 and keeps its value.
  int parity, databits, stopbits, destination;
  bool filterstxetx, httpretry, rawpathname;
  std::string host, user, port, tank;

  // Host, User, Port and "Http Error Retry" with the server destination; File Name and
  // "Append To Home Dir" with Local Append.
  bool ServerFieldsEnabled() const { return destination == burst::kDestinationServer; }
  bool AppendFieldsEnabled() const { return destination == burst::kDestinationLocalAppend; }

  // Save: writes each changed key (burst.ini for the choices, the main INI file for the
  // texts, which the shared settings take too). 1 when at least one key was written.
  int Save();

 private:
  config::Settings& settings_;
  burst::BurstSettings loaded_;
};

}  // namespace shell
