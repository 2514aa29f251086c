/*
 * Checks the manifest at three levels: the date text under chosen locales, the XML built in
 * memory, and the file on disk. The locale tests change the process environment through a scoped
 * object that puts it back. The file test compares what it reads with the same functions that
 * produced the values, so it holds for whatever version and locale are current.
 */
#include "util/version_manifest.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <fstream>
#include <pugixml.hpp>

#include "platform/errors.h"
#include "tests/support/test_support.h"
#include "util/version.h"

namespace tessolde {
namespace {

namespace fs = std::filesystem;

// LC_TIME for the life of the object (the manifest reads the user's regional settings).
class TLcTime {
 public:
  explicit TLcTime(const char* value) {
    // Copied before setenv, which may invalidate the pointer getenv returned.
    if (const char* old = std::getenv("LC_TIME")) FOld = old;
    ::setenv("LC_TIME", value, 1);
  }
  ~TLcTime() {
    // An empty FOld covers both an unset and an empty variable; locale lookup treats the two
    // alike.
    if (FOld.empty())
      ::unsetenv("LC_TIME");
    else
      ::setenv("LC_TIME", FOld.c_str(), 1);
  }
  TLcTime(const TLcTime&) = delete;
  TLcTime& operator=(const TLcTime&) = delete;

 private:
  std::string FOld;
};

TEST(VersionManifest, ShortDateFollowsTheRegionalSettings) {
  const TDateTimeValue fecha = datevalue::EncodeDate(2024, 3, 9);
  {
    const TLcTime c("C");
    // The "C" date format is %m/%d/%y: month first, two-digit year.
    EXPECT_EQ(FechaCorta(fecha), "03/09/24");
  }
  {
    const TLcTime german("de_DE.UTF-8");
    const std::string text = FechaCorta(fecha);
    // Without the German locale FechaCorta falls back to "C" and gives the text of the block
    // above, so only a different text is checked.
    if (text != "03/09/24") {  // the locale is installed
      EXPECT_EQ(text, "09.03.2024");
    }
  }
}

TEST(VersionManifest, LayoutOfTheDocument) {
  const std::string text = TextoVersionXml("V1.2.3.4", "09/03/2024");
  // With position 0, rfind can match only at the start, so nothing may precede the declaration.
  EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>", 0), 0u) << text;
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(text.c_str()));
  const pugi::xml_node version = doc.child("Versiones").child("version");
  EXPECT_STREQ(version.attribute("id").value(), "Mirvo50");
  EXPECT_STREQ(version.first_child().name(), "appVersion");
  EXPECT_STREQ(version.child_value("appVersion"), "V1.2.3.4");
  EXPECT_STREQ(version.child_value("appFecha"), "09/03/2024");
  // A blank value adds no element.
  pugi::xml_document blank;
  ASSERT_TRUE(blank.load_string(TextoVersionXml("V1.2.3.4", "  ").c_str()));
  EXPECT_TRUE(blank.child("Versiones").child("version").child("appFecha").empty());
}

TEST(VersionManifest, WrittenValidAndReadBack) {
  TESSOLDE_REQUIRE_PROGRAM("xmllint");
  testing::TempDir dir;
  const fs::path exe = dir / "program";
  std::ofstream(exe) << "binary";
  const std::string path = GuardarVersionXml(exe.string(), dir.Path().string());
  EXPECT_EQ(path, (dir / "version.xml").string());
  GuardarVersionXml(exe.string(), dir.Path().string());  // replaced, not appended
  const auto lint = testing::RunProgram({"xmllint", "--noout", path});
  EXPECT_EQ(lint.exitCode, 0) << lint.err;
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_file(path.c_str()));
  const pugi::xml_node version = doc.child("Versiones").child("version");
  EXPECT_EQ(version.child_value("appVersion"), VersionText());
  // The executable is not touched after line writing, so its date still gives the same text.
  EXPECT_EQ(version.child_value("appFecha"), FechaCorta(TUtilFechas::GetFileDate(exe.string())));
  // The exact list also shows that replacing the file leaves no temporary one behind.
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"program", "version.xml"}));
  EXPECT_THROW(GuardarVersionXml((dir / "missing").string(), dir.Path().string()), EElException);
}

}  // namespace
}  // namespace tessolde
