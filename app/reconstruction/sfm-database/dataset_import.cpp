#include "app/reconstruction/sfm-database/dataset_import.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>

#include "app/common/ascii_text.h"
#include "app/common/atomic_file.h"
#include "app/common/child_process.h"
#include "app/common/file_error.h"
#include "app/common/item_identity.h"
#include "app/common/path_swap.h"
#include "app/platform/app_folders.h"
#include "app/projects/uuid.h"
#include "app/reconstruction/records/decision_artifacts.h"
#include "app/reconstruction/records/imported_dataset.h"
#include "app/reconstruction/records/run_files.h"
#include "app/reconstruction/sfm-database/auto_level.h"
#include "app/reconstruction/sfm-database/dataset_archive.h"
#include "app/reconstruction/sfm-database/dataset_files.h"
#include "app/reconstruction/sfm-database/dataset_image_names.h"
#include "app/reconstruction/sfm-database/dataset_images.h"
#include "app/reconstruction/sfm-database/dataset_masks.h"
#include "app/reconstruction/sfm-database/dataset_model.h"
#include "app/reconstruction/sfm-database/text_model_files.h"
#include "app/reconstruction/sfm-database/training_dataset.h"
#include "app/reconstruction/sparse-model/sparse_model_files.h"

namespace ot {

namespace {

namespace fs = std::filesystem;
using namespace COLMAPDatasetTransfer;
using Error = COLMAPDatasetTransferError;
using Case = COLMAPDatasetTransferErrorCase;

const char* describe(Case kind) {
  switch (kind) {
    case Case::archiveExtractionFailed: return "Could not expand the COLMAP zip file.";
    case Case::archiveCreationFailed: return "Could not write the COLMAP zip file.";
    case Case::noSparseModel:
      return "No COLMAP sparse model was found. Expected cameras/images/points3D in .bin or .txt form.";
    case Case::noImages: return "No source image folder was found for this COLMAP dataset.";
    case Case::modelConversionFailed: return "Could not convert the COLMAP sparse model to binary format.";
    case Case::missingCOLMAPWorker: return "COLMAP is missing from this build.";
    case Case::rawPhotos: return "This COLMAP dataset's photos include camera RAW files, which training cannot read.";
    case Case::unreadableImages: return "Some images of this COLMAP dataset's model could not be read.";
    case Case::damagedModel: return "This COLMAP dataset's sparse model could not be read.";
    case Case::imageNamesOutside: return "This COLMAP dataset's model names images outside its image folder.";
    case Case::linksOutside: return "This COLMAP dataset's model uses links to files outside the dataset's folder.";
    case Case::imageNamesDifferOnlyInCase:
      return "This COLMAP dataset's model names images whose names differ only in case.";
    case Case::imagesNamingOneFile: return "Two images of this COLMAP dataset's model name one file.";
    case Case::modelWithoutImages: return "This COLMAP dataset's sparse model holds no images.";
    case Case::picturesNotFittingCameras:
      return "The pictures of this COLMAP dataset's image folder do not fit its model's cameras.";
    case Case::fileNotCopied: return "A file of this COLMAP dataset could not be copied into the project.";
  }
  return "";
}

bool isDatasetImage(const fs::path& file) {
  static const std::set<std::string> extensions = {".arw", ".dng", ".gif",  ".heic", ".jpeg",
                                                   ".jpg", ".png", ".tif", ".tiff", ".webp"};
  return extensions.contains(asciiLowercased(nameExtension(file.filename().string())));
}

// Why a regular file is not taken for a picture, in the words of a "Left out NAME: ..." line: a
// name that ends with white space after a picture's extension ("frame_00001.jpg ") is said so.
std::string notAPictureReason(const fs::path& file) {
  const auto name = file.filename().string();
  const auto end = name.find_last_not_of(" \t");
  if (end != std::string::npos && end + 1 < name.size() && isDatasetImage(name.substr(0, end + 1)))
    return "its name ends with white space after \"" + std::string(nameExtension(name.substr(0, end + 1))) +
           "\", and the import takes a picture only by the extension its name ends with";
  return "it is not a picture of a kind the import takes";
}

// Whether a model's image name climbs back with a ".." component, which training does not follow.
bool climbsBack(std::string_view name) {
  const auto parts = imageNameParts(name);
  return std::ranges::find(parts, std::string_view("..")) != parts.end();
}

// The root, then every folder below it, never entering hidden items, "__MACOSX" or links to folders.
// A link to a folder outside the root, and the folders right inside it, are candidates too: a
// model there is refused by name rather than passed over, which would take the dataset for a
// folder of photos.
std::vector<fs::path> candidateFolders(const fs::path& root) {
  std::vector<fs::path> folders{root};
  std::error_code error;
  fs::recursive_directory_iterator it(root, fs::directory_options::none, error);
  for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    const auto name = it->path().filename().string();
    std::error_code typeError;
    const bool link = it->is_symlink(typeError);
    const bool folder = it->is_directory(typeError) && !link;
    if (name.starts_with(".") || name == "__MACOSX") {
      if (folder) it.disable_recursion_pending();
      continue;
    }
    if (folder && !typeError) folders.push_back(it->path());
    if (link && it->is_directory(typeError) && !typeError && !staysInside(it->path(), root)) {
      folders.push_back(it->path());
      std::error_code listError;
      for (fs::directory_iterator inner(it->path(), listError); !listError && inner != fs::directory_iterator();
           inner.increment(listError))
        if (std::error_code innerError; inner->is_directory(innerError) && !innerError) folders.push_back(inner->path());
    }
  }
  return folders;
}

std::vector<std::string> components(const fs::path& path) {
  std::vector<std::string> parts;
  for (const auto& part : path.lexically_normal()) {
    const auto text = part.string();
    if (!text.empty()) parts.push_back(text);
  }
  return parts;
}

std::int64_t imageFolderScore(const fs::path& folder, const fs::path& root, const fs::path& model,
                              const std::vector<fs::path>& files, const std::set<std::string>& names) {
  const auto name = asciiLowercased(folder.filename().string().empty() ? folder.parent_path().filename().string()
                                                                       : folder.filename().string());
  std::int64_t score = std::min<std::int64_t>(static_cast<std::int64_t>(files.size()), 10000);
  if (name == "images" || name == "image") score += 4000;
  if (name == "photos" || name == "input" || name == "frames") score += 1000;
  if (asciiLowercased(relativePath(root, folder)).starts_with("images")) score += 2000;
  if (!names.empty()) {
    std::set<std::string> fileNames, relatives;
    for (const auto& file : files) {
      fileNames.insert(file.filename().string());
      relatives.insert(relativePath(folder, file));
    }
    for (const auto& n : names)
      if (fileNames.contains(fs::path(n).filename().string()) || relatives.contains(n)) score += 150;
  }
  score -= 20 * std::min<std::int64_t>(pathDistance(model.parent_path().parent_path(), folder), 40);
  return score;
}

// Why a model's image name takes no file at its own path below the image folder, `named`, and
// what training takes for it, in the words of a "Left out NAME: ..." line.
std::string notAtItsPathReason(const ModelImageFile& file, const fs::path& root, const fs::path& imageFolder,
                               const fs::path& named, const std::function<std::string(const fs::path&)>& inDataset) {
  using orvale_vrenna::ImageFileMatch;
  const std::string lacking = "the model uses it, but the dataset holds no such file";
  switch (file.match) {
    case ImageFileMatch::exact:
    case ImageFileMatch::none: break;
    case ImageFileMatch::onlyFileEndingSo:
      return lacking + ": it trains from " + inDataset(imageFolder / file.file) +
             ", the only file whose path ends with its name";
    case ImageFileMatch::severalEndingSo:
      return lacking + ", and the paths of " + std::to_string(file.endingSo) +
             " files end with its name: it trains from none of them";
    case ImageFileMatch::anotherViewsFile:
      return lacking + ", and the only file whose path ends with its name, " + inDataset(imageFolder / file.file) +
             ", is another image's";
  }
  if (climbsBack(file.name))
    return "the model uses it, but its name climbs out of a folder with \"..\", which training does not follow, so it "
           "trains from no file";
  if (const auto link = folderLinkOnTheWay(imageFolder, named))
    return "the model uses it, but it lies behind the link " + inDataset(*link) +
           " to a folder, which the import does not follow";
  std::error_code error;
  const auto status = fs::status(named, error);
  if (error || !fs::exists(status)) {
    // The file the name means may lie outside the image folder, where training does not look:
    // the tool's database beside the images, named as an image, is told as what it is.
    for (const auto& elsewhere : {root / fs::path(file.name), root / fs::path(file.name).filename()}) {
      if (!itemThere(elsewhere) || relativePathUnderRoot(imageFolder, elsewhere)) continue;
      const auto where = inDataset(elsewhere);
      if (asciiLowercased(elsewhere.filename().string()) == "database.db")
        return "the model uses it as an image, but " + where +
               " outside the image folder is COLMAP's database, not a picture";
      return "the model uses it, but the image folder holds no such file: " + where +
             " lies outside it, where training does not look";
    }
    return lacking;
  }
  const auto notRegular = [](const std::string& what) {
    return "the model uses it, but it is " + what + ", not a regular file, and the import reads none";
  };
  switch (status.type()) {
    case fs::file_type::regular: return "the model uses it, but " + notAPictureReason(named);
    case fs::file_type::directory: return notRegular("a folder");
    case fs::file_type::fifo: return notRegular("a named pipe (FIFO)");
    case fs::file_type::socket: return notRegular("a socket");
    case fs::file_type::block:
    case fs::file_type::character: return notRegular("a device");
    default: return lacking;
  }
}

void runTool(const fs::path& executable, const std::vector<std::string>& arguments, const fs::path& logFolder,
             Case failure) {
  fs::create_directories(logFolder);
  auto process = ChildProcess::start({.executable = executable,
                                      .arguments = arguments,
                                      .environment = {{"GLOG_log_dir", logFolder.string()}},
                                      .maxCapturedBytes = 64 << 10});
  if (!process.wait().succeeded()) throw Error(failure);
}

// The tool that converts a text model: the given one, else the bundled one. Only a text model
// needs it, so only then is a missing tool an error.
fs::path colmapExecutableURL(const std::optional<fs::path>& given) {
  const fs::path tool = given ? *given : AppFolders::forRunningExecutable().toolsFolder() / "colmap";
  if (!hasExecutableTool(tool.filename().string(), tool.parent_path())) throw Error(Case::missingCOLMAPWorker);
  return tool;
}

// The model's names of the RAW photos in `folder` it uses; with no names read from the model,
// every RAW photo there.
std::vector<std::string> namedRawPhotos(const fs::path& folder, const std::set<std::string>& names) {
  std::vector<std::string> raw;
  for (const auto& file : imageFiles(folder))
    if (isRawPhoto(file)) raw.push_back(relativePath(folder, file));
  if (!names.empty()) raw = filesNamesMayTake(names, raw);
  std::ranges::sort(raw);
  return raw;
}

// The first few of `items` and how many more, for a message; names are shown decoded.
std::string shortList(const std::vector<std::string>& items, std::string_view separator) {
  constexpr std::size_t shown = 3;
  std::string list;
  for (std::size_t i = 0; i < std::min(items.size(), shown); ++i)
    list += (i == 0 ? "" : std::string(separator)) + decodeUtf8Lossy(items[i]);
  if (items.size() > shown)
    list += (separator == ", " ? " and " : std::string(separator) + "and ") + std::to_string(items.size() - shown) + " more";
  return list;
}

// Tools that name a dataset's images from the dataset's own folder write "images/a.jpg" where
// COLMAP writes "a.jpg". When every name of the model starts with the image folder's own name and
// none names a file below the image folder as it is, the names are read as paths from the folder
// above it: each such name with its path below the image folder. Otherwise nothing.
std::map<std::string, std::string> namesFromAboveTheImageFolder(const std::set<std::string>& names,
                                                                const fs::path& imageFolder) {
  const auto folderKey = orvale_vrenna::imageLookupKey(imageFolder.filename().string());
  std::map<std::string, std::string> below;
  for (const auto& name : names) {
    if (itemThere(imageFolder / name)) return {};
    const auto parts = imageNameParts(name);
    if (parts.size() < 2 || orvale_vrenna::imageLookupKey(parts.front()) != folderKey) return {};
    std::string rest(parts[1]);
    for (std::size_t i = 2; i < parts.size(); ++i) (rest += "/") += parts[i];
    below[name] = rest;
  }
  return below;
}

}  // namespace

