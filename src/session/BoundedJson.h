#pragma once
// Parses JSON text into a tree only as far as limits allow, so that a small file that claims
// or unpacks to a huge structure is refused as it is read instead of filling the memory.
// The limits count what the text holds (nesting, list lengths, members, texts, all values);
// a text beyond any of them is refused with one line saying which.

#include <cstddef>
#include <string>

#include <nlohmann/json.hpp>

struct JsonLimits {
  size_t depth = 0;        // nested objects and lists, the outermost counted
  size_t listLength = 0;   // items of one list
  size_t containers = 0;   // objects and lists together
  size_t members = 0;      // object members together
  size_t strings = 0;      // string values together
  size_t values = 0;       // every value, containers included
  size_t textLength = 0;   // bytes of one string value
  size_t nameLength = 0;   // bytes of one member name
};

// Fills *tree and returns true when text is one JSON value within the limits; otherwise
// returns false with why ("its manifest ..." style, naming the limit passed). Object
// members of the same name keep the last value.
bool ParseBoundedJson(const unsigned char* text, size_t size, const JsonLimits& limits, nlohmann::json* tree,
                      std::string* why);
