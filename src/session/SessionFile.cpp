/*
 * Turns a Session into a session file and back: the file is a zip container holding a JSON
 * manifest and one PNG entry for each example and key frame. Saving builds the manifest with its
 * keys in a fixed order, encodes the pictures, assembles the archive in a memory buffer and hands
 * the bytes to WriteFileSafely. Loading reads the file under a size cap, opens the archive with
 * consistency checks, parses the manifest under JsonLimits and checks its format and version. It
 * then reads every field through a ManifestReader that keeps only the first problem. Pictures are
 * decoded against one byte budget shared by the whole load, and the caller's Session is replaced
 * only when everything was read.
 */
#include "session/SessionFile.h"

#include <zip.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>

#include "session/BoundedJson.h"
#include "session/PngCodec.h"
#include "session/SafeFile.h"

using nlohmann::json;
// Written in the order of docs/sessions.md, so that people reading a manifest find the
// format and version first.
using ordered = nlohmann::ordered_json;

namespace {

// ---- writing

// The double nearest the shortest decimal that reads back as the same float: the manifest
// says 0.7 where the float means 0.7, and reading it back gives exactly the float again.
double Plain(float value) {
  char text[32];
  // to_chars writes the shortest text that reads back as the same float, e.g. 0.7f gives "0.7";
  // one byte is held back so the terminator always fits after it.
  const auto end = std::to_chars(text, text + sizeof text - 1, value).ptr;
  *end = '\0';
  // strtod turns "0.7" into the double 0.7, which float() maps back to 0.7f, so the check below
  // returns the short value.
  const double plain = std::strtod(text, nullptr);
  // Rarely the double lies so near the middle between two floats that it rounds to the
  // other one; the float's own value is always exact.
  return float(plain) == value ? plain : double(value);
}

// Applies Plain to every bin or value, so histograms in the manifest are lists of short decimals.
std::vector<double> Plain(const std::vector<float>& values) {
  std::vector<double> out(values.size());
  for (size_t i = 0; i < values.size(); i++) out[i] = Plain(values[i]);
  return out;
}

std::string PictureName(const char* folder, size_t index) {
  char name[64];
  // Numbered from 1 with at least four digits: index 0 in "examples" gives "examples/0001.png",
  // and index 9999 gives "keyframes/10000.png" because the width only pads. The manifest and the
  // container entries both take their names from here, so the two always agree.
  std::snprintf(name, sizeof name, "%s/%04zu.png", folder, index + 1);
  return name;
}

// ReadTarget reads back these same three members and accepts a code from 0 to UINT32_MAX.
ordered Target(const SessionTarget& target) {
  return {{"on", target.on}, {"signature", target.signature}, {"code", target.code}};
}

// ReadSettings requires every member written here except "tempo" and "followTransport", so a key
// renamed here must be renamed there too.
ordered Manifest(const Session& session) {
  const SessionSettings& s = session.settings;
  ordered manifest = {
      {"format", kSessionFormat},
      {"version", kSessionVersion},
      {"analysis",
       {{"width", session.analysisWidth},
        {"height", session.analysisHeight},
        {"bins", session.numBins},
        {"contrastThreshold", Plain(session.contrastThreshold)}}},
      {"sliders",
       {{"smoothingAmount", Plain(s.smoothingAmount)},
        {"edgeContrastThreshold", Plain(s.edgeContrastThreshold)},
        {"temporalBlending", Plain(s.temporalBlending)}}},
      {"input", {{"smoothImages", s.smoothInputImages}, {"blendImages", s.blendInputImages}}},
      {"smoothOutput", s.smoothOutput},
      {"positionTarget", Target(s.position)},
      {"matchedTarget", Target(s.matched)},
      {"midi",
       {{"port", s.midiPort},
        {"matchedNote", s.matchedNoteToMidi},
        {"matchedModwheel", s.matchedModwheelToMidi},
        {"matchedNoteToSynth", s.matchedNoteToSynth},
        {"notes", s.notesToMidi},
        {"notesToSynth", s.notesToSynth},
        {"positionPressure", s.positionToMidi},
        {"buss", s.buss},
        {"tempo", Plain(s.tempo)},
        {"followTransport", s.followTransport}}},
      {"lcs", {{"device", s.lcsDevice}, {"position", s.positionToLcs}, {"zMapping", s.lcsZMapping}}},
  };
  ordered examples = ordered::array();
  // Names come from the index, so the nth manifest item points at the nth picture entry that
  // EncodeSession adds.
  for (size_t i = 0; i < session.examples.size(); i++)
    examples.push_back({{"picture", PictureName("examples", i)}, {"histogram", Plain(session.examples[i].histogram)}});
  manifest["examples"] = examples;
  ordered keyFrames = ordered::array();
  for (size_t i = 0; i < session.keyFrames.size(); i++) {
    const SessionKeyFrame& k = session.keyFrames[i];
    keyFrames.push_back({{"picture", PictureName("keyframes", i)},
                         {"histogram", Plain(k.histogram)},
                         {"values", {Plain(k.values[0]), Plain(k.values[1]), Plain(k.values[2])}},
                         {"name", k.name}});
  }
  manifest["keyFrames"] = keyFrames;
  return manifest;
}

struct ZipDeleter {
  // zip_discard frees an archive without writing it, so an archive left behind by an early return
  // is dropped unwritten.
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct SourceDeleter {
  void operator()(zip_source_t* source) const { zip_source_free(source); }
};

bool AddEntry(zip_t* archive, const std::string& name, const std::vector<unsigned char>& data, bool compress,
              std::string* why) {
  // The source points at data without copying it or freeing it (freep 0), so data must stay alive
  // until the archive is closed; EncodeSession keeps every buffer in entries for that reason.
  zip_source_t* source = zip_source_buffer(archive, data.data(), data.size(), 0);
  if (source == nullptr) {
    *why = std::string("cannot make the container: ") + zip_strerror(archive);
    return false;
  }
  const zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
  if (index < 0) {
    // A failed add leaves the source with the caller, so it is freed here.
    zip_source_free(source);
    *why = std::string("cannot make the container: ") + zip_strerror(archive);
    return false;
  }
  // Pictures are compressed already.
  zip_set_file_compression(archive, zip_uint64_t(index), compress ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
  return true;
}

// ---- reading

// What a manifest may hold, from what a valid one can: it nests four deep (the manifest, the
// list of key frames, a key frame, its histogram) and holds for each example or key frame
// one object, two lists, two texts, four members and bins + 3 numbers. The rest is room for
// the settings and for fields a later version adds.
constexpr JsonLimits kManifestLimits = {
    .depth = 8,
    .listLength = size_t(kSessionMaxItems),
    .containers = 4 * size_t(kSessionMaxItems) + 256,
    .members = 8 * size_t(kSessionMaxItems) + 1024,
    .strings = 4 * size_t(kSessionMaxItems) + 256,
    .values = size_t(kSessionMaxItems) * (kSessionMaxBins + 16) + 4096,
    .textLength = kSessionMaxTextLength,
    .nameLength = 128,
};

// Reads the manifest's values; the first problem is kept and every later read gives a default.
class ManifestReader {
 public:
  // Every read goes through Field, which returns null once a problem is kept, so after the first
  // failure each later read gives its default and DecodeSession can run to the end and still
  // report only the first message.
  bool Ok() const { return fError.empty(); }
  const std::string& Error() const { return fError; }
  void Fail(const std::string& why) {
    if (fError.empty()) fError = why;
  }

  const json* Field(const json& object, const char* name, const std::string& where) {
    if (!Ok()) return nullptr;
    if (!object.is_object()) {
      Fail(where + " is not an object");
      return nullptr;
    }
    auto found = object.find(name);
    if (found == object.end()) {
      Fail(where + " has no \"" + name + "\"");
      return nullptr;
    }
    return &*found;
  }
  const json* Object(const json& object, const char* name) {
    // Used only for members of the manifest itself, since the place named in its message is always
    // "the manifest".
    const json* value = Field(object, name, "the manifest");
    if (value != nullptr && !value->is_object()) {
      Fail(std::string("\"") + name + "\" is not an object");
      return nullptr;
    }
    return value;
  }
  bool Bool(const json& object, const char* name, const std::string& where) {
    const json* value = Field(object, name, where);
    if (value == nullptr) return false;
    if (!value->is_boolean()) {
      Fail(where + ": \"" + name + "\" is not true or false");
      return false;
    }
    return value->get<bool>();
  }
  int64_t Integer(const json& object, const char* name, const std::string& where, int64_t low, int64_t high) {
    const json* value = Field(object, name, where);
    // On any problem low is returned, a value the caller may still store; the kept error makes
    // DecodeSession refuse the file anyway.
    if (value == nullptr) return low;
    if (!value->is_number_integer()) {
      Fail(where + ": \"" + name + "\" is not a whole number");
      return low;
    }
    // An unsigned value above INT64_MAX would wrap in get<int64_t>; clamping it
    // (18446744073709551615 becomes INT64_MAX) lets the range check below refuse it.
    const int64_t n = value->is_number_unsigned() && value->get<uint64_t>() > uint64_t(INT64_MAX)
                          ? INT64_MAX
                          : value->get<int64_t>();
    if (n < low || n > high) {
      Fail(where + ": \"" + name + "\" is " + std::to_string(n) + ", outside " + std::to_string(low) +
           " to " + std::to_string(high));
      return low;
    }
    return n;
  }
  float Number(const json& value, const std::string& what) {
    if (!Ok()) return 0;
    if (!value.is_number()) {
      Fail(what + " is not a number");
      return 0;
    }
    // A double beyond the float range turns infinite here, e.g. 1e39, and is then refused like any
    // other non-finite value.
    const float f = float(value.get<double>());
    if (!std::isfinite(f)) {
      Fail(what + " is not a finite number");
      return 0;
    }
    return f;
  }
  float Number(const json& object, const char* name, const std::string& where) {
    const json* value = Field(object, name, where);
    return value == nullptr ? 0.0f : Number(*value, where + ": \"" + name + "\"");
  }
  std::string Text(const json& object, const char* name, const std::string& where) {
    const json* value = Field(object, name, where);
    if (value == nullptr) return {};
    if (!value->is_string()) {
      Fail(where + ": \"" + name + "\" is not a string");
      return {};
    }
    std::string text = value->get<std::string>();
    if (text.size() > kSessionMaxTextLength) {
      Fail(where + ": \"" + name + "\" is longer than " + std::to_string(kSessionMaxTextLength) + " bytes");
      return {};
    }
    // JSON can carry a zero byte as an escape; a picture name holding one would end early when
    // passed on as a C string to zip_name_locate.
    if (text.find('\0') != std::string::npos) {
      Fail(where + ": \"" + name + "\" holds a zero byte");
      return {};
    }
    return text;
  }
  // Exactly count finite numbers (count 0: any length up to max).
  std::vector<float> Numbers(const json& object, const char* name, const std::string& where, size_t count) {
    const json* value = Field(object, name, where);
    if (value == nullptr) return {};
    // The length must equal count, so a histogram with one bin more or fewer than "bins" is
    // refused.
    if (!value->is_array() || value->size() != count) {
      Fail(where + ": \"" + name + "\" is not a list of " + std::to_string(count) + " numbers");
      return {};
    }
    std::vector<float> numbers;
    numbers.reserve(count);
    // Each item goes through Number, so one non-number or non-finite item fails the whole list.
    for (const json& item : *value) numbers.push_back(Number(item, where + ": \"" + name + "\""));
    return numbers;
  }

 private:
  std::string fError;
};

// One entry of the container, whole and checked against its checksum.
bool ReadEntry(zip_t* archive, const std::string& name, size_t maxBytes, std::vector<unsigned char>* data,
               std::string* why) {
  // Entries are found by their exact name, so every picture the manifest names must exist in the
  // container.
  const zip_int64_t index = zip_name_locate(archive, name.c_str(), 0);
  if (index < 0) {
    *why = "\"" + name + "\" is missing";
    return false;
  }
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(archive, zip_uint64_t(index), 0, &stat) != 0 || (stat.valid & ZIP_STAT_SIZE) == 0) {
    *why = "\"" + name + "\" is damaged";
    return false;
  }
  // The recorded size is checked against maxBytes before any memory is taken for the entry.
  if (stat.size > maxBytes) {
    *why = "\"" + name + "\" is too large";
    return false;
  }
  zip_file_t* file = zip_fopen_index(archive, zip_uint64_t(index), 0);
  if (file == nullptr) {
    *why = "\"" + name + "\" cannot be read (" + zip_strerror(archive) + ")";
    return false;
  }
  // Zero-filled and one byte longer than recorded: for a recorded 100 bytes it holds 101, so a
  // 101st byte arriving shows the entry is longer than stated.
  data->assign(size_t(stat.size) + 1, 0);
  size_t got = 0;
  bool ok = true;
  // One byte more than declared: a longer entry is damaged too.
  while (got < data->size()) {
    const zip_int64_t n = zip_fread(file, data->data() + got, data->size() - got);
    if (n < 0) {
      *why = "\"" + name + "\" is damaged (" + zip_file_strerror(file) + ")";
      ok = false;
      break;
    }
    // A read of zero bytes means the entry has ended.
    if (n == 0) break;
    got += size_t(n);
  }
  zip_fclose(file);
  if (ok && got != size_t(stat.size)) {
    *why = "\"" + name + "\" is damaged (its length is not the one recorded)";
    ok = false;
  }
  // Drops the spare byte, or whatever lies past a failed read.
  data->resize(got);
  return ok;
}

SessionTarget ReadTarget(ManifestReader& reader, const json& manifest, const char* name) {
  SessionTarget target;
  // A missing or malformed target leaves the defaults in place, with the problem kept in reader.
  const json* object = reader.Object(manifest, name);
  if (object == nullptr) return target;
  const std::string where = std::string("\"") + name + "\"";
  target.on = reader.Bool(*object, "on", where);
  target.signature = reader.Text(*object, "signature", where);
  target.code = uint32_t(reader.Integer(*object, "code", where, 0, UINT32_MAX));
  return target;
}

void ReadSettings(ManifestReader& reader, const json& manifest, SessionSettings* s) {
  if (const json* sliders = reader.Object(manifest, "sliders")) {
    s->smoothingAmount = reader.Number(*sliders, "smoothingAmount", "\"sliders\"");
    s->edgeContrastThreshold = reader.Number(*sliders, "edgeContrastThreshold", "\"sliders\"");
    s->temporalBlending = reader.Number(*sliders, "temporalBlending", "\"sliders\"");
  }
  if (const json* input = reader.Object(manifest, "input")) {
    s->smoothInputImages = reader.Bool(*input, "smoothImages", "\"input\"");
    s->blendInputImages = reader.Bool(*input, "blendImages", "\"input\"");
  }
  s->smoothOutput = reader.Bool(manifest, "smoothOutput", "the manifest");
  s->position = ReadTarget(reader, manifest, "positionTarget");
  s->matched = ReadTarget(reader, manifest, "matchedTarget");
  if (const json* midi = reader.Object(manifest, "midi")) {
    const std::string where = "\"midi\"";
    s->midiPort = reader.Text(*midi, "port", where);
    s->matchedNoteToMidi = reader.Bool(*midi, "matchedNote", where);
    s->matchedModwheelToMidi = reader.Bool(*midi, "matchedModwheel", where);
    s->matchedNoteToSynth = reader.Bool(*midi, "matchedNoteToSynth", where);
    s->notesToMidi = reader.Bool(*midi, "notes", where);
    s->notesToSynth = reader.Bool(*midi, "notesToSynth", where);
    s->positionToMidi = reader.Bool(*midi, "positionPressure", where);
    // A buss outside 1 to 16 fails the reader and gives 1.
    s->buss = int32_t(reader.Integer(*midi, "buss", where, 1, 16));
    // Files from before the tempo keep the default.
    if (midi->contains("tempo")) {
      s->tempo = reader.Number(*midi, "tempo", where);
      // Checked only while the reader is fine, so a tempo that is not a number reports that rather
      // than the range.
      if (reader.Ok() && !(s->tempo >= 20.0f && s->tempo <= 300.0f))
        reader.Fail(where + ": \"tempo\" is outside 20 to 300");
    }
    // Also optional; without it followTransport keeps its default of false.
    if (midi->contains("followTransport")) s->followTransport = reader.Bool(*midi, "followTransport", where);
  }
  if (const json* lcs = reader.Object(manifest, "lcs")) {
    s->lcsDevice = reader.Text(*lcs, "device", "\"lcs\"");
    s->positionToLcs = reader.Bool(*lcs, "position", "\"lcs\"");
    s->lcsZMapping = int32_t(reader.Integer(*lcs, "zMapping", "\"lcs\"", 0, 2));
  }
}

// Reads the entry named by the item's "picture" text, decodes it with sides up to
// kSessionMaxPictureSide and charges its pixel bytes to budget, which all pictures of one load
// share.
bool ReadPicture(zip_t* archive, ManifestReader& reader, const json& item, const std::string& where,
                 size_t* budget, SessionPicture* picture) {
  const std::string name = reader.Text(item, "picture", where);
  if (!reader.Ok()) return false;
  std::vector<unsigned char> png;
  std::string why;
  if (!ReadEntry(archive, name, kSessionMaxEntryBytes, &png, &why) ||
      !DecodePng(png.data(), png.size(), kSessionMaxPictureSide, picture, &why)) {
    reader.Fail(where + ": " + why);
    return false;
  }
  // Small files of large plain pictures must not take all the memory there is.
  if (picture->pixels.size() > *budget) {
    // kSessionMaxPictureBytes >> 20 is 1024 MiB; a 2048 by 2048 colour picture takes 16 MiB, so 64
    // of them use up the whole budget.
    reader.Fail("its pictures need more than " + std::to_string(kSessionMaxPictureBytes >> 20) + " MiB");
    return false;
  }
  *budget -= picture->pixels.size();
  return true;
}

}  // namespace

// Pictures are encoded before the container is made, so a picture that cannot be encoded fails
// before any zip work is done.
bool EncodeSession(const Session& session, std::vector<unsigned char>* bytes, std::string* why) {
  // Every buffer a source points at lives until the archive is closed.
  std::vector<std::vector<unsigned char>> entries;
  std::vector<std::string> names;
  // Text that is not UTF-8 (a signature from another program, say) is kept readable.
  const std::string text = Manifest(session).dump(1, ' ', false, ordered::error_handler_t::replace);
  // The manifest is entry 0, the only entry that AddEntry compresses.
  entries.emplace_back(text.begin(), text.end());
  names.push_back(kSessionManifest);
  for (size_t i = 0; i < session.examples.size(); i++) {
    entries.emplace_back();
    if (!EncodePng(session.examples[i].picture, &entries.back(), why)) return false;
    names.push_back(PictureName("examples", i));
  }
  for (size_t i = 0; i < session.keyFrames.size(); i++) {
    entries.emplace_back();
    if (!EncodePng(session.keyFrames[i].picture, &entries.back(), why)) return false;
    names.push_back(PictureName("keyframes", i));
  }

  zip_error_t error;
  zip_error_init(&error);
  // An empty, writable memory buffer that the archive writes into; this owner gives up its
  // reference when the function returns.
  std::unique_ptr<zip_source_t, SourceDeleter> buffer(zip_source_buffer_create(nullptr, 0, 0, &error));
  if (!buffer) {
    *why = std::string("cannot make the container: ") + zip_error_strerror(&error);
    zip_error_fini(&error);
    return false;
  }
  std::unique_ptr<zip_t, ZipDeleter> archive(zip_open_from_source(buffer.get(), ZIP_TRUNCATE, &error));
  if (!archive) {
    *why = std::string("cannot make the container: ") + zip_error_strerror(&error);
    zip_error_fini(&error);
    return false;
  }
  zip_error_fini(&error);
  // The archive writes into the buffer when it closes; the buffer must outlive it.
  zip_source_keep(buffer.get());
  for (size_t i = 0; i < entries.size(); i++)
    if (!AddEntry(archive.get(), names[i], entries[i], i == 0, why)) return false;
  // zip_close writes the whole archive into the buffer and frees the archive on success, which is
  // why the owner lets go of it afterwards; on failure the owner discards it instead.
  if (zip_close(archive.get()) != 0) {
    *why = std::string("cannot make the container: ") + zip_strerror(archive.get());
    return false;
  }
  (void)archive.release();

  // The read-back opens the source, seeks to the end to learn the size, seeks back to the start
  // and reads everything in one call.
  zip_source_t* source = buffer.get();
  if (zip_source_open(source) != 0 || zip_source_seek(source, 0, SEEK_END) != 0) {
    *why = "cannot read back the container";
    return false;
  }
  const zip_int64_t size = zip_source_tell(source);
  // A negative size leaves bytes empty, and the read then counts as failed.
  bytes->assign(size_t(size < 0 ? 0 : size), 0);
  const bool read = size >= 0 && zip_source_seek(source, 0, SEEK_SET) == 0 &&
                    zip_source_read(source, bytes->data(), zip_uint64_t(size)) == size;
  zip_source_close(source);
  if (!read) *why = "cannot read back the container";
  return read;
}

// The bytes are used in place and never freed by the buffer source, so they must stay valid for
// the whole call; cancel, when given, is polled before each example and key frame.
bool DecodeSession(const unsigned char* bytes, size_t size, Session* session, std::string* why,
                   const std::atomic<bool>* cancel) {
  // An empty input is refused before libzip sees it.
  if (size == 0) {
    *why = "the file is empty";
    return false;
  }
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes, size, 0, &error);
  if (source == nullptr) {
    *why = std::string("cannot read it: ") + zip_error_strerror(&error);
    zip_error_fini(&error);
    return false;
  }
  // ZIP_CHECKCONS makes the open run stricter consistency checks on the archive, so a damaged or
  // truncated file is refused here.
  std::unique_ptr<zip_t, ZipDeleter> archive(zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error));
  if (!archive) {
    // A failed open does not take the source, so it is freed here.
    zip_source_free(source);
    *why = std::string("not a session file, or a damaged or truncated one (") + zip_error_strerror(&error) + ")";
    zip_error_fini(&error);
    return false;
  }
  zip_error_fini(&error);

  std::vector<unsigned char> text;
  // The manifest text is capped at kSessionMaxManifestBytes first, and kManifestLimits then caps
  // what that text unpacks to.
  if (!ReadEntry(archive.get(), kSessionManifest, kSessionMaxManifestBytes, &text, why)) {
    *why = "not a session file: " + *why;
    return false;
  }
  json manifest;
  if (!ParseBoundedJson(text.data(), text.size(), kManifestLimits, &manifest, why)) return false;
  // Swapping with an empty vector gives back the manifest text's memory before any picture is
  // decoded.
  std::vector<unsigned char>().swap(text);
  if (!manifest.is_object()) {
    *why = "its manifest is not readable JSON";
    return false;
  }
  ManifestReader reader;
  // The format and version first: a newer file is refused for what it is, not for a field
  // this program does not know.
  const json* format = reader.Field(manifest, "format", "the manifest");
  // Checked directly instead of through the reader, so a wrong format gets this message rather
  // than a message about some other field.
  if (format == nullptr || !format->is_string() || format->get<std::string>() != kSessionFormat) {
    *why = "not a session file (its manifest is not one of a Zanvel session)";
    return false;
  }
  const json* version = reader.Field(manifest, "version", "the manifest");
  if (version == nullptr || !version->is_number_integer() || version->get<int64_t>() < 1) {
    *why = "its manifest has no valid \"version\"";
    return false;
  }
  // A version stored as unsigned is compared as unsigned, so one too large for int64_t still
  // counts as newer than kSessionVersion.
  if (version->is_number_unsigned() ? version->get<uint64_t>() > uint64_t(kSessionVersion)
                                    : version->get<int64_t>() > kSessionVersion) {
    *why = "made by a newer Zanvel (layout version " + version->dump() + "; this one reads up to " +
           std::to_string(kSessionVersion) + ")";
    return false;
  }

  Session result;
  // A missing "analysis" keeps the Session defaults, but the kept failure refuses the file at the
  // end.
  if (const json* analysis = reader.Object(manifest, "analysis")) {
    result.analysisWidth = int32_t(reader.Integer(*analysis, "width", "\"analysis\"", 1, kSessionMaxPictureSide));
    result.analysisHeight = int32_t(reader.Integer(*analysis, "height", "\"analysis\"", 1, kSessionMaxPictureSide));
    // bins fixes the length of every histogram read below.
    result.numBins = int32_t(reader.Integer(*analysis, "bins", "\"analysis\"", 1, kSessionMaxBins));
    result.contrastThreshold = reader.Number(*analysis, "contrastThreshold", "\"analysis\"");
  }
  ReadSettings(reader, manifest, &result.settings);

  // Either pointer can be null only when the reader has already failed, so each check below tests
  // Ok first and never reads through null.
  const json* examples = reader.Field(manifest, "examples", "the manifest");
  const json* keyFrames = reader.Field(manifest, "keyFrames", "the manifest");
  if (reader.Ok() && (!examples->is_array() || !keyFrames->is_array()))
    reader.Fail("\"examples\" and \"keyFrames\" must be lists");
  if (reader.Ok() && examples->size() + keyFrames->size() > size_t(kSessionMaxItems))
    reader.Fail("more than " + std::to_string(kSessionMaxItems) + " examples and key frames");
  if (reader.Ok() && keyFrames->size() > size_t(kSessionMaxKeyFrames))
    reader.Fail("more than " + std::to_string(kSessionMaxKeyFrames) + " key frames");
  // Cancellation becomes a kept failure, so it is reported like any other refusal and no partial
  // Session reaches the caller.
  auto cancelled = [&] {
    if (cancel == nullptr || !cancel->load(std::memory_order_relaxed)) return false;
    reader.Fail("the load was cancelled");
    return true;
  };
  const size_t bins = size_t(result.numBins);
  size_t budget = kSessionMaxPictureBytes;
  // The loop stops at the first failure or cancellation; examples are read before key frames, in
  // the same order as the entries are written.
  for (size_t i = 0; reader.Ok() && !cancelled() && i < examples->size(); i++) {
    const json& item = (*examples)[i];
    const std::string where = "example " + std::to_string(i + 1);
    SessionExample example;
    // Exactly bins numbers are accepted: with bins 36, a list of 35 fails.
    example.histogram = reader.Numbers(item, "histogram", where, bins);
    if (ReadPicture(archive.get(), reader, item, where, &budget, &example.picture))
      result.examples.push_back(std::move(example));
  }
  for (size_t i = 0; reader.Ok() && !cancelled() && i < keyFrames->size(); i++) {
    const json& item = (*keyFrames)[i];
    const std::string where = "key frame " + std::to_string(i + 1);
    SessionKeyFrame keyFrame;
    keyFrame.histogram = reader.Numbers(item, "histogram", where, bins);
    const std::vector<float> values = reader.Numbers(item, "values", where, 3);
    // At most three are copied; when the list was refused, values is empty and the key frame keeps
    // its zeros.
    for (size_t k = 0; k < values.size() && k < 3; k++) keyFrame.values[k] = values[k];
    // Positions run from 0 to 1 (the outputs scale them to their own ranges); a value far
    // beyond would drive the position to infinity.
    for (size_t k = 0; reader.Ok() && k < values.size(); k++)
      if (!(values[k] >= 0.0f && values[k] <= 1.0f))
        reader.Fail(where + ": \"values\" must lie between 0 and 1");
    keyFrame.name = reader.Text(item, "name", where);
    // An item is kept only when its picture was read, and any failure also ends both loops.
    if (ReadPicture(archive.get(), reader, item, where, &budget, &keyFrame.picture))
      result.keyFrames.push_back(std::move(keyFrame));
  }
  // The caller's Session is replaced only past this point, so a refused file leaves it exactly as
  // it was.
  if (!reader.Ok()) {
    *why = reader.Error();
    return false;
  }
  *session = std::move(result);
  return true;
}

bool SaveSessionFile(const std::string& path, const Session& session, std::string* why) {
  std::vector<unsigned char> bytes;
  // The whole archive is built in memory first, so a failed encode never touches the file on disk.
  return EncodeSession(session, &bytes, why) && WriteFileSafely(path, bytes, why);
}

bool LoadSessionFile(const std::string& path, Session* session, std::string* why,
                     const std::atomic<bool>* cancel) {
  std::vector<unsigned char> bytes;
  // ReadWholeFile refuses a file larger than kSessionMaxFileBytes before the container is ever
  // opened.
  return ReadWholeFile(path, kSessionMaxFileBytes, &bytes, why) &&
         DecodeSession(bytes.data(), bytes.size(), session, why, cancel);
}
