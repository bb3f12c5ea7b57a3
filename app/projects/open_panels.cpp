#include "app/projects/open_panels.h"

namespace ot {
namespace {

void chooseOne(OpenPanelPresenter& presenter, const OpenPanelRequest& request, SingleChoice done) {
  presenter.present(request, [done = std::move(done)](std::vector<std::filesystem::path> chosen) {
    if (chosen.empty()) done(std::nullopt);
    else done(std::move(chosen.front()));
  });
}

}  // namespace

OpenPanelRequest projectFolderPanelRequest() {
  // Any folder may be picked: the store refuses one that is not a project, with its own text.
  return {.title = "Open Orvale Tamrik Project",
          .message = "Choose a .orvaletamrik project folder.",
          .confirmButton = "Open Project",
          .choosesFolders = true};
}

OpenPanelRequest videoPanelRequest() {
  return {.title = "Choose Video",
          .message = "Choose a video to link to this project.",
          .confirmButton = "Use Video",
          // Every container the readers open: MP4 and QuickTime, Matroska and WebM, AVI, MPEG
          // transport and program streams (a DVD's VOB), ASF and Windows Media. The drawn panel
          // matches them whatever a name's case; a desktop's own panel may match them as written.
          .nameFilters = {"*.mp4", "*.m4v", "*.mov", "*.qt", "*.mpg", "*.mpeg", "*.vob", "*.avi", "*.mkv",
                          "*.webm", "*.3gp", "*.ts", "*.mts", "*.m2ts", "*.wmv", "*.asf", "*.MP4", "*.M4V",
                          "*.MOV", "*.QT", "*.MPG", "*.MPEG", "*.VOB", "*.AVI", "*.MKV", "*.WEBM", "*.3GP",
                          "*.TS", "*.MTS", "*.M2TS", "*.WMV", "*.ASF"}};
}

OpenPanelRequest mediaFolderPanelRequest() {
  return {.title = "Choose Folder",
          .message = "Choose a folder of photos, or a COLMAP folder.",
          .confirmButton = "Use Folder",
          .choosesFolders = true};
}

OpenPanelRequest photosPanelRequest() {
  return {.title = "Choose Photos",
          .message = "Choose photos to link to this project.",
          .confirmButton = "Use Photos",
          .allowsMultipleSelection = true,
          .nameFilters = {"*.jpg", "*.jpeg", "*.png", "*.heic", "*.heif", "*.tif", "*.tiff", "*.webp", "*.bmp",
                          "*.gif", "*.dng", "*.cr2", "*.cr3", "*.nef", "*.arw", "*.raf", "*.orf", "*.rw2",
                          "*.exr", "*.JPG", "*.JPEG", "*.PNG", "*.HEIC", "*.HEIF", "*.TIF", "*.TIFF", "*.WEBP",
                          "*.BMP", "*.GIF", "*.DNG", "*.CR2", "*.CR3", "*.NEF", "*.ARW", "*.RAF", "*.ORF",
                          "*.RW2", "*.EXR"}};
}

void chooseProjectFolderURL(OpenPanelPresenter& presenter, SingleChoice done) {
  chooseOne(presenter, projectFolderPanelRequest(), std::move(done));
}
void chooseVideoURL(OpenPanelPresenter& presenter, SingleChoice done) {
  chooseOne(presenter, videoPanelRequest(), std::move(done));
}
void chooseMediaFolderURL(OpenPanelPresenter& presenter, SingleChoice done) {
  chooseOne(presenter, mediaFolderPanelRequest(), std::move(done));
}
void choosePhotoURLs(OpenPanelPresenter& presenter, MultipleChoice done) {
  presenter.present(photosPanelRequest(), std::move(done));
}

}  // namespace ot
