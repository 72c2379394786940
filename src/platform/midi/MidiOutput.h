#pragma once
// The back end of BMidiPort: one MIDI service, the program's own port on it, and the
// other destinations it can reach. Not thread-safe: BMidiPort serialises every call.

#include <memory>
#include <string>
#include <vector>

#include "platform/midi/MidiTally.h"
#include "platform/midi/MidiTransport.h"
#include "platform/support/Status.h"
#include "platform/support/Time.h"

// The name of the program's own output port; always the first device while a service runs.
inline constexpr const char* kOwnMidiPortName = "Zanvel";

class MidiOutput {
 public:
  virtual ~MidiOutput() = default;

  // "ALSA", "JACK" or "none".
  virtual const char* ApiName() const = 0;
  // The devices that Open accepts: the program's own port first, then the destinations of
  // the service. Empty when the service does not answer.
  virtual std::vector<std::string> Devices() = 0;
  // Opens the named device; B_OK, B_NAME_NOT_FOUND, or B_ERROR without a service.
  virtual status_t Open(const std::string& device) = 0;
  virtual void Close() = 0;
  virtual bool IsOpen() const = 0;
  // Sends one complete message, due at system_time() due (0: now; never later than now
  // by more than the scheduler's wake-up), and counts it in tally once the service took it,
  // or as failed when it cannot go out; a back end that hands it on to a thread of the
  // service's counts it there. Back ends that can place a message within their cycle use
  // due for it.
  virtual void Send(const uint8* bytes, size_t size, bigtime_t due, MidiTally& tally) = 0;
  // Whether count messages of size bytes would go out now without Send waiting for the
  // service (a stalled one takes nothing). True also where Send fails at once.
  virtual bool HasRoom(size_t count, size_t size) {
    (void)count;
    (void)size;
    return true;
  }

  // Whether the service that the open device lives on still runs. Reads only what the
  // service's own threads update: callable from any thread, without BMidiPort's lock.
  virtual bool ServiceAlive() const { return IsOpen(); }
  // While open: when the service went away and has come back, opens the device again on it,
  // with the connections it had. Talks to the service; true when the device is open on a
  // live service.
  virtual bool Revive() { return IsOpen(); }
  // The service's transport, where it has one; false otherwise. Any thread, never waits.
  virtual bool Transport(MidiTransport* transport) const {
    (void)transport;
    return false;
  }
  // How long after its due time a message reaches the readers, in microseconds; such a back
  // end places each message at its due time itself and is handed it that much early. Any
  // thread.
  virtual bigtime_t Latency() const { return 0; }

  // The arrival (system_time()) of the frame the next Send's message tells of, 0 for none:
  // a back end records the message's latency when it hands it to the service.
  void SetOrigin(bigtime_t origin) { fOrigin = origin; }

 protected:
  bigtime_t fOrigin = 0;
};

// The back end without a service: no devices, nothing opens.
class NullMidiOutput : public MidiOutput {
 public:
  const char* ApiName() const override { return "none"; }
  std::vector<std::string> Devices() override { return {}; }
  status_t Open(const std::string&) override { return B_ERROR; }
  void Close() override {}
  bool IsOpen() const override { return false; }
  void Send(const uint8*, size_t, bigtime_t, MidiTally& tally) override { tally.Failed(); }
};

// Picks the service: ZANVEL_MIDI_API=alsa|jack|none forces one; otherwise the ALSA sequencer
// when /dev/snd/seq can be opened, else JACK. ALSA goes through RtMidi, JACK through a
// client of our own (JackMidiOutput.h).
std::unique_ptr<MidiOutput> CreateMidiOutput();
