/*
 * Tests TIniFile on text in memory and on real files. The memory tests feed Parse short texts and
 * compare what the readers and Text return, often parsing the written text again to show that
 * values survive the round trip. The last test goes through Load and UpdateFile in a temporary
 * folder and checks that a failed write leaves the earlier content readable.
 */
#include "util/ini_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "platform/errors.h"
#include "tests/support/test_support.h"

namespace tessolde {
namespace {

using testing::TempDir;

// One text mixes a BOM, CRLF and LF ends, blanks around names and values, and quoted, half-quoted
// and empty values, so the parsing rules are tried together.
TEST(IniFile, ReadsValuesWhateverTheSpacingCaseAndLineEnds) {
  const TIniFile ini = TIniFile::Parse("x.ini",
                                       "\xEF\xBB\xBF; a comment\r\n"
                                       "[edSigningCertificate]\r\n"
                                       "Text = /home/ana/firma.p12 \r\n"
                                       "  [ cbVisible ]  \n"
                                       "state=0\n"
                                       "[Quoted]\n"
                                       "Text=\"  blanks kept  \"\n"
                                       "Half=\"open\n"
                                       "Empty=\n"
                                       "no equals sign here\n");
  EXPECT_EQ(ini.ReadString("EDSIGNINGCERTIFICATE", "text", "-"), "/home/ana/firma.p12");
  EXPECT_EQ(ini.ReadInteger("cbVisible", "State", 1), 0);
  EXPECT_EQ(ini.ReadString("Quoted", "Text", "-"), "  blanks kept  ");
  // A single quote is no enclosing pair, so it stays in the value.
  EXPECT_EQ(ini.ReadString("Quoted", "Half", "-"), "\"open");
  // The key exists with an empty value, so the default "-" must not be used.
  EXPECT_EQ(ini.ReadString("Quoted", "Empty", "-"), "");
  // Without '=' the line is kept as raw text and has no key to find.
  EXPECT_FALSE(ini.ValueExists("Quoted", "no equals sign here"));
  EXPECT_EQ(ini.ReadString("Missing", "Text", "default"), "default");
  EXPECT_EQ(ini.ReadString("cbVisible", "Missing", "default"), "default");
}

TEST(IniFile, IntegersOutsideTheDecimalFormFallBackToTheDefault) {
  struct Caso {
    const char* valor;
    int32_t esperado;
  };
  // 99 is the default passed below, so it marks a refused value. 2147483647 is the largest int32_t
  // and passes; one more overflows and is refused.
  const Caso casos[] = {
      {"7", 7},           {"-1", -1},  {"+3", 3},   {"2147483647", 2147483647},
      {"2147483648", 99}, {"", 99},    {"abc", 99}, {"3x", 99},
      {"0x10", 99},       {"1.5", 99}, {"+-2", 99}, {"-", 99},
      {" 12 ", 12},  // blanks around a value are not part of it
  };
  for (const Caso& c : casos) {
    const TIniFile ini = TIniFile::Parse("x.ini", std::string("[s]\nk=") + c.valor + "\n");
    // All cases share this one check, so the message names the value that failed.
    EXPECT_EQ(ini.ReadInteger("s", "k", 99), c.esperado) << "value \"" << c.valor << "\"";
  }
}

TEST(IniFile, WritingKeepsUnknownLinesAndOrderAndAppendsNewOnesLast) {
  TIniFile ini = TIniFile::Parse("x.ini",
                                 "# kept\n"
                                 "[Otro]\n"
                                 "Clave = valor  raro\n"
                                 "\n"
                                 "[cbVisible]\n"
                                 "State=1\n"
                                 "Extra=sí\n");
  // Both names differ in case from the text, so this must change the existing "State=1" rather
  // than append a second key.
  ini.WriteInteger("CBVISIBLE", "state", 0);
  ini.WriteString("cbVisible", "Nueva", "  con blancos ");
  // Neither this section nor the next exists yet, so they must appear after the others in the
  // order of these calls.
  ini.WriteString("EPosicionX", "Text", "5");
  ini.WriteString("cborientacion", "itemIndex", "3");
  EXPECT_EQ(ini.Text(),
            "# kept\n"
            "[Otro]\n"
            "Clave = valor  raro\n"
            "\n"
            "[cbVisible]\n"
            "State=0\n"  // the key keeps its spelling
            "Extra=sí\n"
            "Nueva=\"  con blancos \"\n"
            "[EPosicionX]\n"
            "Text=5\n"
            "[cborientacion]\n"
            "itemIndex=3\n");
  // What was written reads back the same.
  const TIniFile otra = TIniFile::Parse("x.ini", ini.Text());
  EXPECT_EQ(otra.ReadString("cbVisible", "Nueva", ""), "  con blancos ");
  // The double blank inside the value survives because trimming touches only the ends.
  EXPECT_EQ(otra.ReadString("Otro", "Clave", ""), "valor  raro");
}

TEST(IniFile, ValuesThatCannotBeKeptOnOneLineAreRefused) {
  TIniFile ini("x.ini");
  EXPECT_THROW(ini.WriteString("s", "k", "dos\nlíneas"), EElException);
  // A trailing CR would be taken for part of the line end on reading and lost.
  EXPECT_THROW(ini.WriteString("s", "k", "retorno\r"), EElException);
  EXPECT_THROW(ini.WriteString("a]b", "k", "v"), EElException);
  // Written out, this would be "k=v=v" and read back as key "k" with value "v=v".
  EXPECT_THROW(ini.WriteString("s", "k=v", "v"), EElException);
  EXPECT_THROW(ini.WriteString("s", ";k", "v"), EElException);
  EXPECT_THROW(ini.WriteString("", "k", "v"), EElException);
  // The refused calls must not leave an empty section "s" behind.
  EXPECT_EQ(ini.Text(), "");
  // A quoted value keeps its quotes through a write and a read.
  ini.WriteString("s", "k", "\"entre comillas\"");
  // The written line is k=""entre comillas"", and reading strips just the outer pair.
  EXPECT_EQ(TIniFile::Parse("x.ini", ini.Text()).ReadString("s", "k", ""), "\"entre comillas\"");
}

TEST(IniFile, FileRoundTripAndFailuresLeaveTheOldFile) {
  TempDir dir;
  const std::string path = (dir / "config.ini").string();
  TIniFile nuevo = TIniFile::Load(path);  // a missing file is an empty one
  EXPECT_EQ(nuevo.Text(), "");
  nuevo.WriteString("editAuthorName", "Text", "José Núñez");
  nuevo.UpdateFile();
  EXPECT_EQ(TIniFile::Load(path).ReadString("editAuthorName", "Text", ""), "José Núñez");
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"config.ini"});  // no temporary file left

  if (::geteuid() != 0) {  // root writes into a read-only folder
    // Without write permission on the folder no new file can be created in it, which makes
    // UpdateFile fail while the old file stays readable.
    std::filesystem::permissions(dir.Path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    TIniFile cambio = TIniFile::Load(path);
    cambio.WriteString("editAuthorName", "Text", "otro");
    EXPECT_THROW(cambio.UpdateFile(), EElException);
    // Write permission has to come back before the next step, which creates a directory in the
    // same folder.
    std::filesystem::permissions(dir.Path(), std::filesystem::perms::owner_all);
    EXPECT_EQ(TIniFile::Load(path).ReadString("editAuthorName", "Text", ""), "José Núñez");
  }
  std::filesystem::create_directory(dir / "carpeta.ini");
  // A directory at the path exists, so it must raise an error and not pass for a missing file.
  EXPECT_THROW(TIniFile::Load((dir / "carpeta.ini").string()), EElException);
}

}  // namespace
}  // namespace tessolde
