/*
 * Receives OSC commands under "/zanvel" on the receiver's thread and turns each into a BMessage
 * for the application. A table pairs every accepted four-letter code with the field its value goes
 * in. A message is refused with a logged warning when its code is not in the table, when it has
 * more than one argument, or when it carries an argument its command does not take. fStopping lets
 * the destructor release a handler blocked on a full queue before the receiver is destroyed.
 */
#include "app/OscControl.h"

#include <cstdio>
#include <cstring>

#include "platform/app/AppDefs.h"
#include "platform/app/BApplication.h"
#include "app/CommandText.h"
#include "platform/app/OscReceiver.h"
#include "platform/app/OscTarget.h"
#include "app/Zanvel.h"
#include "platform/support/Log.h"

namespace {

constexpr const char kPrefix[] = "/zanvel";

struct CommandValue {
  // Four letters and a terminating NUL.
  const char code[5];
  const char* field;
};

// Every command of the application's table and the field its value travels in.
constexpr CommandValue kCommands[] = {
    {"abut", ""},       {"addi", ""},       {"addk", ""},       {"bkdx", "index"},
    {"blii", "source"}, {"cl2k", ""},       {"clkf", ""},       {"clma", ""},
    {"jtrn", "source"}, {"tmpo", "tempo"},
    {"lcsp", "port"},   {"lcss", "source"}, {"lcsz", "index"},  {"mm2m", "source"},
    {"mn2m", "source"}, {"mn2s", "source"}, {"mtta", "source"}, {"ntom", "source"},
    {"ntos", "source"}, {"pkdx", "source"}, {"port", "port"},   {"ptta", "source"},
    {"smac", "source"}, {"smap", ""},       {"smas", "source"}, {"smii", "source"},
    {"smoo", "source"}, {"stac", "source"}, {"stap", ""},       {"stas", "source"},
    {"stat", ""},       {"stop", ""},       {"strt", ""},       {"vdeo", ""},
    {"_QRQ", ""},
};

void Refuse(uint32 code, const char* why) {
  Log(LogLevel::kWarn, "Zanvel: OSC command '%s' ignored: %s", CommandCodeText(code).c_str(), why);
}

}  // namespace

// A linear search that packs each table code in turn and compares it with the one received.
const char* OscControl::ValueField(uint32 code) {
  for (const CommandValue& command : kCommands) {
    if (PackCommandCode(command.code) == code)
      return command.field;
  }
  return nullptr;
}

OscControl::OscControl(BApplication* application, const char* bindAddress, int port, SenderAllowList allowed) {
  fReceiver = std::make_unique<OscReceiver>(
      bindAddress, port, kPrefix, std::move(allowed),
      [this, application](uint32 code, std::vector<OscReceiver::Argument>&& arguments,
                          std::shared_ptr<OscTarget> sender) {
        const char* field = ValueField(code);
        if (field == nullptr) {
          Refuse(code, "no such command (docs/commands.md lists them)");
          return;
        }
        if (arguments.size() > 1) {
          Refuse(code, "takes at most one argument");
          return;
        }
        // A command that has a field may still arrive without an argument; the message is then
        // posted without that field.
        if (field[0] == '\0' && !arguments.empty()) {
          Refuse(code, "takes no argument");
          return;
        }
        BMessage message(code);
        if (!arguments.empty()) {
          const OscReceiver::Argument& argument = arguments.front();
          status_t added = B_OK;
          // The stored type follows the OSC argument, not the command: an int, a float or a bool
          // is added as such, and any other type is added as a string.
          switch (argument.type) {
            case B_INT32_TYPE: added = message.AddInt32(field, argument.i); break;
            case B_FLOAT_TYPE: added = message.AddFloat(field, argument.f); break;
            case B_BOOL_TYPE: added = message.AddBool(field, argument.b); break;
            default: added = message.AddString(field, argument.s); break;
          }
          if (added != B_OK) {
            Refuse(code, "the argument is too long");
            return;
          }
        }
        // Every accepted message carries its sender as the return address, whatever the command,
        // with the reply path named "status".
        sender->SetAddressName(kStatusReply, "status");
        message.SetReturnAddress(std::move(sender));
        // This may block while the queue is full; fStopping lets the destructor make it give up.
        application->PostFromAnotherProgram(std::move(message), fStopping);
      });
}

OscControl::~OscControl() {
  // A handler waiting for room in the queue gives up, then the thread ends.
  fStopping.store(true);
  fReceiver.reset();
}

status_t OscControl::InitCheck() const { return fReceiver->InitCheck(); }

const std::string& OscControl::Error() const { return fReceiver->Error(); }

uint64_t OscControl::RefusedSenders() const { return fReceiver->RefusedSenders(); }
