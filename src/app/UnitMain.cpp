#include "app/UnitMain.h"

#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QEvent>
#include <QScreen>
#include <QTimer>
#include <QWindowStateChangeEvent>
#include <QWidget>

#include <optional>

#include "app/UnitScreenSupport.h"
#include "app/UnitSettings.h"
#include "app/WaitingResults.h"
#include "platform/core/Debug.h"
#include "platform/core/Format.h"
#include "platform/core/NumberConversion.h"
#include "platform/gui/ActnList.h"
#include "ui/framework/UnitImage.h"
#include "ui/framework/UnitTranslation.h"
#include "ui/framework/UnitUtilities.h"

namespace px {

namespace {

// The smallest window in which every screen keeps its controls reachable:
// the settings screen's top row and the count sheet's header in full, the
// grids with rows to show.
constexpr int32_t MinimumWidth = 900;
constexpr int32_t MinimumHeight = 640;

// The count image of the category bar stands for the program: the icon of
// its windows and dialogs.
void setProgramIcon() {
  auto service = QVRSystem ? std::dynamic_pointer_cast<TImageLists>(QVRSystem->GetService<IImageLists>()) : nullptr;
  if (!service) return;
  try {
    const QImage strip = service->Strip("IMAGES80").ToQImage();
    const int size = strip.width();
    constexpr int countImage = 1;
    if (size <= 0 || strip.height() < (countImage + 1) * size) return;
    QGuiApplication::setWindowIcon(QIcon(QPixmap::fromImage(strip.copy(0, countImage * size, size, size))));
  } catch (const Exception& e) {
    // Without the strip the windows keep the desktop's generic icon.
    OutputDebugString(std::string("Program icon: ") + e.what());
  }
}

}  // namespace

namespace {

// "left,top,width,height": the corner of the window's frame (its title bar
// included) on the desktop and the size of the window inside the frame.
std::optional<QRect> parseWindowBounds(const std::string& text) {
  int v[4];
  size_t at = 0;
  for (int i = 0; i < 4; ++i) {
    const size_t end = i < 3 ? text.find(',', at) : text.size();
    if (end == std::string::npos || !TryStrToInt(text.substr(at, end - at), v[i])) return std::nullopt;
    at = end + 1;
  }
  if (v[2] <= 0 || v[3] <= 0) return std::nullopt;
  return QRect(v[0], v[1], v[2], v[3]);
}

}  // namespace

// The window starts maximized, and the window manager restores it to the
// place the window had before it was first shown: so that place is given
// then, by the frame's corner, where the window was last restored or in the
// middle of its screen (left at the screen's corner by its inside, the
// title bar would land above the screen, out of reach). From then on
// maximizing and restoring are the window manager's: a window that moved
// itself as its state changed would fight it, and could end up filling the
// screen unmaximized with its title bar off the screen.
//
// The place kept is the last one the window had while restored. The window
// manager may tell the maximized size before it tells that the window is
// maximized, so a move or resize counts only once the window has stayed
// restored for a moment.
class TfrmMain::TRestoredPlace : public QObject {
 public:
  TRestoredPlace(QWidget* window, const std::string& stored) : window_(window) {
    settle_.setSingleShot(true);
    settle_.setInterval(750);
    QObject::connect(&settle_, &QTimer::timeout, this, [this] {
      if (normal() && candidate_) last_ = candidate_;
    });
    give(parseWindowBounds(stored));
    window->installEventFilter(this);
  }
  // The bounds to store: the restored place of this run, when there was one.
  // A run without a desktop (pxtool's offscreen windows) has no place worth
  // keeping: its size would be taken for the desk's at the next start.
  std::optional<std::string> Kept() const {
    const std::optional<QRect> kept = settle_.isActive() && normal() ? candidate_ : last_;
    if (!kept || QGuiApplication::platformName() == QLatin1String("offscreen")) return std::nullopt;
    return std::to_string(kept->x()) + "," + std::to_string(kept->y()) + "," + std::to_string(kept->width()) + "," +
           std::to_string(kept->height());
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != window_) return false;
    if (event->type() == QEvent::WindowStateChange) {
      const auto* change = static_cast<QWindowStateChangeEvent*>(event);
      if (!normal()) {
        settle_.stop();
        candidate_.reset();
      } else if (change->oldState() & Qt::WindowMaximized) {
        // The window manager may have moved the window before it said so.
        restored_ = true;
        note();
      }
    } else if ((event->type() == QEvent::Move || event->type() == QEvent::Resize) && restored_ && normal()) {
      note();
    }
    return false;
  }

