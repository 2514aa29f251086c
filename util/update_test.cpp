/*
 * Runs the update code against real loopback servers and a throwaway set of certificates, then
 * looks at the files left behind and at what was started. The suite builds one server folder with
 * good and bad programs and serves it over FTPS and HTTPS; each test gets its own home folder
 * through environment variables. Started programs are small shell scripts that write a line to a
 * file, so a test waits for that line to prove a start and looks for the file's absence to prove a
 * refusal. The tests outside the fixture need no server: they cover the opener, the settings and
 * their messages.
 */
#include "util/update.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>

#include "platform/errors.h"
#include "tests/support/test_ftps.h"
#include "tests/support/test_http.h"
#include "tests/support/test_pki.h"
#include "tests/support/test_support.h"
#include "tests/support/test_web.h"
#include "util/file_utils.h"
#include "util/ini_file.h"
#include "util/message_hook.h"

namespace tessolde {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// Must equal the default usuario of TAjustesActualizacion, because Ajustes() leaves that field
// alone and the FTPS server accepts only this account.
constexpr const char* kUser = "txzjcmuebcchgb";
constexpr const char* kPassword = "s3cret-Pa55";

// A file that cannot be opened reads as an empty string, so a comparison with expected text fails
// without an exception.
std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces the whole content. The temporary stream closes at the end of the statement, so the
// bytes are on disk for the next step. The parent folder must exist.
void WriteAll(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Stops the suite's setup at the first failed command, so that no test runs against a folder that
// lacks a key or a signature.
void RunOrThrow(const std::vector<std::string>& argv) {
  const auto run = testing::RunProgram(argv, 60);
  if (run.exitCode != 0) throw std::runtime_error(argv[0] + ": " + run.Describe());
}

// Sets an environment variable for the life of the object.
class TEnv {
 public:
  // name is kept as a pointer and not copied, so it must outlive the object; the tests pass string
  // literals.
  TEnv(const char* name, const std::string& value) : FName(name) {
    // The old value is copied before setenv, which may invalidate the pointer getenv returned.
    // FHad tells a variable that was empty from one that was not set, and the destructor needs
    // that to choose between setenv and unsetenv.
    if (const char* old = std::getenv(name)) FOld = old, FHad = true;
    ::setenv(name, value.c_str(), 1);
  }
  ~TEnv() {
    if (FHad)
      ::setenv(FName, FOld.c_str(), 1);
    else
      ::unsetenv(FName);
  }
  // A copy would restore the variable twice, the second time possibly over a newer value.
  TEnv(const TEnv&) = delete;
  TEnv& operator=(const TEnv&) = delete;

 private:
  const char* FName;
  std::string FOld;
  bool FHad = false;
};

std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  // directory_iterator gives no fixed order, so the names are sorted to compare with a literal
  // list. Every entry is listed, so a forgotten temporary file shows up too.
  std::sort(names.begin(), names.end());
  return names;
}

// One loopback FTPS server and one HTTPS server over the same folder, which holds the
// server folder "licencias" with programs signed in every way the update must refuse.
class UpdateServers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Leaves the pointers null when a tool is missing; SetUp then decides between skipping and
    // failing.
    if (!testing::HaveProgram("openssl") || !testing::HaveFtpsServer()) return;
    pki = new testing::TTestPKI();
    root = new testing::TempDir();
    pki->MakeRoot("root", "Publisher Root");
    pki->MakeSigner("publisher", "root", "/O=Tessolde/CN=Tessolde Publisher", "ec", "0x61");
    // Same root and same subject as the publisher, but another key and certificate. A check that
    // looked only at the name or the chain would accept it; only the pinned certificate tells them
    // apart.
    pki->MakeSigner("intruder", "root", "/O=Tessolde/CN=Tessolde Publisher", "ec", "0x62");
    // A self-signed certificate serves both as the servers' own and as the anchor the client is
    // given. The subjectAltName carries the IP address because the tests connect by address.
    RunOrThrow({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
                pki->Path("tls.key"), "-out", pki->Path("tls.pem"), "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                "subjectAltName=IP:127.0.0.1"});
    const fs::path folder = root->Path() / "licencias";
    fs::create_directory(folder);
    // Each program writes its label and its arguments to the file named by TESSOLDE_TEST_STARTED.
    // Started without arguments, "updater $*" leaves a trailing space, hence the "updater \n"
    // expected below.
    const auto program = [&](const std::string& name, const std::string& text) {
      WriteAll(folder / name, "#!/bin/sh\necho \"" + text + " $*\" > \"$TESSOLDE_TEST_STARTED\"\n");
    };
    // Signs the bytes of over but stores the result as name + ".sig"; passing two different names
    // makes a valid signature that belongs to another file.
    const auto sign = [&](const std::string& name, const std::string& signer, const std::string& over) {
      RunOrThrow({"openssl", "cms", "-sign", "-binary", "-in", (folder / over).string(), "-signer",
                  pki->Path(signer + ".pem"), "-inkey", pki->Path(signer + ".key"), "-outform", "DER", "-out",
                  (folder / (name + ".sig")).string()});
    };
    program("Swaptor", "updater");
    sign("Swaptor", "publisher", "Swaptor");
    program("Unsigned", "unsigned");
    program("Intruder", "intruder");
    sign("Intruder", "intruder", "Intruder");
    program("Truncated", "truncated");
    sign("Truncated", "publisher", "Truncated");
    // Cut by 4 bytes after signing, so the signature is genuine but no longer covers what the
    // server delivers.
    fs::resize_file(folder / "Truncated", fs::file_size(folder / "Truncated") - 4);
    program("Swapped", "swapped");
    // Swaptor's signature is placed beside Swapped: right publisher, wrong program.
    sign("Swapped", "publisher", "Swaptor");
    program("Plenmark", "plenmark");
    sign("Plenmark", "publisher", "Plenmark");
    WriteAll(folder / "data.bin", std::string(300000, 'd'));
    // The servers start last, when the folder and the TLS files they are given already exist.
    ftps = new testing::TTestFtps(root->Path().string(), pki->Path("tls.pem"), pki->Path("tls.key"), kUser, kPassword);
    https = new testing::TTestHttps(pki->Path("tls.pem"), pki->Path("tls.key"), "", root->Path().string());
  }
  static void TearDownTestSuite() {
    // Deleted in reverse order of creation, so the servers are gone before the folder and the keys
    // they use. After an early return in the setup the pointers are null, and deleting null does
    // nothing.
    delete https;
    delete ftps;
    delete root;
    delete pki;
    https = nullptr;
    ftps = nullptr;
    root = nullptr;
    pki = nullptr;
  }
  void SetUp() override {
    TESSOLDE_REQUIRE_PROGRAM("openssl");
    if (!testing::HaveFtpsServer()) {
      // On CI a missing server is a failure, since a skip there would let the whole suite stop
      // testing unnoticed; elsewhere the test is skipped.
      if (testing::OnCI()) FAIL() << "python3-pyftpdlib and python3-openssl are installed by tools/install-deps.sh";
      GTEST_SKIP() << "pyftpdlib with TLS not installed";
    }
    // Catches a suite setup that ended before the servers were made, which would otherwise show up
    // as a null pointer in Ajustes().
    ASSERT_NE(ftps, nullptr);
  }

  // The settings of a user whose data folder is the test's own.
  TAjustesActualizacion Ajustes(bool viaHttps = false) const {
    TAjustesActualizacion a;
    a.protocolo = viaHttps ? "https" : "ftps";
    a.servidor = "127.0.0.1";
    // The port is asked of the running server, so the settings match whichever one it listens on.
    a.puerto = viaHttps ? https->Port() : ftps->Port();
    a.editor = "Tessolde Publisher";
    a.certificadoEditor = pki->Path("publisher.pem");
    // Without this anchor the self-signed certificate is refused; a later test clears the field to
    // show that.
    a.anclasTLS = pki->Path("tls.pem");
    return a;
  }

  // Declared before the TEnv members because their initializers use its path. Members are
  // destroyed in reverse, so the environment is restored before the folder goes.
  testing::TempDir home;
  TEnv dataHome{"XDG_DATA_HOME", (home.Path() / "data").string()};
  TEnv stateHome{"XDG_STATE_HOME", (home.Path() / "state").string()};  // the log
  TEnv started{"TESSOLDE_TEST_STARTED", (home.Path() / "started").string()};

  static testing::TTestPKI* pki;
  static testing::TempDir* root;
  static testing::TTestFtps* ftps;
  static testing::TTestHttps* https;
};

testing::TTestPKI* UpdateServers::pki = nullptr;
testing::TempDir* UpdateServers::root = nullptr;
testing::TTestFtps* UpdateServers::ftps = nullptr;
testing::TTestHttps* UpdateServers::https = nullptr;

TEST_F(UpdateServers, ASignedUpdaterStartsOverFtpsAndHttps) {
  for (const bool viaHttps : {false, true}) {
    SCOPED_TRACE(viaHttps ? "https" : "ftps");
    // Removes the line of the FTPS round, so the HTTPS round cannot pass on a stale file.
    fs::remove(home.Path() / "started");
    std::vector<std::pair<int64_t, int64_t>> progress;
    TUtilFicheros::Actualizar(Ajustes(viaHttps), kPassword,
                              [&](int64_t done, int64_t total) { progress.emplace_back(done, total); });
    // The updater runs as a separate process, so the test waits for its line instead of reading
    // the file at once.
    EXPECT_EQ(testing::WaitForLine((home.Path() / "started").string()), "updater \n");
    const fs::path data = home.Path() / "data" / "tessolde";
    // The exact list also proves that no temporary file stays behind. In the second round the same
    // two files are replaced.
    EXPECT_EQ(Names(data), (std::vector<std::string>{"Swaptor", "Swaptor.sig"}));
    EXPECT_EQ(ReadAll(data / "Swaptor"), ReadAll(root->Path() / "licencias" / "Swaptor"));
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back().first, static_cast<int64_t>(fs::file_size(data / "Swaptor")));
  }
}

