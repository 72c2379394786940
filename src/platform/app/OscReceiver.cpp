/*
 * Binds a non-blocking UDP socket and an eventfd in the constructor, then runs ThreadMain on a
 * thread of its own that polls both. Each datagram waiting on the socket is read and checked
 * against the allow list, then given to Handle. Handle parses it with liblo, packs the path after
 * the prefix into a four-byte code, copies the arguments and calls the handler with an OscTarget
 * that shares the socket. The destructor sets fStopping and writes to the eventfd so poll returns,
 * then joins the thread before releasing the socket. Refusals are counted atomically, and refused
 * senders are logged at most once per period.
 */
#include "platform/app/OscReceiver.h"

#include <arpa/inet.h>
#include <lo/lo.h>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstring>

#include "platform/app/OscTarget.h"
#include "platform/support/Log.h"

namespace {

// Largest datagram read; UDP carries no more.
constexpr size_t kMaxDatagram = 65536;
// A sender that is not allowed is reported at most this often (in seconds), so a flood
// cannot fill the terminal.
constexpr int64_t kSenderReportPeriod = 60;

// Monotonic seconds, used only to space out refused-sender reports; steady_clock does not jump
// when the wall clock is set.
int64_t Seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

OscReceiver::OscReceiver(const char* bindAddress, int port, const char* prefix, SenderAllowList allowed,
                         Handler handler)
    : fPrefix(prefix != nullptr ? prefix : ""),
      fAllowed(std::move(allowed)),
      fHandler(std::move(handler)),
      fPort(port) {
  while (!fPrefix.empty() && fPrefix.back() == '/') fPrefix.pop_back();
  // An empty bind address becomes a null host, which together with AI_PASSIVE asks getaddrinfo for
  // a wildcard address.
  const std::string host = bindAddress != nullptr ? bindAddress : "";
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  // AI_NUMERICSERV because the service is the port written as digits, so no service-name lookup
  // happens.
  hints.ai_flags = AI_NUMERICSERV | AI_PASSIVE;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  int lookup = getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &found);
  if (lookup != 0 || found == nullptr) {
    fStatus = B_BAD_VALUE;
    fError = "cannot listen on " + host + ": " + gai_strerror(lookup);
    return;
  }
  // Only the first address getaddrinfo returns is used. The socket is non-blocking so the receive
  // loop can drain the queue until EAGAIN.
  fFd = socket(found->ai_family, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fFd < 0 || bind(fFd, found->ai_addr, found->ai_addrlen) != 0) {
    fStatus = B_ERROR;
    fError = "cannot listen on " + host + " port " + service + ": " + strerror(errno);
    if (fFd >= 0) close(fFd);
    fFd = -1;
    freeaddrinfo(found);
    return;
  }
  freeaddrinfo(found);
  // The eventfd exists only so the destructor can wake the poll in ThreadMain.
  fWakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fWakeFd < 0) {
    fStatus = B_ERROR;
    fError = std::string("cannot listen for OSC: ") + strerror(errno);
    close(fFd);
    fFd = -1;
    return;
  }
  // Answers leave from this socket too; the last answer target still waiting closes it.
  fSocket = std::shared_ptr<const int>(new int(fFd), [](const int* fd) {
    close(*fd);
    delete fd;
  });
  fStatus = B_OK;
  // The thread starts last, after every field it reads is set; no failure path starts it, so the
  // destructor's join is skipped then.
  fThread = std::thread(&OscReceiver::ThreadMain, this);
}

OscReceiver::~OscReceiver() {
  fStopping.store(true);
  if (fWakeFd >= 0) {
    uint64_t one = 1;
    // Writing 1 makes the eventfd readable, which ends the thread's poll; the result is ignored.
    ssize_t written = write(fWakeFd, &one, sizeof one);
    (void)written;
  }
  // Joined before the socket reference and the eventfd are released, so the thread never touches a
  // closed descriptor.
  if (fThread.joinable()) fThread.join();
  fSocket.reset();
  if (fWakeFd >= 0) close(fWakeFd);
}

void OscReceiver::Refuse(const std::string& path, const std::string& why) {
  fRefused.fetch_add(1, std::memory_order_relaxed);
  Log(LogLevel::kWarn, "zanvel: refused an OSC message%s%s: %s", path.empty() ? "" : " at ",
               path.c_str(), why.c_str());
}

void OscReceiver::RefuseSender(const sockaddr_storage& from, socklen_t length) {
  // The count includes this datagram, so the first refusal sees 1.
  const uint64_t count = fRefusedSenders.fetch_add(1, std::memory_order_relaxed) + 1;
  const int64_t now = Seconds();
  // The first refusal is always reported, later ones only 60 seconds after the last report. For
  // example, with a report at t=100, a drop at 130 stays silent and one at 161 is reported with
  // the running total.
  if (count > 1 && now - fLastSenderReport < kSenderReportPeriod) return;
  fLastSenderReport = now;
  char host[NI_MAXHOST] = {};
  // NI_NUMERICHOST avoids a DNS lookup on the receiver thread.
  if (getnameinfo(reinterpret_cast<const sockaddr*>(&from), length, host, sizeof host, nullptr, 0,
                  NI_NUMERICHOST) != 0)
    std::snprintf(host, sizeof host, "an unreadable address");
  Log(LogLevel::kWarn,
      "zanvel: OSC from %s dropped: not an allowed sender (allowed: %s; see --osc-allow); %llu "
      "dropped so far",
      host, fAllowed.Text().c_str(), static_cast<unsigned long long>(count));
}

