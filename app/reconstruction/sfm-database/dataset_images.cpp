#include "app/reconstruction/sfm-database/dataset_images.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>

#include "app/common/ascii_text.h"
#include "app/common/atomic_file.h"
#include "app/common/unicode_text.h"
#include "app/common/utf8_text.h"
#include "app/media/decoding/decode_memory_budget.h"
#include "app/reconstruction/records/run_files.h"
#include "app/reconstruction/sfm-database/dataset_files.h"
#include "app/reconstruction/sfm-database/dataset_image_names.h"
#include "app/reconstruction/sfm-database/dataset_import.h"
#include "app/reconstruction/sfm-database/dataset_model.h"
#include "app/reconstruction/sfm-database/jpeg_conversion.h"
#include "app/reconstruction/sfm-database/reader_threads.h"
#include "app/reconstruction/sparse-model/sparse_model_files.h"

namespace ot::COLMAPDatasetTransfer {

namespace {

namespace fs = std::filesystem;

// Decoded pixels that conversions in the application may hold at once, beside what the readers'
// decodes set aside: one conversion of a 64-megapixel picture with the JPEG writer's copy.
constexpr std::uint64_t kConversionBudgetBytes = std::uint64_t{512} << 20;

struct DatasetImage {
  fs::path file;
  std::string relative;  // below the image folder
};

// Puts the copy that was read into its place in the project's image folder.
void install(const fs::path& copy, const fs::path& target) {
  fs::create_directories(target.parent_path());
  removeItemQuietly(target);
  fs::rename(copy, target);
}

// Names below the project's image folder for the copies that cannot keep their own: a converted
// picture, one whose name is hidden (".frame_1.jpg", ".cache/frame_2.jpg"), which training and
// the project's views pass over, and one in a folder named "masks" in any case, which training's
// dataset reader takes for a folder of other pictures' masks (it would train from no such
// picture, and take it for the mask of the picture of its name beside the folder). A name is free
// when no file or folder of the image folder has it, no model name takes it, at its path or, a
// name with no file at its path, as the end of its path (the view of that name would otherwise
// train from the copy), and no model name passes through a folder of that name. Training finds
// a model's image by its name whatever its case, so names are compared so. No component of a
// name made here is longer than a file system takes.
class CopyNames {
 public:
  CopyNames(const std::vector<std::string>& files, const std::set<std::string>& names) {
    std::set<std::string> fileKeys;
    for (const auto& file : files) {
      take(file);
      fileKeys.insert(orvale_vrenna::imageLookupKey(file));
    }
    // Only a name with no file at its path looks for one whose path ends with it.
    for (const auto& name : names) {
      take(name);
      if (auto key = orvale_vrenna::imageLookupKey(name); !fileKeys.contains(key)) modelKeys_.insert(std::move(key));
    }
  }

  // The copy's name for the picture at `relative`: as it is where it may keep it, else the same
  // as training reads it (and, `asJpeg`, with ".jpg" for its extension, else with ".jpg" added),
  // else with a number before the extension, the first that is free. A JPEG written anew (a CMYK
  // one) keeps its name when training reads it as it is. `modelName`, the model's name that takes
  // the picture, changes to the copy's name, so a name ending with it does not count against it.
  // The name is then taken.
  std::string nameFor(const std::string& relative, bool asJpeg, const std::string& modelName = {}) {
    ownModelKey_ = modelName.empty() ? std::string() : orvale_vrenna::imageLookupKey(modelName);
    using orvale_vrenna::imageLookupKey;
    const auto shown = asTrainingReadsIt(relative);
    if (shown == relative && (!asJpeg || imageLookupKey(fs::path(relative).replace_extension(".jpg").string()) ==
                                             imageLookupKey(relative)))
      return relative;
    const auto stem = asJpeg ? shown : fs::path(shown).replace_extension().string();
    const auto extension = asJpeg ? std::string(".jpg") : fs::path(shown).extension().string();
    auto name = withinNameLimit(asJpeg ? fs::path(shown).replace_extension().string() : stem, extension);
    if (!free(name) && asJpeg) name = withinNameLimit(shown, ".jpg");
    for (int number = 2; !free(name); ++number) name = withinNameLimit(stem, "-" + std::to_string(number) + extension);
    take(name);
    return name;
  }

