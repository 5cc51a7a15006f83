/*
 * Standard controls: a label painted on a canvas, plus controls that wrap a Qt widget (button,
 * line edit, plain-text memo, check box, radio button, group box, combo box). Each wrapper keeps
 * its own copy of text or state beside the widget and keeps the two in step both ways. Setters
 * write to the widget with syncing_ set, so the widget's echo signals are ignored. Signal handlers
 * run inside Guarded, update the copy through TWinControl::SetText, then fire Change or Click. The
 * memo and the combo box also mirror a TStringList whose OnChange pushes into the widget; their
 * destructors unhook that callback.
 */
#include "platform/gui/StdCtrls.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionFrame>

#include "platform/gui/ActnList.h"
#include "platform/gui/GuiInternal.h"

namespace px {

namespace {

// Builds a QString from std::string, read as UTF-8.
QString qs(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

// ---------------------------------------------------------------------------
// TLabel

TLabel::TLabel(TComponent* owner) : TGraphicControl(owner) {
  // The default size, which AdjustBounds replaces when autoSize_ is set.
  SetBounds(0, 0, 65, 17);
  AdjustBounds();
}

void TLabel::SetAlignment(TAlignment value) {
  alignment_ = value;
  Invalidate();
}
void TLabel::SetLayout(TTextLayout value) {
  layout_ = value;
  Invalidate();
}
// Wrapping changes the measured height, so bounds are worked out again.
void TLabel::SetWordWrap(bool value) {
  if (wordWrap_ == value) return;
  wordWrap_ = value;
  AdjustBounds();
  Invalidate();
}
void TLabel::SetAutoSize(bool value) {
  if (autoSize_ == value) return;
  autoSize_ = value;
  AdjustBounds();
}

// Shared by measuring and painting, so both lay the text out alike; left alignment adds no flag.
uint32_t TLabel::drawFlags() const {
  uint32_t f = DT_EXPANDTABS;
  if (alignment_ == taCenter) f |= DT_CENTER;
  if (alignment_ == taRightJustify) f |= DT_RIGHT;
  if (wordWrap_) f |= DT_WORDBREAK;
  if (!ShowAccelChar) f |= DT_NOPREFIX;
  return f;
}

void TLabel::AdjustBounds() {
  if (!autoSize_) return;
  // Measured on a 1x1 scratch bitmap with the label's font. An empty caption is measured as a
  // space, so the label keeps one line's height.
  TBitmap scratch(1, 1);
  TCanvas& c = scratch.Canvas();
  c.Font().Assign(Font());
  std::string text = Caption().empty() ? std::string(" ") : Caption();
  // When wrapping, the width is kept and the height measured against it. Otherwise width 0 lets
  // DT_CALCRECT report the text's own width.
  TRect r = Rect(0, 0, wordWrap_ ? Width() : 0, 0);
  c.DrawText(text, r, drawFlags() | DT_CALCRECT);
  int32_t w = wordWrap_ ? Width() : r.Width();
  int32_t left = Left();
  // A right-aligned label keeps its right edge, a centred one its middle.
  if (!wordWrap_ && alignment_ == taRightJustify) left += Width() - w;
  // For example, Width 100 and text 60 wide: a centred label moves right by 20.
  if (!wordWrap_ && alignment_ == taCenter) left += (Width() - w) / 2;
  SetBounds(left, Top(), w, r.Height());
}

void TLabel::Changed(Cardinal cm) {
  TGraphicControl::Changed(cm);
  // Text and font changes can change the size.
  if (cm == CM_TEXTCHANGED || cm == CM_FONTCHANGED) AdjustBounds();
}

void TLabel::Paint() {
  TCanvas& c = Canvas();
  TRect r = Rect(0, 0, Width(), Height());
  if (!Transparent) {
    c.Brush().SetColor(Color());
    c.Brush().SetStyle(bsSolid);
    c.FillRect(r);
  }
  c.Brush().SetStyle(bsClear);
  // Disabled labels draw their text in clGrayText.
  if (!Enabled()) c.Font().SetColor(clGrayText);
  uint32_t flags = drawFlags();
  // Centre and bottom layouts measure the text first and push the top down by half or all of the
  // free height: height 40 and text 16 leave 24, so tlCenter starts at 12.
  if (layout_ != tlTop) {
    TRect calc = r;
    c.DrawText(Caption(), calc, flags | DT_CALCRECT);
    int32_t free = r.Height() - calc.Height();
    r.Top += layout_ == tlCenter ? free / 2 : free;
  }
  c.DrawText(Caption(), r, flags);
}

// ---------------------------------------------------------------------------
// Wrapped controls

TWrappedControl::TWrappedControl(TComponent* owner, QWidget* widget, bool clicksFromWidget)
    : TWinControl(owner, widget), clicksFromWidget_(clicksFromWidget) {
  ownPaint_ = false;
  // The widget takes the control's font from the start.
  Widget()->setFont(ToQFont(Font().Data()));
}

void TWrappedControl::WndProc(TMessage& m) {
  // For widgets that report their own clicks, mouseCaptured_ is cleared before a left press or
  // release is handled and again after a press.
  if (clicksFromWidget_ && (m.Msg == WM_LBUTTONUP || m.Msg == WM_LBUTTONDOWN)) mouseCaptured_ = false;
  std::weak_ptr<char> alive = LifeToken();
  TWinControl::WndProc(m);
  // A handler may have freed the control.
  if (!alive.expired() && clicksFromWidget_ && m.Msg == WM_LBUTTONDOWN) mouseCaptured_ = false;
}

void TWrappedControl::Changed(Cardinal cm) {
  TWinControl::Changed(cm);
  // A font change is copied to the widget.
  if (cm == CM_FONTCHANGED) Widget()->setFont(ToQFont(Font().Data()));
  // Set on the widget itself, so that it never follows a parent's.
  if (cm == CM_BIDIMODECHANGED)
    Widget()->setLayoutDirection(UseRightToLeftReading() ? Qt::RightToLeft : Qt::LeftToRight);
}

// ---------------------------------------------------------------------------
// TButton

TButton::TButton(TComponent* owner) : TWrappedControl(owner, new QPushButton, true) {
  button_ = static_cast<QPushButton*>(Widget());
  // Keeps focus alone from making the button a dialog's default; only SetDefault does.
  button_->setAutoDefault(false);
  TabStop = true;
  // Qt's clicked signal reaches Click through Guarded, so a throw goes to HandleGuiException.
  QObject::connect(button_, &QPushButton::clicked, [this] { Guarded([this] { Click(); }); });
  SetBounds(0, 0, 75, 25);
}

void TButton::SetDefault(bool value) {
  default_ = value;
  button_->setDefault(value);
}

void TButton::SetText(const std::string& value) {
  TWrappedControl::SetText(value);
  button_->setText(qs(value));
}

void TButton::Click() {
  // A non-zero ModalResult is passed to the parent form before the click handlers run.
  if (ModalResult != mrNone)
    if (TForm* form = GetParentForm(this)) form->ModalResult = ModalResult;
  TWrappedControl::Click();
}

// ---------------------------------------------------------------------------
// TCustomEdit

TCustomEdit::TCustomEdit(TComponent* owner) : TWrappedControl(owner, new QLineEdit, false) {
  edit_ = static_cast<QLineEdit*>(Widget());
  TabStop = true;
  // textEdited fires only for user edits, so Modified marks user changes. textChanged also fires
  // for setText, so the stored text and OnChange follow every change.
  QObject::connect(edit_, &QLineEdit::textEdited, [this](const QString&) { Modified = true; });
  QObject::connect(edit_, &QLineEdit::textChanged, [this](const QString& t) {
    Guarded([&] {
      TWinControl::SetText(t.toStdString());
      Change();
    });
  });
  SetBounds(0, 0, 121, 21);
}

void TCustomEdit::SetText(const std::string& value) {
  edit_->setText(qs(value));
  // The widget may have cut the text (MaxLength) or found it unchanged.
  TWinControl::SetText(edit_->text().toStdString());
}

bool TCustomEdit::ReadOnly() const { return edit_->isReadOnly(); }
void TCustomEdit::SetReadOnly(bool value) { edit_->setReadOnly(value); }

void TCustomEdit::SetMaxLength(Integer value) {
  // Negatives become 0, and 0 means no limit, given to Qt as 32767.
  maxLength_ = std::max<Integer>(0, value);
  edit_->setMaxLength(maxLength_ > 0 ? maxLength_ : 32767);
}

void TCustomEdit::SetNumbersOnly(bool value) {
  if (value == numbersOnly_) return;
  numbersOnly_ = value;
  // The line edit refuses an edit whose result its validator calls invalid,
  // typed, pasted or dropped alike, and leaves setText alone.
  QValidator* old = const_cast<QValidator*>(edit_->validator());
  // Digits only; the pattern also accepts empty text. The new validator is parented to the edit,
  // and the previous one is deleted right away.
  edit_->setValidator(value ? new QRegularExpressionValidator(QRegularExpression("[0-9]*"), edit_) : nullptr);
  delete old;
}

void TCustomEdit::SetPasswordChar(char value) {
  passwordChar_ = value;
  // The widget hears only whether a character is set, not which one.
  edit_->setEchoMode(value ? QLineEdit::Password : QLineEdit::Normal);
}

void TCustomEdit::SetAlignment(TAlignment value) {
  alignment_ = value;
  applyAlignment();
}

void TCustomEdit::applyAlignment() {
  Qt::Alignment a =
      alignment_ == taRightJustify ? Qt::AlignRight : alignment_ == taCenter ? Qt::AlignHCenter : Qt::AlignLeft;
  // Qt mirrors left and right in a right-to-left widget; only bdRightToLeft
  // mirrors the alignment, the reading-only modes keep it.
  if (!UseRightToLeftAlignment()) a |= Qt::AlignAbsolute;
  edit_->setAlignment(a | Qt::AlignVCenter);
}

void TCustomEdit::Changed(Cardinal cm) {
  TWrappedControl::Changed(cm);
  // Right-to-left settings decide AlignAbsolute, so the alignment is applied again.
  if (cm == CM_BIDIMODECHANGED) applyAlignment();
}

namespace {

// The area inside the edit's frame where Qt lays out the text before any
// text margins.
QRect lineEditContents(QLineEdit* edit) {
  // Fills the style option the way the line edit does for its own frame, so the rect matches Qt's
  // text layout.
  QStyleOptionFrame option;
  option.initFrom(edit);
  option.rect = edit->rect();
  option.lineWidth = edit->hasFrame() ? edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit) : 0;
  option.midLineWidth = 0;
  option.state |= QStyle::State_Sunken;
  return edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit);
}

}  // namespace

TRect TCustomEdit::FormattingRect() const {
  QRect r = lineEditContents(edit_).marginsRemoved(edit_->textMargins());
  // Converted to right and bottom as left+width and top+height.
  return Rect(r.left(), r.top(), r.left() + r.width(), r.top() + r.height());
}

void TCustomEdit::SetFormattingRect(const TRect& r) {
  QRect c = lineEditContents(edit_);
  // The inverse of FormattingRect: each margin is the distance from the contents rect to the
  // matching edge of r.
  edit_->setTextMargins(r.Left - c.left(), r.Top - c.top(), c.left() + c.width() - r.Right,
                        c.top() + c.height() - r.Bottom);
}

Integer TCustomEdit::SelStart() const {
  // With no selection the cursor position is the start.
  return edit_->hasSelectedText() ? edit_->selectionStart() : edit_->cursorPosition();
}
void TCustomEdit::SetSelStart(Integer value) { edit_->setCursorPosition(value); }
Integer TCustomEdit::SelLength() const { return static_cast<Integer>(edit_->selectedText().size()); }
// Keeps the current start and sets the length from it.
void TCustomEdit::SetSelLength(Integer value) { edit_->setSelection(SelStart(), value); }
std::string TCustomEdit::SelText() const { return edit_->selectedText().toStdString(); }
void TCustomEdit::SelectAll() { edit_->selectAll(); }

void TCustomEdit::Change() {
  if (OnChange) OnChange(this);
}

// ---------------------------------------------------------------------------
// TCustomMemo

TCustomMemo::TCustomMemo(TComponent* owner)
    : TWrappedControl(owner, new QPlainTextEdit, false), lines_(std::make_unique<TStringList>()) {
  edit_ = static_cast<QPlainTextEdit*>(Widget());
  TabStop = true;
  // Edits to Lines are pushed into the widget, unless the change came from the widget itself.
  lines_->OnChange = [this](TObject*) {
    if (!syncing_) Guarded([this] { pushLines(); });
  };
  // setPlainText calls hold syncing_, so only other changes set Modified and pull the text into
  // Lines.
  QObject::connect(edit_, &QPlainTextEdit::textChanged, [this] {
    if (!syncing_) Guarded([this] {
      Modified = true;
      pullText();
    });
  });
  // The memo starts with no scroll bars.
  SetScrollBars(ssNone);
  SetBounds(0, 0, 185, 89);
}

// Unhooked so a change to lines_ during destruction cannot reach the memo.
TCustomMemo::~TCustomMemo() { lines_->OnChange = nullptr; }

void TCustomMemo::pushLines() {
  std::string joined;
  for (Integer i = 0; i < lines_->Count(); ++i) {
    // Lines are joined by '\n' with no trailing newline: "a","b" gives "a\nb".
    if (i) joined += '\n';
    joined += lines_->Get(i);
  }
  syncing_ = true;
  // syncing_ stops this setPlainText from coming back through textChanged.
  edit_->setPlainText(qs(joined));
  syncing_ = false;
  TWinControl::SetText(joined);
  Change();
}

void TCustomMemo::pullText() {
  std::string t = edit_->toPlainText().toStdString();
  syncing_ = true;
  // syncing_ keeps lines_'s OnChange from pushing the text back, and is reset even if SetText
  // throws.
  try {
    lines_->SetText(t);
  } catch (...) {
    syncing_ = false;
    throw;
  }
  syncing_ = false;
  TWinControl::SetText(t);
  Change();
}

void TCustomMemo::SetText(const std::string& value) {
  syncing_ = true;
  edit_->setPlainText(qs(value));
  syncing_ = false;
  // The widget takes the text first, then Lines and the stored text are taken from what it holds.
  // Modified stays as it was, since textChanged was muted.
  pullText();
}

bool TCustomMemo::ReadOnly() const { return edit_->isReadOnly(); }
void TCustomMemo::SetReadOnly(bool value) { edit_->setReadOnly(value); }

void TCustomMemo::SetWordWrap(bool value) {
  wordWrap_ = value;
  edit_->setLineWrapMode(value ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
}

void TCustomMemo::SetScrollBars(TScrollStyle value) {
  scrollBars_ = value;
  bool h = value == ssHorizontal || value == ssBoth, v = value == ssVertical || value == ssBoth;
  // whenNeeded_ chooses between as-needed and always-shown for the bars that are turned on.
  const Qt::ScrollBarPolicy on = whenNeeded_ ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOn;
  edit_->setHorizontalScrollBarPolicy(h ? on : Qt::ScrollBarAlwaysOff);
  edit_->setVerticalScrollBarPolicy(v ? on : Qt::ScrollBarAlwaysOff);
}

void TCustomMemo::SetScrollBarsWhenNeeded(bool value) {
  whenNeeded_ = value;
  SetScrollBars(scrollBars_);
}

void TCustomMemo::SelectAll() { edit_->selectAll(); }

void TCustomMemo::Change() {
  if (OnChange) OnChange(this);
}

// ---------------------------------------------------------------------------
// TCheckBox

TCheckBox::TCheckBox(TComponent* owner) : TWrappedControl(owner, new QCheckBox, true) {
  box_ = static_cast<QCheckBox*>(Widget());
  TabStop = true;
  QObject::connect(box_, &QCheckBox::stateChanged, [this](int s) {
    if (syncing_) return;
    Guarded([&] {
      // Clicks by the user reach state_ and Click; SetState and ActionChange hold syncing_ so
      // their changes do not.
      state_ = s == Qt::Checked ? cbChecked : s == Qt::PartiallyChecked ? cbGrayed : cbUnchecked;
      Click();
    });
  });
  SetBounds(0, 0, 97, 17);
}

void TCheckBox::SetState(TCheckBoxState value) {
  if (value == state_) return;
  // Qt shows PartiallyChecked only on a tristate box, so asking for grayed turns tristate on in
  // the widget.
  if (value == cbGrayed && !allowGrayed_) box_->setTristate(true);
  state_ = value;
  syncing_ = true;
  box_->setCheckState(value == cbChecked ? Qt::Checked : value == cbGrayed ? Qt::PartiallyChecked : Qt::Unchecked);
  syncing_ = false;
  // The widget's signal was muted, so SetState fires Click itself; setting the current state does
  // nothing.
  Click();
}

void TCheckBox::SetAllowGrayed(bool value) {
  allowGrayed_ = value;
  box_->setTristate(value);
}

void TCheckBox::SetText(const std::string& value) {
  TWrappedControl::SetText(value);
  box_->setText(qs(value));
}

void TCheckBox::ActionChange(TBasicAction* sender) {
  TWrappedControl::ActionChange(sender);
  if (auto* a = dynamic_cast<TCustomAction*>(sender)) {
    // Following the action is no click of the box.
    TCheckBoxState s = a->Checked() ? cbChecked : cbUnchecked;
    if (s != state_) {
      state_ = s;
      syncing_ = true;
      box_->setCheckState(a->Checked() ? Qt::Checked : Qt::Unchecked);
      syncing_ = false;
    }
  }
}

// ---------------------------------------------------------------------------
// TRadioButton

TRadioButton::TRadioButton(TComponent* owner) : TWrappedControl(owner, new QRadioButton, true) {
  button_ = static_cast<QRadioButton*>(Widget());
  TabStop = true;
  QObject::connect(button_, &QRadioButton::toggled, [this](bool on) {
    if (syncing_) return;
    Guarded([&] {
      checked_ = on;
      // Only turning on counts as a click; being turned off by another button in the group only
      // updates checked_.
      if (on) Click();
    });
  });
  SetBounds(0, 0, 113, 17);
}

void TRadioButton::SetChecked(bool value) {
  if (value == checked_) return;
  checked_ = value;
  syncing_ = true;
  // Qt refuses to uncheck the checked button of an exclusive group.
  button_->setAutoExclusive(value);
  button_->setChecked(value);
  // Auto-exclusive is restored after the change.
  button_->setAutoExclusive(true);
  syncing_ = false;
  if (value) Click();
}

void TRadioButton::SetText(const std::string& value) {
  TWrappedControl::SetText(value);
  button_->setText(qs(value));
}

void TRadioButton::ActionChange(TBasicAction* sender) {
  TWrappedControl::ActionChange(sender);
  if (auto* a = dynamic_cast<TCustomAction*>(sender)) {
    if (a->Checked() != checked_) {
      checked_ = a->Checked();
      syncing_ = true;
      // The same trick as SetChecked, so the action can also uncheck the button.
      button_->setAutoExclusive(checked_);
      button_->setChecked(checked_);
      button_->setAutoExclusive(true);
      syncing_ = false;
    }
  }
}

// ---------------------------------------------------------------------------
// TCustomGroupBox

TCustomGroupBox::TCustomGroupBox(TComponent* owner) : TWrappedControl(owner, new QGroupBox, false) {
  box_ = static_cast<QGroupBox*>(Widget());
  SetBounds(0, 0, 185, 105);
}

void TCustomGroupBox::SetText(const std::string& value) {
  TWrappedControl::SetText(value);
  box_->setTitle(qs(value));
}

void TCustomGroupBox::AdjustClientRect(TRect& rect) const {
  // Below the caption, inside the frame.
  rect.Top += QFontMetrics(box_->font()).height();
  rect.Left += 2;
  rect.Top += 2;
  rect.Right -= 2;
  rect.Bottom -= 2;
}

// ---------------------------------------------------------------------------
// TCustomComboBox

namespace {
// A combo box whose popup calls hooks before it opens and after it closes.
class PxComboBox : public QComboBox {
 public:
  std::function<void()> onShow, onHide;
  void showPopup() override {
    if (onShow) onShow();
    QComboBox::showPopup();
  }
  void hidePopup() override {
    QComboBox::hidePopup();
    if (onHide) onHide();
  }
};
}  // namespace

TCustomComboBox::TCustomComboBox(TComponent* owner)
    : TWrappedControl(owner, new PxComboBox, false), items_(std::make_unique<TStringList>()) {
  combo_ = static_cast<QComboBox*>(Widget());
  TabStop = true;
  auto* pc = static_cast<PxComboBox*>(combo_);
  // OnDropDown and OnCloseUp run from these hooks.
  pc->onShow = [this] { Guarded([this] { if (OnDropDown) OnDropDown(this); }); };
  pc->onHide = [this] { Guarded([this] { if (OnCloseUp) OnCloseUp(this); }); };
  items_->OnChange = [this](TObject*) {
    if (!syncing_) Guarded([this] { pushItems(); });
  };
  // activated comes from the user picking an item. It updates the text, then calls Click, then
  // Select.
  QObject::connect(combo_, &QComboBox::activated, [this](int) {
    if (syncing_) return;
    Guarded([this] {
      TWinControl::SetText(combo_->currentText().toStdString());
      Click();
      Select();
    });
  });
  // The combo box starts editable.
  SetStyle(csDropDown);
  SetBounds(0, 0, 145, 21);
}

TCustomComboBox::~TCustomComboBox() { items_->OnChange = nullptr; }

void TCustomComboBox::pushItems() {
  syncing_ = true;
  // Rebuilds the widget's list with nothing selected. An editable box keeps its text on screen; a
  // list-only box clears the stored text.
  combo_->clear();
  for (Integer i = 0; i < items_->Count(); ++i) combo_->addItem(qs(items_->Get(i)));
  combo_->setCurrentIndex(-1);
  if (combo_->isEditable()) combo_->setEditText(qs(Text()));
  else TWinControl::SetText(std::string());
  syncing_ = false;
}

Integer TCustomComboBox::ItemIndex() const {
  int i = combo_->currentIndex();
  // Text typed over a choice leaves the list without one.
  if (i >= 0 && combo_->isEditable() && combo_->itemText(i) != combo_->currentText()) return -1;
  return i;
}

void TCustomComboBox::SetItemIndex(Integer value) {
  // Anything outside -1..Count()-1 clears the selection.
  if (value < -1 || value >= items_->Count()) value = -1;
  syncing_ = true;
  combo_->setCurrentIndex(value);
  if (value < 0 && combo_->isEditable()) combo_->setEditText(QString());
  syncing_ = false;
  TWinControl::SetText(value >= 0 ? items_->Get(value) : std::string());
}

void TCustomComboBox::SetStyle(TComboBoxStyle value) {
  style_ = value;
  syncing_ = true;
  // Editable for every style except csDropDownList.
  combo_->setEditable(value != csDropDownList);
  syncing_ = false;
  if (QLineEdit* le = combo_->lineEdit()) {
    // Typing in the edit field updates the stored text and fires Change.
    QObject::connect(le, &QLineEdit::textEdited, [this](const QString& t) {
      if (syncing_) return;
      Guarded([&] {
        TWinControl::SetText(t.toStdString());
        Change();
      });
    });
  }
}

void TCustomComboBox::SetText(const std::string& value) {
  syncing_ = true;
  if (combo_->isEditable()) {
    // An editable box selects an exact match, or none, and shows the text as given.
    int i = combo_->findText(qs(value), Qt::MatchExactly);
    combo_->setCurrentIndex(i);
    combo_->setEditText(qs(value));
    syncing_ = false;
    TWinControl::SetText(value);
    return;
  }
  // A list-only box matches without case and stores the item's own spelling: items "Red",
  // SetText("red") stores "Red". With no match the text becomes empty.
  int i = combo_->findText(qs(value), Qt::MatchFixedString);
  combo_->setCurrentIndex(i);
  syncing_ = false;
  TWinControl::SetText(i >= 0 ? combo_->itemText(i).toStdString() : std::string());
}

Integer TCustomComboBox::DropDownCount() const { return combo_->maxVisibleItems(); }
// At least 1.
void TCustomComboBox::SetDropDownCount(Integer value) { combo_->setMaxVisibleItems(std::max<Integer>(1, value)); }
// False when the combo box has no view.
bool TCustomComboBox::DroppedDown() const { return combo_->view() && combo_->view()->isVisible(); }
void TCustomComboBox::SetDroppedDown(bool value) {
  if (value) combo_->showPopup();
  else combo_->hidePopup();
}

void TCustomComboBox::Change() {
  if (OnChange) OnChange(this);
}

void TCustomComboBox::Select() {
  // With no OnSelect handler, a selection is reported as a change.
  if (OnSelect) OnSelect(this);
  else Change();
}

}  // namespace px
