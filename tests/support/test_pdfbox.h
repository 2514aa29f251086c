#pragma once
// PDFBox as a black-box peer for documents encrypted to certificates: the small Java
// program tests/support/PdfBoxCrypt.java, run with the JDK's single-file launcher over
// Debian's jars in /usr/share/java (libpdfbox2-java, libbcprov-java, libbcpkix-java,
// libbcutil-java; tools/install-deps.sh installs them with default-jdk-headless).

#include <string>
#include <vector>

#include "tests/support/test_support.h"

namespace tessolde::testing {

// The class path of the jars the program needs, or empty when one of them is missing.
std::string PdfBoxClassPath();

// True when java is on PATH and every jar is there.
bool HavePdfBox();

// Runs "java -cp JARS tests/support/PdfBoxCrypt.java args...": encrypt, dump, check or
// info (their forms are described at the top of the Java file). The program is compiled
// with javac once per process when javac is there, and run from its classes.
RunResult PdfBox(const std::vector<std::string>& args, int timeoutSeconds = 180);

// Runs every command in one JVM (PdfBoxCrypt's batch): one result per command, its
// exit status and standard output; standard error is the whole run's, in each. A command
// whose result is missing (the run died) has exit status -1.
std::vector<RunResult> PdfBoxBatch(const std::vector<std::vector<std::string>>& commands, int timeoutSeconds = 600);

// The lines of a dump, sorted. Without numbers, "S N G ..." becomes "S ..." and
// "T N G ..." becomes "T ...": for comparing documents that a writer renumbered.
std::vector<std::string> PdfBoxDumpLines(const std::string& dump, bool withNumbers);

}  // namespace tessolde::testing

// In a test body: skips the test when PDFBox or Java is missing, and fails it under CI,
// where tools/install-deps.sh installs them.
#define TESSOLDE_REQUIRE_PDFBOX()                                                                           \
  do {                                                                                                      \
    if (!::tessolde::testing::HavePdfBox()) {                                                               \
      if (::tessolde::testing::OnCI()) FAIL() << "PDFBox and a JDK are installed by tools/install-deps.sh"; \
      GTEST_SKIP() << "PDFBox or a JDK not installed (libpdfbox2-java, libbc*-java, default-jdk-headless)"; \
    }                                                                                                       \
  } while (0)
