#include "app/platform/local_file_url.h"

#include <gtest/gtest.h>

namespace ot {
namespace {
namespace fs = std::filesystem;

// Fault: a picked file's URL was read back through its path, so a name with "#" or "?" named
// a shorter path in a parent folder.
// Every name a file URL carries comes back whole; a URL that lost part of its path to a fragment
// or query, another computer's file or a relative name is no path here.
TEST(LocalFilePath, GivesBackEveryNameAFileUrlCarries) {
  const char* const names[] = {"/home/ada/C# work/Scan #2.ply", "/home/ada/Why?/what? really.ply",
                               "/home/ada/100% done/50%25 off.ply", "/home/ada/Ünïcødé 日本/Åbo 東京.ply",
                               "/home/ada/a  b c/ two  spaces.ply", "/home/ada/.hidden/.scan.ply", "/"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    const QUrl url = fileUrl(fs::path(name));
    EXPECT_EQ(localFilePath(url), fs::path(name));
    // Through its text, as a view holds it.
    EXPECT_EQ(localFilePath(url.toString()), fs::path(name));
    EXPECT_EQ(localFilePath(QString::fromStdString(url.toEncoded().toStdString())), fs::path(name));
  }
  // A plain path stays as it is, "#" and "%" included.
  EXPECT_EQ(localFilePath(QStringLiteral("/home/ada/C# work/100%41.ply")), fs::path("/home/ada/C# work/100%41.ply"));
  EXPECT_EQ(localFilePath(QUrl("/home/ada/plain name.ply")), fs::path("/home/ada/plain name.ply"));
  EXPECT_EQ(localFilePath(QUrl("file://localhost/home/ada/a.ply")), fs::path("/home/ada/a.ply"));

  const QUrl refused[] = {QUrl("/home/ada/C# work/Scan"), QUrl("/home/ada/Why?/what"),
                          QUrl("file://example.invalid/home/ada/a.ply"), QUrl("sftp://example.invalid/a.ply"),
                          QUrl("a.ply"), QUrl()};
  for (const QUrl& url : refused) EXPECT_EQ(localFilePath(url), std::nullopt) << url.toString().toStdString();
}

}  // namespace
}  // namespace ot