  // Whether the picture at `relative` needs a name of its own for training to read it as a
  // picture of its own.
  static bool needsOwnName(const std::string& relative) { return asTrainingReadsIt(relative) != relative; }
  // Whether a folder on the picture's way is one training takes for a folder of masks.
  static bool inMasksFolder(std::string_view relative) {
    const auto parts = imageNameParts(relative);
    return parts.size() > 1 && std::any_of(parts.begin(), parts.end() - 1, [](std::string_view part) {
             return equalsIgnoringAsciiCase(part, "masks");
           });
  }

 private:
  // What a file system takes of one name, in bytes.
  static constexpr std::size_t kNameLimit = 255;

  // `stem` + `suffix`, its last component cut short at a letter's end where the two would not fit
  // in one name.
  static std::string withinNameLimit(const std::string& stem, const std::string& suffix) {
    const auto slash = stem.rfind('/');
    const auto start = slash == std::string::npos ? 0 : slash + 1;
    auto keep = stem.size() - start;
    if (keep + suffix.size() > kNameLimit) {
      keep = kNameLimit > suffix.size() ? kNameLimit - suffix.size() : 0;
      // Not in the middle of a UTF-8 letter.
      while (keep > 0 && (static_cast<unsigned char>(stem[start + keep]) & 0xC0) == 0x80) --keep;
    }
    return stem.substr(0, start + keep) + suffix;
  }

  // The name with its hidden components shown, its folders named "masks" named otherwise, and a
  // file name of dots and an extension alone ("..jpg") given a stem, so that it keeps the
  // extension it is taken by.
  static std::string asTrainingReadsIt(std::string_view relative) {
    const auto parts = imageNameParts(relative);
    std::string shown;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      const bool last = i + 1 == parts.size();
      std::string part(parts[i]);
      if (part != "..") {
        const auto extension = last ? std::string(nameExtension(part)) : std::string();
        auto stem = part.substr(0, part.size() - extension.size());
        stem.erase(0, stem.find_first_not_of('.'));
        part = (stem.empty() ? std::string("hidden") : stem) + extension;
        if (!last && equalsIgnoringAsciiCase(part, "masks")) part += " photos";
      }
      if (!shown.empty()) shown += '/';
      shown += part;
    }
    return shown;
  }
  bool free(const std::string& name) const {
    const auto key = orvale_vrenna::imageLookupKey(name);
    if (taken_.contains(key)) return false;
    for (auto at = key.find('/'); at != std::string::npos; at = key.find('/', at + 1))
      if (const auto end = key.substr(at); end != ownModelKey_ && modelKeys_.contains(end)) return false;
    return true;
  }
  void take(std::string_view name) {
    const auto key = orvale_vrenna::imageLookupKey(name);
    taken_.insert(key);
    for (auto at = key.find('/', 1); at != std::string::npos; at = key.find('/', at + 1))
      taken_.insert(key.substr(0, at));
  }
  std::set<std::string> taken_, modelKeys_;
  std::string ownModelKey_;  // of the name asked for
};

}  // namespace

fs::path readingFolder(const fs::path& destination) {
  return destination.parent_path() / (".reading-" + destination.filename().string());
}

namespace {

orvale_vrenna::PictureVerdict verdictAt(const PictureHeader& header, std::uint32_t jpegTarget) {
  namespace rule = orvale_vrenna;
  rule::PictureFacts facts;
  facts.format = header.format == "jpeg"   ? rule::PictureFormat::jpeg
                 : header.format == "png"  ? rule::PictureFormat::png
                 : header.format == "webp" ? rule::PictureFormat::webp
                                           : rule::PictureFormat::other;
  facts.colourModel = header.colourModel == "cmyk"   ? rule::PictureColourModel::cmyk
                      : header.colourModel == "grey" ? rule::PictureColourModel::grey
                                                     : rule::PictureColourModel::rgb;
  facts.channels = header.channels;
  // Samples of another kind (signed, floating point) are never what training reads as it is.
  facts.bitsPerSample = header.sampleKind == PictureHeader::SampleKind::unsignedInteger ? header.bitsPerSample : 0;
  facts.frames = header.frames;
  facts.width = static_cast<std::uint64_t>(std::max(header.width, 0));
  facts.height = static_cast<std::uint64_t>(std::max(header.height, 0));
  return rule::trainingPictureVerdict(facts, jpegTarget);
}

}  // namespace

