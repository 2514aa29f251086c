#pragma once
// What the peers say of a file the signing actions wrote: pdfsig's verdict and hash, qpdf's
// check, and whether the signature's widget is visible.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/support/test_support.h"

namespace tessolde::testing {

// What pdfsig and qpdf say of a signed output.
struct TVeredicto {
  int firmas = 0;
  bool valida = false;
  std::string hash;  // "SHA-256", ...
  bool qpdfOk = false;
  std::string detalle;
};

inline TVeredicto Juzga(const std::filesystem::path& pdf) {
  TVeredicto v;
  const RunResult sig = RunProgram({"pdfsig", "-nocert", pdf.string()});
  const std::string& out = sig.out;
  for (size_t p = out.find("Signature #"); p != std::string::npos; p = out.find("Signature #", p + 1)) ++v.firmas;
  v.valida = out.find("Signature Validation: Signature is Valid.") != std::string::npos;
  const std::string clave = "Signing Hash Algorithm: ";
  if (const size_t p = out.find(clave); p != std::string::npos)
    v.hash = out.substr(p + clave.size(), out.find('\n', p) - p - clave.size());
  const RunResult check = RunProgram({"qpdf", "--check", pdf.string()});
  v.qpdfOk = check.exitCode == 0;
  v.detalle = pdf.string() + ": pdfsig " + sig.Describe() + "\n" + out + "qpdf " + check.Describe();
  return v;
}

inline void EsperaFirmado(const std::filesystem::path& pdf, const std::string& hash = "SHA-256") {
  const TVeredicto v = Juzga(pdf);
  EXPECT_EQ(v.firmas, 1) << v.detalle;
  EXPECT_TRUE(v.valida) << v.detalle;
  EXPECT_EQ(v.hash, hash) << v.detalle;
  EXPECT_TRUE(v.qpdfOk) << v.detalle;
}

// The widget's rectangle has an area: the signature is visible. From qpdf's QDF form,
// where each /Rect stands on its own line.
inline bool TieneWidgetVisible(const std::filesystem::path& pdf) {
  TempDir dir;
  const std::string qdf = (dir / "qdf.pdf").string();
  const RunResult r = RunProgram({"qpdf", "--qdf", "--object-streams=disable", pdf.string(), qdf});
  if (r.exitCode != 0 && r.exitCode != 3) return false;
  std::ifstream in(qdf, std::ios::binary);
  const std::string texto((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (size_t p = texto.find("/FT /Sig"); p != std::string::npos; p = texto.find("/FT /Sig", p + 1)) {
    const size_t inicio = texto.rfind("obj", p), fin = texto.find("endobj", p);
    const size_t rect = texto.find("/Rect [", inicio);
    if (rect == std::string::npos || rect > fin) continue;
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    if (std::sscanf(texto.c_str() + rect, "/Rect [ %lf %lf %lf %lf", &x1, &y1, &x2, &y2) == 4 && x2 - x1 > 1 &&
        y2 - y1 > 1)
      return true;
  }
  return false;
}

}  // namespace tessolde::testing