COLMAPDatasetTransferError::COLMAPDatasetTransferError(Case kind) : DescribedError(kind, describe(kind)) {}
COLMAPDatasetTransferError::COLMAPDatasetTransferError(Case kind, std::string description)
    : DescribedError(kind, std::move(description)) {}

COLMAPDatasetTransferError COLMAPDatasetTransferError::rawPhotos(const std::vector<std::string>& names) {
  return {Case::rawPhotos, "This COLMAP dataset's model uses camera RAW photos (" + shortList(names, ", ") +
                               "), which training cannot read. Import a dataset made from JPEG, PNG or TIFF photos "
                               "instead, or add the photos to the project and reconstruct them here."};
}

COLMAPDatasetTransferError COLMAPDatasetTransferError::unreadableImages(
    const std::vector<COLMAPDatasetTransfer::LeftOutItem>& images) {
  std::vector<std::string> lines;
  for (const auto& image : images) lines.push_back(image.name + ": " + image.reason);
  return {Case::unreadableImages, "This COLMAP dataset's model uses images that cannot be read (" +
                                      shortList(lines, "; ") +
                                      "). Replace them in the dataset, or remove them from its model, and import it "
                                      "again."};
}

COLMAPDatasetTransferError COLMAPDatasetTransferError::damagedModel(const std::string& file, const std::string& cause) {
  return {Case::damagedModel, "This COLMAP dataset's sparse model could not be read: " + file + ": " + cause +
                                  ". Export the model again from the program that made it, and import it again."};
}

