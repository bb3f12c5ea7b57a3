#include "app/reconstruction/sfm-database/text_model_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <unordered_set>
#include <vector>

#include "app/common/file_error.h"
#include "app/common/utf8_text.h"
#include "app/reconstruction/sfm-database/dataset_files.h"
#include "app/reconstruction/sfm-database/dataset_import.h"
#include "app/reconstruction/sfm-database/dataset_model.h"
#include "engine/include/orvale_vrenna_cameras.h"

namespace ot::COLMAPDatasetTransfer {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kBlockBytes = std::size_t{1} << 20;
// An image id longer than this is no number the converter reads, and is compared as it starts.
constexpr std::size_t kKeptIdBytes = 64;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// The encoding a text model file's first bytes show when it is not UTF-8: the converter reads
// UTF-16 as lines of zero bytes and drops or garbles every record.
std::optional<std::string> wideEncoding(std::string_view head) {
  if (head.starts_with(std::string_view("\xFF\xFE\0\0", 4))) return "UTF-32 (little-endian)";
  if (head.starts_with(std::string_view("\0\0\xFE\xFF", 4))) return "UTF-32 (big-endian)";
  if (head.starts_with("\xFF\xFE")) return "UTF-16 (little-endian)";
  if (head.starts_with("\xFE\xFF")) return "UTF-16 (big-endian)";
  // Without a mark: ASCII text in UTF-16 has a zero byte beside each letter.
  std::size_t evenZeros = 0, oddZeros = 0;
  for (std::size_t i = 0; i < std::min<std::size_t>(head.size(), 4096); ++i)
    if (head[i] == '\0') ++(i % 2 == 0 ? evenZeros : oddZeros);
  const auto pairs = std::min<std::size_t>(head.size(), 4096) / 2;
  if (pairs >= 2 && oddZeros * 2 > pairs && evenZeros * 8 < pairs) return "UTF-16 (little-endian)";
  if (pairs >= 2 && evenZeros * 2 > pairs && oddZeros * 8 < pairs) return "UTF-16 (big-endian)";
  return std::nullopt;
}

// The checks of one file, fed its bytes as the converter will read them. Lines are split at line
// feeds, as the converter splits them; of each line only its start and its count of fields are
// kept.
class LineChecks {
 public:
  explicit LineChecks(std::string name) : name_(std::move(name)) {}

  void feed(std::string_view bytes) {
    for (const char c : bytes) {
      if (c == '\n') {
        endLine();
        continue;
      }
      if (isBlank(c)) {
        inField_ = false;
        continue;
      }
      if (!started_) {
        started_ = true;
        comment_ = c == '#';
      }
      if (comment_) continue;
      if (!inField_) {
        inField_ = true;
        ++fields_;
      }
      if (fields_ == 1 && firstField_.size() < kKeptIdBytes) firstField_ += c;
      if (fields_ == 2 && secondField_.size() < kKeptIdBytes) secondField_ += c;
    }
  }

  void finish(bool endsWithLineFeed) {
    if (name_ == "points3D.txt" && !endsWithLineFeed && started_ && !comment_ && !completePointLine())
      throw COLMAPDatasetTransferError::damagedModel(
          name_, "it ends early, in the middle of a point's line: it holds " + std::to_string(points_) +
                     (points_ == 1 ? " point" : " points") + " whole before it, and the rest of the file is missing");
    endLine();
  }

 private:
  // A point's line: its id, position, colour and error, then pairs of an image id and a
  // keypoint's index.
  bool completePointLine() const { return fields_ >= 8 && fields_ % 2 == 0; }

  void endLine() {
    const bool data = started_ && !comment_;
    if (name_ == "images.txt") {
      // As the converter reads it: a line that is neither empty nor a comment is an image, and
      // the line after it holds its points, whatever that line is.
      if (pointsLine_) pointsLine_ = false;
      else if (data) {
        pointsLine_ = true;
        checkImageId();
      }
    }
    if (name_ == "points3D.txt" && data) ++points_;
    if (name_ == "cameras.txt" && data) checkCameraModel();
    started_ = comment_ = inField_ = false;
    fields_ = 0;
    firstField_.clear();
    secondField_.clear();
  }

