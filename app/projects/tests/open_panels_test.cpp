#include <gtest/gtest.h>

#include "app/projects/open_panels.h"

namespace ot {
namespace {
namespace fs = std::filesystem;

// Answers inside present() itself, so a choose call has run its callback by the time it returns
// and the checks need no event loop. The request last presented stays in `shown`.
class AnsweringPanel final : public OpenPanelPresenter {
 public:
  explicit AnsweringPanel(std::vector<fs::path> answer) : answer_(std::move(answer)) {}
  void present(const OpenPanelRequest& request, std::function<void(std::vector<fs::path>)> done) override {
    shown = request;
    done(answer_);
  }
  OpenPanelRequest shown;

 private:
  std::vector<fs::path> answer_;
};

TEST(OpenPanels, AskWithTheirTextsAndLimits) {
  // A null `allowedExample` means that the request must have no name filters at all, as for the
  // two folder panels.
  struct Case {
    OpenPanelRequest request;
    const char* title;
    const char* message;
    const char* confirm;
    bool folders;
    bool multiple;
    const char* allowedExample;
  };
  const Case cases[] = {
      {projectFolderPanelRequest(), "Open Orvale Tamrik Project", "Choose a .orvaletamrik project folder.",
       "Open Project", true, false, nullptr},
      {videoPanelRequest(), "Choose Video", "Choose a video to link to this project.", "Use Video", false, false,
       "*.mov"},
      {mediaFolderPanelRequest(), "Choose Folder", "Choose a folder of photos, or a COLMAP folder.", "Use Folder", true,
       false, nullptr},
      {photosPanelRequest(), "Choose Photos", "Choose photos to link to this project.", "Use Photos", false, true,
       "*.heic"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(c.request.title, c.title);
    EXPECT_EQ(c.request.message, c.message);
    EXPECT_EQ(c.request.confirmButton, c.confirm);
    EXPECT_EQ(c.request.choosesFolders, c.folders);
    EXPECT_EQ(c.request.allowsMultipleSelection, c.multiple);
    EXPECT_FALSE(c.request.canCreateFolders);
    if (c.allowedExample)
      EXPECT_NE(std::find(c.request.nameFilters.begin(), c.request.nameFilters.end(), c.allowedExample),
                c.request.nameFilters.end());
    else
      EXPECT_TRUE(c.request.nameFilters.empty());  // any folder; the store judges it afterwards
  }
}

// The video panel offers every kind of file the readers open as a video, Windows Media's and a
// DVD's too, in either case.
TEST(OpenPanels, TheVideoPanelOffersEveryContainerTheReadersOpen) {
  // Both "*.wmv" and "*.WMV" are looked for as separate entries: the filter list itself has to
  // spell out each case.
  const auto filters = videoPanelRequest().nameFilters;
  for (const char* filter : {"*.mp4", "*.mkv", "*.avi", "*.mts", "*.mpg", "*.vob", "*.wmv", "*.asf", "*.WMV", "*.ASF"})
    EXPECT_NE(std::find(filters.begin(), filters.end(), filter), filters.end()) << filter;
}

TEST(OpenPanels, CancelGivesNoneOrAnEmptyList) {
  AnsweringPanel cancelled({});
  // An expectation inside a callback that never runs would pass unnoticed; the flag proves that a
  // cancelled panel still reports back.
  bool called = false;
  chooseVideoURL(cancelled, [&](std::optional<fs::path> chosen) {
    called = true;
    EXPECT_FALSE(chosen);
  });
  EXPECT_TRUE(called);
  choosePhotoURLs(cancelled, [](std::vector<fs::path> chosen) { EXPECT_TRUE(chosen.empty()); });

  // The paths are deliberately out of alphabetical order (a, c, b), so a sort anywhere on the way
  // would show.
  AnsweringPanel three({"/p/a.jpg", "/p/c.jpg", "/p/b.jpg"});
  choosePhotoURLs(three, [](std::vector<fs::path> chosen) {
    EXPECT_EQ(chosen, (std::vector<fs::path>{"/p/a.jpg", "/p/c.jpg", "/p/b.jpg"}));
  });
  AnsweringPanel folder({"/p/Photos"});
  chooseMediaFolderURL(folder, [](std::optional<fs::path> chosen) { EXPECT_EQ(chosen, fs::path("/p/Photos")); });
  EXPECT_EQ(folder.shown.title, "Choose Folder");
}

}  // namespace
}  // namespace ot