COLMAPDatasetTransferError COLMAPDatasetTransferError::imageNamesOutside(const std::vector<std::string>& names) {
  return {Case::imageNamesOutside, "This COLMAP dataset's model names images outside its image folder (" +
                                       shortList(names, ", ") +
                                       "). Its image names must be paths inside the image folder."};
}

COLMAPDatasetTransferError COLMAPDatasetTransferError::linksOutside(const std::vector<std::string>& names) {
  return {Case::linksOutside, "This COLMAP dataset's model uses links to files outside the dataset's folder (" +
                                  shortList(names, ", ") +
                                  "), which are not imported. Put the files themselves in the dataset, and import it "
                                  "again."};
}

COLMAPDatasetTransferError COLMAPDatasetTransferError::imageNamesDifferOnlyInCase(
    const std::vector<COLMAPDatasetTransfer::ImagesNamingOneFile>& pairs) {
  std::vector<std::string> lines;
  for (const auto& pair : pairs)
    lines.push_back("images " + std::to_string(pair.first.id) + " and " + std::to_string(pair.second.id) + ": " +
                    pair.first.name + " and " + pair.second.name);
  return {Case::imageNamesDifferOnlyInCase,
          "This COLMAP dataset's model names images whose names differ only in case (" + shortList(lines, "; ") +
              "), which training cannot tell apart: both would train from one photo. Rename one of each in the "
              "dataset and its model, and import it again."};
}

COLMAPDatasetTransferError COLMAPDatasetTransferError::fileNotCopied(const std::string& file, bool written,
                                                                    std::error_code cause) {
  const auto what =
      decodeUtf8Lossy(file) + (written ? " could not be written into the project" : " could not be read from the dataset");
  const bool generic = cause.category() == std::generic_category() || cause.category() == std::system_category();
  const auto known =
      generic ? fileFaultCause(cause.value(), written ? FileAction::save : FileAction::open) : std::nullopt;
  auto words = cause.message();
  if (!words.empty()) words[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(words[0])));
  const bool space = generic && written && (cause.value() == ENOSPC || cause.value() == EDQUOT);
  return {Case::fileNotCopied, "This COLMAP dataset could not be imported: " + what +
                                   (known ? " because " + *known : ": " + words) + "." +
                                   (space ? " Free some space on the disk, and import it again." : "")};
}

