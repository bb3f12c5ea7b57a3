#include <gtest/gtest.h>

#include "app/platform/settings.h"
#include "app/ui/workspace/workspace_model.h"

namespace ot {
namespace {

TEST(ProjectWorkspace, KeepsTheSelectedStepPerProject) {
  MemorySettings defaults;
  ProjectStore store(defaults, [] { return std::optional<std::filesystem::path>(); });
  ProjectWorkspaceModel workspace(store);
  const OrvaleProject a{.id = Uuid::random(), .name = "A", .url = "/p/A.orvaletamrik"};
  const OrvaleProject b{.id = Uuid::random(), .name = "B", .url = "/p/B.orvaletamrik"};
  workspace.setProject(a);
  EXPECT_EQ(workspace.stepTitles(), (QStringList{"Media", "Reconstruct", "Train", "Inspect"}));
  workspace.setSelectedStep(2);
  workspace.setProject(b);
  EXPECT_EQ(workspace.selectedStep(), 0);
  EXPECT_EQ(workspace.projectName(), "B");
  workspace.setProject(a);
  EXPECT_EQ(workspace.selectedStep(), 2);
  workspace.setSelectedStep(9);
  EXPECT_EQ(workspace.selectedStep(), 2);
}

}  // namespace
}  // namespace ot
