/*
 * Builds a small form for a page range and a per-page option, and hands its values to the PDF tool
 * through an executor. Both buttons are driven by actions connected to the Execute methods. The
 * executor's busy state decides what closing does: the exit action is ignored during a run, while
 * other ways of closing request its cancellation.
 */
#include "app/split_dialog.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace tessolde {

// ejecutor is kept as a reference and must outlive the dialog; preparacion is held by value and
// reused for each run.
TFrSepararExtraer::TFrSepararExtraer(QWidget* padre, IEjecutorPdftk& ejecutor, TPreparacionPdftk preparacion)
    : QDialog(padre), FEjecutor(ejecutor), FPreparacion(std::move(preparacion)) {
  setObjectName(QStringLiteral("FrSepararExtraer"));
  setWindowTitle(QStringLiteral("Separar/Extraer"));
  auto* caja = new QVBoxLayout(this);
  auto* rejilla = new QGridLayout;
  // The fields are created without a parent; the dialog takes ownership when the grid joins its
  // layout.
  EFicheroPDF = new QLineEdit;
  EFicheroPDF->setObjectName(QStringLiteral("EFicheroPDF"));
  EFicheroPDF->setReadOnly(true);
  eSplitPagesFrom = new QLineEdit(QStringLiteral("0"));
  eSplitPagesFrom->setObjectName(QStringLiteral("eSplitPagesFrom"));
  eSplitPagesTo = new QLineEdit(QStringLiteral("0"));
  eSplitPagesTo->setObjectName(QStringLiteral("eSplitPagesTo"));
  CBSepararporPagina = new QCheckBox(QStringLiteral("Separar por Página"));
  CBSepararporPagina->setObjectName(QStringLiteral("CBSepararporPagina"));
  const auto etiqueta = [](const QString& texto, QWidget* compañero) {
    auto* l = new QLabel(texto);
    l->setBuddy(compañero);
    return l;
  };
  rejilla->addWidget(etiqueta(QStringLiteral("Fichero"), EFicheroPDF), 0, 0);
  rejilla->addWidget(EFicheroPDF, 0, 1, 1, 3);
  rejilla->addWidget(etiqueta(QStringLiteral("Extraer páginas desde"), eSplitPagesFrom), 1, 0);
  rejilla->addWidget(eSplitPagesFrom, 1, 1);
  rejilla->addWidget(etiqueta(QStringLiteral("hasta"), eSplitPagesTo), 1, 2);
  rejilla->addWidget(eSplitPagesTo, 1, 3);
  rejilla->addWidget(CBSepararporPagina, 2, 0, 1, 4);
  rejilla->setColumnStretch(1, 1);
  rejilla->setColumnStretch(3, 1);
  caja->addLayout(rejilla);
  caja->addStretch(1);

  AcSeparar = new QAction(style()->standardIcon(QStyle::SP_DialogApplyButton), QStringLiteral("Extraer/Separar"), this);
  AcSeparar->setObjectName(QStringLiteral("AcSeparar"));
  AcCancelar = new QAction(style()->standardIcon(QStyle::SP_DialogCloseButton), QStringLiteral("Salir"), this);
  AcCancelar->setObjectName(QStringLiteral("AcCancelar"));
  TBInf = new QToolBar;
  TBInf->setObjectName(QStringLiteral("TBInf"));
  for (QAction* a : {AcSeparar, AcCancelar}) {
    auto* b = new QToolButton;
    b->setDefaultAction(a);
    b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    // The width fits the caption plus 16 pixels but is at least 85: a 60-pixel caption gives 85, a
    // 90-pixel one 106.
    b->setFixedSize(std::max(85, b->fontMetrics().horizontalAdvance(a->text()) + 16), 52);
    TBInf->addWidget(b);
  }
  caja->addWidget(TBInf);
  connect(AcSeparar, &QAction::triggered, this, &TFrSepararExtraer::AcSepararExecute);
  connect(AcCancelar, &QAction::triggered, this, &TFrSepararExtraer::AcCancelarExecute);

  resize(377, 219);
  if (const QScreen* pantalla = QApplication::primaryScreen()) {
    // This needs the final size: at 377 by 219, rect().center() is (188, 109), subtracted from the
    // screen's centre to get the top-left corner.
    move(pantalla->availableGeometry().center() - rect().center());
  }
}

void TFrSepararExtraer::AcSepararExecute() {
  // The texts are passed on as typed, with no range check here.
  const std::string fichero = EFicheroPDF->text().toStdString();
  const std::string desde = eSplitPagesFrom->text().toStdString();
  const std::string hasta = eSplitPagesTo->text().toStdString();
  const bool separar = CBSepararporPagina->isChecked();
  // The lambda captures these locals by reference, so it is valid only until this method returns.
  FEjecutor.EjecutaHerramienta([&](const TEjecucionPdftk& ejecucion) {
    SepararExtraer(FPreparacion, fichero, desde, hasta, separar, ejecucion, FEjecutor.FirmaUI());
  });
}

void TFrSepararExtraer::AcCancelarExecute() {
  if (FEjecutor.Ocupado()) return;
  QDialog::reject();
}

void TFrSepararExtraer::reject() {
  if (FEjecutor.Ocupado()) {
    // The dialog stays open after this request; closing it takes another attempt once the executor
    // is idle.
    FEjecutor.CancelaEjecucion();
    return;
  }
  QDialog::reject();
}

}  // namespace tessolde