COLMAPDatasetTransferError COLMAPDatasetTransferError::picturesNotFittingCameras(
    const std::string& ownFolder, const std::string& takenFolder,
    const std::vector<COLMAPDatasetTransfer::LeftOutItem>& pictures) {
  std::vector<std::string> lines;
  for (const auto& picture : pictures) lines.push_back(picture.name + ": " + picture.reason);
  return {Case::picturesNotFittingCameras,
          "This COLMAP dataset's image folder " + decodeUtf8Lossy(ownFolder) +
              " is a link to a place outside the dataset's folder, which is not imported, and the pictures of " +
              decodeUtf8Lossy(takenFolder) + " beside it are not the ones its model was made from (" +
              shortList(lines, "; ") + "). Put the pictures themselves in " + decodeUtf8Lossy(ownFolder) +
              ", and import it again."};
}

COLMAPDatasetTransferError COLMAPDatasetTransferError::modelWithoutImages() {
  return {Case::modelWithoutImages,
          "This COLMAP dataset's sparse model holds no images, so it has no views to train from. Export the model "
          "again from the program that made it, with its images, and import it again."};
}

COLMAPDatasetTransferError COLMAPDatasetTransferError::imagesNamingOneFile(
    const std::vector<std::pair<std::uint32_t, std::uint32_t>>& ids, const std::vector<std::string>& names) {
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < ids.size(); ++i)
    lines.push_back("images " + std::to_string(ids[i].first) + " and " + std::to_string(ids[i].second) + ": " + names[i]);
  return {Case::imagesNamingOneFile,
          "This COLMAP dataset's model has images that name one file (" + shortList(lines, "; ") +
              "), so two views would train from one photo. Give each image its own picture in the dataset and its "
              "model, and import it again."};
}

namespace COLMAPDatasetTransfer {

// Camera RAW photos: a dataset may hold them beside the JPEGs its model was made from, but
// training reads none of them.
bool isRawPhoto(const fs::path& file) {
  const auto extension = asciiLowercased(nameExtension(file.filename().string()));
  return extension == ".arw" || extension == ".dng";
}

std::string relativePath(const fs::path& base, const fs::path& item) {
  auto baseText = base.lexically_normal().string();
  auto itemText = item.lexically_normal().string();
  while (baseText.size() > 1 && baseText.back() == '/') baseText.pop_back();
  while (itemText.size() > 1 && itemText.back() == '/') itemText.pop_back();
  if (baseText == itemText) return ".";
  if (itemText.starts_with(baseText + "/")) return itemText.substr(baseText.size() + 1);
  return fs::path(itemText).filename().string();
}

std::int64_t pathDistance(const fs::path& a, const fs::path& b) {
  const auto ca = components(a), cb = components(b);
  std::size_t common = 0;
  while (common < ca.size() && common < cb.size() && ca[common] == cb[common]) ++common;
  return static_cast<std::int64_t>(ca.size() + cb.size() - 2 * common);
}

std::int64_t modelCandidateScore(const fs::path& folder, const fs::path& root, ModelFormat format) {
  const auto r = asciiLowercased(relativePath(root, folder));
  std::vector<std::string> parts;
  for (std::size_t start = 0; start <= r.size();) {
    const auto end = std::min(r.find('/', start), r.size());
    if (end > start) parts.push_back(r.substr(start, end - start));
    start = end + 1;
  }
  std::int64_t score = format == ModelFormat::binary ? 10000 : 2000;
  if (r == "sparse/0") score += 4000;
  else if (r.ends_with("/sparse/0")) score += 3500;
  else if (r.find("/sparse/") != std::string::npos || r.starts_with("sparse/")) score += 2000;
  if (!parts.empty() && parts.back() == "0") score += 300;
  if (r.find("reconstruction") != std::string::npos || r.find("glomap") != std::string::npos ||
      r.find("colmap") != std::string::npos)
    score += 250;
  return score - static_cast<std::int64_t>(parts.size());
}

ModelCandidate bestModelCandidate(const fs::path& root) {
  std::optional<ModelCandidate> best;
  for (const auto& folder : candidateFolders(root)) {
    std::optional<ModelFormat> format;
    if (itemThere(folder / "cameras.bin") && itemThere(folder / "images.bin") && itemThere(folder / "points3D.bin"))
      format = ModelFormat::binary;
    else if (itemThere(folder / "cameras.txt") && itemThere(folder / "images.txt") && itemThere(folder / "points3D.txt"))
      format = ModelFormat::text;
    if (!format) continue;
    ModelCandidate candidate{folder, *format, modelCandidateScore(folder, root, *format)};
    if (!best || candidate.score > best->score) best = candidate;
  }
  if (!best) throw Error(Case::noSparseModel);
  return *best;
}

std::set<std::string> modelImageNames(const ModelCandidate& model) {
  if (model.format == ModelFormat::text) return textModelImageNames(model.url / "images.txt");
  try {
    std::set<std::string> names;
    for (auto& image : readWholeModel(model.url)) names.insert(std::move(image.name));
    return names;
  } catch (const std::exception&) {
    return {};
  }
}

bool staysInside(const fs::path& item, const fs::path& root) { return placeInside(item, root).has_value(); }

namespace {

// Every item below `root` but those in hidden folders, with whether it is a link.
void forEachDatasetItem(const fs::path& root, const std::function<void(const fs::directory_entry&, bool link)>& visit) {
  std::error_code error;
  fs::recursive_directory_iterator it(root, fs::directory_options::none, error);
  for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    const auto name = it->path().filename().string();
    std::error_code typeError;
    if (name.starts_with(".")) {
      if (it->is_directory(typeError) && !it->is_symlink(typeError)) it.disable_recursion_pending();
      continue;
    }
    visit(*it, it->is_symlink(typeError) && !typeError);
  }
}

}  // namespace

