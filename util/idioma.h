#pragma once
// The translation engine: captions and message keys written in Spanish, translated into the
// language chosen at creation through four dictionaries (labels, messages, warnings, error texts).
// Each dictionary is an XML data packet; a file of the same name beside the executable replaces
// the packet the program carries.

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "util/datacomp.h"

namespace tessolde {

// One argument of a message format: text for "%s", a whole number for "%d".
using TFormatArg = std::variant<std::u16string, int64_t>;

// Fills "%s" and "%d" (and "%%" for a percent sign) from `args`, in order. The format must use
// exactly as many placeholders as there are arguments, each of the matching kind; anything else
// (another conversion, a missing or surplus argument, a number for "%s") is an EElException.
// Data never reaches a printf-family function.
std::u16string FormatMensaje(const std::u16string& format, std::span<const TFormatArg> args);

class TIdioma {
 public:
  // Override file names beside the executable, in load order.
  static constexpr const char* kFicheroEtiquetas = "MirvoMultiLeng.XML";
  static constexpr const char* kFicheroMensajes = "msgMultiLeng.XML";
  static constexpr const char* kFicheroAvisos = "wrnMultiLeng.XML";
  static constexpr const char* kFicheroErrores = "raiseMultiLeng.XML";

  // Loads the four dictionaries, each from its file in the executable's folder when there is one.
  // An unreadable or malformed dictionary is an EElException naming it.
  explicit TIdioma(std::u16string idioma);
  // The same, looking for the override files in `carpeta` (a folder path, with or without "/").
  TIdioma(std::u16string idioma, const std::string& carpeta);
  ~TIdioma();
  TIdioma(const TIdioma&) = delete;
  TIdioma& operator=(const TIdioma&) = delete;

  // The language code, also the dictionary column read for translations ("ESP", "EUS").
  const std::u16string& Idioma() const { return FIdioma; }

  // True when the language of the process-wide engine (UtilIdioma, or this one while none is set)
  // is not "ESP".
  bool VerificaIdioma() const;
  // True when the message dictionary is loaded.
  bool VerificaIdiomaMSG() const;

  // Caption lookup in the label dictionary; a caption it does not know comes back as passed.
  std::u16string BuscarDiccionario(const std::u16string& caption) const;
  // BuscarDiccionario when VerificaIdioma, else the text unchanged.
  std::u16string traduce(const std::u16string& texto) const;
  // A message key ("MSG_...") becomes its text in this engine's language; other texts come back unchanged.
  std::u16string BuscarDiccionarioMSG(const std::u16string& texto) const;
  // The same for warning keys ("WRN_...").
  std::u16string BuscarDiccionarioWRN(const std::u16string& texto) const;
  // The same for error-text keys ("RSE_...").
  std::u16string BuscarDiccionarioRSE(const std::u16string& texto) const;

  // `format` filled with `args` (FormatMensaje); when it is a message, warning or error-text key known
  // to UtilIdioma, that key's text in UtilIdioma's language is filled instead.
  std::u16string TraduceFormat(const std::u16string& format, std::span<const TFormatArg> args) const;
  std::u16string TraduceFormat(const std::u16string& format, std::initializer_list<TFormatArg> args) const {
    return TraduceFormat(format, std::span<const TFormatArg>(args.begin(), args.size()));
  }

  // Word-by-word lookup: the text in its lookup form (no "&", accents folded, upper case, trimmed)
  // with each word the label dictionary knows replaced by its translation; the text as passed
  // when no word is known.
  std::u16string TraduceCompuesto(const std::u16string& texto) const;

  // The language cannot change after creation.
  void RefrescaIdioma() {}

  // Every field's display label := BuscarDiccionario of it.
  void DiccionarioDataSet(TMemTable& ds) const;
  // When VerificaIdioma: the single-table form on each element, in order.
  void DiccionarioDataSet(const std::vector<TMemTable*>& tablas) const;

  // The dictionaries. Lookups move their current record, as a dataset's Locate does.
  TMemTable& cds() const { return *FCds; }
  TMemTable& cdsMsg() const { return *FCdsMsg; }
  TMemTable& cdsWrn() const { return *FCdsWrn; }
  TMemTable& cdsRaise() const { return *FCdsRaise; }

  // Loads one data packet into a table; `origen` names it in errors. A malformed packet is an
  // EElException.
  static std::unique_ptr<TMemTable> CargarPaquete(const std::string& xml, const std::string& origen);

 private:
  // The text of `clave` in this engine's language when `tabla` has it in `columnaClave`.
  bool BuscarClave(TMemTable& tabla, const char* columnaClave, const std::u16string& clave,
                   std::u16string& texto) const;
  bool BuscarEtiqueta(const std::u16string& clave, std::u16string& traduccion) const;

  std::u16string FIdioma;
  std::unique_ptr<TMemTable> FCds;
  std::unique_ptr<TMemTable> FCdsMsg;
  std::unique_ptr<TMemTable> FCdsWrn;
  std::unique_ptr<TMemTable> FCdsRaise;
};

// The process-wide engine, created by the application; null until then.
extern TIdioma* UtilIdioma;

}  // namespace tessolde
