/*
 * Runs a private jackd on the dummy driver as a child process, records MIDI that reaches one JACK
 * input port together with the transport position, and drives a jack_transport child through a
 * pipe. JackServer spawns jackd, sets JACK_DEFAULT_SERVER to its name and polls with probe clients
 * until one connects. Later clients in this process, and the spawned jack_transport through the
 * inherited environment, therefore reach that server, so the server must be up before the reader
 * or the master is made. The reader's Process callback runs on JACK's thread and appends under
 * fLock, while Events, Clear and WaitFor read under the same lock from the test thread.
 */
#include "JackPeer.h"

#include <fcntl.h>
#include <jack/jack.h>
#include <jack/midiport.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <thread>

#include "platform/support/Time.h"

extern char** environ;

namespace {
// Opens and closes a client under the given server name. JackNoStartServer means a probe never
// starts a server itself, and the result is true only if that server accepted the client.
bool ServerAnswers(const std::string& name) {
  jack_status_t status;
  jack_client_t* client = jack_client_open("zanvel-probe", jack_options_t(JackNoStartServer | JackServerName),
                                           &status, name.c_str());
  if (client == nullptr) return false;
  jack_client_close(client);
  return true;
}

// Swallows libjack's error messages.
void Quiet(const char*) {}
}  // namespace

JackServer::JackServer(int periodFrames) : fPeriodFrames(periodFrames) {
  // The process id plus a per-process counter keep names apart across servers in one process and
  // across concurrent test processes.
  static int serial = 0;
  fName = "zanvel-test-" + std::to_string(getpid()) + "-" + std::to_string(serial++);
  Start();
}

JackServer::JackServer(int periodFrames, const std::string& name) : fName(name), fPeriodFrames(periodFrames) {
  Start();
}

