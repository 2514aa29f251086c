#pragma once
// A small in-memory table and the dataset helper of the utility family.
//
// TMemTable stands in for the desktop platform's in-memory dataset where the utilities need
// one: memo fields edited by the text helpers, and dictionaries looked up by a key column. It
// keeps only what those callers use:
//   - named text fields (names compared without regard to ASCII letter case, as datasets do),
//     each with a display label that starts as its name;
//   - rows of texts and one current record (First/Next/Eof, Locate);
//   - the Browse/Edit/Insert states: Edit and Append copy the current record into a buffer,
//     SetFieldByName writes the buffer, Post stores it and Cancel drops it. Reading a field
//     while editing reads the buffer, as a dataset shows the record being edited.
// Misuse raises EElException with the dataset's wording ("Field 'X' not found",
// "Dataset not in edit or insert mode").

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/errors.h"

namespace tessolde {

enum class TDataSetState { dsBrowse, dsEdit, dsInsert };

class TMemTable {
 public:
  TMemTable() = default;
  explicit TMemTable(std::vector<std::string> campos);

  // ---- fields ----
  size_t FieldCount() const { return FCampos.size(); }
  const std::string& FieldName(size_t i) const { return FCampos.at(i).nombre; }
  // Index of the field, or -1.
  int FindField(const std::string& nombre) const;
  // Adds a field (empty in every row); only in browse state, and the name must be new.
  void AddField(const std::string& nombre);
  const std::u16string& DisplayLabel(const std::string& campo) const;
  void SetDisplayLabel(const std::string& campo, std::u16string texto);

  // ---- records ----
  size_t RecordCount() const { return FFilas.size(); }
  bool IsEmpty() const { return FFilas.empty(); }
  // The current record, from 0; -1 for an empty table or while a new record is being appended.
  int64_t RecNo() const;
  // True when the table is empty or Next went past the last record.
  bool Eof() const { return FEof || FFilas.empty(); }
  void First();
  void Next();
  // Makes the first row whose field equals valor exactly (case-sensitive) the current record;
  // false, leaving the position, when no row does. Only in browse state.
  bool Locate(const std::string& campo, const std::u16string& valor);

  // ---- values of the current record ----
  // The value in the current record (the edit buffer while editing or appending); "" for an
  // empty table in browse state.
  const std::u16string& FieldByName(const std::string& campo) const;
  // Only in edit or insert state.
  void SetFieldByName(const std::string& campo, std::u16string valor);

  // ---- state ----
  TDataSetState State() const { return FEstado; }
  // Starts editing the current record; on an empty table it appends one instead, as a dataset
  // does. Nothing happens when already editing or appending.
  void Edit();
  // Starts a new empty record, stored at the end by Post. A pending edit is posted first.
  void Append();
  // Stores the buffer and returns to browse state.
  void Post();
  // Drops the buffer and returns to browse state; nothing happens in browse state.
  void Cancel();

 private:
  struct TCampo {
    std::string nombre;
    std::u16string etiqueta;
  };
  size_t IndiceCampo(const std::string& nombre) const;
  void ExigeBrowse(const char* operacion) const;

  std::vector<TCampo> FCampos;
  std::vector<std::vector<std::u16string>> FFilas;
  size_t FActual = 0;
  bool FEof = false;
  TDataSetState FEstado = TDataSetState::dsBrowse;
  std::vector<std::u16string> FBuffer;
};

namespace TUtilDataComp {

// Posts a pending edit or append, then puts the table into edit state, so a caller can write
// the current record whatever state it found the table in.
void PostEdit(TMemTable& ds);

}  // namespace TUtilDataComp
}  // namespace tessolde
