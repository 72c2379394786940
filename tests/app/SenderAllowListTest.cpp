// Which OSC senders an allow list lets in: ranges by prefix length, both families, and the
// IPv4 senders an IPv6 socket reports as ::ffff:a.b.c.d.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include "platform/app/SenderAllowList.h"

namespace {

bool Allows(const SenderAllowList& list, const std::string& address) {
  sockaddr_storage storage{};
  socklen_t length = 0;
  if (address.find(':') == std::string::npos) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    v4->sin_family = AF_INET;
    EXPECT_EQ(inet_pton(AF_INET, address.c_str(), &v4->sin_addr), 1) << address;
    length = sizeof *v4;
  } else {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    v6->sin6_family = AF_INET6;
    EXPECT_EQ(inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr), 1) << address;
    length = sizeof *v6;
  }
  return list.Allows(reinterpret_cast<sockaddr*>(&storage), length);
}

SenderAllowList ListOf(std::initializer_list<const char*> ranges) {
  SenderAllowList list;
  std::string error;
  // A refused range fails the test with its error, and the list is still returned with the ranges
  // that were accepted.
  for (const char* range : ranges) EXPECT_TRUE(list.Add(range, &error)) << range << ": " << error;
  return list;
}

}  // namespace

TEST(SenderAllowList, LetsInExactlyTheSendersOfItsRanges) {
  const SenderAllowList loopback = SenderAllowList::Loopback();
  for (const char* in : {"127.0.0.1", "127.255.0.9", "::1", "::ffff:127.0.0.1"}) EXPECT_TRUE(Allows(loopback, in)) << in;
  for (const char* out : {"128.0.0.1", "192.0.2.2", "::2", "fd00::1", "::ffff:10.0.0.1", "::127.0.0.1"})
    EXPECT_FALSE(Allows(loopback, out)) << out;

  const SenderAllowList ranges = ListOf({"10.1.2.0/23", "192.0.2.7", "fd00:ab::/33", "0.0.0.0/0"});
  EXPECT_TRUE(Allows(ranges, "10.1.3.255"));
  EXPECT_TRUE(Allows(ranges, "1.2.3.4")) << "/0 is every IPv4 sender";
  EXPECT_TRUE(Allows(ranges, "fd00:ab:7fff::1"));
  EXPECT_FALSE(Allows(ranges, "fd00:ab:8000::1")) << "outside the 33-bit prefix";
  EXPECT_FALSE(Allows(ranges, "fd00:ac::1"));
  EXPECT_FALSE(Allows(ListOf({"10.1.2.0/23"}), "10.1.4.0"));
  EXPECT_FALSE(Allows(ListOf({"192.0.2.7"}), "192.0.2.8"));
  EXPECT_FALSE(Allows(SenderAllowList(), "127.0.0.1")) << "an empty list lets nobody in";
}

TEST(SenderAllowList, RefusesWhatIsNoRange) {
  // Each entry must be refused with a non-empty error: prefixes past 32 or 128, empty, negative,
  // padded or trailing text, three octets, and leading zeros.
  for (const char* bad : {"", "localhost", "10.0.0.0/33", "::1/129", "10.0.0.0/", "10.0.0.0/-1", "10.0.0.0/ 8",
                          "10.0.0.0/8x", "10.0.0/8", "1.2.3.4/0008"}) {
    SenderAllowList list;
    std::string error;
    EXPECT_FALSE(list.Add(bad, &error)) << bad;
    EXPECT_FALSE(error.empty()) << bad;
  }
}
