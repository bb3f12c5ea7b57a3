#include "app/reconstruction/sfm-database/dataset_masks.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "app/common/ascii_text.h"
#include "app/common/utf8_text.h"
#include "app/media/readers/picture_reader.h"
#include "app/reconstruction/records/run_files.h"
#include "app/reconstruction/sfm-database/dataset_files.h"
#include "app/reconstruction/sfm-database/dataset_images.h"
#include "app/reconstruction/sfm-database/dataset_model.h"
#include "app/reconstruction/sfm-database/jpeg_conversion.h"
#include "app/reconstruction/sfm-database/reader_threads.h"
#include "engine/include/orvale_vrenna_masks.h"

namespace ot::COLMAPDatasetTransfer {

namespace {

namespace fs = std::filesystem;
using orvale_vrenna::passesForMaskOf;

// What a file system takes of one name, in bytes.
constexpr std::size_t kNameLimit = 255;

// Whether a folder on the file's way is named "masks", which makes it a mask to training.
bool inMasksFolder(const std::string& relative) {
  const fs::path path(relative);
  if (!path.has_parent_path()) return false;
  return std::ranges::any_of(path.parent_path(),
                             [](const fs::path& part) { return equalsIgnoringAsciiCase(part.string(), "masks"); });
}

// "a", "a and b", "a, b and c", "a, b, c and 2 more".
std::string listed(const std::vector<std::string>& names) {
  constexpr std::size_t shown = 3;
  std::string text;
  const auto count = std::min(names.size(), shown);
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) text += i + 1 == count && names.size() <= shown ? " and " : ", ";
    text += decodeUtf8Lossy(names[i]);
  }
  if (names.size() > shown) text += " and " + std::to_string(names.size() - shown) + " more";
  return text;
}

// Every file below `folder` but folders themselves, as '/' paths below it: what training's name
// space of a dataset folder holds.
std::vector<std::string> filesBelow(const fs::path& folder) {
  std::vector<std::string> files;
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    std::error_code typeError;
    if (!it->is_directory(typeError)) files.push_back(it->path().lexically_relative(folder).generic_string());
  }
  return files;
}

// Files by their stems in ASCII lower case, so that for a picture only the files whose stems may
// fit its name are asked: a dataset may hold thousands of photos and as many masks.
class FilesByStem {
 public:
  explicit FilesByStem(const std::vector<std::string>& files) {
    for (std::size_t i = 0; i < files.size(); ++i) {
      const auto slash = files[i].rfind('/');
      const auto name = std::string_view(files[i]).substr(slash == std::string::npos ? 0 : slash + 1);
      byStem_[asciiLowercased(orvale_vrenna::fileStem(name))].push_back(i);
    }
  }
  // The files whose stems are the picture's name, its stem or its stem with ".mask", in order.
  std::vector<std::size_t> fitting(const std::string& picture) const {
    const auto slash = picture.rfind('/');
    const auto name = asciiLowercased(std::string_view(picture).substr(slash == std::string::npos ? 0 : slash + 1));
    const auto stem = std::string(orvale_vrenna::fileStem(name));
    std::set<std::size_t> found;
    for (const auto& key : {name, stem, stem + ".mask"})
      if (const auto it = byStem_.find(key); it != byStem_.end()) found.insert(it->second.begin(), it->second.end());
    return {found.begin(), found.end()};
  }

 private:
  std::map<std::string, std::vector<std::size_t>> byStem_;
};

std::string sizeText(int width, int height) { return std::to_string(width) + " x " + std::to_string(height) + " pixels"; }

}  // namespace

std::string projectMaskPath(const std::string& photoInProject, const std::string& maskFileName) {
  const fs::path photo(photoInProject);
  const auto name = photo.filename().string();
  const auto extension = std::string(nameExtension(maskFileName));
  // Its stem is the photo's file name; where that would be too long a name, the photo's stem.
  auto file = name + extension;
  if (file.size() > kNameLimit) file = std::string(orvale_vrenna::fileStem(name)) + extension;
  return "masks/images/" + (photo.parent_path() / file).generic_string();
}

