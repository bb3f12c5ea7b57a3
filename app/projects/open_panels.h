#pragma once
// The four choosers through which the user picks a project folder or capture media. They only
// choose; callers read, link and bookmark what was picked. The panel itself is the view's
// (a file dialog in the window); it is reached through OpenPanelPresenter so that tests and
// headless callers can answer in its place.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace ot {

struct OpenPanelRequest {
  std::string title;
  std::string message;
  std::string confirmButton;
  bool choosesFolders = false;  // otherwise files only
  bool allowsMultipleSelection = false;
  // File-name patterns of the allowed content ("*.mp4"); empty allows anything.
  std::vector<std::string> nameFilters;
  bool canCreateFolders = false;
};

class OpenPanelPresenter {
 public:
  virtual ~OpenPanelPresenter() = default;
  // Shows the panel and calls `done` once, with the confirmed choice in the panel's order, or
  // an empty list when the user cancelled.
  virtual void present(const OpenPanelRequest& request,
                       std::function<void(std::vector<std::filesystem::path>)> done) = 0;
};

OpenPanelRequest projectFolderPanelRequest();
OpenPanelRequest videoPanelRequest();
OpenPanelRequest mediaFolderPanelRequest();
OpenPanelRequest photosPanelRequest();

using SingleChoice = std::function<void(std::optional<std::filesystem::path>)>;
using MultipleChoice = std::function<void(std::vector<std::filesystem::path>)>;

void chooseProjectFolderURL(OpenPanelPresenter& presenter, SingleChoice done);
void chooseVideoURL(OpenPanelPresenter& presenter, SingleChoice done);
void chooseMediaFolderURL(OpenPanelPresenter& presenter, SingleChoice done);
void choosePhotoURLs(OpenPanelPresenter& presenter, MultipleChoice done);

}  // namespace ot