void OscReceiver::ThreadMain() {
  // Allocated once and reused for every datagram.
  std::vector<uint8> datagram(kMaxDatagram);
  pollfd fds[2] = {{fWakeFd, POLLIN, 0}, {fFd, POLLIN, 0}};
  while (!fStopping.load()) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      Log(LogLevel::kError, "zanvel: OSC receiver stops: %s", strerror(errno));
      break;
    }
    // Any event on the eventfd ends the thread; the eventfd is never read.
    if (fds[0].revents != 0) break;
    // One wake-up drains every queued datagram, ending at EAGAIN on the non-blocking socket.
    for (;;) {
      sockaddr_storage from{};
      socklen_t fromLength = sizeof from;
      ssize_t got = recvfrom(fFd, datagram.data(), datagram.size(), 0,
                             reinterpret_cast<sockaddr*>(&from), &fromLength);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) break;  // nothing more waiting (or a passing ICMP error)
      // Checked before any parsing, so a sender that is not allowed is never answered.
      if (!fAllowed.Allows(reinterpret_cast<sockaddr*>(&from), fromLength)) {
        RefuseSender(from, fromLength);
        continue;
      }
      Handle(datagram.data(), size_t(got), from, fromLength);
      // A stop takes effect between messages of a burst rather than after the whole queue.
      if (fStopping.load()) break;
    }
  }
}

void OscReceiver::Handle(void* data, size_t size, const sockaddr_storage& from, socklen_t fromLength) {
  // A bundle starts with "#bundle" and its terminating zero, 8 bytes, all of which memcmp
  // compares.
  if (size >= 8 && std::memcmp(data, "#bundle", 8) == 0) {
    Refuse("", "bundles are not taken; send each command as a message of its own");
    return;
  }
  int result = 0;
  lo_message message = lo_message_deserialise(data, size, &result);
  if (message == nullptr) {
    Refuse("", "not an OSC message (" + std::to_string(result) + ")");
    return;
  }
  // The path lies inside the datagram (not a copy), terminated: the message was read whole.
  const char* rawPath = lo_get_path(data, ssize_t(size));
  const std::string path = rawPath != nullptr ? rawPath : "";
  const std::string head = fPrefix + "/";
  // With prefix "/zanvel", the path "/zanvel/ping" gives "ping", while "/other/x" gives an empty
  // code and is refused.
  std::string code = path.compare(0, head.size(), head) == 0 ? path.substr(head.size()) : "";
  if (code.empty() || code.size() > 4 || code.find('/') != std::string::npos) {
    Refuse(path, "commands go to " + head + "<code>, the code one to four characters");
    lo_message_free(message);
    return;
  }
  uint32 what = 0;
  // Big-endian, padded with zero bytes: "ab" becomes 0x61620000.
  for (size_t i = 0; i < 4; i++)
    what = (what << 8) | (i < code.size() ? uint8(code[i]) : 0);

  std::vector<Argument> arguments;
  const char* types = lo_message_get_types(message);
  lo_arg** argv = lo_message_get_argv(message);
  const int count = lo_message_get_argc(message);
  // One unsupported type refuses the whole message, so the handler never sees a partial argument
  // list.
  for (int i = 0; i < count; i++) {
    Argument argument;
    switch (types[i]) {
      case LO_INT32:
        argument.type = B_INT32_TYPE;
        argument.i = argv[i]->i;
        break;
      case LO_FLOAT:
        argument.type = B_FLOAT_TYPE;
        argument.f = argv[i]->f;
        break;
      case LO_STRING:
      case LO_SYMBOL:
        argument.type = B_STRING_TYPE;
        // Assigning the char pointer copies the text into the std::string, so the argument
        // outlives the freed message.
        argument.s = &argv[i]->s;
        break;
      case LO_TRUE:
      case LO_FALSE:
        argument.type = B_BOOL_TYPE;
        argument.b = types[i] == LO_TRUE;
        break;
      default:
        Refuse(path, std::string("argument type '") + types[i] + "' is not taken (i, f, s, T or F)");
        lo_message_free(message);
        return;
    }
    arguments.push_back(std::move(argument));
  }
  lo_message_free(message);
  // The handler runs synchronously on this thread; the next datagram is read only after it
  // returns.
  fHandler(what, std::move(arguments),
           std::make_shared<OscTarget>(fSocket, reinterpret_cast<const sockaddr*>(&from), fromLength, fPrefix.c_str()));
}
