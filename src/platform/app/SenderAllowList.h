#pragma once
// The network senders a server takes datagrams from: address ranges written ADDRESS[/BITS],
// IPv4 ("192.168.1.0/24") or IPv6 ("fd00::/8"); an address without BITS is that address
// alone. An IPv4 sender reaching an IPv6 socket (::ffff:a.b.c.d) is matched as IPv4.

#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <vector>

class SenderAllowList {
 public:
  // Allows nobody until ranges are added.
  SenderAllowList() = default;
  // This machine only: 127.0.0.0/8 and ::1.
  static SenderAllowList Loopback();

  // Adds one range; false, with the reason, for text that is not ADDRESS[/BITS].
  bool Add(const std::string& text, std::string* error);
  // True when the sender's address lies in one of the ranges.
  bool Allows(const sockaddr* address, socklen_t length) const;
  // The ranges as given, separated by ", ".
  std::string Text() const;

 private:
  struct Range {
    int family = 0;  // AF_INET or AF_INET6
    uint8_t bytes[16] = {};
    int bits = 0;
    std::string text;
  };
  std::vector<Range> fRanges;
};
