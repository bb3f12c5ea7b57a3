/*
 * Turns requests and answers into single lines of text and back, and trims the free text of a
 * failure to something fit to show. A line is words parted by single spaces; texts are escaped
 * first, so no space or newline of theirs can split a field or end the line early. Each encoder
 * has a decoder that must agree with it on the words, their order and their number. Decoders
 * return nothing for a malformed line and hand back no half-filled value. Request lines and
 * replies begin with an id, which is split off before the rest is read. Nothing here keeps state
 * between calls.
 */
#include "app/media/readers/picture_reader_protocol.h"

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>
#include <vector>

#include "app/common/utf8_text.h"
#include "app/media/video/video_clock_jumps.h"

namespace ot::picture_reader {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// Takes lower-case digits too, though escapeField writes upper-case ones. -1 marks a character
// that is no hex digit.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Gives at least one field, even for an empty line, so callers may read f[0] unchecked. Two spaces
// in a row give an empty field, which is how an empty escaped text keeps its place: "failed " is
// two fields. The views point into the line and are good only as long as its text is.
std::vector<std::string_view> splitFields(std::string_view line) {
  std::vector<std::string_view> fields;
  for (;;) {
    const auto space = line.find(' ');
    fields.push_back(line.substr(0, space));
    if (space == std::string_view::npos) return fields;
    line.remove_prefix(space + 1);
  }
}

template <typename Number>
std::optional<Number> parseNumber(std::string_view field) {
  // from_chars depends on no locale and skips no leading blanks. The end must be the field's end,
  // so "12x" is refused rather than read as 12; an empty field, a number out of range and a minus
  // sign on an unsigned type are refused as well.
  Number value{};
  const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
  if (error != std::errc() || end != field.data() + field.size()) return std::nullopt;
  return value;
}

template <typename Number>
std::string numberText(Number value) {
  // Without a precision, to_chars writes a double in the shortest form that reads back as the same
  // value, so times survive the trip exactly.
  char buffer[64];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return error == std::errc() ? std::string(buffer, end) : std::string("0");
}

// An optional text: "-" when absent, "+" and the escaped text when present (so an empty text
// is told from none).
std::string optionalText(const std::optional<std::string>& text) { return text ? "+" + escapeField(*text) : "-"; }
// Two levels of optional: the outer one empty means the field is malformed, the inner one empty
// means a well-formed "-". A text that is itself "-" travels as "+-", so the two cannot be
// confused.
std::optional<std::optional<std::string>> parseOptionalText(std::string_view field) {
  if (field == "-") return std::optional<std::string>();
  if (field.empty() || field.front() != '+') return std::nullopt;
  auto text = unescapeField(field.substr(1));
  if (!text) return std::nullopt;
  return std::optional<std::string>(std::move(*text));
}

// Stretches of a video's time: "-" for none, else "FROM:TO" each, joined by ",".
std::string spansText(const std::vector<VideoTimeSpan>& spans) {
  // Two spans, 1 to 2.5 and 4 to 6, become "1:2.5,4:6". The text holds no space, so however many
  // spans there are they stay one field.
  if (spans.empty()) return "-";
  std::string text;
  for (const auto& span : spans)
    text += (text.empty() ? "" : ",") + numberText(span.startSeconds) + ":" + numberText(span.endSeconds);
  return text;
}
// Only as many as a reader tells (kMostClockJumps), each a finite stretch forward in time.
std::optional<std::vector<VideoTimeSpan>> parseSpans(std::string_view field) {
  std::vector<VideoTimeSpan> spans;
  if (field == "-") return spans;
  // The bound is <=, so a piece that is empty at the very end is still looked at: "1:2," leaves at
  // equal to the size, finds no colon there and is refused. After a proper last piece, at is one
  // past the size and the loop ends.
  for (std::size_t at = 0; at <= field.size();) {
    const auto comma = std::min(field.find(',', at), field.size());
    const std::string_view one = field.substr(at, comma - at);
    const auto colon = one.find(':');
    // The count is tested before a span is added, so kMostClockJumps spans pass and one more
    // refuses the whole field, which bounds what a long line can make this side store.
    if (colon == std::string_view::npos || spans.size() >= kMostClockJumps) return std::nullopt;
    const auto from = parseNumber<double>(one.substr(0, colon));
    const auto to = parseNumber<double>(one.substr(colon + 1));
    // from_chars reads "inf" and "nan" as numbers, hence the finite tests. A span of no length,
    // such as "3:3", is refused too.
    if (!from || !to || !std::isfinite(*from) || !std::isfinite(*to) || !(*to > *from)) return std::nullopt;
    spans.push_back({*from, *to});
    at = comma + 1;
  }
  return spans;
}

std::string optionalNumber(const std::optional<double>& value) { return value ? numberText(*value) : "-"; }
// Lets whole counts share the field form of optional numbers. A double holds whole numbers exactly
// up to 2^53; decodeAnswer accepts counts up to 9.0e15, which lies just below that.
std::optional<double> asNumber(const std::optional<std::int64_t>& count) {
  return count ? std::optional<double>(static_cast<double>(*count)) : std::nullopt;
}
// As in parseOptionalText, the outer optional tells whether the field was well formed and the
// inner one whether it held a value. Only a lone "-" means none; "-5" is still a number.
std::optional<std::optional<double>> parseOptionalNumber(std::string_view field) {
  if (field == "-") return std::optional<double>();
  const auto value = parseNumber<double>(field);
  if (!value) return std::nullopt;
  return std::optional<double>(*value);
}

// The words must stay those parseSampleKind knows, or the other side refuses the whole header.
const char* sampleKindName(PictureHeader::SampleKind kind) {
  switch (kind) {
    case PictureHeader::SampleKind::signedInteger: return "signed";
    case PictureHeader::SampleKind::floatingPoint: return "float";
    case PictureHeader::SampleKind::unsignedInteger: break;
  }
  return "unsigned";
}

std::optional<PictureHeader::SampleKind> parseSampleKind(std::string_view field) {
  if (field == "unsigned") return PictureHeader::SampleKind::unsignedInteger;
  if (field == "signed") return PictureHeader::SampleKind::signedInteger;
  if (field == "float") return PictureHeader::SampleKind::floatingPoint;
  return std::nullopt;
}

std::optional<PictureHeader> parseHeader(const std::vector<std::string_view>& f) {
  // Seventeen fields: the word "header", fifteen values and the closing ".". Their order is that
  // of the header case in encodeAnswer, so a new value has to be added in both places and to this
  // count. Without the ".", a line cut inside its last number, 12 down to 1, would still parse.
  if (f.size() != 17) return std::nullopt;
  PictureHeader header;
  const auto width = parseNumber<int>(f[1]);
  const auto height = parseNumber<int>(f[2]);
  const auto channels = parseNumber<int>(f[3]);
  const auto bits = parseNumber<int>(f[4]);
  const auto kind = parseSampleKind(f[5]);
  const auto orientation = parseNumber<int>(f[6]);
  auto format = unescapeField(f[7]);
  auto make = parseOptionalText(f[8]);
  auto model = parseOptionalText(f[9]);
  auto lens = parseOptionalText(f[10]);
  const auto focal = parseOptionalNumber(f[11]);
  const auto focal35 = parseOptionalNumber(f[12]);
  auto exif = parseOptionalText(f[13]);
  auto colourModel = unescapeField(f[14]);
  const auto frames = parseNumber<int>(f[15]);
  if (f[16] != ".") return std::nullopt;  // the header's fields end here: nothing was cut off
  // Tested together before anything is taken, so one bad field refuses the header as a whole. For
  // the optional values this tests only the outer level: a camera make given as "-" passes and
  // stays absent.
  if (!width || !height || !channels || !bits || !kind || !orientation || !format || !make || !model || !lens ||
      !focal || !focal35 || !exif || !colourModel || !frames)
    return std::nullopt;
  header.width = *width;
  header.height = *height;
  header.channels = *channels;
  header.bitsPerSample = *bits;
  header.sampleKind = *kind;
  header.orientation = *orientation;
  header.format = std::move(*format);
  header.make = std::move(*make);
  header.model = std::move(*model);
  header.lensModel = std::move(*lens);
  header.focalLength = *focal;
  header.focalLength35mm = *focal35;
  header.exif = std::move(*exif);
  header.colourModel = std::move(*colourModel);
  header.frames = *frames;
  return header;
}

}  // namespace

