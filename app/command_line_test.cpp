// The program itself on the command-line road and at start-up: build/app/tessolde run
// without a display, with a configuration and a home of its own, judged by its exit
// status, what it wrote on standard error and what pdfsig says of its outputs.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/test_verdicts.h"
#include "tests/support/test_pki.h"
#include "tests/support/test_support.h"

namespace tessolde {
namespace {

namespace fs = std::filesystem;
using testing::ReadFileBytes;
using testing::RunProgram;
using testing::RunResult;
using testing::TempDir;
using testing::WriteFileBytes;

std::string Programa() {
  return testing::BuildPath("app/tessolde");
}

// tessolde --no-interactive ARGS with HOME, the configuration and the temporary folder
// inside raiz, in the C locale.
RunResult Ejecuta(const TempDir& raiz, const std::string& programa, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"env",
                                   "LANG=C",
                                   "LC_ALL=C",
                                   "QT_QPA_PLATFORM=offscreen",
                                   "HOME=" + raiz.Path().string(),
                                   "XDG_CONFIG_HOME=" + (raiz / "config").string(),
                                   "XDG_DATA_HOME=" + (raiz / "data").string(),
                                   "XDG_STATE_HOME=" + (raiz / "state").string(),
                                   "TMPDIR=" + (raiz / "tmp").string(),
                                   programa,
                                   "--no-interactive"};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(argv, 120);
}

class CommandLine : public ::testing::Test {
 protected:
  void SetUp() override {
    TESSOLDE_REQUIRE_PROGRAM("openssl");
    TESSOLDE_REQUIRE_PROGRAM("pdfsig");
    TESSOLDE_REQUIRE_PROGRAM("qpdf");
    ASSERT_TRUE(fs::exists(Programa())) << Programa();
    fs::create_directories(raiz_ / "config" / "tessolde");
    fs::create_directories(raiz_ / "tmp");
    fs::create_directories(raiz_ / "docs");
  }

  // A certificate file without a password, chosen in config.ini as the window keeps it.
  void ConCertificado() {
    testing::TTestPKI pki;
    pki.MakeRoot("root", "Linea Root");
    pki.MakeSigner("signer", "root", "/O=Tessolde/CN=Linea de comandos", "rsa", "0x21");
    const fs::path p12 = raiz_ / "firma.p12";
    WriteFileBytes(p12, pki.MakePKCS12("signer", "root", "", false));
    WriteFileBytes(raiz_ / "config" / "tessolde" / "config.ini",
                   "[edSigningCertificate]\nText=" + p12.string() + "\n[rbFileCert]\nState=1\n");
  }

  fs::path Documento(const std::string& nombre) {
    const fs::path p = raiz_ / "docs" / nombre;
    fs::copy_file(testing::SourcePath("tests/data/fixtures/qpdf_classic.pdf"), p);
    return p;
  }

  TempDir raiz_;
};

TEST_F(CommandLine, APdfPathThatIsNoFileFailsWithItsMessageAndTheOthersAreSigned) {
  ConCertificado();
  const fs::path bueno = Documento("bueno.pdf");
  const fs::path falta = raiz_ / "docs" / "typo.pdf";
  const fs::path carpeta = raiz_ / "docs" / "carpeta.pdf";
  fs::create_directory(carpeta);
  struct Caso {
    std::vector<std::string> args;
    std::string mensaje;
  };
  const Caso casos[] = {
      {{falta.string()}, "El fichero " + falta.string() + " no existe"},
      {{carpeta.string()}, carpeta.string() + " es una carpeta"},
      // The missing one first: its failure does not keep the next file from being signed.
      {{falta.string(), bueno.string()}, "El fichero " + falta.string() + " no existe"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.args.size() == 1 ? c.args.front() : "missing, then good");
    const RunResult r = Ejecuta(raiz_, Programa(), c.args);
    EXPECT_EQ(r.exitCode, 1) << r.Describe();
    EXPECT_NE(r.err.find(c.mensaje), std::string::npos) << r.err;
  }
  EXPECT_FALSE(fs::exists(falta));
  EXPECT_TRUE(fs::is_empty(carpeta));
  testing::EsperaFirmado(bueno);
  // A path of another kind is still no business of the command line.
  WriteFileBytes(raiz_ / "docs" / "nota.txt", "texto\n");
  const RunResult otro = Ejecuta(raiz_, Programa(), {(raiz_ / "docs" / "nota.txt").string()});
  EXPECT_EQ(otro.exitCode, 0) << otro.Describe();
  EXPECT_EQ(ReadFileBytes(raiz_ / "docs" / "nota.txt"), "texto\n");
}

TEST_F(CommandLine, ABrokenDictionaryBesideTheProgramStopsStartUp) {
  // A copy of the program with a damaged message dictionary beside it.
  const fs::path programa = raiz_ / "bin" / "tessolde";
  fs::create_directories(programa.parent_path());
  fs::copy_file(Programa(), programa);
  WriteFileBytes(programa.parent_path() / "msgMultiLeng.XML", "<DATAPACKET><METADATA>");
  const fs::path doc = Documento("doc.pdf");
  const std::string antes = ReadFileBytes(doc);
  const RunResult r = Ejecuta(raiz_, programa.string(), {doc.string()});
  EXPECT_NE(r.exitCode, 0) << r.Describe();
  EXPECT_NE(r.err.find("msgMultiLeng.XML"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("No se puede iniciar Tessolde"), std::string::npos) << r.err;
  EXPECT_EQ(ReadFileBytes(doc), antes);
  // The same copy with a sound dictionary starts (and finds nothing to sign).
  fs::remove(programa.parent_path() / "msgMultiLeng.XML");
  const RunResult sano = Ejecuta(raiz_, programa.string(), {});
  EXPECT_EQ(sano.err.find("No se puede iniciar"), std::string::npos) << sano.err;
}

}  // namespace
}  // namespace tessolde
