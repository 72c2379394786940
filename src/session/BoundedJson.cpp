/*
 * Parses JSON through nlohmann's SAX interface into a tree, counting what it builds against
 * JsonLimits. BoundedBuilder receives each parser event, places scalars and containers through
 * Place, and keeps the chain of open containers in fOpen; any callback that returns false stops
 * the parse. Only the first failure's reason is kept, and ParseBoundedJson hands back either the
 * whole tree or that reason.
 */
#include "session/BoundedJson.h"

#include <utility>
#include <vector>

using nlohmann::json;

namespace {

// Builds the tree from the parser's events, refusing the first event that passes a limit.
class BoundedBuilder {
 public:
  explicit BoundedBuilder(const JsonLimits& limits) : fLimits(limits) {}

  json& Tree() { return fRoot; }
  const std::string& Error() const { return fError; }

  bool null() { return Put(json(nullptr)); }
  bool boolean(bool value) { return Put(json(value)); }
  bool number_integer(json::number_integer_t value) { return Put(json(value)); }
  bool number_unsigned(json::number_unsigned_t value) { return Put(json(value)); }
  bool number_float(json::number_float_t value, const json::string_t&) { return Put(json(value)); }
  bool string(json::string_t& value) {
    if (value.size() > fLimits.textLength)
      return Fail("holds a text longer than " + std::to_string(fLimits.textLength) + " bytes");
    // Strings are counted and measured here; member names are checked separately in key.
    if (++fStrings > fLimits.strings) return Fail("holds more than " + std::to_string(fLimits.strings) + " texts");
    return Put(json(std::move(value)));
  }
  bool binary(json::binary_t&) { return Fail("is not readable JSON"); }
  bool start_object(size_t) { return Open(json::object()); }
  // Each name is held in fKey until the value that follows it is placed.
  bool key(json::string_t& name) {
    if (name.size() > fLimits.nameLength)
      return Fail("has a member name longer than " + std::to_string(fLimits.nameLength) + " bytes");
    if (++fMembers > fLimits.members) return Fail("has more than " + std::to_string(fLimits.members) + " members");
    fKey = std::move(name);
    return true;
  }
  bool end_object() { return Close(); }
  bool start_array(size_t) { return Open(json::array()); }
  bool end_array() { return Close(); }
  bool parse_error(size_t, const std::string&, const nlohmann::detail::exception&) {
    return Fail("is not readable JSON");
  }

 private:
  bool Fail(const std::string& why) {
    if (fError.empty()) fError = "its manifest " + why;
    return false;
  }

  // Places a value where the text has it; returns it, or null when a limit was passed.
  json* Place(json&& value) {
    // Containers pass through here too, so each counts as a value as well as a container.
    if (++fValues > fLimits.values) {
      Fail("holds more than " + std::to_string(fLimits.values) + " values");
      return nullptr;
    }
    if (fOpen.empty()) {
      fRoot = std::move(value);
      return &fRoot;
    }
    json& parent = *fOpen.back();
    if (parent.is_array()) {
      if (parent.size() >= fLimits.listLength) {
        Fail("has a list longer than " + std::to_string(fLimits.listLength));
        return nullptr;
      }
      parent.push_back(std::move(value));
      // The parent grows only after this child is closed, so the address stays valid.
      return &parent.back();
    }
    // A repeated name assigns the same member again, so the last value given for it is kept.
    json& member = parent[fKey];
    member = std::move(value);
    return &member;
  }
  bool Put(json&& value) { return Place(std::move(value)) != nullptr; }
  bool Open(json&& container) {
    // With a depth limit of 2, two nested levels open and the third is refused.
    if (fOpen.size() >= fLimits.depth)
      return Fail("nests deeper than " + std::to_string(fLimits.depth) + " levels");
    if (++fContainers > fLimits.containers)
      return Fail("holds more than " + std::to_string(fLimits.containers) + " objects and lists");
    json* placed = Place(std::move(container));
    if (placed == nullptr) return false;
    fOpen.push_back(placed);
    return true;
  }
  bool Close() {
    // The parser sends an end only after its matching start, so there is a container to pop.
    fOpen.pop_back();
    return true;
  }

  const JsonLimits& fLimits;
  json fRoot;
  std::vector<json*> fOpen;  // the containers being filled, outermost first
  std::string fKey;          // the name of the next member of the innermost object
  size_t fContainers = 0;
  size_t fMembers = 0;
  size_t fStrings = 0;
  size_t fValues = 0;
  std::string fError;
};

}  // namespace

bool ParseBoundedJson(const unsigned char* text, size_t size, const JsonLimits& limits, json* tree,
                      std::string* why) {
  BoundedBuilder builder(limits);
  // The parser can stop without a reason recorded here, hence the fallback text; tree is assigned
  // only on success.
  if (!json::sax_parse(text, text + size, &builder) || !builder.Error().empty()) {
    *why = builder.Error().empty() ? "its manifest is not readable JSON" : builder.Error();
    return false;
  }
  *tree = std::move(builder.Tree());
  return true;
}