TEST_F(UpdateServers, AProgramThatFailsTheCheckIsRefusedDeletedAndReported) {
  const fs::path data = home.Path() / "data" / "tessolde";
  for (const bool viaHttps : {false, true}) {
    for (const char* name : {"Unsigned", "Intruder", "Truncated", "Swapped"}) {
      SCOPED_TRACE(std::string(name) + (viaHttps ? " https" : " ftps"));
      fs::create_directories(data);
      // Stands for an installed version, to show that a refused download does not touch it.
      WriteAll(data / name, "previous version");
      TAjustesActualizacion ajustes = Ajustes(viaHttps);
      // Actualizar starts whatever name this setting holds, so one call covers each bad program.
      ajustes.actualizador = name;
      try {
        TUtilFicheros::Actualizar(ajustes, kPassword);
        // Reached only if no exception came, which would mean that the check let the program
        // through.
        ADD_FAILURE() << "started";
      } catch (const EElException& e) {
        // In the user's words; which check failed is for the log.
        const std::string inicio = std::string("El fichero ") + name + " no se ha podido verificar: ";
        // Unsigned has no signature file, while the other three have one that does not fit the
        // program or the publisher. The test accepts either reason and pins the exact one for
        // Unsigned over FTPS only.
        EXPECT_THAT(e.what(), ::testing::AnyOf(inicio + "no tiene firma (" + name + ".sig)",
                                               inicio + "su firma no es válida o no es del editor Tessolde Publisher"));
        if (!viaHttps && name == std::string("Unsigned")) {
          EXPECT_EQ(e.what(), inicio + "no tiene firma (Unsigned.sig)");
        }
      }
      EXPECT_EQ(ReadAll(data / name), "previous version");
      // One name means neither a temporary file nor a ".sig" was left beside the previous version.
      EXPECT_EQ(Names(data), std::vector<std::string>{name});  // nothing downloaded is left
      fs::remove(data / name);
    }
  }
  // Looked at after all eight rounds: none of the refused programs wrote its line.
  EXPECT_FALSE(fs::exists(home.Path() / "started"));
}

