/*
 * Holds rows of text in memory with one current position and one edit buffer. Edit and Append fill
 * the buffer and leave browse state, SetFieldByName writes into it, and Post moves it into the
 * rows or Cancel drops it. Navigation and AddField demand browse state, so neither the position
 * nor the number of columns can change under a pending buffer.
 */
#include "util/datacomp.h"

#include <utility>

namespace tessolde {
namespace {

// Folds only the letters a to z, without the locale; other bytes must match exactly.
bool MismoNombre(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

// FieldByName returns a reference, so the empty answer needs an object that outlives the call.
const std::u16string kVacio;

}  // namespace

TMemTable::TMemTable(std::vector<std::string> campos) {
  for (auto& nombre : campos) AddField(nombre);
}

int TMemTable::FindField(const std::string& nombre) const {
  for (size_t i = 0; i < FCampos.size(); ++i)
    if (MismoNombre(FCampos[i].nombre, nombre)) return static_cast<int>(i);
  return -1;
}

size_t TMemTable::IndiceCampo(const std::string& nombre) const {
  int i = FindField(nombre);
  if (i < 0) throw EElException("Field '" + nombre + "' not found");
  return static_cast<size_t>(i);
}

void TMemTable::ExigeBrowse(const char* operacion) const {
  if (FEstado != TDataSetState::dsBrowse)
    throw EElException(std::string(operacion) + ": dataset in edit or insert mode");
}

void TMemTable::AddField(const std::string& nombre) {
  ExigeBrowse("AddField");
  if (nombre.empty() || FindField(nombre) >= 0) throw EElException("Duplicate or empty field name '" + nombre + "'");
  FCampos.push_back({nombre, std::u16string(nombre.begin(), nombre.end())});
  // Rows must stay as wide as FCampos, since FieldByName indexes them without a check.
  for (auto& fila : FFilas) fila.emplace_back();
}

const std::u16string& TMemTable::DisplayLabel(const std::string& campo) const {
  return FCampos[IndiceCampo(campo)].etiqueta;
}

void TMemTable::SetDisplayLabel(const std::string& campo, std::u16string texto) {
  FCampos[IndiceCampo(campo)].etiqueta = std::move(texto);
}

int64_t TMemTable::RecNo() const {
  if (FFilas.empty() || FEstado == TDataSetState::dsInsert) return -1;
  return static_cast<int64_t>(FActual);
}

void TMemTable::First() {
  ExigeBrowse("First");
  FActual = 0;
  FEof = false;
}

void TMemTable::Next() {
  ExigeBrowse("Next");
  // On the last record the position stays put and only FEof is set, so FieldByName still has a
  // valid row. Adding 1 on the left avoids the wraparound that size() - 1 would have on an empty
  // table.
  if (FActual + 1 < FFilas.size())
    ++FActual;
  else
    FEof = true;
}

bool TMemTable::Locate(const std::string& campo, const std::u16string& valor) {
  ExigeBrowse("Locate");
  size_t c = IndiceCampo(campo);
  for (size_t i = 0; i < FFilas.size(); ++i) {
    if (FFilas[i][c] == valor) {
      FActual = i;
      FEof = false;
      return true;
    }
  }
  return false;
}

const std::u16string& TMemTable::FieldByName(const std::string& campo) const {
  size_t c = IndiceCampo(campo);
  // The reference points into the buffer here, so Post or Cancel ends its validity.
  if (FEstado != TDataSetState::dsBrowse) return FBuffer[c];
  if (FFilas.empty()) return kVacio;
  return FFilas[FActual][c];
}

void TMemTable::SetFieldByName(const std::string& campo, std::u16string valor) {
  size_t c = IndiceCampo(campo);
  if (FEstado == TDataSetState::dsBrowse) throw EElException("Dataset not in edit or insert mode");
  FBuffer[c] = std::move(valor);
}

void TMemTable::Edit() {
  if (FEstado != TDataSetState::dsBrowse) return;
  if (FFilas.empty()) {
    Append();
    return;
  }
  FBuffer = FFilas[FActual];
  FEstado = TDataSetState::dsEdit;
}

void TMemTable::Append() {
  if (FEstado != TDataSetState::dsBrowse) Post();
  FBuffer.assign(FCampos.size(), std::u16string());
  FEstado = TDataSetState::dsInsert;
}

void TMemTable::Post() {
  switch (FEstado) {
    case TDataSetState::dsBrowse:
      throw EElException("Dataset not in edit or insert mode");
    case TDataSetState::dsEdit:
      FFilas[FActual] = std::move(FBuffer);
      break;
    case TDataSetState::dsInsert:
      FFilas.push_back(std::move(FBuffer));
      FActual = FFilas.size() - 1;
      break;
  }
  // A moved-from vector has no specified content, so it is emptied explicitly.
  FBuffer.clear();
  FEof = false;
  FEstado = TDataSetState::dsBrowse;
}

// FActual is untouched, so a cancelled append returns to the record that was current before it.
void TMemTable::Cancel() {
  FBuffer.clear();
  FEstado = TDataSetState::dsBrowse;
}

namespace TUtilDataComp {

void PostEdit(TMemTable& ds) {
  // Post makes an appended row current, so Edit reopens that same row. With no rows at all, Edit
  // appends and the state ends as dsInsert.
  if (ds.State() != TDataSetState::dsBrowse) ds.Post();
  ds.Edit();
}

}  // namespace TUtilDataComp
}  // namespace tessolde
