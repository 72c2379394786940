/*
 * Builds the list of serial devices that BSerialPort offers. The list is either the entries of the
 * kSerialDevicesVariable environment variable split at ':', or a scan of a sysfs tty folder. The
 * scan keeps ttyS names that have a UART, plus ttyUSB and ttyACM names, as long as each has a
 * device node; it sorts them by family, then by number. Names and paths are compared through
 * SerialDevicePath, which puts a bare name under /dev, so IsListedSerialDevice accepts either
 * form.
 */
#include "platform/device/SerialDeviceList.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <tuple>

#include <unistd.h>

#include "platform/device/BSerialPort.h"

namespace {

// One scanned name with its sort key. Family and number are compared as numbers, so ttyS2 comes
// before ttyS10, which a plain string compare would reverse.
struct Candidate {
  int family;  // position of the family in kFamilies
  unsigned long number;
  std::string name;
};

constexpr const char* kFamilies[] = {"ttyS", "ttyUSB", "ttyACM"};

// Splits "ttyUSB12" into its family and number; false for any other name.
bool Classify(const std::string& name, Candidate* out) {
  // Tries each of the three prefixes in kFamilies. A name must be longer than its prefix, so a
  // bare "ttyS" is rejected.
  for (int family = 0; family < 3; family++) {
    const std::string prefix = kFamilies[family];
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string digits = name.substr(prefix.size());
    // At most nine digits always fit an unsigned long, so std::stoul cannot throw, and the digits
    // are never empty here. For example, "ttyUSB12" gives family 1, number 12.
    if (digits.size() > 9 || !std::all_of(digits.begin(), digits.end(), [](char c) {
          return c >= '0' && c <= '9';
        }))
      continue;
    *out = {family, std::stoul(digits), name};
    return true;
  }
  return false;
}

// The 8250 driver registers a ttyS entry for every legacy port address; the ones without a
// UART report type 0 ("unknown") and refuse to open.
bool HasUart(const std::filesystem::path& entry) {
  std::ifstream typeFile(entry / "type");
  int type = -1;
  if (!(typeFile >> type)) return true;  // no type attribute: not a placeholder port
  return type != 0;
}

}  // namespace

std::vector<std::string> ScanSerialDevices(const std::string& sysfsRoot, const std::string& devRoot) {
  std::vector<Candidate> found;
  std::error_code error;
  // The error_code overload turns a missing or unreadable sysfsRoot into an empty list instead of
  // an exception.
  for (const auto& entry : std::filesystem::directory_iterator(sysfsRoot, error)) {
    Candidate candidate{};
    if (!Classify(entry.path().filename().string(), &candidate)) continue;
    // Family 0 is ttyS, the only family probed for a UART.
    if (candidate.family == 0 && !HasUart(entry.path())) continue;
    // An entry with no node under devRoot could not be opened, so it is left out.
    if (access((devRoot + "/" + candidate.name).c_str(), F_OK) != 0) continue;
    found.push_back(candidate);
  }
  std::sort(found.begin(), found.end(), [](const Candidate& a, const Candidate& b) {
    return std::tie(a.family, a.number) < std::tie(b.family, b.number);
  });
  std::vector<std::string> names;
  for (const Candidate& candidate : found) names.push_back(candidate.name);
  return names;
}

std::vector<std::string> ParseSerialDeviceList(const char* value) {
  std::vector<std::string> names;
  std::string current;
  // The loop runs up to and including the terminator, so the last entry is flushed like the
  // others. "a::b:" gives {"a", "b"}, while "" and a null value give an empty list.
  for (const char* c = value; c != nullptr; c++) {
    if (*c == ':' || *c == '\0') {
      if (!current.empty()) names.push_back(current);
      current.clear();
      if (*c == '\0') break;
    } else {
      current += *c;
    }
  }
  return names;
}

std::vector<std::string> SerialDeviceList() {
  // A set variable replaces the scan entirely; an empty value therefore means no devices.
  if (const char* value = std::getenv(kSerialDevicesVariable)) return ParseSerialDeviceList(value);
  return ScanSerialDevices("/sys/class/tty", "/dev");
}

std::string SerialDevicePath(const char* name) {
  std::string path = name;
  // Only a name with no '/' at all gets the prefix. "ttyUSB0" becomes "/dev/ttyUSB0", but "pts/3"
  // and "/dev/pts/3" stay as given.
  if (path.find('/') == std::string::npos) path = "/dev/" + path;
  return path;
}

bool IsListedSerialDevice(const std::string& name) {
  // An empty name would become "/dev/", so it is refused before any lookup.
  if (name.empty()) return false;
  const std::string path = SerialDevicePath(name.c_str());
  // Both sides go through SerialDevicePath, so "ttyS0" and "/dev/ttyS0" match. The list is
  // rebuilt, and any scan redone, on every call.
  for (const std::string& entry : SerialDeviceList())
    if (SerialDevicePath(entry.c_str()) == path) return true;
  return false;
}
