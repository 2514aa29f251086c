// pdfdev's signer-component road: configuration strings given with --config reach the
// engine, and sign-folder signs each PDF file of a folder with one component.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/test_pki.h"
#include "tests/support/test_support.h"

namespace tessolde {
namespace {

namespace fs = std::filesystem;
using testing::RunProgram;
using testing::RunResult;
using testing::TempDir;

constexpr const char* kClave = "clave-pdfdev";

// Binary mode keeps the bytes and offsets exact, which the /ByteRange arithmetic and the prefix
// comparison below depend on. A file that cannot be opened reads as an empty string, not as an
// error.
std::string Lee(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The stream is a temporary, so it is flushed and closed when the statement ends, before another
// program opens the file.
void Escribe(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

class PdfdevComponent : public ::testing::Test {
 protected:
  void SetUp() override {
    TESSOLDE_REQUIRE_PROGRAM("openssl");
    TESSOLDE_REQUIRE_PROGRAM("pdfsig");
    TESSOLDE_REQUIRE_PROGRAM("qpdf");
    pki.MakeRoot("root", "Raiz pdfdev");
    pki.MakeSigner("s", "root", "/O=Tessolde/CN=Firmante pdfdev", "rsa", "07");
    Escribe(p12, pki.MakePKCS12("s", "root", kClave, false));
  }
  // The caller gives the command and its own arguments. The program path goes in front of them and
  // the certificate options behind, so each run signs with the PKCS#12 file that SetUp wrote.
  RunResult Pdfdev(std::vector<std::string> args) {
    args.insert(args.begin(), testing::BuildPath("tools/pdfdev"));
    args.insert(args.end(), {"--cert", p12.string(), "--cert-password", kClave, "--level", "BES"});
    return RunProgram(args);
  }
  // pdfsig finds exactly one signature and it is valid; qpdf finds the file sound.
  void EsperaFirmado(const fs::path& pdf) {
    const RunResult sig = RunProgram({"pdfsig", "-nocert", pdf.string()});
    EXPECT_NE(sig.out.find("Signature Validation: Signature is Valid."), std::string::npos) << pdf << sig.out;
    // pdfsig numbers signatures from 1, so a valid one and no second means exactly one.
    EXPECT_EQ(sig.out.find("Signature #2"), std::string::npos) << pdf << sig.out;
    const RunResult check = RunProgram({"qpdf", "--check", pdf.string()});
    EXPECT_EQ(check.exitCode, 0) << pdf << check.out;
  }
  // Members are initialized in the order declared, and p12 is built from dir, so dir has to stay
  // above it.
  TempDir dir;
  testing::TTestPKI pki;
  fs::path p12 = dir / "s.p12";
};

TEST_F(PdfdevComponent, ConfigurationStringsReachTheEngine) {
  const fs::path in = dir / "in.pdf", out = dir / "out.pdf";
  Escribe(in, testing::TextPagesPdf("Config", 1));
  const RunResult r =
      Pdfdev({"sign", in.string(), out.string(), "--config", "SignatureSizeEstimationStrategy=3", "--config",
              "PredefinedSignatureSize=20000", "--config", "ExtraSpace=0", "--config", "UsePSS=true"});
  ASSERT_EQ(r.exitCode, 0) << r.Describe() << r.out;
  EsperaFirmado(out);

  // The reserved /Contents window is the predefined size with no extra room: 20,000 bytes
  // as hexadecimal, and its brackets, between the two ranges.
  const std::string signed_ = Lee(out);
  // The search runs from the end, so it finds the last /ByteRange in the file.
  const size_t rango = signed_.rfind("/ByteRange");
  ASSERT_NE(rango, std::string::npos);
  long long a = 0, b = 0, c = 0, d = 0;
  // The four numbers are two pairs of offset and length. With the first range starting at 0, b is
  // where it ends and c where the second begins, so c - b is the gap left for /Contents. All four
  // must parse, because b and c index the file below.
  ASSERT_EQ(std::sscanf(signed_.c_str() + signed_.find('[', rango), "[%lld %lld %lld %lld", &a, &b, &c, &d), 4);
  EXPECT_EQ(c - b, 40002) << signed_.substr(rango, 60);

  // The value is an RSASSA-PSS signature.
  std::string hex = signed_.substr(static_cast<size_t>(b) + 1, static_cast<size_t>(c - b - 2));
  while (hex.size() >= 2 && hex.compare(hex.size() - 2, 2, "00") == 0) hex.resize(hex.size() - 2);
  Escribe(dir / "sig.der", testing::FromHex(hex));
  const RunResult cms =
      RunProgram({"openssl", "cms", "-cmsout", "-print", "-inform", "DER", "-in", (dir / "sig.der").string()});
  EXPECT_NE(cms.out.find("rsassaPss"), std::string::npos) << cms.Describe() << cms.out.substr(0, 2000);
}

TEST_F(PdfdevComponent, SignFolderSignsEachPdfFileWithOneComponent) {
  const fs::path entrada = dir / "entrada", salida = dir / "salida";
  fs::create_directories(entrada);
  fs::create_directories(salida);
  Escribe(entrada / "a.pdf", testing::TextPagesPdf("Alfa", 2));
  // The upper-case extension must count as PDF too, while the text file must not, hence the 2
  // files expected.
  Escribe(entrada / "B.PDF", testing::TextPagesPdf("Beta", 1));
  Escribe(entrada / "nota.txt", "no es un PDF");
  // Taken before signing, to show afterwards that the input is untouched and that the output
  // begins with it.
  const std::string a = Lee(entrada / "a.pdf");
  const RunResult r = Pdfdev({"sign-folder", entrada.string(), salida.string()});
  ASSERT_EQ(r.exitCode, 0) << r.Describe() << r.out;
  EXPECT_NE(r.out.find("2 files signed"), std::string::npos) << r.out;
  EsperaFirmado(salida / "a.pdf");
  EsperaFirmado(salida / "B.PDF");
  EXPECT_FALSE(fs::exists(salida / "nota.txt"));
  EXPECT_EQ(Lee(entrada / "a.pdf"), a);
  // With a start position of 0, rfind can match only at the beginning, so this tests for a prefix.
  EXPECT_EQ(Lee(salida / "a.pdf").rfind(a, 0), 0u) << "an incremental update of the input";
}

}  // namespace
}  // namespace tessolde
