// The report viewer frame: its layout, LoadReport with the streams the
// screens hand it, added buttons, the zoom box, saving and printing through
// answered dialogs.
#include <gtest/gtest.h>

#include <filesystem>

#include "PdfGuiTestSupport.h"
#include "SmallPdf.h"
#include "pdf/UnitPDFParserReader.h"
#include "pdf/gui/UnitPDFFrame.h"
#include "platform/core/Streams.h"

namespace px {
namespace {

using test::SmallPdf;

std::string threePages() {
  SmallPdf pdf;
  for (int i = 1; i <= 3; ++i) pdf.Pages.push_back(SmallPdf::NumberedPage(i, 300, 400));
  return pdf.Build();
}

struct FrameFixture {
  TObjectPtr<TForm> form = MakeObject<TForm>(nullptr);
  TfraPDFViewer* frame;
  FrameFixture() {
    form->SetBounds(0, 0, 600, 500);
    frame = CreateComponent<TfraPDFViewer>(form.get());
    frame->SetParent(form.get());
  }
};

TBytesStream streamOf(const std::string& bytes) { return TBytesStream(TBytes(bytes.begin(), bytes.end())); }

bool enabled(TQVRActionButton* b) { return static_cast<TCustomAction*>(b->Action())->Enabled(); }

// Checks the frame's defaults: its size, panel layout, button and zoom box positions, the actions
// behind the buttons, dialog settings and captions.
TEST(PDFFrame, Layout) {
  FrameFixture f;
  TfraPDFViewer& v = *f.frame;
  // The frame keeps its own 418 by 380 size inside the 600 by 500 form.
  EXPECT_EQ(v.Width(), 418);
  EXPECT_EQ(v.Height(), 380);
  EXPECT_TRUE(v.TabStop);
  EXPECT_EQ(v.pnlButtons->Align(), alTop);
  EXPECT_EQ(v.pnlButtons->Height(), 30);
  EXPECT_FALSE(v.pnlButtons->ShowHint);
  EXPECT_EQ(v.pnlPDF->Align(), alClient);
  EXPECT_EQ(v.pnlPDF->Top(), 30);
  EXPECT_EQ(v.Viewer()->Parent(), v.pnlPDF);
  EXPECT_EQ(v.Viewer()->Align(), alClient);
  // Buttons sit 28 pixels apart on the button panel: save at 4, print at 32, and the zoom box
  // follows at 60.
  EXPECT_EQ(v.btnSave->BoundsRect().TopLeft(), TPoint(4, 4));
  EXPECT_EQ(v.btnPrint->BoundsRect().TopLeft(), TPoint(32, 4));
  EXPECT_EQ(v.btnSave->Action(), v.acSaveReport);
  EXPECT_EQ(v.btnPrint->Action(), v.acPrintReport);
  EXPECT_TRUE(v.btnSave->ShowHint && v.btnPrint->ShowHint);
  // The zoom box stands right of the print button.
  EXPECT_EQ(v.cbZoom->BoundsRect(), Bounds(60, 4, 81, 22));
  // Ten entries, with the two fit modes first; index 6 is the 100% entry the box starts on.
  EXPECT_EQ(v.cbZoom->Items().Count(), 10);
  EXPECT_EQ(v.cbZoom->Items().Get(0), "Fit width");
  EXPECT_EQ(v.cbZoom->Items().Get(1), "Fit page");
  EXPECT_EQ(v.cbZoom->ItemIndex(), 6);
  EXPECT_EQ(v.cbZoom->Text(), "100%");
  EXPECT_EQ(v.cbZoom->Hint, "Aanpassen vergroting");
  EXPECT_EQ(v.cbZoom->ImageIndex(), 7);
  EXPECT_EQ(v.dlgSaveAs->DefaultExt, "pdf");
  EXPECT_EQ(v.dlgSaveAs->Title, "Rapport opslaan als");
  EXPECT_EQ(v.dlgSaveAs->Filter, "Adobe PDF bestanden (*.pdf)|*.pdf|Alle bestanden (*.*)|*.*");
  EXPECT_EQ(v.acSaveReport->Caption(), "Rapport Bewaren...");
  EXPECT_EQ(v.acPrintReport->Hint(), "Printen rapportage");
  EXPECT_EQ(v.acMailReport->Caption(), "E-mail raportage...");
  // Print, save and mail use images 0, 1 and 2, which are the three images in the list bound to
  // the action list.
  EXPECT_EQ((std::vector<Integer>{v.acPrintReport->ImageIndex(), v.acSaveReport->ImageIndex(),
                                  v.acMailReport->ImageIndex()}),
            (std::vector<Integer>{0, 1, 2}));
  EXPECT_EQ(v.alActions->Images(), v.ilImages);
  EXPECT_EQ(v.ilImages->Count(), 3);
  // SetCaptions puts the captions on the actions but the hints on the buttons, so both are checked
  // where they land.
  v.SetCaptions("Save", "Save the report", "Print", "Print the report");
  EXPECT_EQ(v.acSaveReport->Caption(), "Save");
  EXPECT_EQ(v.btnSave->Hint, "Save the report");
  EXPECT_EQ(v.acPrintReport->Caption(), "Print");
  EXPECT_EQ(v.btnPrint->Hint, "Print the report");
}

// The fourth argument of LoadReport, when true, reads the stream from its start; when false, from
// its current position.
TEST(PDFFrame, LoadReportWithTheStreamsScreensHandOver) {
  FrameFixture f;
  TfraPDFViewer& v = *f.frame;
  // A button added before any report shows that added buttons are disabled and enabled along with
  // save and print.
  TAction extra(nullptr);
  TQVRActionButton* added = v.AddActionButton(&extra);
  int changes = 0;
  // The handler checks that the frame is the sender and counts the calls.
  v.OnCollectionChange = [&](TObject* sender) {
    EXPECT_EQ(sender, &v);
    ++changes;
  };
  const std::string pdf = threePages();
  // The empty state: the viewer is hidden, no stream is held, the title shows as panel text, all
  // three buttons are disabled and the zoom box is locked.
  auto expectEmpty = [&](const char* title) {
    EXPECT_FALSE(v.Viewer()->Visible());
    EXPECT_EQ(v.ShownStream(), nullptr);
    EXPECT_EQ(v.pnlPDF->Caption(), title);
    EXPECT_FALSE(enabled(v.btnSave));
    EXPECT_FALSE(enabled(v.btnPrint));
    EXPECT_FALSE(enabled(added));
    EXPECT_TRUE(v.cbZoom->Locked());
  };
  expectEmpty("");
  // A null stream still sets the title and the default file name.
  v.LoadReport("None", nullptr, "a.pdf", true);
  expectEmpty("None");
  EXPECT_EQ(v.DefaultFileName(), "a.pdf");

  TBytesStream stream = streamOf(pdf);
  // Left at its end and not rewound, the stream has nothing to read, so the frame stays empty.
  stream.SetPosition(stream.Size());
  v.LoadReport("At its end", &stream, "b.pdf", false);
  expectEmpty("At its end");

  // Rewinding the same stream loads all three pages, and the frame holds the very stream it was
  // given, compared here by address.
  v.LoadReport("Rewound", &stream, "c.pdf", true);
  EXPECT_TRUE(v.Viewer()->Visible());
  EXPECT_EQ(v.ShownStream(), &stream);
  EXPECT_EQ(v.pnlPDF->Caption(), "Rewound");
  EXPECT_EQ(v.Viewer()->Document()->GetPageCount(), 3);
  EXPECT_TRUE(enabled(v.btnSave) && enabled(v.btnPrint) && enabled(added));
  EXPECT_FALSE(v.cbZoom->Locked());

  // The document is read from the stream's position on.
  TBytesStream prefixed = streamOf("junk" + pdf);
  // Position 4 skips the four bytes of "junk", so the PDF that follows still loads with three
  // pages.
  prefixed.SetPosition(4);
  v.LoadReport("Behind a prefix", &prefixed, "d.pdf", false);
  EXPECT_EQ(v.Viewer()->Document()->GetPageCount(), 3);
  // Only a lower bound: the two successful loads must each have notified at least once.
  EXPECT_GE(changes, 2);

  // A stream that holds no PDF: the error passes on, the frame shows nothing.
  TBytesStream junk = streamOf("not a PDF at all");
  // The load error reaches the caller, yet the title is still set and the frame returns to its
  // empty state.
  EXPECT_THROW(v.LoadReport("Broken", &junk, "e.pdf", true), Exception);
  expectEmpty("Broken");
}

// Each added button takes the zoom box's slot and moves the box 28 right: the first button goes to
// 60 and the box to 88, the second to 88 and the box to 116.
TEST(PDFFrame, AddedButtonsPushTheZoomBoxRight) {
  FrameFixture f;
  TfraPDFViewer& v = *f.frame;
  TAction a(nullptr), b(nullptr);
  TQVRActionButton* first = v.AddActionButton(&a);
  EXPECT_EQ(first->Parent(), v.pnlButtons);
  EXPECT_EQ(first->BoundsRect().TopLeft(), TPoint(60, 4));
  EXPECT_EQ(first->Action(), &a);
  EXPECT_TRUE(first->ShowHint);
  EXPECT_EQ(v.cbZoom->Left(), 88);
  TQVRActionButton* second = v.AddActionButton(&b);
  EXPECT_EQ(second->BoundsRect().TopLeft(), TPoint(88, 4));
  EXPECT_EQ(v.cbZoom->Left(), 116);
}

TEST(PDFFrame, ZoomTexts) {
  FrameFixture f;
  TfraPDFViewer& v = *f.frame;
  // Hidden viewer: the box does nothing.
  v.cbZoom->SetText("50%");
  EXPECT_EQ(v.Viewer()->Zoom(), 100);
  TBytesStream stream = streamOf(threePages());
  v.LoadReport("", &stream, "", true);
  EXPECT_EQ(v.Viewer()->Zoom(), 50) << "the box's zoom applies when a document shows";
  struct Case {
    const char* text;
    float zoom;
  };
  // The cases run in order on one viewer: "abc%" and "" give 100, "0%" keeps the 75 set just
  // before, "150" without a percent sign stays 150, and the spaces around " 33 % " are dropped.
  const Case cases[] = {
      {"150%", 150}, {"abc%", 100}, {"75%", 75}, {"0%", 75},  // ignored
      {"150", 150},                                          // not 15: only a "%" is cut
      {" 33 % ", 33}, {"", 100}, {"200%", 200},
  };
  // Each case starts from the zoom the previous one left, so the order of the table matters.
  for (const Case& c : cases) {
    v.cbZoom->SetText(c.text);
    EXPECT_FLOAT_EQ(v.Viewer()->Zoom(), c.zoom) << "'" << c.text << "'";
  }
}

// Pages 600 wide and 400 high are wider than the view in the 418-wide frame, so loading them
// chooses Fit width.
std::string widePages(int count) {
  SmallPdf pdf;
  for (int i = 1; i <= count; ++i) pdf.Pages.push_back(SmallPdf::NumberedPage(i, 600, 400));
  return pdf.Build();
}

// The widest page with its margins fits the viewer, beside its vertical
// scroll bar when that shows.
bool fitsAcross(TfraPDFViewer& v) {
  const TPDFViewer& viewer = *v.Viewer();
  // The scroll bar's width counts only when the content is taller than the viewer and the bar
  // therefore takes room from the width.
  const int32_t bar = viewer.ExtentHeight() > viewer.Height() ? viewer.VertScrollBar()->Width() : 0;
  return viewer.ExtentWidth() <= viewer.Width() - bar;
}

// A page wider than the view opens at Fit width, which the box shows; a fit
// mode refits on every resize until a percentage is chosen, which the next
// report keeps. A page narrower than the view opens at 100 %.
TEST(PDFFrame, FitModesFollowTheViewUntilAPercentageIsChosen) {
  FrameFixture f;
  TfraPDFViewer& v = *f.frame;
  // SetZoomCaptions renames the two fit entries, and the box shows the new name after a load.
  v.SetZoomCaptions("Width", "Page");
  EXPECT_EQ(v.cbZoom->Items().Get(0), "Width");
  const std::string wide = widePages(2);
  TBytesStream stream = streamOf(wide);
  v.LoadReport("", &stream, "", true);
  EXPECT_EQ(v.cbZoom->Text(), "Width");
  EXPECT_EQ(v.Viewer()->ZoomMode(), zmFitPageWidth);
  const float narrow = v.Viewer()->Zoom();
  // Below 100, since a 600-wide page does not fit the view at full size.
  EXPECT_LT(narrow, 100);
  EXPECT_TRUE(fitsAcross(v));
  // And fills it: within a per cent and the margins.
  EXPECT_GE(v.Viewer()->ExtentWidth() + 25, v.Viewer()->Width() - v.Viewer()->VertScrollBar()->Width());

  // In a fit mode, widening the frame refits the page, so the zoom grows.
  v.SetWidth(700);
  EXPECT_GT(v.Viewer()->Zoom(), narrow);
  EXPECT_TRUE(fitsAcross(v));

  // Fit page: the whole first page in sight.
  v.cbZoom->SetItemIndex(TfraPDFViewer::ZoomItemFitPage);
  EXPECT_EQ(v.Viewer()->ZoomMode(), zmFitWholePage);
  const TRect page = v.Viewer()->PageInfos()[0].Frame;
  // The first page's frame plus 8 pixels of margin fits within the viewer's height.
  EXPECT_LE(page.Height() + 8, v.Viewer()->Height());
  EXPECT_TRUE(fitsAcross(v));

  // A percentage ends the fitting, and stays for the next report.
  v.cbZoom->SetText("150%");
  EXPECT_EQ(v.Viewer()->ZoomMode(), zmPercentage);
  // After a percentage is chosen, resizing no longer changes the zoom, and reloading the rewound
  // stream keeps 150 and the box text.
  v.SetWidth(500);
  EXPECT_FLOAT_EQ(v.Viewer()->Zoom(), 150);
  v.LoadReport("", &stream, "", true);
  EXPECT_FLOAT_EQ(v.Viewer()->Zoom(), 150);
  EXPECT_EQ(v.cbZoom->Text(), "150%");

  // A fresh frame with a page that fits stays at 100 %.
  FrameFixture g;
  SmallPdf narrowPdf;
  narrowPdf.Pages.push_back(SmallPdf::NumberedPage(1, 200, 150));
  TBytesStream small = streamOf(narrowPdf.Build());
  g.frame->LoadReport("", &small, "", true);
  EXPECT_EQ(g.frame->cbZoom->Text(), "100%");
  EXPECT_FLOAT_EQ(g.frame->Viewer()->Zoom(), 100);
}

// A document whose bytes cannot all be written: it writes part of them and
// fails, as a full disk would.
class FailingReader : public TPDFReader {
 public:
  using TPDFReader::TPDFReader;
  // It writes 12 bytes before throwing, so writing straight to the target would leave a partial
  // file behind.
  void SaveToStream(TStream& stream) override {
    stream.Write("%PDF-partial", 12);
    throw EWriteError("Stream write error");
  }
};

TEST(PDFFrame, SaveWritesTheStreamBytesAndKeepsTheOldFileOnFailure) {
  test::TempDir dir;
  FrameFixture f;
  TfraPDFViewer& v = *f.frame;
  const std::string pdf = threePages();
  TBytesStream stream = streamOf(pdf);
  // This file name is what the save dialog proposes.
  v.LoadReport("", &stream, "000001 Jan.pdf", true);
  std::string proposed;
  const std::string target = dir.File("saved.pdf");
  // The hook stands in for the dialog: it records the proposed name, answers with the target path
  // and returns true as if confirmed; the old hook is kept to restore at the end.
  const auto old = SetFileDialogHook([&](TFileDialogRequest& r) {
    proposed = r.FileName;
    r.FileName = target;
    return true;
  });
  v.acSaveReport->Execute();
  EXPECT_EQ(proposed, "000001 Jan.pdf");
  // The saved file holds exactly the bytes of the loaded stream.
  EXPECT_EQ(test::ReadFileBytes(target), pdf);

  // A failing write leaves the file that was there and no temporary file.
  test::WriteFileBytes(target, "the old report");
  int replaceAsked = 0;
  // The confirmation box is answered Yes and counted, so the replace question must come exactly
  // once.
  const auto oldBox = SetMessageDlgHook([&](const std::string&, TMsgDlgType, TMsgDlgButtons) {
    ++replaceAsked;
    return mrYes;
  });
  // The failing document replaces the loaded one, so the next save throws after a partial write.
  v.Viewer()->SetDocument(new FailingReader(TPDFBuffer(pdf.begin(), pdf.end())), true);
  // The handler is called directly with no sender, and the write error reaches the caller.
  EXPECT_THROW(v.acSaveReportExecute(nullptr), EWriteError);
  EXPECT_EQ(test::ReadFileBytes(target), "the old report");
  EXPECT_EQ(replaceAsked, 1);
  SetMessageDlgHook(oldBox);
  int files = 0;
  // Only saved.pdf is left in the directory, so no temporary file remains after the failure.
  for (auto& e : std::filesystem::directory_iterator(dir.Path())) files += e.is_regular_file();
  EXPECT_EQ(files, 1);

  // A cancelled dialog writes nothing.
  std::filesystem::remove(target);
  // A dialog that returns false counts as cancelled.
  SetFileDialogHook([](TFileDialogRequest&) { return false; });
  v.acSaveReportExecute(nullptr);
  EXPECT_FALSE(std::filesystem::exists(target));
  SetFileDialogHook(old);
}

TEST(PDFFrame, PrintThroughTheAnsweredDialog) {
  test::TempDir dir;
  FrameFixture f;
  TfraPDFViewer& v = *f.frame;
  TBytesStream stream = streamOf(threePages());
  v.LoadReport("", &stream, "", true);
  TPrinter printer;
  // The printer writes to a file so that the printed pages can be counted afterwards.
  printer.SetOutputFileName(dir.File("out.pdf"));
  // SetPrinter returns the printer it replaces, and that printer is restored at the end.
  TPrinter* previous = SetPrinter(&printer);
  int asked = 0;
  bool answer = false;
  // The hook checks that the dialog is given the installed printer, and `answer` decides whether
  // the dialog is confirmed.
  const auto old = SetPrinterDialogHook([&](TPrinter& p) {
    EXPECT_EQ(&p, &printer);
    ++asked;
    return answer;
  });
  TPDFPrinting* seen = nullptr;
  v.Viewer()->OnPrint = [&](TObject*, TPDFPrinting* printing) { seen = printing; };
  v.acPrintReport->Execute();
  EXPECT_EQ(asked, 1);
  // A declined dialog prints nothing, so no output file exists.
  EXPECT_FALSE(std::filesystem::exists(dir.File("out.pdf")));
  answer = true;
  v.acPrintReport->Execute();
  EXPECT_EQ(asked, 2);
  EXPECT_NE(seen, nullptr);
  // pdfinfo reports the page count of the output; all three pages must have been printed.
  const std::string info = test::RunChecked("pdfinfo " + dir.File("out.pdf"));
  EXPECT_NE(info.find("Pages:           3"), std::string::npos) << info;
  SetPrinterDialogHook(old);
  SetPrinter(previous);
}

}  // namespace
}  // namespace px