// Escapes the space and all below it, DEL and the "%" itself, so "a b%" becomes "a%20b%25". Bytes
// from 0x80 up pass unchanged, which keeps UTF-8 names readable and lets a file name that is not
// valid UTF-8 go through byte for byte.
std::string escapeField(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    // Through unsigned char, as a plain char may be signed: a byte of 0xC3 would then be negative
    // and, being below 0x20, be escaped.
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F || c == '%') {
      escaped += '%';
      escaped += kHex[byte >> 4];
      escaped += kHex[byte & 0xF];
    } else {
      escaped += c;
    }
  }
  return escaped;
}

std::optional<std::string> unescapeField(std::string_view field) {
  std::string text;
  text.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '%') {
      text += field[i];
      continue;
    }
    // Both digits must be inside the field: "%4" gives 0 + 2 >= 2 and is refused, while "%20"
    // gives 0 + 2 >= 3, which is false, and yields 2 * 16 + 0 = 32, a space.
    if (i + 2 >= field.size()) return std::nullopt;
    const int high = hexValue(field[i + 1]);
    const int low = hexValue(field[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    text += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return text;
}

namespace {

// A request's line after its id.
std::string requestFields(const Request& request) {
  // The file comes last and escaped in each line that has one, as in "video-open 2 /a%20b.mov".
  // The field counts and order here are those decodeRequestFields tests for; the kinds not named
  // before the last return are written as "pixels".
  if (request.kind == Request::Kind::videoOpen)
    return "video-open " + numberText(request.videosDecoding) + " " + escapeField(request.file.string()) + "\n";
  if (request.kind == Request::Kind::videoFrame)
    return "video-frame " + numberText(request.seconds) + " " + numberText(request.maxWidth) + " " +
           numberText(request.maxHeight) + "\n";
  if (request.kind == Request::Kind::videoClose) return "video-close\n";
  if (request.kind == Request::Kind::videoSeek)
    return "video-seek " + numberText(request.seconds) + " " + numberText(request.maxWidth) + " " +
           numberText(request.maxHeight) + "\n";
  if (request.kind == Request::Kind::videoNext)
    return "video-next " + numberText(request.maxWidth) + " " + numberText(request.maxHeight) + "\n";
  if (request.kind == Request::Kind::header) return "header " + escapeField(request.file.string()) + "\n";
  return "pixels " + (request.maxPixelSize ? numberText(*request.maxPixelSize) : std::string("-")) + " " +
         (request.orientation == ImageOrientation::upright ? "upright" : "stored") + " " +
         escapeField(request.file.string()) + "\n";
}

// The id that begins a line, and the line after it.
std::optional<std::pair<std::uint64_t, std::string_view>> splitId(std::string_view line) {
  // Splits at the first space only. A line with no space has no id and is refused, even if it is a
  // number.
  const auto space = line.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const auto id = parseNumber<std::uint64_t>(line.substr(0, space));
  if (!id) return std::nullopt;
  return std::pair{*id, line.substr(space + 1)};
}

// Each form is matched by its word and its exact number of fields, so a line with a field too many
// or too few falls through to the last test and is refused. The numbers are checked here as well,
// so what is returned has a positive box, a finite time and a file name that is not empty wherever
// its kind carries one.
std::optional<Request> decodeRequestFields(std::string_view line) {
  const auto f = splitFields(line);
  Request request;
  if (f[0] == "header" && f.size() == 2) {
    auto file = unescapeField(f[1]);
    if (!file || file->empty()) return std::nullopt;
    // The kind is not set here: a header request relies on the one a new Request starts with.
    request.file = std::move(*file);
    return request;
  }
  if (f[0] == "video-open" && f.size() == 3) {
    const auto videos = parseNumber<int>(f[1]);
    auto file = unescapeField(f[2]);
    if (!videos || *videos < 1 || !file || file->empty()) return std::nullopt;
    request.kind = Request::Kind::videoOpen;
    request.videosDecoding = *videos;
    request.file = std::move(*file);
    return request;
  }
  if ((f[0] == "video-frame" || f[0] == "video-seek") && f.size() == 4) {
    const auto seconds = parseNumber<double>(f[1]);
    const auto width = parseNumber<int>(f[2]);
    const auto height = parseNumber<int>(f[3]);
    if (!seconds || !std::isfinite(*seconds) || !width || *width <= 0 || !height || *height <= 0) return std::nullopt;
    // Seek and frame share one form and differ only in the word, which is looked at again to
    // choose the kind.
    request.kind = f[0] == "video-seek" ? Request::Kind::videoSeek : Request::Kind::videoFrame;
    request.seconds = *seconds;
    request.maxWidth = *width;
    request.maxHeight = *height;
    return request;
  }
  if (f[0] == "video-next" && f.size() == 3) {
    const auto width = parseNumber<int>(f[1]);
    const auto height = parseNumber<int>(f[2]);
    if (!width || *width <= 0 || !height || *height <= 0) return std::nullopt;
    request.kind = Request::Kind::videoNext;
    request.maxWidth = *width;
    request.maxHeight = *height;
    return request;
  }
  if (f[0] == "video-close" && f.size() == 1) {
    request.kind = Request::Kind::videoClose;
    return request;
  }
  if (f[0] != "pixels" || f.size() != 4) return std::nullopt;
  request.kind = Request::Kind::pixels;
  // "-" leaves maxPixelSize absent, meaning no box was asked for. A box of 0 or less is refused
  // rather than taken as none.
  if (f[1] != "-") {
    const auto size = parseNumber<int>(f[1]);
    if (!size || *size <= 0) return std::nullopt;
    request.maxPixelSize = *size;
  }
  if (f[2] == "upright") request.orientation = ImageOrientation::upright;
  else if (f[2] == "stored") request.orientation = ImageOrientation::asStored;
  else return std::nullopt;
  auto file = unescapeField(f[3]);
  if (!file || file->empty()) return std::nullopt;
  request.file = std::move(*file);
  return request;
}

}  // namespace

std::string encodeRequest(const Request& request) { return numberText(request.id) + " " + requestFields(request); }

// The line must come without the newline encodeRequest ends it with: "video-close" would not match
// with it, and a file name would keep it as its last character, since unescapeField copies bare
// bytes as they are.
std::optional<Request> decodeRequest(std::string_view line) {
  const auto split = splitId(line);
  if (!split) return std::nullopt;
  auto request = decodeRequestFields(split->second);
  if (request) request->id = split->first;
  return request;
}

std::string encodeReply(std::uint64_t requestId, const Answer& answer) {
  return numberText(requestId) + " " + encodeAnswer(answer);
}

// A bare answer as encodeAnswer writes it, such as "ready", has no id and is refused here;
// decodeAnswer reads those.
std::optional<Reply> decodeReply(std::string_view line) {
  const auto split = splitId(line);
  if (!split) return std::nullopt;
  auto answer = decodeAnswer(split->second);
  if (!answer) return std::nullopt;
  return Reply{split->first, std::move(*answer)};
}

// The visitor needs a case for each kind of answer, or it does not compile; decodeAnswer has no
// such check and must be extended by hand. The newline is added in one place, after the visit.
std::string encodeAnswer(const Answer& answer) {
  struct Encoder {
    std::string operator()(const Ready&) const { return "ready"; }
    std::string operator()(const BudgetChange& change) const {
      return std::string(change.reserve ? "reserve " : "release ") + numberText(change.bytes);
    }
    std::string operator()(const PictureHeader& h) const {
      return "header " + numberText(h.width) + " " + numberText(h.height) + " " + numberText(h.channels) + " " +
             numberText(h.bitsPerSample) + " " + sampleKindName(h.sampleKind) + " " + numberText(h.orientation) + " " +
             escapeField(h.format) + " " + optionalText(h.make) + " " + optionalText(h.model) + " " +
             optionalText(h.lensModel) + " " + optionalNumber(h.focalLength) + " " + optionalNumber(h.focalLength35mm) +
             " " + optionalText(h.exif) + " " + escapeField(h.colourModel) + " " + numberText(h.frames) + " .";
    }
    std::string operator()(const PixelsWritten& p) const {
      return "pixels " + numberText(p.width) + " " + numberText(p.height);
    }
    std::string operator()(const RegionAsked& r) const {
      return "handover " + numberText(r.pixels.width) + " " + numberText(r.pixels.height);
    }
    std::string operator()(const PictureReadFailure& failure) const { return "failed " + escapeField(failure.reason); }
    std::string operator()(const VideoOpened& v) const {
      // Fields are known by position alone, so later ones are written only when those before them
      // are: 7 fields without a codec, 10 with one, 12 when unreadable bytes are told too. Clock
      // jumps and unreadable bytes therefore travel only with a codec. The word for the damage
      // signs is not escaped and must hold no space.
      return "video " + optionalNumber(v.durationSeconds) + " " + numberText(v.width) + " " + numberText(v.height) +
             " " + numberText(v.rotationDegrees) + " " +
             optionalNumber(asNumber(v.frameCount)) +
             " " + optionalNumber(v.statedDurationSeconds) +
             (v.codec ? " " + optionalText(v.codec->name) + " " + std::string(damageSignsWord(v.codec->damageSigns)) +
                            " " + spansText(v.clockJumps)
                      : "") +
             (v.codec && (v.unreadableStartBytes || v.unreadableEndBytes) ? " " + optionalNumber(asNumber(v.unreadableStartBytes)) +
                                                                               " " + optionalNumber(asNumber(v.unreadableEndBytes))
                                                                         : "");
    }
    std::string operator()(const FrameMissing& m) const {
      return (m.damaged ? "damaged " : "missing ") + escapeField(m.reason);
    }
    std::string operator()(const VideoClosed&) const { return "closed"; }
    std::string operator()(const FrameWritten& w) const {
      return "frame " + numberText(w.pixels.width) + " " + numberText(w.pixels.height) + " " + numberText(w.seconds);
    }
    std::string operator()(const VideoEnded&) const { return "end"; }
  };
  return std::visit(Encoder{}, answer) + "\n";
}

// The line comes without its newline. The word and the number of fields choose the case, and sizes
// must be positive before an answer is made of them, so callers never see a picture of zero or
// negative width or height.
std::optional<Answer> decodeAnswer(std::string_view line) {
  const auto f = splitFields(line);
  if (f[0] == "ready" && f.size() == 1) return Ready{};
  if ((f[0] == "reserve" || f[0] == "release") && f.size() == 2) {
    const auto bytes = parseNumber<std::uint64_t>(f[1]);
    if (!bytes) return std::nullopt;
    return BudgetChange{f[0] == "reserve", *bytes};
  }
  if (f[0] == "header") {
    if (auto header = parseHeader(f)) return std::move(*header);
    return std::nullopt;
  }
  if (f[0] == "pixels" && f.size() == 3) {
    const auto width = parseNumber<int>(f[1]);
    const auto height = parseNumber<int>(f[2]);
    if (!width || !height || *width <= 0 || *height <= 0) return std::nullopt;
    return PixelsWritten{*width, *height};
  }
  if (f[0] == "handover" && f.size() == 3) {
    const auto width = parseNumber<int>(f[1]);
    const auto height = parseNumber<int>(f[2]);
    if (!width || !height || *width <= 0 || *height <= 0) return std::nullopt;
    return RegionAsked{{*width, *height}};
  }
  // Besides the lengths encodeAnswer writes, 6 and 9 are read, with what is missing taken as
  // absent. 8 and 11 would end inside a group of fields that belong together and are refused.
  if (f[0] == "video" && (f.size() == 6 || f.size() == 7 || f.size() == 9 || f.size() == 10 || f.size() == 12)) {
    const auto duration = parseOptionalNumber(f[1]);
    const auto width = parseNumber<int>(f[2]);
    const auto height = parseNumber<int>(f[3]);
    const auto rotation = parseNumber<int>(f[4]);
    const auto frames = parseOptionalNumber(f[5]);
    // A line too short to hold this field yields a well-formed "none", not a failure, so the test
    // below lets it pass.
    const auto stated = f.size() >= 7 ? parseOptionalNumber(f[6]) : std::optional(std::optional<double>());
    // Rotation is left with 0, 90, 180 or 270. The frame count is tested as !(in range), which
    // also refuses NaN, since each comparison with it is false; the upper bound keeps llround's
    // result well inside 64 bits.
    if (!duration || !width || !height || !rotation || !frames || !stated || *width <= 0 || *height <= 0 ||
        *rotation % 90 != 0 || *rotation < 0 || *rotation >= 360 || (*frames && !(**frames >= 1 && **frames <= 9.0e15)))
      return std::nullopt;
    std::optional<VideoCodec> codec;
    if (f.size() >= 9) {
      const auto name = parseOptionalText(f[7]);
      const auto signs = damageSignsFromWord(f[8]);
      // The name must be present as well as well formed: "-" is refused, because a codec's fields
      // are sent only when there is one.
      if (!name || !*name || !signs) return std::nullopt;
      codec = VideoCodec{**name, *signs};
    }
    auto jumps = f.size() >= 10 ? parseSpans(f[9]) : std::optional(std::vector<VideoTimeSpan>());
    if (!jumps) return std::nullopt;
    VideoOpened opened{*duration, *width, *height, *rotation,
                       *frames ? std::optional<std::int64_t>(std::llround(**frames)) : std::nullopt, *stated,
                       std::move(codec), std::move(*jumps)};
    if (f.size() == 12) {
      const auto start = parseOptionalNumber(f[10]);
      const auto end = parseOptionalNumber(f[11]);
      // An absent count passes as "-"; one that is given must be at least 1, and NaN fails both
      // comparisons.
      const auto bytes = [](double count) { return count >= 1 && count <= 9.0e15; };
      if (!start || !end || (*start && !bytes(**start)) || (*end && !bytes(**end))) return std::nullopt;
      if (*start) opened.unreadableStartBytes = std::llround(**start);
      if (*end) opened.unreadableEndBytes = std::llround(**end);
    }
    return opened;
  }
  if ((f[0] == "missing" || f[0] == "damaged") && f.size() == 2) {
    auto reason = unescapeField(f[1]);
    if (!reason) return std::nullopt;
    return FrameMissing{std::move(*reason), f[0] == "damaged"};
  }
  if (f[0] == "closed" && f.size() == 1) return VideoClosed{};
  if (f[0] == "frame" && f.size() == 4) {
    const auto width = parseNumber<int>(f[1]);
    const auto height = parseNumber<int>(f[2]);
    const auto seconds = parseNumber<double>(f[3]);
    // A frame's time must be finite but may be negative.
    if (!width || !height || *width <= 0 || *height <= 0 || !seconds || !std::isfinite(*seconds)) return std::nullopt;
    return FrameWritten{{*width, *height}, *seconds};
  }
  if (f[0] == "end" && f.size() == 1) return VideoEnded{};
  if (f[0] == "failed" && f.size() == 2) {
    auto reason = unescapeField(f[1]);
    if (!reason) return std::nullopt;
    return PictureReadFailure{std::move(*reason)};
  }
  return std::nullopt;
}

namespace {

// The code point that begins `text` (valid UTF-8), and its length in bytes.
std::pair<char32_t, std::size_t> firstCodePoint(std::string_view text) {
  // The lengths come from the lead byte alone and the bytes after it are read unchecked, so a text
  // cut inside a character would be read past its end. For C3 A9: (0x03 << 6) | 0x29 = 0xE9, two
  // bytes long.
  const auto byte = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(text[i])); };
  const char32_t lead = byte(0);
  if (lead < 0x80) return {lead, 1};
  if (lead < 0xE0) return {((lead & 0x1F) << 6) | (byte(1) & 0x3F), 2};
  if (lead < 0xF0) return {((lead & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F), 3};
  return {((lead & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) | (byte(3) & 0x3F), 4};
}

// These become a space in boundedReason. Most are in isDropped's range too, so they must be tested
// first: otherwise "a\nb" would be shown as "ab".
bool breaksOrSpaces(char32_t c) { return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == 0x85 || c == 0x2028 || c == 0x2029; }

// Control characters, and the marks, embeddings, overrides and isolates of bidirectional text.
bool isDropped(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// The most combining marks kept on one letter: as many as a Vietnamese vowel with its tone, or a
// Devanagari cluster, carries, and no tower.
constexpr int kMostMarksOnALetter = 3;

// The byte offsets at which the letters a person sees (extended grapheme clusters) of `text`
// (valid UTF-8) begin, in order, and its end. Without the break data every code point is one.
std::vector<std::size_t> letterStarts(std::string_view text) {
  std::vector<std::size_t> starts;
  // ICU calls do nothing once the status holds a failure, so one status serves the whole chain and
  // a failed open leads to the fallback below.
  UErrorCode status = U_ZERO_ERROR;
  UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
  UBreakIterator* letters = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status);
  if (U_SUCCESS(status)) ubrk_setUText(letters, utext, &status);
  if (U_SUCCESS(status)) {
    // The offsets are those of the UTF-8 text, in bytes, so they compare directly with positions
    // in it.
    for (int32_t at = ubrk_first(letters); at != UBRK_DONE; at = ubrk_next(letters))
      starts.push_back(static_cast<std::size_t>(at));
  } else {
    // Bytes of the form 10xxxxxx continue a character and are skipped: a two-byte "é" gives the
    // starts 0 and 2, the latter being the end.
    for (std::size_t at = 0; at < text.size(); ++at)
      if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80) starts.push_back(at);
    starts.push_back(text.size());
  }
  // Reached on both paths; ICU's close functions accept the null a failed open leaves.
  ubrk_close(letters);
  utext_close(utext);
  return starts;
}

// A joiner, a mark of a script's order, and the like: nothing a mark could sit on.
bool isFormatCharacter(char32_t c) { return u_charType(static_cast<UChar32>(c)) == U_FORMAT_CHAR; }

// Covers all three mark categories of Unicode: nonspacing, spacing and enclosing.
bool isCombiningMark(char32_t c) {
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_M_MASK) != 0;
}

