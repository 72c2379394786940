/*
 * Turns BMessage fields into OSC arguments with liblo and sends them to one lo_address, built from
 * a URL or from a host and port. AddressFor derives the OSC path from a registered name or from
 * the code's bytes. Send either sends a plain message or, when bundles are on and the message has
 * a time stamp, a one-message bundle tagged by TimeTagOf. A mutex serialises the liblo send calls
 * on the address.
 */
#include "platform/app/OscTarget.h"

#include <lo/lo.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "platform/support/Time.h"

namespace {
// Process-wide; relaxed is enough because the flag guards no other data.
std::atomic<bool> gBundles{false};

// The OSC time tag (NTP time) of a moment of system_time(): now on the wall clock, less
// how long ago it was.
lo_timetag TimeTagOf(bigtime_t when) {
  lo_timetag tag;
  lo_timetag_now(&tag);
  // Clamped at 0, so a stamp in the future is tagged with the current time.
  const bigtime_t ago = std::max<bigtime_t>(system_time() - when, 0);
  // NTP time as 32.32 fixed point: whole seconds high, fraction low.
  uint64_t fixed = (uint64_t(tag.sec) << 32) | tag.frac;
  // Microseconds to fixed point: 500000 µs gives 0x80000000, half a second, and the subtraction
  // borrows from the seconds when needed.
  fixed -= (uint64_t(ago) << 32) / 1000000;
  tag.sec = uint32_t(fixed >> 32);
  tag.frac = uint32_t(fixed);
  return tag;
}
}  // namespace

void OscTarget::SetBundles(bool on) { gBundles.store(on, std::memory_order_relaxed); }

bool OscTarget::Bundles() { return gBundles.load(std::memory_order_relaxed); }

OscTarget::OscTarget(const char* url) {
  if (url == nullptr) return;
  char* host = lo_url_get_hostname(url);
  char* port = lo_url_get_port(url);
  // Both host and port must be non-empty; liblo hands back strings that are released with free().
  bool complete = host != nullptr && host[0] != '\0' && port != nullptr && port[0] != '\0';
  free(host);
  free(port);
  if (!complete) return;
  lo_address address = lo_address_new_from_url(url);
  if (address == nullptr) return;
  fAddress = address;
  // The prefix is everything from the first slash after host:port (liblo's own path
  // lookup misreads a URL that has none).
  const char* afterScheme = strstr(url, "://");
  const char* slash = afterScheme != nullptr ? strchr(afterScheme + 3, '/') : nullptr;
  if (slash != nullptr) fPrefix = slash;
  while (!fPrefix.empty() && fPrefix.back() == '/') fPrefix.pop_back();
  if (!fPrefix.empty() && fPrefix[0] != '/') fPrefix.insert(fPrefix.begin(), '/');
}

OscTarget::OscTarget(const char* host, const char* port, const char* prefix) {
  if (host == nullptr || port == nullptr) return;
  fAddress = lo_address_new(host, port);
  fPrefix = prefix != nullptr ? prefix : "";
  while (!fPrefix.empty() && fPrefix.back() == '/') fPrefix.pop_back();
  if (!fPrefix.empty() && fPrefix[0] != '/') fPrefix.insert(fPrefix.begin(), '/');
}

OscTarget::~OscTarget() {
  if (fAddress != nullptr) lo_address_free(static_cast<lo_address>(fAddress));
}

std::string OscTarget::AddressFor(uint32 what) const {
  static const char kHex[] = "0123456789ABCDEF";
  std::string address = fPrefix + "/";
  // A registered name wins over the code's bytes.
  if (auto named = fNames.find(what); named != fNames.end()) return address + named->second;
  for (int shift = 24; shift >= 0; shift -= 8) {
    unsigned char c = static_cast<unsigned char>(what >> shift);
    // Stops at the first zero byte, so a code 'ab' padded with zeros becomes "/ab".
    if (c == 0) break;
    // Control characters, space, DEL, bytes above 0x7E and OSC's reserved characters are
    // percent-encoded, for example '*' (0x2A) becomes "%2A".
    bool allowed = c > ' ' && c < 0x7f && strchr("#*,/?[]{}%", c) == nullptr;
    if (allowed) {
      address += char(c);
    } else {
      address += '%';
      address += kHex[c >> 4];
      address += kHex[c & 15];
    }
  }
  return address;
}

status_t OscTarget::Send(const BMessage& message, bigtime_t) {
  if (fAddress == nullptr) return B_BAD_PORT_ID;
  lo_message osc = lo_message_new();
  if (osc == nullptr) return B_NO_MEMORY;
  // A field of any type outside the switch adds no argument.
  for (int32 i = 0; i < message.CountFields(); i++) {
    const BMessage::Field* f = message.FieldAt(i);
    switch (f->type) {
      case B_INT32_TYPE:
        lo_message_add_int32(osc, std::get<int32>(f->value));
        break;
      case B_FLOAT_TYPE:
        lo_message_add_float(osc, std::get<float>(f->value));
        break;
      case B_STRING_TYPE:
        lo_message_add_string(osc, std::get<std::string>(f->value).c_str());
        break;
      case B_BOOL_TYPE:
        if (std::get<bool>(f->value))
          lo_message_add_true(osc);
        else
          lo_message_add_false(osc);
        break;
    }
  }
  std::string path = AddressFor(message.what);
  int sent;
  // A time stamp of 0 counts as none.
  if (message.TimeStamp() != 0 && Bundles()) {
    lo_bundle bundle = lo_bundle_new(TimeTagOf(message.TimeStamp()));
    if (bundle == nullptr || lo_bundle_add_message(bundle, path.c_str(), osc) < 0) {
      if (bundle) lo_bundle_free(bundle);
      lo_message_free(osc);
      return B_NO_MEMORY;
    }
    {
      std::lock_guard<std::mutex> lock(fMutex);
      // The lock is held only for the send itself.
      sent = lo_send_bundle(static_cast<lo_address>(fAddress), bundle);
    }
    lo_bundle_free_recursive(bundle);  // the message with it
    return sent < 0 ? B_ERROR : B_OK;
  }
  {
    std::lock_guard<std::mutex> lock(fMutex);
    sent = lo_send_message(static_cast<lo_address>(fAddress), path.c_str(), osc);
  }
  lo_message_free(osc);
  return sent < 0 ? B_ERROR : B_OK;
}