 private:
  bool normal() const {
    return !(window_->windowState() & (Qt::WindowMaximized | Qt::WindowMinimized | Qt::WindowFullScreen));
  }
  void note() {
    candidate_ = QRect(window_->frameGeometry().topLeft(), window_->size());
    settle_.start();
  }
  // Before the window is first shown: its frame's corner and inside size.
  void give(const std::optional<QRect>& stored) {
    const std::optional<QRect> place = target(stored);
    if (!place) return;
    window_->resize(place->size());
    // Moved before it exists on the display, a window is placed by its
    // frame's corner.
    window_->move(place->topLeft());
  }
  std::optional<QRect> target(const std::optional<QRect>& stored) const {
    if (stored)
      for (const QScreen* screen : QGuiApplication::screens())
        if (screen->geometry().contains(*stored)) return stored;
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return std::nullopt;
    // Three quarters of the screen, or the smallest the window may be; the
    // frame is not known before the window manager has framed the window,
    // so the middle is that of the inside.
    const QRect free = screen->availableGeometry();
    const QSize size = window_->minimumSize().expandedTo(free.size() * 3 / 4).boundedTo(free.size());
    return QRect(free.x() + (free.width() - size.width()) / 2, free.y() + (free.height() - size.height()) / 2,
                 size.width(), size.height());
  }

  QWidget* window_;
  QTimer settle_;
  std::optional<QRect> candidate_;
  std::optional<QRect> last_;
  bool restored_ = false;
};

TfrmMain::TfrmMain(TComponent* owner) : TQVRForm(owner) {
  SetName("frmMain");
  TForm::SetCaption("[Title]");
  Font().SetName("Tahoma");
  Font().SetHeight(-11);
  SetClientSize(784, 504);
  Constraints().SetMinWidth(MinimumWidth);
  Constraints().SetMinHeight(MinimumHeight);

  mmMenu = CreateComponent<TMainMenu>(this);
  mmMenu->SetName("mmMenu");
  SetMenu(mmMenu);

  sbMain = CreateComponent<TStatusBar>(this);
  sbMain->SetName("sbMain");
  sbMain->SetParent(this);
  sbMain->SetAlign(alBottom);

  pnlMenu = CreateComponent<TPanel>(this);
  pnlMenu->SetName("pnlMenu");
  pnlMenu->SetParent(this);
  pnlMenu->SetAlign(alLeft);
  pnlMenu->SetWidth(92);
  pnlMenu->SetBevelInner(bvRaised);
  pnlMenu->SetBevelOuter(bvLowered);
  pnlMenu->Font().SetName("Tahoma");
  pnlMenu->Font().SetHeight(-21);
  pnlMenu->SetCaption("");

  cbMain = CreateComponent<TCategoryButtons>(this);
  cbMain->SetName("cbMain");
  cbMain->SetParent(pnlMenu);
  cbMain->SetAlign(alClient);
  cbMain->SetBorderStyle(bsNone);
  cbMain->ButtonFlow = cbfVertical;
  cbMain->SetButtonWidth(80);
  cbMain->SetButtonHeight(80);
  // Captions shown: the text drawer below writes them under the icons.
  cbMain->SetButtonOptions(TCatButtonOptions{boFullSize, boShowCaptions, boUsePlusMinus});
  cbMain->SetRegularButtonColor(clWhite);
  cbMain->SetSelectedButtonColor(static_cast<TColor>(0xE6E6E6));
  cbMain->ShowHint = true;
  cbMain->Font().SetName("Tahoma");
  cbMain->Font().SetHeight(-11);
  cbMain->OnCategoryCollapase = [this](TObject* s, TButtonCategory* c) { cbMainCategoryCollapase(s, c); };
  cbMain->OnDrawIcon = [this](TObject* s, const TButtonItem* b, TCanvas& c, TRect r, TButtonDrawState st) {
    cbMainDrawIcon(s, b, c, r, st);
  };
  cbMain->OnDrawText = [this](TObject* s, const TButtonItem* b, TCanvas& c, TRect r, TButtonDrawState st) {
    cbMainDrawText(s, b, c, r, st);
  };

  tmrStopSplash = CreateComponent<TTimer>(this);
  tmrStopSplash->SetName("tmrStopSplash");
  tmrStopSplash->SetInterval(2000);
  tmrStopSplash->OnTimer = [this](TObject* s) { tmrStopSplashTimer(s); };
  tmrStopSplash->SetEnabled(true);

  OnCloseQuery = [this](TObject* s, bool& canClose) { QVRFormCloseQuery(s, canClose); };

  restoredPlace_ = std::make_unique<TRestoredPlace>(Widget(), Settings ? Settings->ReadWindowBounds() : std::string());
  TForm::SetWindowState(wsMaximized);
}