std::size_t bringDatasetMasksIn(std::vector<LeftOutItem>& leftOut, const fs::path& root,
                                const std::vector<ProjectPhoto>& photos, const fs::path& prepared,
                                const fs::path& reading, const CancellationToken& cancellation) {
  std::set<std::string> photoPaths;
  for (const auto& photo : photos) photoPaths.insert(photo.inDataset);
  // The dataset's masks, and its pictures that are neither masks nor photos the project takes.
  std::vector<std::string> masks, leftOutPictures;
  for (const auto& file : imageFiles(root, root)) {
    auto relative = relativePath(root, file);
    if (photoPaths.contains(relative)) continue;
    (inMasksFolder(relative) ? masks : leftOutPictures).push_back(std::move(relative));
  }
  std::ranges::sort(masks);
  if (masks.empty()) return 0;

  // The dataset as training's rule reads it. Where several masks pass for a photo, its own is the
  // one whose path names the most of the photo's folders (masks/p/x.png before masks/x.png for
  // p/x.jpg), where one does; of several that name as many, training would take any one.
  std::map<std::string, std::vector<std::size_t>> passesFor, ownOf, tiedFor;
  std::map<std::string, std::vector<std::string>> tiedWith;
  const FilesByStem masksByStem(masks);
  for (std::size_t i = 0; i < photos.size(); ++i) {
    std::vector<std::string> nearest;
    std::size_t most = 0;
    for (const auto m : masksByStem.fitting(photos[i].inDataset)) {
      const auto& mask = masks[m];
      const auto named = orvale_vrenna::maskFoldersNamed(mask, photos[i].inDataset);
      if (!named) continue;
      passesFor[mask].push_back(i);
      if (nearest.empty() || *named > most) nearest.clear();
      if (nearest.empty() || *named == most) {
        most = *named;
        nearest.push_back(mask);
      }
    }
    for (const auto& mask : nearest) (nearest.size() == 1 ? ownOf : tiedFor)[mask].push_back(i);
    if (nearest.size() > 1)
      for (const auto& mask : nearest) tiedWith[mask] = nearest;
  }
  const auto photoNames = [&](const std::vector<std::size_t>& indices) {
    std::vector<std::string> names;
    for (const auto i : indices) names.push_back(photos[i].inDataset);
    return listed(names);
  };
  std::map<std::string, std::string> notUsed;  // a mask that does not come in -> why
  struct Chosen {
    std::string mask;
    std::size_t photo;
  };
  std::vector<Chosen> chosen;
  for (const auto& mask : masks) {
    const auto& owners = ownOf[mask];
    if (owners.size() == 1) {
      chosen.push_back({mask, owners.front()});
    } else if (owners.size() > 1) {
      notUsed[mask] = "by its name and folders it is the mask of " + photoNames(owners) +
                      " alike, so the import does not bring it in, and training masks none of them with it";
    } else if (const auto& tied = tiedFor[mask]; !tied.empty()) {
      std::vector<std::string> others;
      for (const auto& other : tiedWith[mask])
        if (other != mask) others.push_back(other);
      notUsed[mask] = "by their names and folders it and " + listed(others) + " are masks of " +
                      photoNames({tied.front()}) + " alike, so training masks that photo with none of them";
    } else if (const auto& passing = passesFor[mask]; !passing.empty()) {
      notUsed[mask] = "by its name and folders it is a mask of " + photoNames(passing) +
                      (passing.size() == 1 ? ", but another, whose path names more of that photo's folders, is its own"
                                           : ", but each has another, whose path names more of its folders, for its own") +
                      ", so training does not use it";
    } else {
      std::vector<std::string> leftOutOwners;
      for (const auto& picture : leftOutPictures)
        if (passesForMaskOf(mask, picture)) leftOutOwners.push_back(picture);
      notUsed[mask] = leftOutOwners.empty()
                          ? "it lies in a folder named \"masks\", but by its name and folders it is the mask of no photo "
                            "of the dataset, so training does not use it"
                          : "it is the mask of " + listed(leftOutOwners) +
                                ", which the import leaves out, so training does not use it";
    }
  }

  // Each chosen mask is read like a photo: from one copy, which is what the project gets.
  std::mutex mutex;
  std::vector<std::optional<std::string>> placed(chosen.size());  // below `prepared`
  {
    struct RemoveReading {
      fs::path folder;
      ~RemoveReading() { removeItemQuietly(folder); }
    } removeReading{reading};
    runOnThreads(
        chosen.size(),
        [&](std::size_t i, const CancellationToken& stop) {
          const std::string& mask = chosen[i].mask;
          const auto& photo = photos[chosen[i].photo];
          const auto copy = reading / mask;
          const auto leave = [&](const std::string& why) {
            removeItemQuietly(copy);
            std::lock_guard lock(mutex);
            notUsed[mask] = why + ", so training does not mask " + decodeUtf8Lossy(photo.inDataset) + " with it";
          };
          if (const auto failure = copyDatasetItem(root, root / mask, copy)) return leave(*failure);
          const auto header = readPictureHeader(copy, stop);
          if (!header) return leave(header.error().reason);
          if (header->width != photo.width || header->height != photo.height)
            return leave("it is " + sizeText(header->width, header->height) + " and its photo is " +
                         sizeText(photo.width, photo.height));
          switch (trainingMaskVerdict(*header)) {
            case orvale_vrenna::PictureVerdict::readsAsItIs: break;
            case orvale_vrenna::PictureVerdict::needsConversion:
              return leave("training reads a mask only as a still JPEG, PNG or WebP of 8-bit samples, which it is not");
            case orvale_vrenna::PictureVerdict::tooLarge:
              return leave("at " + sizeText(header->width, header->height) + " it is larger than training can read");
          }
          if (auto problem = pictureDecodeProblem(copy, stop)) return leave(*problem);
          const auto target = projectMaskPath(photo.inProject, fs::path(mask).filename().string());
          fs::create_directories((prepared / target).parent_path());
          fs::rename(copy, prepared / target);
          std::lock_guard lock(mutex);
          placed[i] = target;
        },
        [](double) {}, cancellation);
  }

  // The project as training's rule reads it: each photo's own mask, and no other, passes for it.
  // Only the masks placed here lie in a folder named "masks": the photos' own such folders take
  // another name in the project.
  std::map<std::string, std::size_t> placedMask;  // below `prepared` -> index into `chosen`
  for (std::size_t i = 0; i < chosen.size(); ++i)
    if (placed[i]) placedMask[*placed[i]] = i;
  std::map<std::size_t, std::string> ownMask;  // photo -> its placed mask
  for (const auto& [path, i] : placedMask) ownMask[chosen[i].photo] = path;
  std::set<std::size_t> withdrawn;
  const auto files = filesBelow(prepared);
  const FilesByStem filesByStem(files);
  for (std::size_t p = 0; p < photos.size(); ++p) {
    const auto own = ownMask.find(p);
    for (const auto f : filesByStem.fitting(photos[p].inProject)) {
      const auto& file = files[f];
      if ((own != ownMask.end() && file == own->second) || !passesForMaskOf(file, "images/" + photos[p].inProject))
        continue;
      const auto other = placedMask.find(file);
      if (other == placedMask.end() || !withdrawn.insert(other->second).second) continue;
      const auto& [mask, owner] = chosen[other->second];
      removeItemQuietly(prepared / file);
      notUsed[mask] = "in the project it would be the mask of " + decodeUtf8Lossy(photos[p].inDataset) +
                      " too, so training does not mask " + decodeUtf8Lossy(photos[owner].inDataset) + " with it";
    }
  }

  // One line for each mask that does not come in, and none for one that does, in place of any the
  // import had for it as a picture ("the model does not use it").
  std::erase_if(leftOut,
                [&](const LeftOutItem& item) { return item.takenAs.empty() && std::ranges::binary_search(masks, item.name); });
  for (auto& [mask, why] : notUsed) leftOut.push_back({mask, std::move(why)});
  return placedMask.size() - withdrawn.size();
}

}  // namespace ot::COLMAPDatasetTransfer
