#include "util/idioma.h"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "platform/errors.h"
#include "tests/support/test_support.h"
#include "util/message_hook.h"
#include "util/text.h"

namespace tessolde {
namespace {

using testing::TempDir;

std::string U8(const std::u16string& s) {
  return TUtilCadena::Utf16ToUtf8(s);
}

// Makes `motor` the process-wide engine for one test and puts back the previous one.
class EngineScope {
 public:
  explicit EngineScope(TIdioma* motor) : FPrevio(UtilIdioma) { UtilIdioma = motor; }
  ~EngineScope() { UtilIdioma = FPrevio; }

 private:
  TIdioma* FPrevio;
};

// An engine whose override folder is empty, so every dictionary is the embedded one.
struct IdiomaEngines : ::testing::Test {
  TempDir vacia;
  TIdioma esp{u"ESP", vacia.Path().string()};
  TIdioma eus{u"EUS", vacia.Path().string()};
};

void Escribe(const std::filesystem::path& ruta, const std::string& datos) {
  std::ofstream(ruta, std::ios::binary) << datos;
}

const char kPaqueteMensajesPropio[] = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<DATAPACKET Version="2.0"><METADATA><FIELDS>
<FIELD attrname="CODIGO" fieldtype="i4" readonly="true" SUBTYPE="Autoinc"/>
<FIELD attrname="MSG" fieldtype="string" WIDTH="100"/>
<FIELD attrname="ESP" fieldtype="string" WIDTH="500"/>
<FIELD attrname="EUS" fieldtype="string" WIDTH="500"/>
</FIELDS><PARAMS AUTOINCVALUE="3"/></METADATA><ROWDATA>
<ROW RowState="4" CODIGO="1" MSG="MSG_CONTINUAR" ESP="Texto propio &quot;citado&quot;" EUS="Testu propioa"/>
<ROW CODIGO="2" MSG="MSG_BORRAR_REGISTRO" ESP="Borrar %d registros de %s?"/>
</ROWDATA></DATAPACKET>
)";

TEST_F(IdiomaEngines, EmbeddedPacketsHaveTheirColumnsAndKeysInOrder) {
  struct Caso {
    TMemTable& tabla;
    std::vector<std::string> columnas;
    size_t filas;
    std::u16string primera, ultima;
  };
  const Caso casos[] = {
      {esp.cdsMsg(), {"CODIGO", "MSG", "ESP", "EUS"}, 66, u"MSG_BORRAR_REGISTRO", u"MSG_FACTURA_ALBARAN"},
      {esp.cdsWrn(), {"CODIGO", "WRN", "ESP", "EUS"}, 55, u"WRN_BORRAR_REGISTRO", u"WRN_CD_ARTICULOSECCION"},
      {esp.cdsRaise(), {"CODIGO", "RSE", "ESP", "EUS"}, 25, u"RSE_ERRORCONECTAR", u"RSE_PERMISO"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.columnas[1]);
    ASSERT_EQ(c.tabla.FieldCount(), c.columnas.size());
    for (size_t i = 0; i < c.columnas.size(); ++i) EXPECT_EQ(c.tabla.FieldName(i), c.columnas[i]);
    EXPECT_EQ(c.tabla.RecordCount(), c.filas);
    c.tabla.First();
    EXPECT_EQ(c.tabla.FieldByName(c.columnas[1]), c.primera);
    // Every row is a key of its dictionary, numbered from 1 without a gap: a stray row
    // would move every code after it.
    const std::u16string prefijo = TUtilCadena::Utf8ToUtf16(c.columnas[1] + "_");
    size_t codigo = 0;
    std::u16string ultima;
    for (c.tabla.First(); !c.tabla.Eof(); c.tabla.Next()) {
      ++codigo;
      ultima = c.tabla.FieldByName(c.columnas[1]);
      EXPECT_TRUE(ultima.starts_with(prefijo)) << "row " << codigo << " is no key";
      EXPECT_EQ(c.tabla.FieldByName("CODIGO"), TUtilCadena::Utf8ToUtf16(std::to_string(codigo)));
    }
    EXPECT_EQ(ultima, c.ultima);
  }
  // The key after the repeated MSG_PROCESO_IRREVOCABLE keeps its own code.
  ASSERT_TRUE(esp.cdsMsg().Locate("MSG", u"MSG_ACCESO_DIRECTO"));
  EXPECT_EQ(esp.cdsMsg().FieldByName("CODIGO"), u"44");
  // Keys with a non-ASCII letter survive the UTF-8 packet.
  EXPECT_TRUE(esp.cdsWrn().Locate("WRN", u"WRN_CONTRASEÑA_CAMBIADA"));
  // The label dictionary starts with its empty row.
  esp.cds().First();
  EXPECT_EQ(esp.cds().FieldByName("ESP"), u"");
  EXPECT_EQ(esp.cds().FieldByName("CODIGO"), u"");
  EXPECT_TRUE(esp.VerificaIdiomaMSG());
}

TEST_F(IdiomaEngines, SpanishLeavesCaptionsAndTranslatesMessageKeys) {
  EngineScope scope(&esp);
  for (const std::u16string caption : {u"Salir", u"&Clientes:", u"F.Caducidad", u"ARTICULOS", u""}) {
    EXPECT_EQ(esp.traduce(caption), caption);
    EXPECT_EQ(esp.BuscarDiccionario(caption), caption);
  }
  struct Caso {
    std::u16string entrada, msg, wrn;
  };
  const Caso casos[] = {
      {u"MSG_CONTINUAR", u"¿Desea continuar con la operación?", u"MSG_CONTINUAR"},
      {u"WRN_ERROR_INTERNO", u"WRN_ERROR_INTERNO", u"Error interno. Repita la operacion"},
      {u"Proceso de firma terminado", u"Proceso de firma terminado", u"Proceso de firma terminado"},
      // Keys must match exactly.
      {u"msg_continuar", u"msg_continuar", u"msg_continuar"},
      {u"MSG_CONTINUAR ", u"MSG_CONTINUAR ", u"MSG_CONTINUAR "},
      // A known key with no known text is shown as written, not as an empty box.
      {u"MSG_SALIR", u"MSG_SALIR", u"MSG_SALIR"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(U8(c.entrada));
    EXPECT_EQ(esp.BuscarDiccionarioMSG(c.entrada), c.msg);
    EXPECT_EQ(esp.BuscarDiccionarioWRN(c.entrada), c.wrn);
  }
}

TEST_F(IdiomaEngines, BasqueCaptionLookup) {
  EngineScope scope(&eus);
  const std::pair<std::u16string, std::u16string> casos[] = {
      {u"Salir", u"Irten"},  // the first of the two SALIR rows
      {u"&Salir:", u"Irten:"},
      {u"Sa&lir.", u"Irten."},
      {u"  configuración general;", u"Konfigurazio Orokorra;"},
      {u"Artículos", u"Artikuluak"},
      {u"F.Caducidad", u"F.Caducidad"},
      {u"F.Clientes:", u"Bezeroak D.:"},
      {u"C.Proveedores", u"Hornitzaileak K."},
      {u"f.clientes", u"f.clientes"},  // the prefix counts only as written
      {u"Salir::", u"Salir::"},        // one suffix only
      {u"", u""},                      // the empty row has nothing to give
      {u"Desconocido", u"Desconocido"},
  };
  for (const auto& [entrada, esperado] : casos) {
    EXPECT_EQ(eus.BuscarDiccionario(entrada), esperado) << U8(entrada);
    EXPECT_EQ(eus.traduce(entrada), esperado) << U8(entrada);
  }
  // Message texts without a Basque text fall back to Spanish.
  EXPECT_EQ(eus.BuscarDiccionarioMSG(u"MSG_CONTINUAR"), u"¿Desea continuar con la operación?");
}

TEST_F(IdiomaEngines, LanguageTestFollowsTheProcessWideEngine) {
  {
    EngineScope scope(&esp);
    EXPECT_FALSE(eus.VerificaIdioma());
    EXPECT_EQ(eus.BuscarDiccionario(u"Salir"), u"Salir");
  }
  {
    EngineScope scope(&eus);
    EXPECT_TRUE(esp.VerificaIdioma());
    // The language test is the process's, the column read is this engine's own.
    EXPECT_EQ(esp.BuscarDiccionario(u"Salir"), u"SALIR");
  }
  EngineScope scope(nullptr);
  EXPECT_TRUE(eus.VerificaIdioma());
  EXPECT_FALSE(esp.VerificaIdioma());
}

TEST_F(IdiomaEngines, MissingLanguageColumnIsFieldNotFound) {
  TIdioma fra(u"FRA", vacia.Path().string());
  EngineScope scope(&fra);
  EXPECT_EQ(fra.BuscarDiccionario(u"Nada conocido"), u"Nada conocido");
  try {
    fra.BuscarDiccionario(u"Salir");
    FAIL() << "expected field not found";
  } catch (const EElException& e) {
    EXPECT_STREQ(e.what(), "Field 'FRA' not found");
  }
  EXPECT_THROW(fra.BuscarDiccionarioMSG(u"MSG_CONTINUAR"), EElException);
}

TEST_F(IdiomaEngines, WordByWordLookup) {
  const std::pair<std::u16string, std::u16string> casos[] = {
      // Each known word is replaced where it stands; the rest keeps its lookup form.
      {u"Clientes y proveedores", u"Bezeroak Y Hornitzaileak"},
      {u"&Salir de artículos", u"Irten DE Artikuluak"},
      {u"Proveedores, clientes", u"Hornitzaileak, Bezeroak"},
      {u"C.Clientes", u"K.Bezeroak"},
      // Words only, never a piece of a longer word.
      {u"Saliryo clientesx", u"Saliryo clientesx"},
      // Nothing known: the text as passed.
      {u"Nada que ver", u"Nada que ver"},
      {u"", u""},
  };
  for (const auto& [entrada, esperado] : casos) EXPECT_EQ(eus.TraduceCompuesto(entrada), esperado) << U8(entrada);
  // In Spanish the known words come back in their dictionary form.
  EXPECT_EQ(esp.TraduceCompuesto(u"Clientes nuevos"), u"CLIENTES NUEVOS");
}

TEST(FormatMensaje, FillsPlaceholdersAndRejectsMismatches) {
  struct Caso {
    std::u16string format;
    std::vector<TFormatArg> args;
    std::u16string esperado;  // empty: an error
  };
  const Caso casos[] = {
      {u"Borrar %d registros de %s?", {int64_t{3}, u"Clientes"}, u"Borrar 3 registros de Clientes?"},
      {u"100%% de %s", {u"%s %d"}, u"100% de %s %d"},  // argument text is never read as a format
      {u"%d", {int64_t{-9223372036854775807 - 1}}, u"-9223372036854775808"},
      {u"sin nada", {}, u"sin nada"},
      {u"%s", {}, u""},
      {u"sin nada", {u"de más"}, u""},
      {u"%d", {u"texto"}, u""},
      {u"%s", {int64_t{1}}, u""},
      {u"%x", {int64_t{1}}, u""},
      {u"%5d", {int64_t{1}}, u""},
      {u"al final %", {}, u""},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(U8(c.format));
    if (c.esperado.empty()) {
      EXPECT_THROW(FormatMensaje(c.format, c.args), EElException);
    } else {
      EXPECT_EQ(FormatMensaje(c.format, c.args), c.esperado);
    }
  }
}

TEST(IdiomaOverrides, FileBesideTheProgramReplacesOnlyItsDictionary) {
  TempDir carpeta;
  Escribe(carpeta / TIdioma::kFicheroMensajes, kPaqueteMensajesPropio);
  TIdioma esp(u"ESP", carpeta.Path().string() + "/");
  EngineScope scope(&esp);
  EXPECT_EQ(esp.cdsMsg().RecordCount(), 2u);
  EXPECT_EQ(esp.BuscarDiccionarioMSG(u"MSG_CONTINUAR"), u"Texto propio \"citado\"");
  EXPECT_EQ(esp.BuscarDiccionarioWRN(u"WRN_ERROR_INTERNO"), u"Error interno. Repita la operacion");
  EXPECT_EQ(esp.cds().RecordCount(), 7u);
  EXPECT_EQ(esp.cdsRaise().RecordCount(), 25u);

  // TraduceFormat fills the key's text, or the format itself when it is no known key.
  EXPECT_EQ(esp.TraduceFormat(u"MSG_BORRAR_REGISTRO", {int64_t{2}, u"Facturas"}), u"Borrar 2 registros de Facturas?");
  EXPECT_EQ(esp.TraduceFormat(u"MSG_DESCONOCIDO %d", {int64_t{2}}), u"MSG_DESCONOCIDO 2");
  EXPECT_EQ(esp.TraduceFormat(u"Fichero %s", {u"a.pdf"}), u"Fichero a.pdf");
  EXPECT_THROW(esp.TraduceFormat(u"MSG_BORRAR_REGISTRO", {u"Facturas"}), EElException);
  {
    // Without a process-wide engine the key is only formatted.
    EngineScope sinMotor(nullptr);
    EXPECT_EQ(esp.TraduceFormat(u"MSG_BORRAR_REGISTRO", {}), u"MSG_BORRAR_REGISTRO");
  }
  TIdioma eus(u"EUS", carpeta.Path().string());
  EngineScope vasco(&eus);
  EXPECT_EQ(esp.TraduceFormat(u"MSG_CONTINUAR", {}), u"Testu propioa");
}

TEST(IdiomaOverrides, BadDictionaryFilesStopCreation) {
  const std::pair<const char*, std::string> casos[] = {
      {"msgMultiLeng.XML", "<DATAPACKET><METADATA>"},
      {"wrnMultiLeng.XML", "<?xml version=\"1.0\"?><OTRO/>"},
      {"raiseMultiLeng.XML", "<DATAPACKET><METADATA><FIELDS/></METADATA><ROWDATA/></DATAPACKET>"},
      {"MirvoMultiLeng.XML",
       "<DATAPACKET><METADATA><FIELDS><FIELD attrname=\"ESP\"/><FIELD attrname=\"esp\"/></FIELDS></METADATA>"
       "<ROWDATA/></DATAPACKET>"},
  };
  for (const auto& [nombre, datos] : casos) {
    TempDir carpeta;
    Escribe(carpeta / nombre, datos);
    try {
      TIdioma motor(u"ESP", carpeta.Path().string());
      ADD_FAILURE() << nombre << " was accepted";
    } catch (const EElException& e) {
      EXPECT_NE(std::string(e.what()).find(nombre), std::string::npos) << e.what();
    }
  }
  // A folder in the place of a dictionary file.
  TempDir carpeta;
  std::filesystem::create_directory(carpeta / TIdioma::kFicheroAvisos);
  EXPECT_THROW(TIdioma(u"ESP", carpeta.Path().string()), EElException);
}

TEST_F(IdiomaEngines, DataSetDisplayLabels) {
  TMemTable tabla({"Clientes", "Salir", "Otro"});
  tabla.SetDisplayLabel("Salir", u"&Salir:");
  {
    EngineScope scope(&esp);
    eus.DiccionarioDataSet(std::vector<TMemTable*>{&tabla});
    EXPECT_EQ(tabla.DisplayLabel("Clientes"), u"Clientes");
  }
  EngineScope scope(&eus);
  eus.DiccionarioDataSet(std::vector<TMemTable*>{&tabla, nullptr});
  EXPECT_EQ(tabla.DisplayLabel("Clientes"), u"Bezeroak");
  EXPECT_EQ(tabla.DisplayLabel("Salir"), u"Irten:");
  EXPECT_EQ(tabla.DisplayLabel("Otro"), u"Otro");
}

// Records what the boxes would show and answers with `respuesta`.
struct HookRecorder {
  struct Llamada {
    std::u16string texto, titulo;
    int flags;
  };
  std::vector<Llamada> llamadas;
  int respuesta = MessageBoxAnswer::kYes;
  HookRecorder() {
    SetMessageBoxHook([this](const std::u16string& t, const std::u16string& ti, int f) {
      llamadas.push_back({t, ti, f});
      return respuesta;
    });
  }
  ~HookRecorder() { SetMessageBoxHook(nullptr); }
};

TEST(UtilMessageBoxes, FlagsAnswersAndKeyLookup) {
  const std::pair<int, int> flags[] = {{1, 36}, {2, 292}, {3, 548}, {4, 804}, {0, 36}, {5, 36}, {-1, 36}};
  for (const auto& [numero, esperado] : flags) EXPECT_EQ(TUtilMessages::ConfirmacionFlags(numero), esperado) << numero;

  TempDir vacia;
  TIdioma esp(u"ESP", vacia.Path().string());
  EngineScope scope(&esp);
  HookRecorder hook;
  EXPECT_TRUE(TUtilMessages::Confirmacion(u"MSG_CONTINUAR", 2));
  hook.respuesta = MessageBoxAnswer::kNo;
  EXPECT_FALSE(TUtilMessages::Confirmacion(u"WRN_ERROR_INTERNO", 1));
  hook.respuesta = MessageBoxAnswer::kCancel;
  EXPECT_FALSE(TUtilMessages::Confirmacion(u"Seguir?", 1));
  TUtilMessages::Warning(u"WRN_ERROR_INTERNO", 48);
  TUtilMessages::Warning(u"MSG_CONTINUAR", 16 + 1);

  ASSERT_EQ(hook.llamadas.size(), 5u);
  const HookRecorder::Llamada esperadas[] = {
      {u"¿Desea continuar con la operación?", u"Atención", 292},
      {u"WRN_ERROR_INTERNO", u"Atención", 36},  // the question reads only message keys
      {u"Seguir?", u"Atención", 36},
      {u"Error interno. Repita la operacion", u"Atención", 48},
      {u"MSG_CONTINUAR", u"Atención", 17},  // and the notice only warning keys
  };
  for (size_t i = 0; i < hook.llamadas.size(); ++i) {
    EXPECT_EQ(hook.llamadas[i].texto, esperadas[i].texto) << i;
    EXPECT_EQ(hook.llamadas[i].titulo, esperadas[i].titulo) << i;
    EXPECT_EQ(hook.llamadas[i].flags, esperadas[i].flags) << i;
  }
}

TEST(UtilMessageBoxes, WithoutHookOrEngine) {
  SetMessageBoxHook(nullptr);
  EXPECT_FALSE(HasMessageBoxHook());
  EXPECT_FALSE(TUtilMessages::Confirmacion(u"Seguir?", 1));
  TUtilMessages::Warning(u"Aviso", 48);  // shows nothing, fails in nothing

  EngineScope scope(nullptr);
  HookRecorder hook;
  EXPECT_TRUE(TUtilMessages::Confirmacion(u"MSG_CONTINUAR", 1));
  ASSERT_EQ(hook.llamadas.size(), 1u);
  EXPECT_EQ(hook.llamadas[0].texto, u"MSG_CONTINUAR");
  EXPECT_EQ(hook.llamadas[0].titulo, u"Atención");
}

}  // namespace
}  // namespace tessolde