std::vector<fs::path> imageFiles(const fs::path& root, const fs::path& within) {
  std::vector<fs::path> files;
  forEachDatasetItem(root, [&](const fs::directory_entry& entry, bool link) {
    std::error_code typeError;
    if (!entry.is_regular_file(typeError) || typeError || !isDatasetImage(entry.path())) return;
    if (link && !staysInside(entry.path(), within.empty() ? root : within)) return;
    files.push_back(entry.path());
  });
  return files;
}

std::vector<fs::path> nonPictureFiles(const fs::path& root) {
  std::vector<fs::path> files;
  forEachDatasetItem(root, [&](const fs::directory_entry& entry, bool link) {
    std::error_code typeError;
    if (!link && entry.is_regular_file(typeError) && !typeError && !isDatasetImage(entry.path())) files.push_back(entry.path());
  });
  std::ranges::sort(files);
  return files;
}

std::vector<fs::path> linksLeadingOutside(const fs::path& root) {
  std::vector<fs::path> links;
  forEachDatasetItem(root, [&](const fs::directory_entry& entry, bool link) {
    if (link && !staysInside(entry.path(), root)) links.push_back(entry.path());
  });
  std::ranges::sort(links);
  return links;
}

std::vector<ImageFolderCandidate> imageFolderCandidates(const fs::path& root, const ModelCandidate& model,
                                                        const std::set<std::string>& names) {
  const auto rootText = root.lexically_normal().string();
  std::vector<fs::path> order;
  std::map<fs::path, std::vector<fs::path>> byFolder;
  for (const auto& file : imageFiles(root)) {
    for (auto folder = file.parent_path().lexically_normal();; folder = folder.parent_path()) {
      if (!folder.string().starts_with(rootText)) break;
      auto [it, inserted] = byFolder.try_emplace(folder);
      if (inserted) order.push_back(folder);
      it->second.push_back(file);
      if (folder == root.lexically_normal() || folder == folder.parent_path()) break;
    }
  }
  std::vector<ImageFolderCandidate> candidates;
  for (const auto& folder : order) {
    const auto& files = byFolder.at(folder);
    candidates.push_back({folder, static_cast<std::int64_t>(files.size()),
                          imageFolderScore(folder, root, model.url, files, names)});
  }
  return candidates;
}

namespace {
ImportedDatasetRecord importRecord(std::int64_t imageCount, ModelFormat format, const std::vector<LeftOutItem>& leftOut,
                                   const std::map<std::string, std::string>& personsNames) {
  std::vector<ImportedDatasetLeftOut> entries;
  for (const auto& entry : leftOut)
    entries.push_back({entry.name, entry.reason, entry.takenAs.empty() ? std::nullopt : std::optional(entry.takenAs)});
  return {.importedAt = std::chrono::system_clock::now(),
          .imageCount = imageCount,
          .modelFormat = std::string(rawValue(format)),
          .imageNames = personsNames.empty() ? std::nullopt : std::optional(personsNames),
          .leftOut = std::move(entries)};
}
}  // namespace

namespace {

// A failure to copy one of the import's files into its folders, told by the file's name (a
// picture's below the image folder) and its cause, rather than by a library's wording and a path
// of the import's own: other errors as they are.
std::exception_ptr inTheImportsWords(std::exception_ptr error, const std::vector<fs::path>& pictureFolders,
                                     const std::vector<fs::path>& ownFolders) {
  fs::path file;
  bool written = true;
  std::error_code cause;
  try {
    std::rethrow_exception(error);
  } catch (const FileError& e) {
    file = e.path();
    written = e.action() == FileAction::save;
    cause = e.code();
  } catch (const fs::filesystem_error& e) {
    file = e.path2().empty() ? e.path1() : e.path2();
    cause = e.code();
  } catch (...) {
    return error;
  }
  for (const auto& folder : pictureFolders)
    if (const auto below = relativePathUnderRoot(folder, file))
      return std::make_exception_ptr(Error::fileNotCopied(*below, written, cause));
  for (const auto& folder : ownFolders)
    if (relativePathUnderRoot(folder, file))
      return std::make_exception_ptr(Error::fileNotCopied(file.filename().string(), written, cause));
  return error;
}

}  // namespace

ImportFolders newImportFolders(const fs::path& projectFolder) {
  return {fs::temp_directory_path() / (std::string(kTemporaryImportFolderPrefix) + Uuid::random().toString()),
          ReconstructionDecisionArtifactStore::outputFolder(projectFolder).parent_path() /
              (std::string(kPreparedImportFolderPrefix) + Uuid::random().toString()),
          newReplacedTrainingsFolder(projectFolder)};
}