  // The converter knows the camera models training knows, by their names; of another (a model a
  // later COLMAP added) it says only that it failed.
  void checkCameraModel() const {
    if (fields_ < 2 || orvale_vrenna::colmapCameraModelNamed(secondField_)) return;
    std::string known;
    for (const auto& model : orvale_vrenna::kColmapCameraModels) known += (known.empty() ? "" : ", ") + std::string(model.name);
    throw COLMAPDatasetTransferError::damagedModel(
        name_, "camera " + decodeUtf8Lossy(firstField_) + " is of the camera model " + decodeUtf8Lossy(secondField_) +
                   ", which neither COLMAP here nor training reads (they read " + known +
                   "); make the model with one of those");
  }

  void checkImageId() {
    // The converter reads the id as a number: "05" is image 5.
    auto id = firstField_;
    std::uint64_t number = 0;
    if (const auto [end, failure] = std::from_chars(id.data(), id.data() + id.size(), number);
        failure == std::errc() && end == id.data() + id.size())
      id = std::to_string(number);
    if (!imageIds_.insert(id).second)
      throw COLMAPDatasetTransferError::damagedModel(name_, "it holds image " + decodeUtf8Lossy(id) + " twice");
  }

  std::string name_;
  bool started_ = false, comment_ = false, inField_ = false;
  std::size_t fields_ = 0;
  std::string firstField_, secondField_;
  bool pointsLine_ = false;
  std::unordered_set<std::string> imageIds_;
  std::uint64_t points_ = 0;
};

// Writes a carriage return alone as a line feed, one that ends a CRLF as it is; one at the end of
// a block waits for the next block's first byte.
class LineEndConversion {
 public:
  void convert(std::string_view in, std::string& out) {
    out.clear();
    std::size_t i = 0;
    if (pendingReturn_) {
      pendingReturn_ = false;
      if (in.empty()) return finishInto(out);
      put(out, in[0] == '\n');
    }
    for (; i < in.size(); ++i) {
      if (in[i] != '\r') {
        out += in[i];
        continue;
      }
      if (i + 1 == in.size()) {
        pendingReturn_ = true;
        break;
      }
      put(out, in[i + 1] == '\n');
    }
  }
  // At the end of the file.
  void finishInto(std::string& out) {
    if (pendingReturn_) put(out, false);
    pendingReturn_ = false;
  }
  std::uint64_t converted() const { return converted_; }

