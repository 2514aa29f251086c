// pdfdev: a small command-line window on the PDF engine, for checks and benchmarks.

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "pdf/containers.h"
#include "pdf/file.h"
#include "pdf/indirect.h"
#include "pdf/io_stream.h"

using namespace tessolde;

namespace {

int Usage() {
  std::fprintf(stderr, "usage: pdfdev demo\n");
  return 2;
}

// Builds a small object tree in memory and prints its serialisation.
int Demo() {
  TMemoryStream source;
  TElPDFFile file(&source);
  auto* dict = new TElPDFDictionary(&file);
  dict->AddName("Type", u"Catalog", false);
  dict->AddString("Title", u"Tessolde (demo)", seBinary, false);
  dict->AddInt("Count", 3, false);
  dict->setRender(true);
  auto* ind = new TElPDFIndirect(&file);
  ind->SetObjNumber(1);
  ind->SetObj(dict);
  file.Add(ind);
  TMemoryStream out;
  ind->Write(out);
  std::fwrite(out.Bytes().data(), 1, out.Bytes().size(), stdout);
  std::fputc('\n', stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string cmd = argv[1];
  try {
    if (cmd == "demo") return Demo();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pdfdev: %s\n", e.what());
    return 1;
  }
  return Usage();
}
