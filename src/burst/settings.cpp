#include <string>

#include "burst/burst.h"
#include "config/ini.h"
#include "config/port_map.h"
#include "config/settings.h"
#include "config/startup.h"
#include "fs/fsname.h"
#include "protocol/cradle_connect.h"

namespace burst {
namespace {

constexpr size_t kBurstValueCapacity = 256;  // values of up to 255 characters
constexpr size_t kMainValueCapacity = 64;    // the server texts: up to 63 characters

std::string Text(const std::string& path, const char* key, size_t capacity) {
  std::string value;
  config::ReadIniKey(path, "setup", key, value, "", capacity);
  return value;
}

// An empty or absent value keeps the default; text without leading digits reads as 0.
void Number(const std::string& path, const char* key, int& field) {
  std::string value = Text(path, key, kBurstValueCapacity);
  if (!value.empty()) field = config::IniNumber(value);
}

}  // namespace

BurstSettings LoadBurstSettings(const std::string& workdir, const std::string& inipath) {
  BurstSettings b;
  std::string path = workdir + "burst.ini";
  Number(path, "parity", b.parity);
  Number(path, "databits", b.databits);
  Number(path, "stopbits", b.stopbits);
  Number(path, "destination", b.destination);
  Number(path, "filterstxetx", b.filterstxetx);
  Number(path, "httpretry", b.httpretry);
  Number(path, "rawpathname", b.rawpathname);
  Number(path, "ftpport", b.ftpport);
  b.ftptls = config::IniYes(Text(path, "ftptls", kBurstValueCapacity));
  b.webtls = config::IniYes(Text(path, "webtls", kBurstValueCapacity));
  b.resend = config::IniYes(Text(path, "resend", kBurstValueCapacity));
  if (!inipath.empty()) {
    b.tlscafile = Text(inipath, "tlscafile", kBurstValueCapacity);
    b.tlspin = Text(inipath, "tlspin", kBurstValueCapacity);
    b.iphost = Text(inipath, "iphost", kMainValueCapacity);
    b.ipport = Text(inipath, "ipport", kMainValueCapacity);
    b.ipuser = Text(inipath, "ipuser", kMainValueCapacity);
    b.iptank = Text(inipath, "iptank", kMainValueCapacity);
  }
  if (b.ipport.empty()) b.ipport = "80";
  return b;
}

BurstSettings LoadBurstSettings() {
  config::Settings s = config::CurrentSettings();
  return LoadBurstSettings(s.workdir.empty() ? config::Startup().home : s.workdir, s.inipath);
}

serial::LineOptions BurstLineOptions(const config::Settings& settings, const BurstSettings& b) {
  serial::LineOptions options =
      serial::LineOptionsFrom(settings, config::ReadPortMap(settings.inipath));
  // The serial layer reads 7 as seven data bits, 1 and 2 as odd and even parity and 2 as two
  // stop bits; every other value gives its default, as burst.ini defines it.
  options.framing = serial::Framing{b.databits, b.parity, b.stopbits};
  return protocol::WithCradleConnector(std::move(options));
}

std::string CollectingFile(const std::string& workdir, const BurstSettings& b) {
  return (b.rawpathname ? std::string() : workdir) + fs::FsName(b.iptank);
}

}  // namespace burst