// Where the terminal escape sequence whose ESC came before `at` ends: a colour's "[1;31m" or a
// title's "]0;...BEL" would be words of no meaning once the ESC is gone.
std::size_t pastEscapeSequence(std::string_view text, std::size_t at) {
  if (at >= text.size()) return at;
  if (text[at] == '[') {
    // Steps past the "[" first, as it lies itself in the range of bytes that end a sequence. In
    // "[1;31m" the digits and ";" are below 0x40 and the "m" ends it. A sequence that never ends
    // takes the rest of the text.
    for (++at; at < text.size(); ++at)
      if (text[at] >= 0x40 && text[at] <= 0x7E) return at + 1;
    return at;
  }
  if (text[at] == ']') {
    for (++at; at < text.size(); ++at) {
      if (text[at] == '\x07') return at + 1;
      // A title may also end with ESC and a backslash, both of which are skipped.
      if (text[at] == '\x1b' && at + 1 < text.size() && text[at + 1] == '\\') return at + 2;
    }
    return at;
  }
  // Any other escape is the ESC and one character.
  return static_cast<unsigned char>(text[at]) < 0x80 ? at + 1 : at;
}

}  // namespace

// Yields one line of at most kMaxReasonCharacters code points, the mark of a cut among them, with
// control characters, direction marks and escape sequences gone and blanks run together. The
// result may be empty, when nothing of the text could be shown.
std::string boundedReason(std::string_view reason) {
  // A reason may be a megabyte long: only what can be shown is looked at.
  const std::size_t lookedAt = kMaxReasonCharacters * 16;
  // Already true when bytes lie past the part looked at, so the mark is added even if so much is
  // dropped that the limit is never met.
  bool cut = reason.size() > lookedAt;
  // Cut between characters: half of one would be shown as a replacement mark.
  const std::string text = decodeUtf8Lossy(cutUtf8(reason, lookedAt));
  // Taken from the text before anything is dropped, so the offsets match at in the loop, not
  // positions in shown.
  const std::vector<std::size_t> letters = letterStarts(text);
  std::size_t nextLetter = 0;  // of letters
  std::string shown;
  std::size_t characters = 0;  // the last place is kept for the mark of a cut
  bool space = false;  // one is due before the next character shown
  int marksOnLetter = 0;  // the combining marks kept on the letter being shown
  for (std::size_t at = 0; at < text.size();) {
    // Tested with >= because skipping an escape sequence can jump over several starts at once; the
    // loop after it catches up, so each start counts once.
    const bool startsLetter = nextLetter < letters.size() && at >= letters[nextLetter];
    while (nextLetter < letters.size() && at >= letters[nextLetter]) ++nextLetter;
    const auto [c, length] = firstCodePoint(std::string_view(text).substr(at));
    const std::string_view bytes = std::string_view(text).substr(at, length);
    at += length;
    if (breaksOrSpaces(c) || c == ' ') {
      // Only noted here and written before the next character shown, so blanks at either end
      // vanish and runs become one: "  a \n b " is shown as "a b".
      space = !shown.empty();
      if (startsLetter) marksOnLetter = 0;
      continue;
    }
    // Must come before isDropped, which would take the ESC alone and leave the "[1;31m" after it
    // to be shown.
    if (c == 0x1B) {
      at = pastEscapeSequence(text, at);
      continue;
    }
    if (isDropped(c)) continue;
    // A letter's marks past the few any writing puts on one would stack above and below the line
    // it is shown in, over the text around it.
    // Counted over the whole letter a person sees: a joiner inside one, or a character dropped
    // before its marks, begins no new count.
    if (isCombiningMark(c)) {
      // A letter with five marks keeps the first three; the others use up none of the places
      // counted below.
      if (marksOnLetter == kMostMarksOnALetter) continue;
      ++marksOnLetter;
    } else if (startsLetter && !isFormatCharacter(c)) {
      // Reached only by a base character that begins a letter. One that continues a letter, such
      // as an emoji after a joiner, leaves the count as it is.
      marksOnLetter = 0;
    }
    // A due space is counted with its character, so no space is left hanging before the mark of a
    // cut. Were the limit 5, "abcde" would stop at the "e", as 4 + 1 >= 5, and be shown as "abcd"
    // and the mark.
    if (characters + (space ? 2 : 1) >= kMaxReasonCharacters) {
      cut = true;
      break;
    }
    // Reads the flag and clears it in one step, so the space is written once.
    if (std::exchange(space, false)) {
      shown += ' ';
      ++characters;
    }
    shown += bytes;
    ++characters;
  }
  if (cut) shown += "\u2026";
  return shown;
}

}  // namespace ot::picture_reader