TfrmMain::~TfrmMain() = default;

void TfrmMain::AfterConstruction() {
  TQVRForm::AfterConstruction();
  imageName_ = "IMAGES80";
  setProgramIcon();
  auto filler = QVRSystem->GetService<IMainFormFiller>();
  Assert(filler != nullptr, "The main-form filler must be registered before the main window");
  filler->SetMainForm(this);
  while (cbMain->CategoryCount() > 0) cbMain->DeleteCategory(0);
  QVRSystem->GetService<IMainFormFiller>()->Fill();
}

void TfrmMain::BeforeDestruction() {
  if (Settings)
    if (const std::optional<std::string> bounds = restoredPlace_->Kept()) Settings->WriteWindowBounds(*bounds);
  FreeLinkedComponent(content_);
  FreeLinkedComponent(menu_);
  if (QVRSystem)
    if (auto filler = QVRSystem->GetService<IMainFormFiller>()) filler->SetMainForm(nullptr);
  TQVRForm::BeforeDestruction();
}

bool TfrmMain::contentMayClose() {
  if (content_)
    if (auto* query = dynamic_cast<IFrameCloseQuery*>(content_->GetComponent())) {
      bool canClose = true;
      query->CloseQuery(canClose);
      if (!canClose) {
        // The screen stays: so does the highlight of its button.
        ShowCategoryButton(shownAction_);
        Beep();
        return false;
      }
    }
  return true;
}

bool TfrmMain::waitingMayBeLost() {
  const size_t n = WaitingResults().Count();
  if (n == 0) return true;
  const std::string question = n == 1 ? Translate("OneCountingWaitingLostAYS")
                                      : TranslateFormat("CountingsWaitingLostAYS", static_cast<Integer>(n));
  // Yes loses countings nobody stored: Return answers No.
  return MessageDlg(question, mtConfirmation, TMsgDlgButtons{mbYes, mbNo}, mbNo) == mrYes;
}

void TfrmMain::QVRFormCloseQuery(TObject*, bool& canClose) { canClose = contentMayClose() && waitingMayBeLost(); }

IQVRLink* TfrmMain::ShowFrame(Integer id) {
  if (!contentMayClose()) return nullptr;
  // Asked before the screen shown goes: a refused password leaves it, and
  // nothing of the guarded screen is made.
  if (!MayOpenScreen(id)) {
    ShowCategoryButton(shownAction_);
    return nullptr;
  }
  // The password box has a loop of its own: a counting may have started on
  // the screen shown meanwhile, and it keeps the screen as one open before
  // would have.
  if (!contentMayClose()) return nullptr;
  auto lock = LockWindowUpdates(nullptr, crHourGlass);
  FreeLinkedComponent(content_);
  try {
    content_ = QVRSystem->CreateDockedControl(id, this, this);
  } catch (...) {
    // A screen that cannot be made (its database is away) gives the
    // window back the one it showed, never an empty client area; the
    // error goes on to be shown.
    content_ = nullptr;
    if (shownId_ >= 0 && shownId_ != id) {
      try {
        content_ = QVRSystem->CreateDockedControl(shownId_, this, this);
        content_->AddListener(static_cast<IMainForm*>(this));
      } catch (...) {
        FreeLinkedComponent(content_);
      }
    }
    if (!content_) shownId_ = -1;
    ShowCategoryButton(shownAction_);
    throw;
  }
  shownId_ = id;
  content_->AddListener(static_cast<IMainForm*>(this));
  return content_;
}

