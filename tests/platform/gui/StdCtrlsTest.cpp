/*
 * Checks that the px controls built on Qt widgets lay out, translate, render, fire events and
 * scroll the way screens rely on. Most tests drive a control through its px API and then read the
 * underlying Qt widget (LineEdit, ComboBox, TextEdit, radio buttons, scroll bars) to confirm both
 * sides agree. The Dialog fixture owns its components through the form, and event counters are
 * plain locals captured by lambdas. The edge and focus-frame tests paint into bitmaps or QImages
 * and check single pixels.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QPainter>
#include <QPushButton>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOption>
#include <map>

#include "platform/gui/ComCtrls.h"
#include "platform/gui/ExtCtrls.h"
#include "platform/gui/FocusFrames.h"
#include "platform/gui/FormTexts.h"
#include "platform/gui/StdCtrls.h"

namespace px {
namespace {

// A small dialog as screens build them: a title panel, a status bar, a
// labelled edit, a check box, a radio group, a combo box and an OK button.
struct Dialog {
  // The form is declared first so it exists before the members below pass &form as owner to
  // CreateComponent; reordering these fields would hand them an unconstructed owner.
  TForm form{nullptr};
  TPanel* title = CreateComponent<TPanel>(&form);
  TStatusBar* status = CreateComponent<TStatusBar>(&form);
  TLabel* label = CreateComponent<TLabel>(&form);
  TEdit* edit = CreateComponent<TEdit>(&form);
  TCheckBox* check = CreateComponent<TCheckBox>(&form);
  TRadioGroup* group = CreateComponent<TRadioGroup>(&form);
  TComboBox* combo = CreateComponent<TComboBox>(&form);
  TButton* ok = CreateComponent<TButton>(&form);
  Dialog() {
    form.SetBounds(0, 0, 400, 300);
    title->SetParent(&form);
    title->SetAlign(alTop);
    title->SetHeight(30);
    title->SetColor(clNavy);
    title->SetCaption("[Title]");
    status->SetParent(&form);
    // The first panel gets a fixed width of 150, so the second panel starts at x 150; only the
    // second panel carries text to translate.
    status->Panels().Add().Width = 150;
    status->Panels().Add().Text = "[Ready]";
    label->SetParent(&form);
    label->SetBounds(10, 40, 10, 10);
    label->SetCaption("[Name]");
    edit->SetParent(&form);
    edit->SetBounds(100, 40, 120, 21);
    check->SetParent(&form);
    check->SetBounds(10, 70, 120, 17);
    check->SetCaption("[Check]");
    group->SetParent(&form);
    group->SetBounds(10, 95, 200, 100);
    group->SetCaption("[Language]");
    group->Items().Add("[Dutch]");
    group->Items().Add("[English]");
    group->Items().Add("German");
    combo->SetParent(&form);
    combo->SetBounds(220, 95, 120, 21);
    combo->SetStyle(csDropDownList);
    combo->Items().Add("[One]");
    combo->Items().Add("[Two]");
    ok->SetParent(&form);
    ok->SetBounds(300, 240, 75, 25);
    ok->SetCaption("OK");
    // Anchored right and bottom, the button keeps its gaps to those edges: 400 - 375 = 25 and 300
    // - 265 = 35. After a resize to 500x350 it sits at (400, 290, 475, 315).
    ok->SetAnchors({akRight, akBottom});
    ok->SetDefault(true);
    ok->ModalResult = mrOk;
  }
};

// Bracketed keys mark texts the test expects to be translated; "German" and "OK" have no entry and
// must come through unchanged.
const std::map<std::string, std::string> kDutch = {
    {"[Title]", "Instellingen"}, {"[Ready]", "Gereed"}, {"[Name]", "Naam van de gebruiker"},
    {"[Check]", "Controle"},     {"[Language]", "Taal"}, {"[Dutch]", "Nederlands"},
    {"[English]", "Engels"},     {"[One]", "Een"},       {"[Two]", "Twee"}};

// An unknown string is returned as it is, so a text without an entry is left alone rather than
// emptied.
std::string translate(const std::string& s) {
  auto it = kDutch.find(s);
  return it == kDutch.end() ? s : it->second;
}

TEST(StdCtrls, SmallFormLaidOutTranslatedAndRendered) {
  Dialog d;
  d.group->SetItemIndex(1);
  d.combo->SetItemIndex(0);
  // The width is taken before translation so the auto-sized label's growth can be measured
  // afterwards.
  const int32_t labelWidth = d.label->Width();
  ASSERT_EQ(d.combo->ItemIndex(), 0);
  TranslateComponentTexts(&d.form, translate);
  // The form itself and then each component it owns, by index from 0 to ComponentCount() - 1, get
  // the same translator.
  for (Integer i = 0; i < d.form.ComponentCount(); ++i) TranslateComponentTexts(d.form.Components(i), translate);

  EXPECT_EQ(d.title->Caption(), "Instellingen");
  EXPECT_EQ(d.status->Panels()[1].Text, "Gereed");
  EXPECT_EQ(d.check->Caption(), "Controle");
  // List items are no form texts: whoever fills a list translates them.
  EXPECT_EQ(d.group->Caption(), "Taal");
  // Both the stored item and the radio button's text keep the bracketed key, and the checked
  // button and ItemIndex survive translation.
  EXPECT_EQ(d.group->Items().Get(0), "[Dutch]");
  EXPECT_EQ(d.group->Button(1)->text(), "[English]");
  EXPECT_EQ(d.group->ItemIndex(), 1);
  EXPECT_TRUE(d.group->Button(1)->isChecked());
  EXPECT_EQ(d.combo->ComboBox()->itemText(1), "[Two]");
  EXPECT_EQ(d.combo->ItemIndex(), 0);
  EXPECT_EQ(d.combo->Text(), "[One]");
  // The auto-sized label grew with its longer text.
  EXPECT_EQ(d.label->Caption(), "Naam van de gebruiker");
  EXPECT_GT(d.label->Width(), labelWidth);

  // Layout: the title on top, the status bar at the bottom, the anchored
  // button following the corner on resize.
  EXPECT_EQ(d.title->BoundsRect(), Rect(0, 0, 400, 30));
  // The status bar is 19 pixels high and aligned to the bottom, so its top is 300 - 19 = 281.
  EXPECT_EQ(d.status->BoundsRect(), Rect(0, 300 - 19, 400, 300));
  d.form.SetBounds(0, 0, 500, 350);
  EXPECT_EQ(d.ok->BoundsRect(), Rect(400, 290, 475, 315));
  EXPECT_EQ(d.status->Top(), 350 - 19);
  // The second panel runs from the first panel's width of 150 to the new form width of 500.
  EXPECT_EQ(d.status->PanelRect(1), Rect(150, 0, 500, 19));

  // Rendered: the panel's colour inside its bevel, the bevel's light edge,
  // the sunken frame of the second status panel.
  d.form.Show();
  TBitmap shot;
  PaintControlTo(d.form, shot);
  // Pixel x 3 lies inside the title panel's bevel and shows its colour; x 0 is the light edge and
  // x 499 the shadowed right edge. The point (150, 336) is the left edge of the sunken second
  // status panel.
  EXPECT_EQ(shot.GetPixel(3, 15), clNavy);
  EXPECT_EQ(shot.GetPixel(0, 15), ColorToRGB(clBtnHighlight));
  EXPECT_EQ(shot.GetPixel(499, 15), ColorToRGB(clBtnShadow));
  EXPECT_EQ(shot.GetPixel(150, 350 - 19 + 5), ColorToRGB(clBtnShadow));
}

TEST(StdCtrls, EventsFromCodeAndFromTheUser) {
  Dialog d;
  d.form.Show();
  int editChanges = 0, checkClicks = 0, groupClicks = 0, comboChanges = 0;
  d.edit->OnChange = [&](TObject*) { ++editChanges; };
  d.check->OnClick = [&](TObject*) { ++checkClicks; };
  d.group->OnClick = [&](TObject*) { ++groupClicks; };
  d.combo->OnChange = [&](TObject*) { ++comboChanges; };

  // Each text change made from code fires OnChange once. SetMaxLength(2) cuts "abc" to "ab", which
  // counts as the second change, and "wxyz" is cut to "wx" for the third.
  d.edit->SetText("abc");
  EXPECT_EQ(editChanges, 1);
  EXPECT_EQ(d.edit->Text(), "abc");
  d.edit->SetMaxLength(2);  // cuts the text: a change
  EXPECT_EQ(d.edit->Text(), "ab");
  d.edit->SetText("wxyz");
  EXPECT_EQ(d.edit->Text(), "wx");
  EXPECT_EQ(editChanges, 3);
  // Text changed in the widget reaches the control and its OnChange.
  d.edit->SetMaxLength(0);
  d.edit->LineEdit()->end(false);
  d.edit->LineEdit()->insert("!");
  EXPECT_EQ(d.edit->Text(), "wx!");
  EXPECT_EQ(editChanges, 4);

  // OnClick fires only when the checked state actually changes, so setting true twice counts once.
  d.check->SetChecked(true);
  EXPECT_EQ(checkClicks, 1);
  d.check->SetChecked(true);
  EXPECT_EQ(checkClicks, 1);
  d.check->Widget()->setFocus();
  static_cast<QAbstractButton*>(d.check->Widget())->click();
  EXPECT_FALSE(d.check->Checked());
  EXPECT_EQ(checkClicks, 2);

  d.group->Button(2)->click();
  EXPECT_EQ(d.group->ItemIndex(), 2);
  EXPECT_EQ(groupClicks, 1);
  // For the radio group, selecting from code also fires OnClick, unlike the combo box below.
  d.group->SetItemIndex(0);
  EXPECT_EQ(groupClicks, 2);
  EXPECT_FALSE(d.group->Button(2)->isChecked());
  // An index of -1 leaves no button checked.
  d.group->SetItemIndex(-1);
  EXPECT_EQ(d.group->ItemIndex(), -1);
  EXPECT_FALSE(d.group->Button(0)->isChecked());

  // The combo box: code runs nothing, a choice by the user runs OnChange.
  d.combo->SetItemIndex(1);
  // The text "[one]" selects item 0 ("[One]") although the case differs, and neither this nor the
  // index set from code counts as a change.
  d.combo->SetText("[one]");
  EXPECT_EQ(d.combo->ItemIndex(), 0);
  EXPECT_EQ(comboChanges, 0);
  d.combo->ComboBox()->setCurrentIndex(1);
  // activated is emitted by hand, as a user's choice would emit it, after moving the current
  // index.
  emit d.combo->ComboBox()->activated(1);
  EXPECT_EQ(comboChanges, 1);
  EXPECT_EQ(d.combo->Text(), "[Two]");
  // Clearing the items drops the selection to -1.
  d.combo->Items().Clear();
  EXPECT_EQ(d.combo->ItemIndex(), -1);

  // Return in the edit presses the default button.
  d.form.ModalResult = mrNone;
  QKeyEvent ret(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r");
  QApplication::sendEvent(d.edit->Widget(), &ret);
  EXPECT_EQ(d.form.ModalResult, mrOk);
}

TEST(StdCtrls, MemoLinesAndText) {
  TForm form(nullptr);
  auto* memo = CreateComponent<TMemo>(&form);
  memo->SetParent(&form);
  int changes = 0;
  memo->OnChange = [&](TObject*) { ++changes; };
  memo->Lines().Add("first");
  memo->Lines().Add("second");
  // Lines are joined with "\n" and no trailing newline.
  EXPECT_EQ(memo->Text(), "first\nsecond");
  EXPECT_EQ(memo->TextEdit()->toPlainText().toStdString(), "first\nsecond");
  memo->SetText("a\nb\nc");
  EXPECT_EQ(memo->Lines().Count(), 3);
  EXPECT_EQ(memo->Lines().Get(2), "c");
  memo->TextEdit()->appendPlainText("d");
  EXPECT_EQ(memo->Lines().Count(), 4);
  EXPECT_TRUE(memo->Modified);
  // Four changes: two Adds, one SetText and one append made in the widget.
  EXPECT_EQ(changes, 4);
}

// A memo shows the scroll bars it asks for always; a rich-text box only
// while its text is larger than the box.
TEST(StdCtrls, RichEditScrollBarsShowOnlyWhenNeeded) {
  TForm form(nullptr);
  form.SetBounds(0, 0, 400, 300);
  auto* memo = CreateComponent<TMemo>(&form);
  auto* rich = CreateComponent<TRichEdit>(&form);
  // Both boxes get the same size and settings, so any difference in their bars comes from the
  // control type alone.
  for (TCustomMemo* m : {static_cast<TCustomMemo*>(memo), static_cast<TCustomMemo*>(rich)}) {
    m->SetParent(&form);
    m->SetBounds(0, m == memo ? 0 : 150, 200, 100);
    m->SetWordWrap(false);
    m->SetScrollBars(ssBoth);
  }
  form.Show();
  auto bars = [](TCustomMemo* m) {
    // Events are processed several times so the widgets update scroll-bar visibility before it is
    // read.
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    return std::pair{m->TextEdit()->horizontalScrollBar()->isVisible(), m->TextEdit()->verticalScrollBar()->isVisible()};
  };
  EXPECT_EQ(bars(memo), std::pair(true, true));
  EXPECT_EQ(bars(rich), std::pair(false, false));
  // Eighty Ws are wider than the 200-pixel box, so only the horizontal bar shows. Twenty more
  // lines overflow the 100-pixel height and bring the vertical bar too.
  rich->Lines().Add(std::string(80, 'W'));
  EXPECT_EQ(bars(rich), std::pair(true, false));
  for (int i = 0; i < 20; ++i) rich->Lines().Add("line");
  EXPECT_EQ(bars(rich), std::pair(true, true));
  rich->Lines().Clear();
  EXPECT_EQ(bars(rich), std::pair(false, false));
  // Bars it does not ask for stay away however long the text.
  rich->SetScrollBars(ssVertical);
  rich->Lines().Add(std::string(80, 'W'));
  EXPECT_EQ(bars(rich), std::pair(false, false));
}

// Reads the left edge of the caret rectangle as the line edit reports it to input methods.
int caretX(TEdit* edit) {
  return edit->LineEdit()->inputMethodQuery(Qt::ImCursorRectangle).toRect().left();
}

TEST(StdCtrls, EditFormattingRectMovesTheText) {
  TForm form(nullptr);
  auto* edit = CreateComponent<TEdit>(&form);
  edit->SetParent(&form);
  edit->SetBounds(0, 0, 120, 24);
  const TRect frame = edit->FormattingRect();
  EXPECT_GT(frame.Width(), 100);
  const int caretLeft = caretX(edit);
  // Inside the frame, and reaching past it on the left and at the top.
  for (TRect r : {Rect(6, 3, 110, 21), Rect(-1, -1, 118, 25)}) {
    edit->SetFormattingRect(r);
    EXPECT_EQ(edit->FormattingRect(), r);
    // The caret moves by exactly as much as the rect's left edge moves from the default frame,
    // including to -1 past it.
    EXPECT_EQ(caretX(edit) - caretLeft, r.Left - frame.Left);
  }
}

// Only bdRightToLeft swaps left and right justification; centred text stays centred. The
// reading-only and no-align modes keep the set alignment, yet still lay out and read right to
// left.
TEST(StdCtrls, OnlyRightToLeftMirrorsAnEditsAlignment) {
  TForm form(nullptr);
  auto* edit = CreateComponent<TEdit>(&form);
  edit->SetParent(&form);
  struct Case {
    TBiDiMode mode;
    TAlignment alignment;
    Qt::Alignment seen;
  } cases[] = {{bdLeftToRight, taLeftJustify, Qt::AlignLeft},
               {bdRightToLeft, taLeftJustify, Qt::AlignRight},
               {bdRightToLeft, taRightJustify, Qt::AlignLeft},
               {bdRightToLeft, taCenter, Qt::AlignHCenter},
               {bdRightToLeftReadingOnly, taLeftJustify, Qt::AlignLeft},
               {bdRightToLeftNoAlign, taRightJustify, Qt::AlignRight},
               {bdLeftToRight, taRightJustify, Qt::AlignRight}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.mode << " " << c.alignment);
    edit->SetAlignment(c.alignment);
    edit->SetBiDiMode(c.mode);
    QLineEdit* line = edit->LineEdit();
    EXPECT_EQ(line->layoutDirection(), c.mode == bdLeftToRight ? Qt::LeftToRight : Qt::RightToLeft);
    // visualAlignment resolves the alignment against the layout direction, and the mask keeps only
    // its horizontal bits.
    EXPECT_EQ(QStyle::visualAlignment(line->layoutDirection(), line->alignment()) &
                  (Qt::AlignLeft | Qt::AlignRight | Qt::AlignHCenter),
              c.seen);
    EXPECT_EQ(edit->UseRightToLeftReading(), c.mode != bdLeftToRight);
  }
}

TEST(ExtCtrls, ScrollBoxScrollsItsChildren) {
  TForm form(nullptr);
  form.SetBounds(0, 0, 300, 300);
  auto* box = CreateComponent<TScrollBox>(&form);
  box->SetParent(&form);
  box->SetBounds(0, 0, 200, 100);
  auto* near = CreateComponent<TPanel>(&form);
  near->SetBounds(0, 0, 50, 20);
  near->SetParent(box);
  // The range reaches the lowest child's bottom: 0 + 20 = 20 here, and later 500 + 40 = 540.
  EXPECT_EQ(box->VertRange(), 20);
  EXPECT_EQ(box->ClientRect(), Rect(0, 0, 200, 100));  // no bars needed
  auto* far = CreateComponent<TPanel>(&form);
  far->SetBounds(10, 500, 50, 40);
  far->SetParent(box);
  EXPECT_EQ(box->VertRange(), 540);
  // A range larger than the 100-pixel height brings in the vertical bar, which narrows the client
  // area.
  EXPECT_LT(box->ClientRect().Width(), 200);  // the vertical bar takes room
  box->SetVertPosition(100);
  // Scrolling to 100 moves every child up by 100: far from 500 to 400, near from 0 to -100.
  EXPECT_EQ(far->Top(), 400);
  EXPECT_EQ(near->Top(), -100);
  box->ScrollInView(far);
  EXPECT_EQ(far->Top() + far->Height(), box->ClientRect().Bottom);
  box->SetVertPosition(100000);  // clamped to the range
  // The largest position is the range minus the client height, so 100000 is cut back to that
  // value.
  EXPECT_EQ(box->VertPosition(), 540 - box->ClientRect().Height());
  box->SetVertPosition(0);
  EXPECT_EQ(far->Top(), 500);
}

}  // namespace
}  // namespace px

namespace px {
namespace {

// Each row: edge, flags, the expected colours of the outer ring's top-left and
// bottom-right, of the inner ring's top-left, and the rect left after drawing.
TEST(ExtCtrls, DrawEdgeRingsColoursAndAdjust) {
  struct Case {
    uint32_t edge, flags;
    TColor outerTL, outerBR, innerTL, inside;
    TRect after;
  };
  // A middle expected to stay white means the edge left it unpainted.
  const TColor none = clWhite;
  const Case cases[] = {
      {EDGE_RAISED, BF_RECT, cl3DLight, cl3DDkShadow, clBtnHighlight, none, Rect(1, 1, 11, 11)},
      {EDGE_RAISED, BF_RECT | BF_SOFT | BF_ADJUST, clBtnHighlight, cl3DDkShadow, cl3DLight, none, Rect(3, 3, 9, 9)},
      {EDGE_SUNKEN, BF_RECT | BF_MIDDLE, clBtnShadow, clBtnHighlight, cl3DDkShadow, clBtnFace, Rect(1, 1, 11, 11)},
      {BDR_RAISEDINNER, BF_RECT | BF_FLAT | BF_MIDDLE | BF_ADJUST, clBtnFace, clBtnFace, clBtnFace, clBtnFace,
       Rect(2, 2, 10, 10)},
      {EDGE_RAISED, BF_RECT | BF_FLAT, clBtnShadow, clBtnShadow, clBtnFace, none, Rect(1, 1, 11, 11)},
  };
  for (const Case& c : cases) {
    TBitmap bmp(12, 12, pf24bit);
    bmp.Canvas().Brush().SetColor(clWhite);
    bmp.Canvas().FillRect(Rect(0, 0, 12, 12));
    // Each ring is one pixel wide. With BF_ADJUST the rect shrinks by the rings drawn: two rings
    // give (3, 3, 9, 9) and one ring gives (2, 2, 10, 10). Without it the rect stays (1, 1, 11,
    // 11).
    TRect r = Rect(1, 1, 11, 11);
    EXPECT_TRUE(DrawEdge(bmp.Canvas(), r, c.edge, c.flags));
    SCOPED_TRACE(testing::Message() << "edge " << c.edge << " flags " << c.flags);
    // Pixels are sampled on the top and left outer ring, the bottom and right outer ring, the top
    // inner ring and the middle.
    EXPECT_EQ(bmp.GetPixel(5, 1), ColorToRGB(c.outerTL));
    EXPECT_EQ(bmp.GetPixel(1, 5), ColorToRGB(c.outerTL));
    EXPECT_EQ(bmp.GetPixel(5, 10), ColorToRGB(c.outerBR));
    EXPECT_EQ(bmp.GetPixel(10, 5), ColorToRGB(c.outerBR));
    EXPECT_EQ(bmp.GetPixel(5, 2), ColorToRGB(c.innerTL));
    EXPECT_EQ(bmp.GetPixel(5, 5), ColorToRGB(c.inside));
    EXPECT_EQ(bmp.GetPixel(0, 0), ColorToRGB(clWhite));  // outside untouched
    EXPECT_EQ(r, c.after);
  }
}

TEST(ExtCtrls, DrawEdgeOnlyOnTheAskedSides) {
  TBitmap bmp(10, 10, pf24bit);
  bmp.Canvas().Brush().SetColor(clWhite);
  bmp.Canvas().FillRect(Rect(0, 0, 10, 10));
  TRect r = Rect(0, 0, 10, 10);
  // The header's normal thick button: no right side.
  EXPECT_TRUE(DrawEdge(bmp.Canvas(), r, EDGE_RAISED, 0x380B));
  // The rect shrinks by two on the left, top and bottom but keeps its right edge of 10.
  EXPECT_EQ(r, Rect(2, 2, 10, 8));
  EXPECT_EQ(bmp.GetPixel(9, 5), ColorToRGB(clBtnFace));  // middle filled up to the edge
  EXPECT_EQ(bmp.GetPixel(5, 9), ColorToRGB(cl3DDkShadow));
  TRect empty = Rect(0, 0, 10, 10);
  // An edge of 0 draws nothing, and the call reports false.
  EXPECT_FALSE(DrawEdge(bmp.Canvas(), empty, 0, BF_RECT));
}

// A button that has the focus by the keyboard is drawn with a frame two
// pixels wide in the palette's highlight colour; without the focus, or with
// focus that came by the mouse, it has none.
TEST(StdCtrls, KeyboardFocusShowsAFrameInTheHighlightColour) {
  // The focus frames are switched on before any button is painted with the application style.
  UseFocusFrames();
  QPushButton button;
  // Paints the button in the given state onto a white 80x30 image, so any frame pixel differs from
  // the background.
  auto draw = [&](QStyle::State state) {
    QStyleOptionButton option;
    option.initFrom(&button);
    option.rect = QRect(0, 0, 80, 30);
    option.state = QStyle::State_Enabled | QStyle::State_Raised | state;
    QImage image(80, 30, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    QApplication::style()->drawControl(QStyle::CE_PushButton, &option, &painter, &button);
    return image;
  };
  const QColor highlight = button.palette().color(QPalette::Active, QPalette::Highlight);
  const QImage focused = draw(QStyle::State_HasFocus | QStyle::State_KeyboardFocusChange);
  // The frame is two pixels wide inside each edge: x 1, 2, 77 and 78 across the middle row, y 1,
  // 2, 27 and 28 down the middle column. x 3 lies inside the frame.
  for (int x : {1, 2, 77, 78}) EXPECT_EQ(focused.pixelColor(x, 15), highlight) << x;
  for (int y : {1, 2, 27, 28}) EXPECT_EQ(focused.pixelColor(40, y), highlight) << y;
  EXPECT_NE(focused.pixelColor(3, 15), highlight);
  // No focus at all, and focus without State_KeyboardFocusChange (as the mouse gives), must both
  // leave the frame out.
  for (QStyle::State other : {QStyle::State(QStyle::State_None), QStyle::State(QStyle::State_HasFocus)}) {
    const QImage plain = draw(other);
    for (int x : {1, 2}) EXPECT_NE(plain.pixelColor(x, 15), highlight) << x;
  }
  // Once is enough: a second call keeps the style.
  QStyle* style = QApplication::style();
  // A second call leaves the same style object in place.
  UseFocusFrames();
  EXPECT_EQ(QApplication::style(), style);
}

}  // namespace
}  // namespace px
