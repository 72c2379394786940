/*
 * Parses ADDRESS[/BITS] text into ranges of network-order bytes with a prefix length, and matches
 * a sender's sockaddr against them by comparing leading bits. An IPv4-mapped IPv6 sender is
 * reduced to its four IPv4 bytes first, so that IPv4 ranges apply.
 */
#include "platform/app/SenderAllowList.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdlib>
#include <cstring>

namespace {

// Compares whole bytes, then the high bits of the next byte. For /20 it compares 2 bytes and then
// masks the third with 0xF0. For /0 memcmp compares nothing, so every address matches.
bool Matches(const uint8_t* address, const uint8_t* range, int bits) {
  const int whole = bits / 8;
  if (std::memcmp(address, range, size_t(whole)) != 0) return false;
  const int rest = bits % 8;
  if (rest == 0) return true;
  const uint8_t mask = uint8_t(0xFF << (8 - rest));
  return (address[whole] & mask) == (range[whole] & mask);
}

}  // namespace

SenderAllowList SenderAllowList::Loopback() {
  SenderAllowList list;
  std::string ignored;
  // Both texts parse, so the error string is discarded.
  list.Add("127.0.0.0/8", &ignored);
  list.Add("::1", &ignored);
  return list;
}

bool SenderAllowList::Add(const std::string& text, std::string* error) {
  Range range;
  const size_t slash = text.find('/');
  // Without a slash, substr(0, npos) takes the whole text.
  const std::string address = text.substr(0, slash);
  if (inet_pton(AF_INET, address.c_str(), range.bytes) == 1) {
    range.family = AF_INET;
    range.bits = 32;
  } else if (inet_pton(AF_INET6, address.c_str(), range.bytes) == 1) {
    range.family = AF_INET6;
    range.bits = 128;
  } else {
    *error = "\"" + text + "\" is not an IPv4 or IPv6 address (ADDRESS or ADDRESS/BITS)";
    return false;
  }
  if (slash != std::string::npos) {
    const std::string digits = text.substr(slash + 1);
    const bool number = !digits.empty() && digits.size() <= 3 &&
                        digits.find_first_not_of("0123456789") == std::string::npos;
    const long bits = number ? std::strtol(digits.c_str(), nullptr, 10) : -1;
    if (bits < 0 || bits > range.bits) {
      *error = "\"" + text + "\": the bits after / must be 0 to " + std::to_string(range.bits);
      return false;
    }
    range.bits = int(bits);
  }
  range.text = text;
  fRanges.push_back(range);
  return true;
}

bool SenderAllowList::Allows(const sockaddr* address, socklen_t length) const {
  int family = 0;
  uint8_t bytes[16] = {};
  // The length check keeps a short sockaddr from being read past its end.
  if (address->sa_family == AF_INET && length >= socklen_t(sizeof(sockaddr_in))) {
    family = AF_INET;
    std::memcpy(bytes, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, 4);
  } else if (address->sa_family == AF_INET6 && length >= socklen_t(sizeof(sockaddr_in6))) {
    const in6_addr& v6 = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
      family = AF_INET;
      // In ::ffff:a.b.c.d, the IPv4 address is the last 4 of the 16 bytes.
      std::memcpy(bytes, v6.s6_addr + 12, 4);
    } else {
      family = AF_INET6;
      std::memcpy(bytes, v6.s6_addr, 16);
    }
  } else {
    // Senders of any other family are never allowed.
    return false;
  }
  for (const Range& range : fRanges) {
    if (range.family == family && Matches(bytes, range.bytes, range.bits)) return true;
  }
  return false;
}

std::string SenderAllowList::Text() const {
  std::string text;
  for (const Range& range : fRanges) text += (text.empty() ? "" : ", ") + range.text;
  return text;
}
