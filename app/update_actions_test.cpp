#include "app/update_actions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QToolButton>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

#include "app/main_window.h"
#include "tests/support/test_support.h"
#include "tests/support/test_web.h"

namespace tessolde {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Answers the password box with a set text (or cancels) and records every other box.
class TUIActualizacion : public IFirmaUI {
 public:
  std::optional<std::string> clave;
  int pedidas = 0;
  std::vector<std::string> mensajes;
  bool Confirmar(const std::string& t) override {
    mensajes.push_back("?" + t);
    return true;
  }
  void Aviso(const std::string& t) override { mensajes.push_back("!" + t); }
  void Error(const std::string& t) override { mensajes.push_back("E" + t); }
  void Informacion(const std::string& t) override { mensajes.push_back("i" + t); }
  bool PedirPassword(const std::string&, std::string& p) override {
    ++pedidas;
    p = clave.value_or("");
    return clave.has_value();
  }
};

// Each test gets its own home and XDG folders.
class UpdateActions : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "HOME"}) {
      const char* antes = std::getenv(v);
      FEntorno[v] = antes != nullptr ? std::optional<std::string>(antes) : std::nullopt;
    }
    ::setenv("XDG_CONFIG_HOME", (FDir / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (FDir / "data").c_str(), 1);
    ::setenv("HOME", (FDir / "home").c_str(), 1);
    ventana = std::make_unique<TFrPral>();
    ventana->SetFirmaUI(&ui);
  }
  void TearDown() override {
    ventana.reset();
    for (const auto& [v, valor] : FEntorno) {
      if (valor)
        ::setenv(v.c_str(), valor->c_str(), 1);
      else
        ::unsetenv(v.c_str());
    }
  }
  void Configura(const std::string& texto) {
    fs::create_directories(FDir / "config" / "tessolde");
    std::ofstream(FDir / "config" / "tessolde" / "config.ini") << texto;
  }

  testing::TempDir FDir;
  TUIActualizacion ui;
  std::unique_ptr<TFrPral> ventana;
  std::map<std::string, std::optional<std::string>> FEntorno;
};

TEST_F(UpdateActions, AFailedUpdateIsShownAndTheWindowGoesOn) {
  ventana->LEstado->setText("PDF V1.0");
  bool terminado = false;
  // Without a server (or a publisher) it says so before it asks for anything.
  AcActualizarExecute(*ventana, ui, [&] { terminado = true; });
  EXPECT_EQ(ui.pedidas, 0);
  EXPECT_THAT(ui.mensajes, ElementsAre("ENo hay servidor de actualizaciones configurado (clave Servidor de la sección "
                                       "[Actualizacion] de config.ini)"));
  ui.mensajes.clear();
  const std::string refused = testing::RefusedUrl();
  Configura("[Actualizacion]\nServidor=127.0.0.1\nPuerto=" + refused.substr(refused.rfind(':') + 1) +
            "\nEditor=Tessolde Publisher\nCertificadoEditor=" + (FDir / "editor.pem").string() + "\n");
  // Cancelling the password box ends the action without a word.
  AcActualizarExecute(*ventana, ui, [&] { terminado = true; });
  EXPECT_EQ(ui.pedidas, 1);
  EXPECT_TRUE(ui.mensajes.empty());
  // The password is asked for each time; an unreachable server names the host only.
  ui.clave = "secret";
  AcActualizarExecute(*ventana, ui, [&] { terminado = true; });
  EXPECT_EQ(ui.pedidas, 2);
  EXPECT_THAT(ui.mensajes, ElementsAre("ENo se ha podido conectar con el servidor 127.0.0.1"));
  EXPECT_EQ(ventana->LEstado->text().toStdString(), "PDF V1.0");
  EXPECT_FALSE(terminado);
  // Nothing about the account was written into the settings.
  std::ifstream in(FDir / "config" / "tessolde" / "config.ini");
  EXPECT_THAT(std::string(std::istreambuf_iterator<char>(in), {}), Not(HasSubstr("secret")));
}

TEST_F(UpdateActions, TheButtonsRegisterTheEntryAndWriteTheManifest) {
  ventana->AcRegMenuContextual->trigger();
  const fs::path entrada = FDir / "data" / "applications" / "tessolde-corvell.desktop";
  ASSERT_TRUE(fs::exists(entrada)) << (ui.mensajes.empty() ? "" : ui.mensajes.front());
  std::ifstream in(entrada);
  EXPECT_THAT(std::string(std::istreambuf_iterator<char>(in), {}),
              HasSubstr("Exec=\"" + fs::canonical("/proc/self/exe").string() + "\" %F\n"));
  ventana->SpeedButton1->click();
  EXPECT_TRUE(fs::exists(FDir / "data" / "tessolde" / "version.xml"));
  EXPECT_TRUE(ui.mensajes.empty()) << ui.mensajes.front();
  // A folder that cannot be written is reported in the error box.
  fs::remove_all(FDir / "data");
  std::ofstream(FDir / "data") << "not a folder";
  ventana->SpeedButton1->click();
  ventana->AcRegMenuContextual->trigger();
  EXPECT_EQ(ui.mensajes.size(), 2u);
}

}  // namespace
}  // namespace tessolde