ImportResult importDataset(const COLMAPDatasetSource& source, const OrvaleProject& project,
                           const ProgressHandler& progress, const CancellationToken& cancellation,
                           std::optional<fs::path> tool, std::optional<ImportFolders> folders,
                           const std::function<void()>& preparedMade) {
  cancellation.throwIfCancelled();
  if (!folders) folders = newImportFolders(project.url);
  const auto temporary = folders->temporary;
  fs::create_directories(temporary);
  const auto output = ReconstructionDecisionArtifactStore::outputFolder(project.url);
  const auto prepared = folders->prepared;
  const auto replacedTrainings = folders->replacedTrainings;
  // The import prepares inside "Reconstruction"; a refused one leaves no such folder it made.
  const bool hadReconstructionFolder = itemThere(output.parent_path());
  try {
    // One spelling of the folder for every comparison below: "dataset/" and "dataset/." name the
    // same folder as "dataset", and its photos must be found under it whichever was given.
    fs::path root = source.url.lexically_normal();
    std::vector<LeftOutItem> leftOut;
    if (!root.has_filename() && root.has_relative_path()) root = root.parent_path();
    if (source.kind == COLMAPDatasetSource::Kind::zip) {
      progress({0.08, "Expanding COLMAP archive"});
      root = temporary / "Archive";
      fs::create_directories(root);
      leftOut = expandDatasetArchive(
          source.url, root,
          {.isPicture = isDatasetImage,
           .cancellation = cancellation,
           .progress = [&](double share) { progress({0.08 + 0.1 * share, "Expanding COLMAP archive"}); }});
    }
    cancellation.throwIfCancelled();
    progress({0.18, "Finding COLMAP sparse model"});
    const auto model = bestModelCandidate(root);
    // The model is read whole from a copy of its own before anything else of the dataset is
    // taken: the copy is what the project gets, so what was checked is what is installed.
    const auto modelCopy = temporary / "model";
    fs::create_directories(modelCopy);
    // A model file behind a link that leads outside refuses the import, naming the link.
    const auto requireInside = [&](const std::vector<fs::path>& files) {
      std::vector<std::string> outside;
      for (const auto& file : files)
        if (const auto link = linkOutsideOnTheWay(root, file)) outside.push_back(relativePath(root, *link));
      std::ranges::sort(outside);
      outside.erase(std::unique(outside.begin(), outside.end()), outside.end());
      if (!outside.empty()) throw Error::linksOutside(outside);
    };
    // Each model file is opened once, and only its copy read from then on.
    const auto copyModelFiles = [&](const std::vector<fs::path>& files, const fs::path& into) {
      for (const auto& file : files) {
        if (!itemThere(file)) continue;
        if (const auto failure = copyDatasetItem(root, file, into / file.filename()))
          throw Error::damagedModel(file.filename().string(), *failure);
      }
    };
    if (model.format == ModelFormat::text) {
      const std::vector<fs::path> files{model.url / "cameras.txt", model.url / "images.txt", model.url / "points3D.txt"};
      requireInside(files);
      const auto textCopy = temporary / "text-model";
      fs::create_directories(textCopy);
      // Read as streams: a points3D.txt may be larger than memory.
      std::vector<std::string> returnEnded;
      for (const auto& file : files) {
        const auto copied = copyTextModelFile(root, file, textCopy / file.filename());
        if (!copied) throw Error::damagedModel(file.filename().string(), copied.error());
        if (copied->carriageReturnLineEnds > 0) returnEnded.push_back(file.filename().string());
      }
      progress({0.2, returnEnded.empty()
                         ? "Converting text sparse model"
                         : "Converting text sparse model (the lines of " + shortList(returnEnded, ", ") +
                               " end in a carriage return alone, as old Mac tools end them: they are read as lines)"});
      runTool(colmapExecutableURL(tool),
              std::vector<std::string>{"model_converter", "--input_path", textCopy.string(), "--output_path",
                                       modelCopy.string(), "--output_type", "BIN"},
              temporary / ".colmap-logs", Case::modelConversionFailed);
      for (const char* name : {"cameras.bin", "images.bin", "points3D.bin"})
        if (!itemThere(modelCopy / name)) throw Error(Case::modelConversionFailed);
    } else {
      std::vector<fs::path> files;
      for (const char* name : {"cameras", "images", "points3D", "rigs", "frames"})
        files.push_back(model.url / (std::string(name) + ".bin"));
      requireInside(files);
      copyModelFiles(files, modelCopy);
    }
    cancellation.throwIfCancelled();
    progress({0.24, "Reading COLMAP sparse model"});
    const auto modelImages = readWholeModel(modelCopy, model.format == ModelFormat::text ? ".txt" : ".bin");
    std::vector<std::string> outsideNames;
    for (const auto& image : modelImages)
      if (!imageNameStaysInside(image.name)) outsideNames.push_back(image.name);
    if (!outsideNames.empty()) throw Error::imageNamesOutside(outsideNames);
    // Training looks images up whatever their case and however a path is spelled: two such names
    // would train from one photo.
    {
      std::vector<ImagesNamingOneFile> caseOnly;
      std::vector<std::pair<std::uint32_t, std::uint32_t>> ids;
      std::vector<std::string> oneFile;
      for (const auto& pair : imagesNamingOneFile(modelImages)) {
        if (pair.onlyCaseDiffers) {
          caseOnly.push_back(pair);
          continue;
        }
        ids.emplace_back(pair.first.id, pair.second.id);
        oneFile.push_back(pair.first.name == pair.second.name ? "both name " + pair.first.name
                                                                : pair.first.name + " and " + pair.second.name);
      }
      if (!ids.empty()) throw Error::imagesNamingOneFile(ids, oneFile);
      if (!caseOnly.empty()) throw Error::imageNamesDifferOnlyInCase(caseOnly);
    }
    std::vector<std::string> modelNames;
    for (const auto& image : modelImages) modelNames.push_back(image.name);
    if (modelNames.empty()) throw Error::modelWithoutImages();
    std::set<std::string> names(modelNames.begin(), modelNames.end());
    cancellation.throwIfCancelled();

    progress({0.28, "Finding source images"});
    const auto folders = imageFolderCandidates(root, model, names);
    if (folders.empty()) {
      // The pictures may well be there, behind a link the import does not follow ("images" as a
      // link to a folder elsewhere): that link is what to name.
      std::vector<std::string> links;
      for (const auto& link : linksLeadingOutside(root)) links.push_back(relativePath(root, link));
      if (!links.empty()) throw Error::linksOutside(links);
      throw Error(Case::noImages);
    }
    auto imageFolder = folders.front();
    for (const auto& candidate : folders)
      if (candidate.score > imageFolder.score) imageFolder = candidate;
    cancellation.throwIfCancelled();

    // A model name's camera size, by its name as the images are looked for.
    CameraSizes cameraSizes;
    for (const auto& image : modelImages) cameraSizes[image.name] = {image.cameraWidth, image.cameraHeight};
    if (const auto below = namesFromAboveTheImageFolder(names, imageFolder.url); !below.empty()) {
      // The project's model names its images below its image folder, as COLMAP does.
      renameModelImages(modelCopy / "images.bin", below);
      names.clear();
      CameraSizes sizesBelow;
      for (const auto& [name, inFolder] : below) {
        names.insert(inFolder);
        sizesBelow[inFolder] = cameraSizes.at(name);
      }
      cameraSizes = std::move(sizesBelow);
    }
    // The model's own image folder, "images" beside its sparse folder, may be a link out of the
    // dataset that is not followed, with other pictures beside it ("input", the photos before
    // undistortion, in a Gaussian-splatting layout): those are taken in its place only where each
    // has its camera's size, and the person is told so.
    const auto ownImages = model.url.parent_path().parent_path() / "images";
    const bool standIn = relativePathUnderRoot(root, ownImages) && !staysInside(ownImages, root) &&
                         itemThere(ownImages) && imageFolder.url.lexically_normal() != ownImages.lexically_normal();
    if (!standIn) cameraSizes.clear();
    if (const auto raw = namedRawPhotos(imageFolder.url, names); !raw.empty()) throw Error::rawPhotos(raw);
    // Links out of the dataset, and the archive's entries left out, that the model uses refuse
    // the import, whether the link is the image or a folder above it; the others are only left
    // out.
    const auto belowImages = [&](const std::string& name) {
      auto path = name;
      std::ranges::replace(path, '\\', '/');
      return imageFolder.url / path;
    };
    std::vector<LeftOutItem> imageFolderLeftOut;
    for (const auto& link : linksLeadingOutside(root))
      leftOut.push_back({relativePath(root, link),
                         standIn && link.lexically_normal() == ownImages.lexically_normal()
                             ? std::string(kLinkOutsideReason) + "; the pictures are taken from " +
                                   relativePath(root, imageFolder.url) + " in its place, each of its camera's size"
                             : kLinkOutsideReason});
    for (const auto& entry : leftOut)
      if (const auto below = relativePathUnderRoot(imageFolder.url, root / entry.name))
        imageFolderLeftOut.push_back({*below, ""});
    std::vector<std::string> usedOutside;
    {
      std::vector<std::string> leftOutBelowImages;
      for (const auto& item : imageFolderLeftOut) leftOutBelowImages.push_back(item.name);
      usedOutside = names.empty() ? leftOutBelowImages : filesNamesMayTake(names, leftOutBelowImages);
    }
    for (const auto& name : names)
      if (linkOutsideOnTheWay(root, belowImages(name))) usedOutside.push_back(name);
    std::ranges::sort(usedOutside);
    usedOutside.erase(std::unique(usedOutside.begin(), usedOutside.end()), usedOutside.end());
    if (!usedOutside.empty()) throw Error::linksOutside(usedOutside);

    // The image folder is listed once: what it holds besides the images the project takes, and
    // what of the model it lacks, is told from this listing.
    std::vector<LeftOutItem> notTaken;
    const auto inDataset = [&](const fs::path& item) { return relativePath(root, item); };
    // Photos in the dataset's own folder, or around its model, share it with the model's files.
    if (!relativePathUnderRoot(imageFolder.url, model.url) && imageFolder.url.lexically_normal() != root.lexically_normal())
      for (const auto& file : nonPictureFiles(imageFolder.url))
        notTaken.push_back({inDataset(file), notAPictureReason(file)});
    auto imageFolderFiles = imageFiles(imageFolder.url, root);
    // A name the model uses is looked up whatever its first letter: a hidden picture it names
    // (".frame_1.jpg", ".cache/frame_2.jpg") is taken, under a name that shows.
    for (const auto& name : names) {
      const auto parts = imageNameParts(name);
      if (climbsBack(name) || std::ranges::none_of(parts, [](auto part) { return part.starts_with('.'); })) continue;
      const auto file = belowImages(name);
      std::error_code error;
      if (fs::is_regular_file(fs::symlink_status(file, error)) && !error && isDatasetImage(file) &&
          !folderLinkOnTheWay(imageFolder.url, file))
        imageFolderFiles.push_back(file.lexically_normal());
    }
    for (const auto& file : imageFolderFiles)
      if (isRawPhoto(file))
        notTaken.push_back({inDataset(file), "it is a camera RAW photo, which training cannot read, and the model does "
                                            "not use it"});
    progress({0.42, "Preparing project dataset"});
    fs::create_directories(prepared);
    if (preparedMade) preparedMade();
    const auto images = copyDatasetImages(
        imageFolder.url, root, imageFolderFiles, prepared / "images", names,
        [&](double share) { progress({0.42 + 0.26 * share, "Preparing project dataset"}); }, cancellation, cameraSizes);
    cancellation.throwIfCancelled();
    if (!images.notFittingTheirCameras.empty())
      throw Error::picturesNotFittingCameras(relativePath(root, ownImages), relativePath(root, imageFolder.url),
                                             images.notFittingTheirCameras);
    {
      auto refused = images.unreadable;
      refused.insert(refused.end(), images.tooLarge.begin(), images.tooLarge.end());
      std::ranges::sort(refused, {}, &LeftOutItem::name);
      // Only the images the model uses were read.
      if (!refused.empty()) throw Error::unreadableImages(refused);
    }
    // What the image folder held that the project does not get, and what the model uses that it
    // did not hold, is told by name, once each: a model's name for a file of no picture kind is
    // told as the model's.
    std::set<std::string> namedItems;
    for (const auto& file : images.notAtTheirPaths) {
      const auto named = belowImages(file.name);
      // A name with ".." is shown as the model spells it: made plain, it would name a file that is there.
      const auto folder = relativePath(root, imageFolder.url);
      const auto shown = !climbsBack(file.name) ? inDataset(named) : folder == "." ? file.name : folder + "/" + file.name;
      leftOut.push_back({shown, notAtItsPathReason(file, root, imageFolder.url, named, inDataset)});
      namedItems.insert(leftOut.back().name);
    }
    for (const auto& item : notTaken)
      if (!namedItems.contains(item.name)) leftOut.push_back(item);
    leftOut.insert(leftOut.end(), images.leftOut.begin(), images.leftOut.end());
    leftOut.insert(leftOut.end(), images.renamedForTraining.begin(), images.renamedForTraining.end());
    progress({0.68, "Copying sparse model"});
    const auto modelFolder = prepared / "sparse" / "0";
    fs::create_directories(modelFolder);
    for (const auto& file : fs::directory_iterator(modelCopy)) fs::copy_file(file.path(), modelFolder / file.path().filename());
    renameModelImages(modelFolder / "images.bin", images.renamed);
    // The views name a converted image as the person did: its path below the image folder.
    const auto& personsNames = images.converted;
    // A database that is a link out of the dataset is among the items left out above.
    for (const auto& place : {root, model.url.parent_path().parent_path(), model.url.parent_path()})
      if (itemThere(place / "database.db")) {
        if (staysInside(place / "database.db", root))
          if (const auto failure = copyDatasetItem(root, place / "database.db", prepared / "database.db"))
            leftOut.push_back({inDataset(place / "database.db"), *failure});
        break;
      }
    const auto imageCount = static_cast<std::int64_t>(imageFiles(prepared / "images").size());
    if (imageCount == 0) throw Error(Case::noImages);

    progress({0.86, "Checking scene level"});
    bool leveled = false;
    try {
      leveled = autoLevelDatasetFolder(prepared).status == ReconstructionAutoLevelResult::Status::applied;
    } catch (const std::exception&) {
    }
    {
      std::vector<ProjectPhoto> photos;
      for (const auto& [relative, taken] : images.taken)
        photos.push_back({inDataset(imageFolder.url / relative), taken.installed, taken.width, taken.height});
      bringDatasetMasksIn(leftOut, root, photos, prepared, readingFolder(prepared / "masks"), cancellation);
    }
    std::ranges::sort(leftOut, {}, &LeftOutItem::name);
    // The record of what was imported goes in with the model it tells of, in the same step.
    writeImportedDatasetRecordIn(prepared, importRecord(imageCount, model.format, leftOut, personsNames));
    // The finished reconstruction replaces the old one in one step; only then are the
    // trainings of the old one removed.
    installPreparedItem(prepared, output);
    auto trainingsNotRemoved = removeTrainingsOfReplacedReconstruction(project.url, replacedTrainings);
    progress({0.9, leveled ? "Scene leveled" : "Checking scene level"});
    progress({1.0, "COLMAP dataset imported"});
    removeItemQuietly(temporary);
    ImportResult result{output / "sparse", output / "images", imageCount, model.format, std::move(leftOut), personsNames};
    result.trainingsNotRemoved = std::move(trainingsNotRemoved);
    return result;
  } catch (...) {
    removeItemQuietly(temporary);
    removeItemQuietly(prepared);
    std::error_code ignored;
    if (!hadReconstructionFolder) fs::remove(output.parent_path(), ignored);  // only while empty
    std::rethrow_exception(inTheImportsWords(std::current_exception(),
                                             {prepared / "images", readingFolder(prepared / "images")},
                                             {temporary, output.parent_path()}));
  }
}

}  // namespace COLMAPDatasetTransfer

}  // namespace ot
