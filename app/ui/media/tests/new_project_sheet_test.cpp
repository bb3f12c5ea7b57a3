/*
 * Drives the sheet's model without a window and counts its signals, to check that create() asks
 * for a project only when the name is more than white space.
 */
#include <gtest/gtest.h>

#include "app/ui/media/new_project_sheet_model.h"

namespace ot {
namespace {

TEST(NewProjectSheet, CreatesOnlyWithANameThatIsNotBlank) {
  NewProjectSheetModel sheet;
  int creates = 0;
  int changes = 0;
  QObject::connect(&sheet, &NewProjectSheetModel::createRequested, [&] { ++creates; });
  QObject::connect(&sheet, &NewProjectSheetModel::projectNameChanged, [&] { ++changes; });
  EXPECT_EQ(sheet.projectName(), "Untitled Project");
  EXPECT_TRUE(sheet.canCreate());
  // The last blank is U+3000, a space outside ASCII, so testing for ASCII white space alone would
  // fail.
  for (const char* blank : {"", "   ", " \n\t", "\u3000"}) {
    sheet.setProjectName(QString::fromUtf8(blank));
    EXPECT_FALSE(sheet.canCreate()) << blank;
    sheet.create();
  }
  EXPECT_EQ(creates, 0);
  sheet.setProjectName(" Garden ");
  sheet.setProjectName(" Garden ");
  sheet.create();
  EXPECT_EQ(creates, 1);
  EXPECT_EQ(changes, 5);  // four blanks and one name; the repeat is no change
}

}  // namespace
}  // namespace ot