TEST_F(UpdateServers, AWrongPasswordOrAnUnreachableServerNamesTheHostOnly) {
  TAjustesActualizacion ajustes = Ajustes();
  // Returns the error's text, or "no error" when nothing is thrown, so a call that wrongly
  // succeeds fails the comparison and shows why.
  const auto message = [&](const TAjustesActualizacion& a, const std::string& clave) {
    try {
      TUtilFicheros::Actualizar(a, clave);
    } catch (const EElException& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  EXPECT_EQ(message(ajustes, "wrong password"), "No se ha podido conectar con el servidor 127.0.0.1");
  const std::string refused = testing::RefusedUrl();
  // Takes the digits after the last colon; atoi stops at the first character that is not a digit,
  // so a URL ending in ":4321/" gives 4321.
  ajustes.puerto = std::atoi(refused.c_str() + refused.rfind(':') + 1);
  EXPECT_EQ(message(ajustes, kPassword), "No se ha podido conectar con el servidor 127.0.0.1");
  // A server whose certificate is not trusted is no connection either.
  ajustes = Ajustes();
  // With the anchors gone the self-signed certificate cannot be verified. The user reads the same
  // words as for a failed connection, and the reason goes to the log.
  ajustes.anclasTLS.clear();
  const std::string untrusted = message(ajustes, kPassword);
  EXPECT_EQ(untrusted, "No se ha podido conectar con el servidor 127.0.0.1");
  EXPECT_THAT(untrusted, Not(HasSubstr(kUser)));
  // None of the three failures may leave a program in the data folder.
  EXPECT_FALSE(fs::exists(home.Path() / "data" / "tessolde" / "Swaptor"));
}

TEST_F(UpdateServers, ADownloadReplacesTheFileOnlyWhenComplete) {
  const fs::path local = home.Path() / "data.bin";
  WriteAll(local, "previous");
  TAjustesActualizacion ajustes = Ajustes();
  const auto message = [&](const TAjustesActualizacion& a, const fs::path& destino) {
    try {
      TUtilFicheros::DescargarFicheroFTP(a, kPassword, destino.string());
    } catch (const EElException& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  // A file the server does not have: the previous one stays, and no partial file.
  EXPECT_EQ(message(ajustes, home.Path() / "missing.bin"),
            "El fichero missing.bin no está en la carpeta licencias/ del servidor 127.0.0.1");
  // The account is valid but the folder does not exist, so the error must name the folder and not
  // the file.
  ajustes.carpeta = "elsewhere/";
  EXPECT_EQ(message(ajustes, local), "No se ha podido entrar en la carpeta elsewhere/ del servidor 127.0.0.1");
  // Checked before the good download below, which overwrites the file.
  EXPECT_EQ(ReadAll(local), "previous");
  ajustes = Ajustes();
  std::vector<std::pair<int64_t, int64_t>> progress;
  TUtilFicheros::DescargarFicheroFTP(ajustes, kPassword, local.string(),
                                     [&](int64_t done, int64_t total) { progress.emplace_back(done, total); });
  EXPECT_EQ(ReadAll(local), std::string(300000, 'd'));
  ASSERT_FALSE(progress.empty());
  // The last report must be complete: 300000 bytes done of 300000.
  EXPECT_EQ(progress.back(), std::make_pair(int64_t{300000}, int64_t{300000}));
  // No temporary file and no "missing.bin" from the failed attempts above.
  EXPECT_EQ(Names(home.Path()), (std::vector<std::string>{"data.bin", "state"}));  // state: the log
}

TEST_F(UpdateServers, UserPassDownloadKeepsThePreviousVersionAsOld) {
  const fs::path local = home.Path() / "copy.bin";
  WriteAll(local, "first");
  // Three generations are in play: "older" is dropped, "first" moves to ".old", and the download
  // takes the name.
  WriteAll(home.Path() / "copy.bin.old", "older");
  TUtilFicheros::DescargarFicheroFTPUserPass(Ajustes(), "127.0.0.1", "licencias", kUser, kPassword, local.string(),
                                             "data.bin");
  EXPECT_EQ(ReadAll(local), std::string(300000, 'd'));
  EXPECT_EQ(ReadAll(home.Path() / "copy.bin.old"), "first");
  // A failed one changes nothing.
  EXPECT_THROW(TUtilFicheros::DescargarFicheroFTPUserPass(Ajustes(), "127.0.0.1", "licencias", kUser, "bad",
                                                          local.string(), "data.bin"),
               EElException);
  // The login fails before any rename, so ".old" still holds "first"; renaming ahead of the
  // transfer would have put the new content there.
  EXPECT_EQ(ReadAll(home.Path() / "copy.bin.old"), "first");
}

TEST_F(UpdateServers, TestFtpChecksServerAndFolder) {
  std::u16string shown;
  // The hook answers in place of a real message box, which would wait for a user, and keeps the
  // text for the comparison.
  SetMessageBoxHook([&](const std::u16string& text, const std::u16string&, int) {
    shown = text;
    return MessageBoxAnswer::kOk;
  });
  TUtilFicheros::testFTP(Ajustes(), "127.0.0.1", "licencias", kPassword, kUser);
  EXPECT_EQ(shown, u"Test correcto");
  try {
    // The login works and only the folder is missing, so the message speaks of the node; the wrong
    // password further down gives the server message instead.
    TUtilFicheros::testFTP(Ajustes(), "127.0.0.1", "nowhere", kPassword, kUser);
    ADD_FAILURE();
  } catch (const EElException& e) {
    EXPECT_STREQ(e.what(), "No se ha podido conectar con el nodo nowhere");
  }
  try {
    TUtilFicheros::testFTP(Ajustes(), "127.0.0.1", "licencias", "bad", kUser);
    ADD_FAILURE();
  } catch (const EElException& e) {
    EXPECT_STREQ(e.what(), "No se ha podido conectar con el servidor 127.0.0.1");
  }
  // The hook refers to the local variable shown, so it must be cleared before the test returns.
  SetMessageBoxHook({});
}

TEST_F(UpdateServers, LaunchersStartOnlyCheckedPrograms) {
  const TAjustesActualizacion ajustes = Ajustes();
  // Missing: downloaded, checked, started with its arguments as separate words.
  TUtilFicheros::ImprimirPlenmark(ajustes, kPassword, "/db path/x.db", "form; rm -rf", false);
  // The script joins its arguments with spaces. The text after the semicolon appears in the line
  // as plain text, so no shell ran it as a command.
  EXPECT_EQ(testing::WaitForLine((home.Path() / "started").string()), "plenmark /db path/x.db form; rm -rf\n");
  // Present: checked again against its signature before it starts; a changed file is refused.
  fs::remove(home.Path() / "started");
  const fs::path installed = home.Path() / "data" / "tessolde" / "Plenmark";
  // The signature beside the program stays as it was, so one added line is enough to break the
  // match. As the update is not forced, the file is checked in place and not downloaded again.
  WriteAll(installed, ReadAll(installed) + "echo changed\n");
  EXPECT_THROW(TUtilFicheros::ImprimirPlenmark(ajustes, kPassword, "a", "b", false), EElException);
  EXPECT_FALSE(fs::exists(home.Path() / "started"));
  // The remote-support tool goes to the family's folder.
  TAjustesActualizacion soporte = ajustes;
  // Swaptor takes the support program's place because the server holds it with a valid signature.
  soporte.programaSoporte = "Swaptor";
  TUtilFicheros::EjecutaSoporte(soporte, kPassword);
  EXPECT_EQ(testing::WaitForLine((home.Path() / "started").string()), "updater \n");
  EXPECT_TRUE(fs::exists(home.Path() / "data" / "Mirvo40" / "Swaptor"));
  // A present program that is not forced is left alone.
  fs::remove(home.Path() / "started");
  TAjustesActualizacion corvell = ajustes;
  // A program without a signature makes both outcomes visible: starting or downloading it would
  // throw, so a quiet return proves that it was left alone.
  corvell.programaCorvell = "Unsigned";
  WriteAll(home.Path() / "data" / "tessolde" / "Unsigned", "present");
  TUtilFicheros::AppCorvell(corvell, kPassword, false);
  EXPECT_EQ(ReadAll(home.Path() / "data" / "tessolde" / "Unsigned"), "present");
  // Forced, the same program is downloaded and then refused for its missing signature.
  EXPECT_THROW(TUtilFicheros::AppCorvell(corvell, kPassword, true), EElException);
}

TEST(ShellOpen, OpensWebAddressesAndLocalFilesOnly) {
  testing::TempDir dir;
  const fs::path opener = dir / "xdg-open";
  // One line per start: each argument the opener got, followed by "|".
  WriteAll(opener, "#!/bin/sh\nprintf '%s|' \"$@\" >> \"" + (dir / "opened").string() + "\"\necho >> \"" +
                       (dir / "opened").string() + "\"\n");
  // WriteAll creates a plain file, and the opener must be executable to be found and started.
  fs::permissions(opener, fs::perms::owner_all);
  // PATH holds nothing but the test folder, so the opener found is this script and not the
  // desktop's. The script needs only /bin/sh, given by its full path, and shell built-ins.
  TEnv path("PATH", dir.Path().string());
  const fs::path file = dir / "doc.pdf";
  WriteAll(file, "%PDF-1.7");
  TUtilFicheros::ShellOpen("https://example.org/a b");
  EXPECT_EQ(testing::WaitForLine((dir / "opened").string()), "https://example.org/a b|\n");
  // The script appends, so the earlier line has to go before the next start is read.
  fs::remove(dir / "opened");
  TUtilFicheros::ShellOpen(file.string());
  EXPECT_EQ(testing::WaitForLine((dir / "opened").string()), file.string() + "|\n");
  // Parameters follow as arguments of their own, never read by a shell.
  fs::remove(dir / "opened");
  TUtilFicheros::ShellOpen(file.string(), {"--pagina", "3 y 4", "$(touch " + (dir / "hecho").string() + ")"});
  EXPECT_EQ(testing::WaitForLine((dir / "opened").string()),
            file.string() + "|--pagina|3 y 4|$(touch " + (dir / "hecho").string() + ")|\n");
  // The $(touch ...) text arrived as a literal argument; had a shell read it, this file would
  // exist.
  EXPECT_FALSE(fs::exists(dir / "hecho"));
  // In order: another scheme, a file URL, text that looks like an option, a path with no file, and
  // a directory.
  for (const std::string& refused : {std::string("ftp://example.org/x"), std::string("file:///etc/passwd"),
                                     std::string("--help"), (dir / "missing.pdf").string(), dir.Path().string()}) {
    SCOPED_TRACE(refused);
    EXPECT_THROW(TUtilFicheros::ShellOpen(refused), EElException);
  }
  TAjustesActualizacion ajustes;
  EXPECT_THROW(TUtilFicheros::EnlaceWeb(ajustes), EElException);
  ajustes.web = "https://example.org";
  fs::remove(dir / "opened");
  // The address is set without a final slash, so this also checks that one is added before the
  // page name.
  TUtilFicheros::EnlaceWebSoporte(ajustes);
  EXPECT_EQ(testing::WaitForLine((dir / "opened").string()), "https://example.org/soportemirvo.php|\n");
}

TEST(AjustesActualizacion, WhatIsMissingIsToldInTheUsersWordsBeforeAnyDownload) {
  testing::TempDir home;
  TEnv dataHome("XDG_DATA_HOME", (home.Path() / "data").string());
  TEnv stateHome("XDG_STATE_HOME", (home.Path() / "state").string());
  TAjustesActualizacion completo;
  completo.servidor = "127.0.0.1";
  completo.puerto = 1;  // nothing listens there; no case reaches it
  completo.editor = "Tessolde Publisher";
  completo.certificadoEditor = (home.Path() / "editor.pem").string();
  // Each case breaks one setting of a complete set and gives the exact message expected for it.
  struct Caso {
    std::function<void(TAjustesActualizacion&)> cambio;
    std::string mensaje;
  };
  const Caso casos[] = {
      {[](TAjustesActualizacion& a) { a.servidor.clear(); },
       "No hay servidor de actualizaciones configurado (clave Servidor de la sección [Actualizacion] de config.ini)"},
      {[](TAjustesActualizacion& a) { a.editor.clear(); },
       "No hay editor de actualizaciones configurado (claves Editor y CertificadoEditor de la sección "
       "[Actualizacion] de config.ini)"},
      {[](TAjustesActualizacion& a) { a.protocolo = "ftp"; },
       "Protocolo de actualización desconocido: ftp (ftps o https)"},
      {[&](TAjustesActualizacion& a) { a.anclasTLS = (home.Path() / "none.pem").string(); },
       "No se pueden leer los certificados de AnclasTLS (" + (home.Path() / "none.pem").string() + ")"},
  };
  for (const Caso& c : casos) {
    // A fresh copy for each case, so one change does not carry over to the next.
    TAjustesActualizacion a = completo;
    c.cambio(a);
    SCOPED_TRACE(c.mensaje);
    try {
      // Comprueba() throws before any connection. The certificate file does not exist either, but
      // no case gets as far as reading it.
      TUtilFicheros::Actualizar(a, kPassword);
      ADD_FAILURE() << "no error";
    } catch (const EElException& e) {
      EXPECT_EQ(e.what(), c.mensaje);
    }
  }
  // A host the transfer cannot name is a setting that does not serve, whatever the
  // transport says of it.
  TAjustesActualizacion raro = completo;
  raro.servidor = "no es un nombre";
  try {
    // DescargarFicheroFTP does not call Comprueba(), so the host name reaches the transfer and is
    // refused there, which leads to AjusteNoValido and its message with host and port.
    TUtilFicheros::DescargarFicheroFTP(raro, kPassword, (home.Path() / "x.bin").string());
    ADD_FAILURE() << "no error";
  } catch (const EElException& e) {
    EXPECT_EQ(e.what(),
              std::string("Los ajustes del servidor de actualizaciones no son válidos (servidor \"no es un nombre\", "
                          "puerto 1)"));
  }
}

TEST(AjustesActualizacion, DefaultsAndSettings) {
  // An empty file has no section at all, so the values seen are the struct's own.
  const TAjustesActualizacion defecto = TAjustesActualizacion::Leer(TIniFile::Parse("config.ini", ""));
  EXPECT_EQ(defecto.usuario, "txzjcmuebcchgb");
  EXPECT_EQ(defecto.carpeta, "licencias/");
  EXPECT_EQ(defecto.protocolo, "ftps");
  // Some of the keys are set; the others keep their defaults.
  const TAjustesActualizacion leidos = TAjustesActualizacion::Leer(TIniFile::Parse(
      "config.ini", "[Actualizacion]\nServidor=updates.example\nPuerto=2121\nUsuario=other\nProtocolo=https\n"));
  EXPECT_EQ(leidos.servidor, "updates.example");
  EXPECT_EQ(leidos.puerto, 2121);
  // Servidor() only fills in a structure and connects to nothing, so any password will do.
  EXPECT_EQ(leidos.Servidor("pw").protocol, TDownloadProtocol::HTTPS);
  TAjustesActualizacion plano = leidos;
  plano.protocolo = "ftp";  // FTP without TLS is not offered
  EXPECT_THROW(plano.Servidor("pw"), EElException);
}

}  // namespace
}  // namespace tessolde