IQVRLink* TfrmMain::ShowMenuFrame(Integer id) {
  FreeLinkedComponent(menu_);
  menu_ = QVRSystem->CreateControl(id, this);
  menu_->GetControl()->SetParent(pnlMenu);
  menu_->AddListener(static_cast<IMainForm*>(this));
  return menu_;
}

void TfrmMain::AddCategoryButton(const std::string& category, TAction* action) {
  TButtonCategory* cat = cbMain->FindCategory(category);
  if (!cat) {
    cat = cbMain->AddCategory();
    cat->SetCaption(category);
    cat->SetColor(clBtnFace);
  }
  cat->Add()->SetAction(action);
}

TButtonItem* TfrmMain::CategoryButtonOf(const TBasicAction* action) const {
  if (!action) return nullptr;
  for (Integer c = 0; c < cbMain->CategoryCount(); ++c) {
    TButtonCategory* category = cbMain->Categories(c);
    for (Integer i = 0; i < category->Count(); ++i)
      if (category->Items(i)->Action() == action) return category->Items(i);
  }
  return nullptr;
}

void TfrmMain::ShowCategoryButton(const TBasicAction* action) {
  shownAction_ = action;
  cbMain->SetSelectedItem(CategoryButtonOf(action));
}

void TfrmMain::AddMenuItem(const std::string& menuCaption, TAction* action) {
  TMenuItem* root = mmMenu->Items();
  TMenuItem* top = nullptr;
  for (Integer i = 0; i < root->Count() && !top; ++i)
    if (root->Items(i)->Caption() == menuCaption) top = root->Items(i);
  if (!top) {
    top = CreateComponent<TMenuItem>(this);
    top->SetCaption(menuCaption);
    root->Add(top);
  }
  auto* item = CreateComponent<TMenuItem>(this);
  item->SetAction(action);
  top->Add(item);
}

void TfrmMain::SetCaption(const std::string& text) { TForm::SetCaption(text); }

void TfrmMain::SetImageName(const std::string& name) {
  imageName_ = name;
  cbMain->Invalidate();
}

void TfrmMain::SetStatusPanelCount(Integer count) {
  sbMain->Panels().Clear();
  for (Integer i = 0; i < count; ++i) sbMain->Panels().Add().Width = 150;
}

void TfrmMain::SetStatusPanelText(Integer index, const std::string& text) {
  if (index >= 0 && index < sbMain->Panels().Count()) sbMain->Panels().SetText(index, text);
}

void TfrmMain::SetWindowState(TWindowState state, Integer left, Integer top, Integer width, Integer height) {
  TForm::SetWindowState(state);
  if (state == wsNormal) SetBounds(left, top, width, height);
}

void TfrmMain::cbMainCategoryCollapase(TObject*, TButtonCategory* category) {
  // Categories stay open.
  if (category) category->SetCollapsed(false);
}

void TfrmMain::cbMainDrawIcon(TObject*, const TButtonItem* button, TCanvas& canvas, TRect rect, TButtonDrawState) {
  auto images = QVRSystem ? QVRSystem->GetService<IImageLists>() : nullptr;
  if (!images || !button) return;
  const TSize size = images->GetImageSize(imageName_);
  images->Draw(&canvas, (rect.Left + rect.Right - size.cx) / 2, (rect.Top + rect.Bottom - size.cy) / 2,
               button->ImageIndex(), imageName_);
}

void TfrmMain::cbMainDrawText(TObject*, const TButtonItem* button, TCanvas& canvas, TRect rect, TButtonDrawState state) {
  if (!button) return;
  TRect r = rect;
  r.Left += 5;
  r.Top += 5;
  r.Right -= 5;
  r.Bottom -= 5;
  if (state.Contains(bdsDown)) r.Bottom += 1;
  r.Top = r.Bottom - canvas.TextHeight(" ");
  canvas.DrawText(button->Caption(), r, DT_CENTER | DT_BOTTOM | DT_SINGLELINE | DT_END_ELLIPSIS);
}

void TfrmMain::tmrStopSplashTimer(TObject*) {
  tmrStopSplash->SetEnabled(false);
  BringToFront();
}

}  // namespace px
