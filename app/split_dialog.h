#pragma once
// The dialog that extracts a page range of one document and bursts it into single pages
// (app/pdftk_actions.h does the work). It stays open for further runs until "Salir".

#include <QDialog>

#include "app/pdftk_actions.h"

class QAction;
class QCheckBox;
class QLineEdit;
class QToolBar;
class QWidget;

namespace tessolde {

class TFrSepararExtraer : public QDialog {
 public:
  // The dialog stands over padre; ejecutor runs the tool (its busy state, cursor and error
  // box), and is the main window in the program. preparacion holds the tool and the
  // folder the results go to.
  TFrSepararExtraer(QWidget* padre, IEjecutorPdftk& ejecutor, TPreparacionPdftk preparacion);

  // "Extraer/Separar": one run with the values shown; failures are shown and the dialog stays.
  void AcSepararExecute();
  // "Salir": closes with the cancel result.
  void AcCancelarExecute();

  QLineEdit *EFicheroPDF, *eSplitPagesFrom, *eSplitPagesTo;
  QCheckBox* CBSepararporPagina;
  QToolBar* TBInf;
  QAction *AcSeparar, *AcCancelar;

 protected:
  // While the tool runs, closing (Escape, the title bar) cancels the run instead.
  void reject() override;

 private:
  IEjecutorPdftk& FEjecutor;
  TPreparacionPdftk FPreparacion;
};

}  // namespace tessolde
