/*
 * Builds, in code, a frame with a 30-pixel bar of buttons and a zoom box above a PDF viewer, and
 * paints the bar's pictures at run time. LoadReport hands a stream to the viewer and then calls
 * updateControls, which enables the buttons' actions and unlocks the zoom box only while a
 * document is shown. Every zoom change reaches the viewer through cbZoomChange. zoomChosen_
 * records a pick by the user; showZoomItem and updateControls save and restore it, so their own
 * calls do not count. Save and print act on whatever the viewer holds at the time, through their
 * dialogs.
 */
#include "pdf/gui/UnitPDFFrame.h"

#include "platform/core/NumberConversion.h"
#include "platform/core/StringUtils.h"

namespace px {

namespace {

// AddMasked below makes pixels left in this colour transparent, so no picture may use it.
constexpr TColor kKey = clFuchsia;

// The bar's three pictures (print, save, mail), drawn with straight edges
// only so that no smoothing mixes the key colour into them.
void drawImages(TImageList& list) {
  // One 48 x 16 strip holds three 16-pixel pictures side by side: print at x 0 to 15, save at 16
  // to 31 and mail at 32 to 47. The actions below pick them as images 0, 1 and 2.
  TBitmap strip(48, 16, pf24bit);
  TCanvas& c = strip.Canvas();
  c.Pen().SetStyle(psClear);
  auto box = [&](int32_t l, int32_t t, int32_t r, int32_t b, TColor color) {
    c.Brush().SetColor(color);
    c.FillRect(Rect(l, t, r, b));
  };
  // The whole strip starts in the key colour, so whatever no box covers below stays transparent.
  box(0, 0, 48, 16, kKey);
  // Print: a sheet coming out of a grey printer.
  box(4, 1, 12, 7, clBlack);
  box(5, 2, 11, 7, clWhite);
  box(1, 7, 15, 13, clBlack);
  box(2, 8, 14, 12, clSilver);
  box(11, 9, 13, 10, clLime);
  box(4, 11, 12, 15, clBlack);
  box(5, 11, 11, 14, clWhite);
  // Save: a blue disk with a white label and a shutter.
  box(17, 1, 31, 15, clNavy);
  box(19, 2, 29, 8, clWhite);
  box(20, 4, 28, 5, clSilver);
  box(21, 10, 27, 15, clSilver);
  box(22, 11, 24, 14, clNavy);
  // Mail: an envelope.
  box(33, 3, 47, 13, clBlack);
  box(34, 4, 46, 12, clWhite);
  // The flap is two one-pixel diagonals running from the envelope's top corners, one row down per
  // step, until they meet near the middle (x 40 and 39 at row 10).
  for (int32_t i = 0; i < 6; ++i) {
    box(35 + i, 5 + i, 36 + i, 6 + i, clBlack);
    box(44 - i, 5 + i, 45 - i, 6 + i, clBlack);
  }
  list.AddMasked(strip, kKey);
}

}  // namespace

TfraPDFViewer::TfraPDFViewer(TComponent* owner) : TFrame(owner) {
  SetBounds(0, 0, 418, 380);
  TabStop = true;

  pnlPDF = CreateComponent<TPanel>(this);
  pnlPDF->SetName("pnlPDF");
  pnlPDF->SetParent(this);
  pnlPDF->SetAlign(alClient);

  pnlButtons = CreateComponent<TPanel>(this);
  pnlButtons->SetName("pnlButtons");
  pnlButtons->SetParent(this);
  // The bar takes 30 pixels at the top; pnlPDF, aligned to the client, gets the rest.
  pnlButtons->SetAlign(alTop);
  pnlButtons->SetHeight(30);
  pnlButtons->ShowHint = false;

  ilImages = CreateComponent<TImageList>(this);
  ilImages->SetName("ilImages");
  drawImages(*ilImages);

  alActions = CreateComponent<TActionList>(this);
  alActions->SetName("alActions");
  alActions->SetImages(ilImages);
  // Each action is owned by the frame and calls the given member handler on this frame. The image
  // index picks from the strip drawn above.
  auto makeAction = [&](const char* name, const char* caption, const char* hint, Integer image,
                        void (TfraPDFViewer::*handler)(TObject*)) {
    auto* a = CreateComponent<TAction>(this);
    a->SetName(name);
    a->SetActionList(alActions);
    a->SetCaption(caption);
    a->SetHint(hint);
    a->SetImageIndex(image);
    a->OnExecute = [this, handler](TObject* sender) { (this->*handler)(sender); };
    return a;
  };
  // Save uses picture 1 and print picture 0, in the strip's order; mail, picture 2, gets no button
  // on the bar here.
  acSaveReport = makeAction("acSaveReport", "Rapport Bewaren...", "Bewaren rapportage", 1,
                            &TfraPDFViewer::acSaveReportExecute);
  acPrintReport = makeAction("acPrintReport", "Printen rapportage...", "Printen rapportage", 0,
                             &TfraPDFViewer::acPrintReportExecute);
  acMailReport = makeAction("acMailReport", "E-mail raportage...", "Email rapportage", 2,
                            &TfraPDFViewer::acMailReportExecute);

  // Each button sits 4 pixels down on the bar and shows its action's hint, although the bar's own
  // hints are off.
  auto makeButton = [&](const char* name, int32_t left, TAction* action) {
    auto* b = CreateComponent<TQVRActionButton>(this);
    b->SetName(name);
    b->SetParent(pnlButtons);
    b->SetLeft(left);
    b->SetTop(4);
    b->SetAction(action);
    b->ShowHint = true;
    return b;
  };
  btnSave = makeButton("btnSave", 4, acSaveReport);
  btnPrint = makeButton("btnPrint", 32, acPrintReport);

  cbZoom = CreateComponent<TQVRComboBox>(this);
  cbZoom->SetName("cbZoom");
  cbZoom->SetParent(pnlButtons);
  // Only the top, width and height matter here: the left is set at the end of the constructor,
  // once the buttons' places are known.
  cbZoom->SetBounds(cbZoom->Left(), 4, 81, 22);
  // The fit modes first, then the percentages.
  for (const char* item : {"Fit width", "Fit page", "25%", "33%", "50%", "75%", "100%", "125%", "150%", "200%"})
    cbZoom->Items().Add(item);
  // Starts at "100%", item 6, after the two fit modes and 25% to 75%.
  cbZoom->SetItemIndex(ZoomItem100);
  cbZoom->Hint = "Aanpassen vergroting";
  cbZoom->SetHotColor(clHighlight);
  cbZoom->SetCoolColor(clGrayText);
  cbZoom->SetFocusColor(clBtnText);
  cbZoom->SetImageIndex(7);
  cbZoom->SetHideComboButtonOnNoItems(false);
  cbZoom->OnChange = [this](TObject* sender) { cbZoomChange(sender); };

  dlgSaveAs = CreateComponent<TSaveDialog>(this);
  dlgSaveAs->SetName("dlgSaveAs");
  dlgSaveAs->DefaultExt = "pdf";
  dlgSaveAs->Filter = "Adobe PDF bestanden (*.pdf)|*.pdf|Alle bestanden (*.*)|*.*";
  dlgSaveAs->Options = {ofOverwritePrompt, ofHideReadOnly, ofEnableSizing};
  dlgSaveAs->Title = "Rapport opslaan als";

  PrinterSetupDialog1 = CreateComponent<TPrinterSetupDialog>(this);
  PrinterSetupDialog1->SetName("PrinterSetupDialog1");

  viewer_ = CreateComponent<TPDFViewer>(this);
  viewer_->SetParent(pnlPDF);
  viewer_->SetAlign(alClient);
  viewer_->TabStop = true;
  viewer_->OnCollectionChange = [this](TObject*) {
    if (OnCollectionChange) OnCollectionChange(this);
  };
  stream_ = nullptr;
  // One button step past the print button: 2 x 32 - 4 = 60, since the buttons stand 28 pixels
  // apart. AddActionButton keeps the same step.
  cbZoom->SetLeft(2 * btnPrint->Left() - btnSave->Left());
  // Hidden until LoadReport shows a document, so updateControls disables the actions and locks the
  // zoom box.
  viewer_->SetVisible(false);
  updateControls();
}

TfraPDFViewer::~TfraPDFViewer() = default;

void TfraPDFViewer::LoadReport(const std::string& title, TStream* stream, const std::string& fileName, bool rewind) {
  if (rewind && stream) stream->SetPosition(0);
  // Cleared before loading, so a failed load leaves ShownStream null; the stream is kept only once
  // the viewer has read it.
  stream_ = nullptr;
  try {
    // A null stream, or one at its end, shows nothing: the viewer is cleared instead of loading.
    if (stream && stream->Position() < stream->Size()) {
      viewer_->LoadFromStream(*stream);
      stream_ = stream;
    } else {
      viewer_->Clear();
    }
  } catch (...) {
    // A document that cannot be read leaves the frame empty, not showing
    // the one before.
    viewer_->Clear();
    viewer_->SetVisible(false);
    updateControls();
    pnlPDF->SetCaption(title);
    defaultFileName_ = fileName;
    throw;
  }
  // The viewer is shown only when a document was loaded; updateControls below follows that
  // visibility.
  viewer_->SetVisible(stream_ != nullptr);
  // Until the user picks a zoom, a page wider than the view opens fitted to
  // its width, with every amount in sight. Chosen before the controls apply
  // the zoom, so that the page is drawn once, at the zoom it is shown at.
  if (stream_ && !zoomChosen_ && cbZoom->ItemIndex() == ZoomItem100 &&
      viewer_->FitZoom(zmFitPageWidth) < viewer_->Zoom())
    showZoomItem(ZoomItemFitWidth);
  updateControls();
  // The caption and default file name are set on both paths, so the frame names the report it was
  // last given even when loading failed.
  pnlPDF->SetCaption(title);
  defaultFileName_ = fileName;
}

void TfraPDFViewer::SetZoomCaptions(const std::string& fitWidth, const std::string& fitPage) {
  const Integer index = cbZoom->ItemIndex();
  cbZoom->Items().Put(ZoomItemFitWidth, fitWidth);
  cbZoom->Items().Put(ZoomItemFitPage, fitPage);
  // Reselecting makes the box show the new caption. cbZoomChange treats a fit item as a fit mode
  // only while the box's text equals the item's text, so an old caption would be read as a
  // percentage.
  if (index == ZoomItemFitWidth || index == ZoomItemFitPage) showZoomItem(index);
}

void TfraPDFViewer::showZoomItem(Integer index) {
  // cbZoomChange marks every change as the user's. The flag is put back, so this choice, made by
  // the code, does not stop later reports from opening fitted.
  const bool chosen = zoomChosen_;
  cbZoom->SetItemIndex(index);
  cbZoomChange(cbZoom);
  zoomChosen_ = chosen;
}

void TfraPDFViewer::SetCaptions(const std::string& saveCaption, const std::string& saveHint,
                                const std::string& printCaption, const std::string& printHint) {
  acSaveReport->SetCaption(saveCaption);
  acSaveReport->SetHint(saveHint);
  acPrintReport->SetCaption(printCaption);
  acPrintReport->SetHint(printHint);
}

TQVRActionButton* TfraPDFViewer::AddActionButton(TBasicAction* action) {
  auto* button = CreateComponent<TQVRActionButton>(this);
  // The new button takes the zoom box's place on the bar. The frame owns it, so updateControls
  // enables and disables its action with the others.
  button->SetParent(cbZoom->Parent());
  button->SetLeft(cbZoom->Left());
  button->SetTop(btnSave->Top());
  button->SetAction(action);
  button->ShowHint = true;
  // The zoom box moves on by the button spacing (btnPrint's left minus btnSave's, 28): the first
  // added button lands at 60 and the box at 88.
  cbZoom->SetLeft(cbZoom->Left() + btnPrint->Left() - btnSave->Left());
  updateControls();
  return button;
}

void TfraPDFViewer::updateControls() {
  // Only buttons owned by the frame whose action is a TCustomAction are touched. That covers save,
  // print and every button from AddActionButton; an action with no button on the frame, such as
  // mail here, keeps its state.
  const bool shown = viewer_->Visible();
  for (Integer i = 0; i < ComponentCount(); ++i)
    if (auto* button = dynamic_cast<TQVRActionButton*>(Components(i)))
      if (auto* action = dynamic_cast<TCustomAction*>(button->Action())) action->SetEnabled(shown);
  cbZoom->SetLocked(!shown);
  // Reapplies the zoom box's choice to the viewer, which may just have been shown, without
  // counting it as the user's.
  const bool chosen = zoomChosen_;
  cbZoomChange(cbZoom);
  zoomChosen_ = chosen;
}

void TfraPDFViewer::cbZoomChange(TObject*) {
  // Set before the visibility check. Callers other than the box itself save the flag and restore
  // it afterwards.
  zoomChosen_ = true;
  if (!viewer_->Visible()) return;
  // A fit mode refits on every resize; a percentage ends it.
  const Integer index = cbZoom->ItemIndex();
  // A fit mode applies only while the box still shows that item's text; any other text is read as
  // a percentage.
  if ((index == ZoomItemFitWidth || index == ZoomItemFitPage) && cbZoom->Text() == cbZoom->Items().Get(index)) {
    viewer_->SetZoomMode(index == ZoomItemFitWidth ? zmFitPageWidth : zmFitWholePage);
    return;
  }
  viewer_->SetZoomMode(zmPercentage);
  // Only a trailing per cent sign is cut: "150" is 150, not 15.
  std::string text = Trim(cbZoom->Text());
  // For example, " 75 % " gives 75. Text that is empty or does not parse, such as "abc", falls
  // back to 100.
  if (!text.empty() && text.back() == '%') text = Trim(text.substr(0, text.size() - 1));
  double zoom = 0;
  if (!TryStrToFloat(text, zoom)) zoom = 100;
  viewer_->SetZoom(static_cast<float>(zoom));
}

void TfraPDFViewer::acSaveReportExecute(TObject*) {
  // An empty default leaves the dialog's previous file name in place.
  if (!defaultFileName_.empty()) dlgSaveAs->FileName = defaultFileName_;
  if (!dlgSaveAs->Execute()) return;
  TPDFCollection* document = viewer_->Document();
  // Nothing is written when the viewer holds no document, even after the user has confirmed a
  // file.
  if (!document) return;
  // Written beside the chosen file and renamed over it: a failed write
  // leaves the old file as it was.
  SaveFileAtomically(dlgSaveAs->FileName, [&](TStream& file) { document->SaveToStream(file); });
}

void TfraPDFViewer::acPrintReportExecute(TObject*) {
  // Nothing prints unless the printer setup dialog is confirmed.
  if (PrinterSetupDialog1->Execute()) viewer_->Print(0, 0, 1, true);
}

void TfraPDFViewer::acMailReportExecute(TObject*) {}

}  // namespace px