 private:
  void put(std::string& out, bool beforeLineFeed) {
    out += beforeLineFeed ? '\r' : '\n';
    if (!beforeLineFeed) ++converted_;
  }
  bool pendingReturn_ = false;
  std::uint64_t converted_ = 0;
};

void writeAll(int descriptor, std::string_view bytes, const fs::path& target) {
  while (!bytes.empty()) {
    const auto put = ::write(descriptor, bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) throw FileError(errno, FileAction::save, target, "Could not write " + target.string());
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
}

// How many bytes at the end of `bytes` begin a UTF-8 sequence that the next block completes.
std::size_t unfinishedSequence(std::string_view bytes) {
  for (std::size_t back = 1; back <= std::min<std::size_t>(3, bytes.size()); ++back) {
    const auto byte = static_cast<unsigned char>(bytes[bytes.size() - back]);
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    return length > back ? back : 0;
  }
  return 0;
}

}  // namespace

std::expected<TextModelFileCopy, std::string> copyTextModelFile(const fs::path& root, const fs::path& item,
                                                                const fs::path& target) {
  const auto place = placeInside(item, root);
  if (!place) return std::unexpected(kLinkOutsideReason);
  auto file = openDatasetFile(root, *place);
  if (!file) return std::unexpected(file.error());
  const auto name = item.filename().string();
  DatasetFile out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (out.descriptor() < 0) throw FileError(errno, FileAction::save, target, "Could not write " + target.string());
  std::vector<char> buffer(kBlockBytes);
  std::string converted;
  LineEndConversion lineEnds;
  LineChecks checks(name);
  bool first = true, endsWithLineFeed = false;
  for (off_t offset = 0;;) {
    const auto got = ::pread(file->descriptor(), buffer.data(), buffer.size(), offset);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw FileError(errno, FileAction::open, target, "Could not read the copy of " + target.string());
    if (got == 0) break;
    offset += got;
    std::string_view block(buffer.data(), static_cast<std::size_t>(got));
    if (first) {
      first = false;
      if (const auto encoding = wideEncoding(block))
        throw COLMAPDatasetTransferError::damagedModel(
            name, "it is " + *encoding + " text, and COLMAP reads its text models as UTF-8 only; save it as UTF-8");
      if (block.starts_with(kUtf8ByteOrderMark)) block.remove_prefix(kUtf8ByteOrderMark.size());
    }
    lineEnds.convert(block, converted);
    if (!converted.empty()) endsWithLineFeed = converted.back() == '\n';
    checks.feed(converted);
    writeAll(out.descriptor(), converted, target);
  }
  converted.clear();
  lineEnds.finishInto(converted);
  if (!converted.empty()) {
    endsWithLineFeed = true;
    checks.feed(converted);
    writeAll(out.descriptor(), converted, target);
  }
  checks.finish(endsWithLineFeed);
  return TextModelFileCopy{lineEnds.converted()};
}

std::set<std::string> textModelImageNames(const fs::path& imagesTxt) {
  std::ifstream in(imagesTxt, std::ios::binary);
  if (!in) return {};
  std::set<std::string> names;
  bool imageLine = true;
  // Only an image line is kept, and only as far as a name can reach: point lines are passed over.
  constexpr std::size_t kLongestImageLine = std::size_t{64} << 10;
  std::string line;
  enum class Kind { blank, comment, data } kind = Kind::blank;
  bool overlong = false;
  const auto handle = [&] {
    std::string_view text = line;
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    const bool counts = kind == Kind::data, whole = !overlong;
    kind = Kind::blank;
    overlong = false;
    if (!counts) {
      line.clear();
      return;
    }
    if (imageLine && whole) {
      std::vector<std::string_view> fields;
      std::size_t at = 0;
      while (fields.size() < 9 && at < text.size()) {
        while (at < text.size() && text[at] == ' ') ++at;
        const auto end = std::min(text.find(' ', at), text.size());
        if (end > at) fields.push_back(text.substr(at, end - at));
        at = end;
      }
      while (at < text.size() && text[at] == ' ') ++at;
      if (fields.size() == 9 && at < text.size()) names.insert(std::string(text.substr(at)));
    }
    line.clear();
    imageLine = !imageLine;
  };
  // Line breaks: LF, CR, CRLF, VT, FF, NEL, LS and PS; a break that spans two blocks is completed
  // from the next.
  std::vector<char> buffer(kBlockBytes);
  std::string carried;  // an unfinished UTF-8 sequence, or a CR whose LF may follow
  bool firstBlock = true;
  for (;;) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got == 0 && !in.eof()) return {};
    std::string block = carried + std::string(buffer.data(), got);
    carried.clear();
    const bool last = got == 0 || in.eof();
    if (firstBlock && block.starts_with(kUtf8ByteOrderMark)) block.erase(0, kUtf8ByteOrderMark.size());
    firstBlock = false;
    std::size_t end = block.size();
    if (!last) {
      end -= unfinishedSequence(block);
      if (end > 0 && block[end - 1] == '\r') --end;
      carried = block.substr(end);
    }
    const std::string_view text(block.data(), end);
    if (!isValidUtf8(text)) return {};
    for (std::size_t i = 0; i < text.size();) {
      const auto rest = text.substr(i);
      std::size_t width = 0;
      if (rest.starts_with("\r\n")) width = 2;
      else if (rest.starts_with("\xC2\x85")) width = 2;
      else if (rest.starts_with("\xE2\x80\xA8") || rest.starts_with("\xE2\x80\xA9")) width = 3;
      else if (rest[0] == '\n' || rest[0] == '\r' || rest[0] == '\v' || rest[0] == '\f') width = 1;
      if (width > 0) {
        handle();
        i += width;
        continue;
      }
      if (kind == Kind::blank && rest[0] != ' ' && rest[0] != '\t') kind = rest[0] == '#' ? Kind::comment : Kind::data;
      if (imageLine && kind == Kind::data) {
        if (line.size() < kLongestImageLine) line += rest[0];
        else overlong = true;
      }
      ++i;
    }
    if (last) break;
  }
  handle();
  return names;
}

}  // namespace ot::COLMAPDatasetTransfer