bool JackServer::Start() {
  Kill();
  fUp = false;
  // Set before spawning so that both this process's clients and its children find this server.
  setenv("JACK_DEFAULT_SERVER", fName.c_str(), 1);
  // Our probes while the server starts are expected to fail.
  jack_set_error_function(Quiet);
  const std::string period = std::to_string(fPeriodFrames);
  // The dummy driver runs at 48000 frames per second, with the period taken from the constructor.
  const char* argv[] = {"jackd", "-n", fName.c_str(), "-r", "-d", "dummy", "-r", "48000",
                        "-p", period.c_str(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // jackd's stdout and stderr go to /dev/null.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const int rc = posix_spawnp(&fPid, "jackd", &actions, nullptr, const_cast<char**>(argv),
                              environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    fPid = -1;
    return false;
  }
  // Polls every 50 ms for up to 15 s. If jackd has already exited it is reaped and fPid set to -1,
  // and Start returns false at once.
  const bigtime_t deadline = system_time() + 15000000;
  while (system_time() < deadline) {
    if (ServerAnswers(fName)) {
      fUp = true;
      break;
    }
    int status;
    if (waitpid(fPid, &status, WNOHANG) == fPid) {
      fPid = -1;
      break;
    }
    snooze(50000);
  }
  return fUp;
}

JackServer::~JackServer() { Kill(); }

// The watchdog child sleeps safetySeconds, resuming nanosleep with the time left whenever it is
// interrupted, then sends SIGCONT. The earlier Continue kills any previous watchdog, so only one
// exists at a time.
void JackServer::Stop(int safetySeconds) {
  if (fPid <= 0) return;
  Continue();  // ends an earlier watchdog
  const pid_t server = fPid;
  const pid_t watchdog = fork();
  if (watchdog == 0) {
    // Only async-signal-safe calls after fork in a threaded process.
    struct timespec wait = {safetySeconds, 0};
    while (nanosleep(&wait, &wait) != 0) {
    }
    kill(server, SIGCONT);
    _exit(0);
  }
  // Recorded so that Continue can kill the watchdog and reap it.
  fWatchdog = watchdog;
  kill(fPid, SIGSTOP);
}

void JackServer::Continue() {
  if (fPid > 0) kill(fPid, SIGCONT);
  if (fWatchdog > 0) {
    kill(fWatchdog, SIGKILL);
    waitpid(fWatchdog, nullptr, 0);
    fWatchdog = -1;
  }
}

// SIGTERM first, then up to 100 polls 20 ms apart (2 s), then SIGKILL.
void JackServer::Kill() {
  if (fPid <= 0) return;
  // A stopped server would not act on SIGTERM, and one ended by SIGKILL keeps its slot in
  // JACK's server registry.
  Continue();
  // A client whose program ended without closing it stays in the server until the server
  // next notifies its clients. Stopped with such a client, jackd dies of SIGPIPE on its way
  // out and keeps its registry slot: eight of those and no server starts on the machine. A
  // probe client's arrival makes the server drop the departed ones first.
  if (fUp) ServerAnswers(fName);
  kill(fPid, SIGTERM);
  for (int i = 0; i < 100; i++) {
    int status;
    if (waitpid(fPid, &status, WNOHANG) == fPid) {
      fPid = -1;
      return;
    }
    snooze(20000);
  }
  kill(fPid, SIGKILL);
  waitpid(fPid, nullptr, 0);
  fPid = -1;
}

// Retries 20 times 100 ms apart, about 2 s in all. With no client the reader stays not Ok.
JackMidiReader::JackMidiReader(const char* portName) {
  jack_status_t status;
  // A server that has just answered its first probe may still refuse a client for a moment.
  jack_client_t* client = nullptr;
  for (int attempt = 0; attempt < 20 && client == nullptr; attempt++) {
    client = jack_client_open("zanvel-reader", JackNoStartServer, &status);
    if (client == nullptr) snooze(100000);
  }
  if (client == nullptr) return;
  jack_port_t* port =
      jack_port_register(client, portName, JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
  jack_set_process_callback(client, Process, this);
  // The shutdown callback only sets fGone; the destructor reads it.
  jack_on_shutdown(client, [](void* self) { static_cast<JackMidiReader*>(self)->fGone = true; },
                   this);
  fPort = port;
  fClient = client;
  // A failed registration or activation closes the client and clears both handles, so Ok() reports
  // false.
  if (port == nullptr || jack_activate(client) != 0) {
    jack_client_close(client);
    fPort = nullptr;
    fClient = nullptr;
  }
}

JackMidiReader::~JackMidiReader() {
  // libjack crashes closing a client whose server died; the process ends soon anyway.
  if (fClient != nullptr && !fGone) jack_client_close(static_cast<jack_client_t*>(fClient));
}

// Cycles without events return before taking the lock. The transport is queried once per cycle,
// and every event in that cycle shares that snapshot. frame is the cycle's start plus the event's
// offset, in uint32 arithmetic that wraps.
int JackMidiReader::Process(uint32_t frames, void* self) {
  auto* reader = static_cast<JackMidiReader*>(self);
  auto* client = static_cast<jack_client_t*>(reader->fClient);
  if (client == nullptr) return 0;
  void* buffer = jack_port_get_buffer(static_cast<jack_port_t*>(reader->fPort), frames);
  const uint32_t count = jack_midi_get_event_count(buffer);
  if (count == 0) return 0;
  // The moment the reader holds the event. JACK's nominal cycle start can lie before the
  // moment the sender wrote it, when the cycle itself ran late.
  const bigtime_t now = system_time();
  const jack_nframes_t cycleStart = jack_last_frame_time(client);
  // A test peer, not a production client: a short lock here is fine.
  std::lock_guard<std::mutex> guard(reader->fLock);
  jack_position_t position;
  const bool rolling = jack_transport_query(client, &position) == JackTransportRolling;
  for (uint32_t i = 0; i < count; i++) {
    jack_midi_event_t event;
    if (jack_midi_event_get(&event, buffer, i) != 0) continue;
    JackTransportAt at;
    at.rolling = rolling;
    at.hasBeats = (position.valid & JackPositionBBT) != 0;
    at.bar = position.bar;
    at.beat = position.beat;
    at.tick = position.tick;
    at.ticksPerBeat = position.ticks_per_beat;
    at.beatsPerMinute = position.beats_per_minute;
    at.beatsPerBar = position.beats_per_bar;
    at.beatType = position.beat_type;
    at.offset = event.time;
    at.rate = position.frame_rate;
    reader->fEvents.push_back(
        {std::vector<uint8_t>(event.buffer, event.buffer + event.size), now, cycleStart + event.time, at});
  }
  return 0;
}

// Matches by suffix, so "Zanvel" connects any client's port ending in ":Zanvel". EEXIST counts as
// success, so calling again is harmless; the result is true if at least one port is connected.
bool JackMidiReader::ConnectFrom(const std::string& portName) {
  auto* client = static_cast<jack_client_t*>(fClient);
  if (client == nullptr) return false;
  const char** ports =
      jack_get_ports(client, nullptr, JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput);
  bool connected = false;
  const std::string suffix = ":" + portName;
  for (int i = 0; ports != nullptr && ports[i] != nullptr; i++) {
    const std::string name = ports[i];
    if (name.size() >= suffix.size() && name.ends_with(suffix)) {
      const int rc = jack_connect(client, ports[i], jack_port_name(static_cast<jack_port_t*>(fPort)));
      connected = connected || rc == 0 || rc == EEXIST;
    }
  }
  jack_free(ports);
  return connected;
}

std::vector<std::string> JackMidiReader::Ports() const {
  std::vector<std::string> names;
  auto* client = static_cast<jack_client_t*>(fClient);
  if (client == nullptr) return names;
  const char** ports = jack_get_ports(client, nullptr, nullptr, 0);
  for (int i = 0; ports != nullptr && ports[i] != nullptr; i++) names.emplace_back(ports[i]);
  jack_free(ports);
  return names;
}

std::string JackMidiReader::PortName() const {
  if (fPort == nullptr) return {};
  return jack_port_name(static_cast<jack_port_t*>(fPort));
}

uint32_t JackMidiReader::SampleRate() const {
  return fClient != nullptr ? jack_get_sample_rate(static_cast<jack_client_t*>(fClient)) : 0;
}

// Shifts JACK's current microsecond time by the gap between the requested time and system_time()
// now, then converts the result to frames.
uint32_t JackMidiReader::FrameAt(bigtime_t time) const {
  auto* client = static_cast<jack_client_t*>(fClient);
  if (client == nullptr) return 0;
  return jack_time_to_frames(client, jack_get_time() + uint64_t(time - system_time()));
}

std::vector<JackMidiEvent> JackMidiReader::Events() const {
  std::lock_guard<std::mutex> guard(fLock);
  return fEvents;
}

// Polls every 10 ms. The do-while checks at least once, even with a zero timeout.
bool JackMidiReader::WaitForRollingBeats(std::chrono::milliseconds timeout) const {
  auto* client = static_cast<jack_client_t*>(fClient);
  if (client == nullptr) return false;
  const bigtime_t deadline = system_time() + bigtime_t(timeout.count()) * 1000;
  do {
    jack_position_t position;
    if (jack_transport_query(client, &position) == JackTransportRolling && (position.valid & JackPositionBBT) != 0)
      return true;
    snooze(10000);
  } while (system_time() < deadline);
  return false;
}

void JackMidiReader::Clear() {
  std::lock_guard<std::mutex> guard(fLock);
  fEvents.clear();
}

// Polls every 2 ms and checks one last time after the deadline.
bool JackMidiReader::WaitFor(size_t count, std::chrono::milliseconds timeout) const {
  const bigtime_t deadline = system_time() + bigtime_t(timeout.count()) * 1000;
  while (system_time() < deadline) {
    {
      std::lock_guard<std::mutex> guard(fLock);
      if (fEvents.size() >= count) return true;
    }
    snooze(2000);
  }
  std::lock_guard<std::mutex> guard(fLock);
  return fEvents.size() >= count;
}

// Bar and beat are 1-based. With 120 beats per minute, 1920 ticks per beat and beat type 4:
// ticksPerMs is 3.84 and a sixteenth is 480 ticks. An event at bar 1, beat 1, tick 0 with offset
// 48 at 48000 Hz lies 1 ms in, or 3.84 ticks; the nearest sixteenth is 0, so the result is +1 ms.
// The result lies within half a sixteenth either way, ±62.5 ms here.
double JackTransportAt::FromSixteenth() const {
  const double ticksPerMs = beatsPerMinute * ticksPerBeat / 60000.0;
  const double ticks = ((double(bar) - 1) * beatsPerBar + (beat - 1)) * ticksPerBeat + tick +
                       double(offset) * 1000.0 / rate * ticksPerMs;
  const double sixteenth = ticksPerBeat * beatType / 16.0;
  return (ticks - std::round(ticks / sixteenth) * sixteenth) / ticksPerMs;
}

// O_CLOEXEC keeps both pipe ends out of other children. The dup2 gives jack_transport the read end
// as its stdin, and the parent keeps only the write end as fInput.
JackTransportMaster::JackTransportMaster() {
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[0], 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const char* argv[] = {"jack_transport", nullptr};
  const int rc = posix_spawnp(&fPid, "jack_transport", &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipeFds[0]);
  fInput = pipeFds[1];
  if (rc != 0) {
    fPid = -1;
    return;
  }
  // Sent first, so jack_transport becomes timebase master before any other command.
  Command("master");
}

// "quit" is sent and stdin closed, giving end of file; the child is then polled for up to 2 s
// before SIGKILL.
JackTransportMaster::~JackTransportMaster() {
  if (fPid > 0) {
    Command("quit");
    close(fInput);
    for (int i = 0; i < 100; i++) {
      if (waitpid(fPid, nullptr, WNOHANG) == fPid) return;
      snooze(20000);
    }
    kill(fPid, SIGKILL);
    waitpid(fPid, nullptr, 0);
  } else if (fInput >= 0) {
    close(fInput);
  }
}

void JackTransportMaster::Command(const std::string& line) {
  const std::string text = line + "\n";
  if (write(fInput, text.data(), text.size()) != ssize_t(text.size())) return;
}