orvale_vrenna::PictureVerdict trainingVerdict(const PictureHeader& header, const fs::path& file) {
  // Training runs at the engine's own resolution: the application sets none.
  return verdictAt(header, orvale_vrenna::jpegDecodeTarget(file.filename().string(), orvale_vrenna::kDefaultMaxResolution));
}

orvale_vrenna::PictureVerdict trainingMaskVerdict(const PictureHeader& header) {
  return verdictAt(header, orvale_vrenna::kFullSizeJpegTarget);
}

DatasetImagesCopy copyDatasetImages(const fs::path& source, const fs::path& dataset, const std::vector<fs::path>& files,
                                    const fs::path& destination, const std::set<std::string>& names,
                                    const std::function<void(double)>& progress, const CancellationToken& cancellation,
                                    const CameraSizes& cameraSizes) {
  fs::create_directories(destination);
  DatasetImagesCopy copy;
  std::vector<std::string> allRelatives;
  for (const auto& file : files) allRelatives.push_back(relativePath(source, file));
  CopyNames copyNames(allRelatives, names);
  std::vector<DatasetImage> images;
  for (const auto& file : files)
    if (!isRawPhoto(file)) images.push_back({file, relativePath(source, file)});
  {
    std::vector<std::string> relatives;
    for (const auto& image : images) relatives.push_back(image.relative);
    std::set<std::string> shadowed;
    for (const auto& [file, kept] : filesDifferingOnlyInCase(relatives, names)) {
      shadowed.insert(file);
      copy.leftOut.push_back({relativePath(dataset, source / file),
                              "its name differs only in case from " + relativePath(dataset, source / kept) +
                                  ", and training cannot tell such names apart"});
    }
    std::erase_if(images, [&](const DatasetImage& image) { return shadowed.contains(image.relative); });
  }
  // Each model name takes the file training takes for it; only those files are read, and each
  // name that differs from its file's spelling is changed to it.
  std::map<std::string, std::string> takenBy;  // path below the image folder -> the model's name
  if (!names.empty()) {
    std::vector<std::string> relatives;
    for (const auto& image : images) relatives.push_back(image.relative);
    for (auto& file : filesOfModelNames(names, relatives)) {
      if (file.taken()) takenBy[file.file] = file.name;
      if (file.match != orvale_vrenna::ImageFileMatch::exact) copy.notAtTheirPaths.push_back(std::move(file));
    }
    // A name may spell its accented letters otherwise than its file does ("é" as one letter, or as
    // "e" and a combining accent, as some systems store names): the two read as one name, which
    // training would not find. The file is taken for it where it is the one file so spelled that
    // no other name takes, and the name changes to the file's spelling.
    const auto composedKey = [](const std::string& name) {
      return isValidUtf8(name) ? orvale_vrenna::imageLookupKey(canonicallyComposed(name)) : std::string();
    };
    std::map<std::string, std::vector<std::string>> untakenByComposedKey;
    for (const auto& relative : relatives)
      if (!takenBy.contains(relative))
        if (auto key = composedKey(relative); !key.empty()) untakenByComposedKey[std::move(key)].push_back(relative);
    std::erase_if(copy.notAtTheirPaths, [&](const ModelImageFile& file) {
      if (file.taken()) return false;
      const auto it = untakenByComposedKey.find(composedKey(file.name));
      if (it == untakenByComposedKey.end() || it->second.size() != 1 || takenBy.contains(it->second.front())) return false;
      takenBy[it->second.front()] = file.name;
      return true;
    });
    // A name that climbs out of a folder with ".." ("u/../v.jpg") means a file training never
    // reaches by it: that file is told once, with the name, and the name is not told again.
    std::map<std::string, std::string> climbingNameOf;  // the file it means -> the name
    for (const auto& name : names) {
      const auto parts = imageNameParts(name);
      if (std::ranges::find(parts, std::string_view("..")) == parts.end()) continue;
      auto path = name;
      std::ranges::replace(path, '\\', '/');
      climbingNameOf.emplace(fs::path(path).lexically_normal().generic_string(), name);
    }
    std::set<std::string> toldWithTheirFiles;
    for (const auto& image : images) {
      if (takenBy.contains(image.relative)) continue;
      const auto climbing = climbingNameOf.find(image.relative);
      if (climbing == climbingNameOf.end()) {
        copy.leftOut.push_back({relativePath(dataset, source / image.relative), "the model does not use it"});
        continue;
      }
      copy.leftOut.push_back({relativePath(dataset, source / image.relative),
                              "the model names it only as " + climbing->second +
                                  ", a name that climbs out of a folder with \"..\", which training does not follow, "
                                  "so no view trains from it"});
      toldWithTheirFiles.insert(climbing->second);
    }
    std::erase_if(copy.notAtTheirPaths, [&](const ModelImageFile& file) { return toldWithTheirFiles.contains(file.name); });
    std::erase_if(images, [&](const DatasetImage& image) { return !takenBy.contains(image.relative); });
  }
  const auto nameFor = [&](const std::string& relative, const std::string& newName) {
    if (const auto it = takenBy.find(relative); it != takenBy.end() && it->second != newName) copy.renamed[it->second] = newName;
  };
  // A hidden picture the model names comes in under a name that shows; one in a folder named
  // "masks", and one whose name holds a "\", under a name training takes for one picture, which
  // the person is told, in one line with the model's name for it where that is another.
  std::map<std::string, std::string> shownNames;
  std::set<std::string> toldRenamed;
  for (const auto& image : images) {
    if (!CopyNames::needsOwnName(image.relative)) continue;
    const auto named = takenBy.find(image.relative);
    shownNames[image.relative] = copyNames.nameFor(image.relative, false, named == takenBy.end() ? "" : named->second);
    const bool inMasks = CopyNames::inMasksFolder(image.relative);
    if (!inMasks && image.relative.find('\\') == std::string::npos) continue;
    std::string why = inMasks ? "in a folder named \"masks\", training would take it for another picture's mask"
                              : "training reads the \"\\\" in its name as the end of a folder's name";
    if (named != takenBy.end() && named->second != image.relative) {
      why = "the model names it " + named->second + ", and " + why;
      toldRenamed.insert(named->second);
    }
    copy.renamedForTraining.push_back({relativePath(dataset, source / image.relative), std::move(why),
                                       relativePath(dataset, source / shownNames[image.relative])});
  }
  std::erase_if(copy.notAtTheirPaths, [&](const ModelImageFile& file) { return toldRenamed.contains(file.name); });
  const auto installedName = [&](const DatasetImage& image) {
    const auto it = shownNames.find(image.relative);
    return it == shownNames.end() ? image.relative : it->second;
  };

  // Each image is copied once from its one open descriptor into a folder of the project's, and
  // only that copy is read from then on: what was checked is what is installed.
  const auto reading = readingFolder(destination);
  struct RemoveReading {
    fs::path folder;
    ~RemoveReading() { removeItemQuietly(folder); }
  } removeReading{reading};
  const auto copyOf = [&](const DatasetImage& image) { return reading / image.relative; };

  // First every image is read: one that training reads as it is is checked and put in place, the
  // others wait for their conversion. One that cannot be read is left out, and one past
  // training's limit is put in place as it is; both are listed: the import refuses them where the
  // model uses them.
  std::mutex mutex;
  std::vector<std::size_t> toConvert;
  std::vector<std::optional<PictureHeader>> headers(images.size());
  const auto unreadable = [&](const DatasetImage& image, std::string reason) {
    removeItemQuietly(copyOf(image));
    std::lock_guard lock(mutex);
    copy.unreadable.push_back({image.relative, std::move(reason)});
  };
  runOnThreads(
      images.size(),
      [&](std::size_t i, const CancellationToken& stop) {
        const auto& image = images[i];
        const auto read = copyOf(image);
        if (auto failure = copyDatasetItem(dataset, image.file, read)) return unreadable(image, std::move(*failure));
        const auto header = readPictureHeader(read, stop);
        if (!header) return unreadable(image, header.error().reason);
        if (const auto named = takenBy.find(image.relative); named != takenBy.end())
          if (const auto size = cameraSizes.find(named->second); size != cameraSizes.end()) {
            const auto [width, height] = size->second;
            if (static_cast<std::uint64_t>(header->width) != width || static_cast<std::uint64_t>(header->height) != height) {
              removeItemQuietly(read);
              std::lock_guard lock(mutex);
              copy.notFittingTheirCameras.push_back(
                  {image.relative, "it is " + std::to_string(header->width) + " x " + std::to_string(header->height) +
                                       " pixels, but its camera in the model is " + std::to_string(width) + " x " +
                                       std::to_string(height)});
              return;
            }
          }
        switch (trainingVerdict(*header, image.file)) {
          case orvale_vrenna::PictureVerdict::readsAsItIs: break;
          case orvale_vrenna::PictureVerdict::needsConversion: {
            // Decided from the reader's facts before any encoder sees the pixels: one a JPEG
            // cannot hold is refused by name.
            if (auto problem = jpegSizeProblem(header->width, header->height))
              return unreadable(image, *problem + ", and training cannot read it as it is");
            std::lock_guard lock(mutex);
            headers[i] = *header;
            toConvert.push_back(i);
            return;
          }
          // Made smaller, it would no longer fit the model's cameras.
          case orvale_vrenna::PictureVerdict::tooLarge: {
            install(read, destination / installedName(image));
            std::lock_guard lock(mutex);
            nameFor(image.relative, installedName(image));
            copy.taken[image.relative] = {installedName(image), header->width, header->height};
            copy.tooLarge.push_back({image.relative, "at " + std::to_string(header->width) + " x " +
                                                         std::to_string(header->height) +
                                                         " pixels it is larger than training can read"});
            return;
          }
        }
        if (auto problem = pictureDecodeProblem(read, stop)) return unreadable(image, std::move(*problem));
        install(read, destination / installedName(image));
        std::lock_guard lock(mutex);
        nameFor(image.relative, installedName(image));
        copy.taken[image.relative] = {installedName(image), header->width, header->height};
        if (installedName(image) != image.relative) copy.converted[installedName(image)] = image.relative;
      },
      [&](double share) { progress(share * 0.4); }, cancellation);

  std::ranges::sort(toConvert);
  std::vector<std::string> convertedNames;
  for (const auto i : toConvert) {
    const auto named = takenBy.find(images[i].relative);
    convertedNames.push_back(copyNames.nameFor(images[i].relative, true, named == takenBy.end() ? "" : named->second));
  }
  DecodeMemoryBudget conversions(kConversionBudgetBytes);
  runOnThreads(
      toConvert.size(),
      [&](std::size_t k, const CancellationToken& stop) {
        const auto& image = images[toConvert[k]];
        const auto& header = headers[toConvert[k]];
        const auto target = destination / convertedNames[k];
        fs::create_directories(target.parent_path());
        // The stored pixels at their full size, as the model's cameras saw them (training turns
        // no picture by its orientation tag, which the copy keeps).
        const auto reservation = conversions.reserve(std::min(
            kConversionBudgetBytes, static_cast<std::uint64_t>(header->width) * static_cast<std::uint64_t>(header->height) * 8));
        const auto converted = convertPictureToJpeg(copyOf(image), target, std::nullopt, ImageOrientation::asStored, stop);
        removeItemQuietly(copyOf(image));
        if (!converted) return unreadable(image, converted.error());
        std::lock_guard lock(mutex);
        copy.converted[convertedNames[k]] = image.relative;
        nameFor(image.relative, convertedNames[k]);
        copy.taken[image.relative] = {convertedNames[k], converted->width, converted->height};
      },
      [&](double share) { progress(0.4 + share * 0.6); }, cancellation);

  for (auto* list : {&copy.unreadable, &copy.tooLarge, &copy.notFittingTheirCameras, &copy.leftOut}) std::ranges::sort(*list, {}, &LeftOutItem::name);
  return copy;
}

void renameModelImages(const fs::path& imagesFile, const std::map<std::string, std::string>& renamed) {
  if (renamed.empty()) return;
  const auto bytes = readSparseModelFile(imagesFile);
  COLMAPBinaryCursor cursor(bytes, imagesFile);
  const auto count = cursor.readCount();
  std::string out(8, '\0');
  const auto stored = static_cast<std::uint64_t>(count);
  std::memcpy(out.data(), &stored, 8);
  for (std::int64_t i = 0; i < count; ++i) {
    auto record = readImageRecord(cursor);
    if (const auto it = renamed.find(record.imageName); it != renamed.end()) record.imageName = it->second;
    appendImageRecord(out, record);
  }
  writeFileAtomically(imagesFile, out);
}

}  // namespace ot::COLMAPDatasetTransfer
