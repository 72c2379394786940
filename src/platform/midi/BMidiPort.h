#pragma once
// A MIDI output port: what it is sent goes out on a device of the MIDI service at the
// message's time. Device 0 is the program's own port "Zanvel", to which synthesizers and
// sequencers connect; the others are the service's destinations.
//
// Threads: every call may come from any thread. The message calls only queue (they never
// wait for the device); Open, Close, CountDevices and GetDeviceName talk to the service
// and belong on the application's thread, never the frame thread.

#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "platform/midi/BMidi.h"
#include "platform/midi/MidiScheduler.h"
#include "platform/midi/MidiTally.h"
#include "platform/midi/MidiTransport.h"

class MidiOutput;

class BMidiPort : public BMidi, private MidiScheduler::Sink {
 public:
  // Picks the service (see MidiOutput.h); opens nothing.
  BMidiPort();
  // For tests and tools: a port over the given back end.
  explicit BMidiPort(std::unique_ptr<MidiOutput> output);
  ~BMidiPort() override;

  // Opens the named device (a name from GetDeviceName); 0 on success. An open device is
  // closed first.
  status_t Open(const char* name);
  // Sends the note-offs and All Notes Off still waiting at once, in their order, drops the
  // other waiting messages (counted as failed), closes. A stalled service gets up to
  // kCloseWait to take them. A message is either queued before the port closes, and so
  // taken here, or finds it closed.
  void Close();
  static constexpr bigtime_t kCloseWait = 3000000;
  // The device last opened, or nullptr.
  const char* PortName() const;

  // 0 without a MIDI service.
  int32 CountDevices();
  // Copies device n's name, cut to bufferSize - 1 bytes; B_BAD_INDEX when there is none.
  status_t GetDeviceName(int32 n, char* name, size_t bufferSize = 32);

  // Queue a message for its time. Channels outside 1..16 are refused; data bytes keep
  // their low 7 bits. Everything sent is also passed on to the objects connected to the
  // port, with its stamp, at the moment of the call (monitors, recorders), whether or not
  // the queue took it.
  void NoteOff(uchar channel, uchar note, uchar velocity, uint32 time = B_NOW) override;
  void NoteOn(uchar channel, uchar note, uchar velocity, uint32 time = B_NOW) override;
  void KeyPressure(uchar channel, uchar note, uchar pressure, uint32 time = B_NOW) override;
  void ControlChange(uchar channel, uchar controlNumber, uchar controlValue,
                     uint32 time = B_NOW) override;
  void ProgramChange(uchar channel, uchar programNumber, uint32 time = B_NOW) override;
  void ChannelPressure(uchar channel, uchar pressure, uint32 time = B_NOW) override;
  void PitchBend(uchar channel, uchar lsb, uchar msb, uint32 time = B_NOW) override;
  // The same for a channel message given by its status byte (0x80 to 0xEF), for callers
  // that count what becomes of their messages. Program change and channel pressure go out
  // as their two bytes (data2 is ignored). B_OK once queued; B_WOULD_BLOCK when the full
  // queue dropped it (counted in CountDropped); B_NO_INIT while the port is closed
  // (counted in CountUnsent); B_BAD_VALUE for a status byte that is no channel message.
  // A tally from NewTally counts what becomes of the message: sent once the service took
  // it, failed when closed or undeliverable, dropped when the queue was full. origin:
  // system_time() the frame the message tells of arrived (0: none); the back end records its
  // latency when the message reaches the service.
  status_t Post(uint8 status, uint8 data1, uint8 data2, uint32 time = B_NOW,
                MidiTally* tally = nullptr, bigtime_t origin = 0);
  // All Notes Off (controller 123) on every channel; unless justChannel, also a note-off
  // for every key of every channel.
  void AllNotesOff(bool justChannel = true, uint32 time = B_NOW);

  // While open: a MIDI service that went away and came back gets the device again, with the
  // port's connections; true when the port is open on a live service. Talks to the service,
  // so never on the frame thread; about once a second is often enough.
  bool Revive();
  // Open, and the service it is open on still runs. Never waits.
  bool ServiceAlive() const;
  // The service's transport, where it has one (JACK); never waits.
  bool Transport(MidiTransport* transport) const;
  // How long after its time a message reaches the service's readers, in microseconds.
  bigtime_t Latency() const;

  // A tally of the port's own, for a sender that wants to know what became of its messages
  // (see Post); it lives as long as the port.
  MidiTally& NewTally();

  // A consumer that passes what it is sent on to the port, counted in a tally of its own:
  // a producer connected to an inlet instead of the port learns what became of its notes.
  class Inlet : public BMidi {
   public:
    explicit Inlet(BMidiPort& port) : fPort(port), fTally(port.NewTally()) {}
    ~Inlet() override { CutConnections(); }
    const MidiTally& Tally() const { return fTally; }
    void NoteOff(uchar channel, uchar note, uchar velocity, uint32 time = B_NOW) override;
    void NoteOn(uchar channel, uchar note, uchar velocity, uint32 time = B_NOW) override;
    void KeyPressure(uchar channel, uchar note, uchar pressure, uint32 time = B_NOW) override;
    void ControlChange(uchar channel, uchar controlNumber, uchar controlValue,
                       uint32 time = B_NOW) override;

   private:
    BMidiPort& fPort;
    MidiTally& fTally;
  };

  // "ALSA", "JACK" or "none".
  const char* ApiName() const;
  // Messages refused because the queue to the device was full.
  uint64_t CountDropped() const { return fScheduler->Dropped(); }
  // Messages that reached the service, and those the service refused or never got (the
  // port closed, the service gone).
  uint64_t CountSent() const { return fTotal.CountSent(); }
  uint64_t CountUnsent() const { return fTotal.CountFailed(); }

 private:
  // Queues a channel message and passes it on; the status byte is valid.
  status_t Put(uint8 status, uint8 data1, uint8 data2, uint32 time, MidiTally* tally,
               bigtime_t origin = 0);
  bool Deliver(const MidiEvent& event) override;  // scheduler thread, and Close
  MidiTally& TallyOf(const MidiEvent& event);
  void SetLead();  // holds fOutputLock

  // Guards the back end's state and fPortName; the scheduler holds it while a message goes
  // out. The pointer itself never changes.
  mutable std::mutex fOutputLock;
  const std::unique_ptr<MidiOutput> fOutput;
  std::string fPortName;
  std::atomic<bool> fOpen{false};
  MidiTally fTotal;
  std::mutex fTalliesLock;
  std::deque<MidiTally> fTallies;  // never shrinks: queued events point into it
  // Last member: its thread ends before the rest goes.
  std::unique_ptr<MidiScheduler> fScheduler;
};
