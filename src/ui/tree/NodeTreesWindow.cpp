// The tree as a window: the host over its own widget, the scroll bar children
// and the header strip above the client area, and the dispatch of window
// messages to their handlers.
#include <QWidget>
#include <algorithm>
#include <cmath>

#include <cstring>

#include "platform/core/CodePages.h"
#include "platform/gui/Forms.h"
#include "platform/gui/GuiInternal.h"
#include "ui/tree/NodeTrees.h"
#include "ui/tree/NodeTreesImages.h"

namespace px {

namespace {

// Thickness that ScrollBarSize reports when there is no bar control or the bar measures zero or
// less.
constexpr int32_t kBarFallback = 16;

// Returns the bar's extent across its direction of travel: the width of a vertical bar or the
// height of a horizontal one. A null bar gives 0, so callers can subtract the result or fall back
// without a separate check.
int32_t barThickness(const TScrollBar* bar) {
  if (!bar) return 0;
  return bar->Kind() == sbVertical ? bar->Width() : bar->Height();
}

// Mouse messages over the header strip become their non-client forms.
Cardinal nonClientOf(Cardinal msg) { return msg - WM_MOUSEMOVE + WM_NCMOUSEMOVE; }

// Relies on the client mouse messages from WM_MOUSEMOVE through WM_MBUTTONDBLCLK being
// consecutive. The same layout lets nonClientOf shift each of them by one fixed offset. Wheel
// messages lie outside this range and are never rerouted to the header.
bool isMouseMessage(Cardinal msg) { return msg >= WM_MOUSEMOVE && msg <= WM_MBUTTONDBLCLK; }

}  // namespace

// ---------------------------------------------------------------------------
// The window host

TNodeTreeWindowHost::TNodeTreeWindowHost(TBaseNodeTree* tree) : tree_(tree) {}

// The host counts a handle as allocated as soon as the tree owns a widget. Without one, requests
// for cursor, position and painting have no window to act on.
bool TNodeTreeWindowHost::HandleAllocated() const { return tree_->Widget() != nullptr; }

// The size comes from WindowClientSize, which already leaves out the frame, the header strip and
// any visible scroll bars.
TSize TNodeTreeWindowHost::ClientSize() const { return tree_->WindowClientSize(); }

// The erase flag is ignored. A null rect invalidates the whole tree; any other rect is passed
// through unchanged.
void TNodeTreeWindowHost::InvalidateRect(const TRect* rect, bool erase) {
  (void)erase;  // the tree paints its background itself
  if (!rect) {
    tree_->TWinControl::InvalidateRect(nullptr);
    return;
  }
  // Parts above the client area belong to the header strip.
  tree_->TWinControl::InvalidateRect(rect);
}

// Update flushes pending repaints at once instead of waiting for the next paint cycle.
void TNodeTreeWindowHost::UpdateWindow() { tree_->Update(); }

void TNodeTreeWindowHost::SetRedraw(bool on) { tree_->TWinControl::SetRedraw(on); }

// Without a clip, the whole client rect scrolls. The rect is kept in a local so that ScrollWindow
// gets a pointer that stays valid for the whole call.
void TNodeTreeWindowHost::ScrollContents(int32_t dx, int32_t dy, const TRect* clip) {
  TRect r = clip ? *clip : tree_->ClientRect();
  tree_->ScrollWindow(dx, dy, &r);
}

// Stores the new info for the bar but keeps the Visible flag recorded before, because visibility
// changes only through ShowScrollBar. The redraw flag is unused, since the bar control repaints
// itself.
void TNodeTreeWindowHost::SetScrollInfo(TScrollBarKind bar, const TNTScrollInfo& info, bool redraw) {
  (void)redraw;
  // operator[] creates a default entry the first time a bar is set.
  TNTScrollInfo& kept = bars_[bar];
  const bool visible = kept.Visible;
  kept = info;
  kept.Visible = visible;
  if (TScrollBar* control = tree_->ScrollBarControl(bar)) {
    // The bar raises for a page beyond its range where the system clamps it:
    // clamp first.
    const int32_t max = std::max(info.Max, info.Min);
    // With the page at zero, SetParams never checks the old page against a smaller new range. The
    // page is then restored, capped to the size of the range. For example, Min 0, Max 99 and Page
    // 500 give a page of 100. The 64-bit sum keeps max - Min + 1 from overflowing.
    control->SetPageSize(0);
    control->SetParams(info.Pos, info.Min, max);
    control->SetPageSize(static_cast<Integer>(std::min<int64_t>(info.Page, int64_t{max} - info.Min + 1)));
    control->SetPosition(info.Pos);
    control->SetSmallChange(bar == sbVertical ? tree_->VerticalIncrement : tree_->HorizontalIncrement);
    // The bar stays enabled when the range holds more than one page, or whenever DisableNoScroll
    // is off. For example, range 0..99 with page 100 and DisableNoScroll set greys the bar out.
    control->SetEnabled(info.Max - info.Min + 1 > static_cast<int64_t>(info.Page) || !info.DisableNoScroll);
  }
}

// A bar that was never set yields a default-constructed info. When a control exists, its live
// visibility replaces the stored flag.
TNTScrollInfo TNodeTreeWindowHost::GetScrollInfo(TScrollBarKind bar) const {
  auto it = bars_.find(bar);
  TNTScrollInfo info = it == bars_.end() ? TNTScrollInfo{} : it->second;
  if (TScrollBar* control = tree_->ScrollBarControl(bar)) info.Visible = control->Visible();
  return info;
}

// The stored flag is updated even without a control. Layout and resize work run only when the
// control's visibility really changes, so repeating the same request costs nothing.
void TNodeTreeWindowHost::ShowScrollBar(TScrollBarKind bar, bool show) {
  bars_[bar].Visible = show;
  TScrollBar* control = tree_->ScrollBarControl(bar);
  if (!control || control->Visible() == show) return;
  control->SetVisible(show);
  // The bars are placed first so that the WM_SIZE below sees the new client size. The stSizing
  // check keeps WMSize from being re-entered, since WMSize itself updates the scroll bars and can
  // land here.
  tree_->LayoutWindow();
  // The client area changed size: the tree reacts as to WM_SIZE.
  if (!tree_->TreeStates().Contains(stSizing))
    tree_->Perform(WM_SIZE, SIZE_RESTORED, MakeLParam(tree_->ClientWidth(), tree_->ClientHeight()));
  // The whole window repaints because the client area grew or shrank under the bar.
  tree_->TWinControl::InvalidateRect(nullptr);
}

// The fallback keeps layout code from working with a zero thickness, for example before a bar has
// been sized.
int32_t TNodeTreeWindowHost::ScrollBarSize(TScrollBarKind bar) const {
  const int32_t size = barThickness(tree_->ScrollBarControl(bar));
  return size > 0 ? size : kBarFallback;
}

// Timer ids are widened to the tree's timer id type. The same id starts and stops the same timer.
void TNodeTreeWindowHost::StartTimer(int id, Cardinal ms) { tree_->SetTimer(static_cast<uintptr_t>(id), ms); }
void TNodeTreeWindowHost::StopTimer(int id) { tree_->KillTimer(static_cast<uintptr_t>(id)); }
void TNodeTreeWindowHost::SetCapture() { tree_->TWinControl::SetCapture(); }
void TNodeTreeWindowHost::ReleaseCapture() { tree_->TWinControl::ReleaseCapture(); }
bool TNodeTreeWindowHost::HasCapture() const { return tree_->TWinControl::HasCapture(); }

// crDefault unsets the widget's own cursor instead of setting one, so the widget's inherited
// cursor applies. Without a widget nothing happens.
void TNodeTreeWindowHost::SetCursor(TCursor cursor) {
  if (QWidget* w = tree_->Widget()) {
    if (cursor == crDefault)
      w->unsetCursor();
    else
      w->setCursor(QtCursorOf(cursor));
  }
}

// Returns false when there is no widget and leaves pos untouched, so callers must check the result
// before reading pos.
bool TNodeTreeWindowHost::CursorPos(TPoint& pos) const {
  if (!tree_->Widget()) return false;
  pos = tree_->CursorClientPos();
  return true;
}

// ---------------------------------------------------------------------------
// Layout

void TBaseNodeTree::UseWindowHost() {
  // The host and both scroll bars are made only once; later calls just reinstall the host and
  // refresh. The bars start hidden and never take focus, so keys stay with the tree. Each bar's
  // OnScroll captures its kind and routes into scrollBarScrolled.
  if (!windowHost_) {
    windowHost_ = std::make_unique<TNodeTreeWindowHost>(this);
    for (TScrollBarKind kind : {sbHorizontal, sbVertical}) {
      auto* bar = new TScrollBar(this);
      bar->SetKind(kind);
      bar->SetVisible(false);
      bar->Widget()->setFocusPolicy(Qt::NoFocus);
      bar->OnScroll = [this, kind](TObject*, TScrollCode code, Integer& pos) { scrollBarScrolled(kind, code, pos); };
      bar->SetParent(this);
      scrollBars_[kind] = bar;
    }
    // The tree's widget accepts focus by both tab and click. Mouse tracking delivers moves with no
    // button pressed, which the cursor updates in WndProc need.
    TabStop = true;
    LoadTreeCursors();
    Widget()->setFocusPolicy(Qt::StrongFocus);
    Widget()->setMouseTracking(true);
  }
  // SetHost runs on every call, so a tree moved back from another host gets the window host again.
  // The steps after it refresh theme, drop registration, bar placement and scroll ranges for that
  // host.
  SetHost(windowHost_.get());
  // A new window takes the desktop's look at once when themes are wanted.
  applyThemeStates();
  UpdateOLEDropRegistration();
  LayoutWindow();
  UpdateScrollBars(true);
}

// The window host is attached only when there is a parent and the tree still uses the null host; a
// tree that already has a host keeps it.
void TBaseNodeTree::SetParent(TWinControl* parent) {
  TCustomControl::SetParent(parent);
  // Placed on a form, the tree becomes a window of its own; a tree without
  // parent stays headless unless asked.
  if (parent && host_ == &nullHost_) UseWindowHost();
}

// Finishes streaming in a fixed order: drop registration, clearing forceThemed_, creating the root
// children whose count was only recorded, then setting up the header.
void TBaseNodeTree::Loaded() {
  TCustomControl::Loaded();
  if (HandleAllocated()) UpdateOLEDropRegistration();
  forceThemed_ = false;
  if (states_.Contains(stNeedRootCountUpdate) && root_->ChildCount > 0) {
    // The count was only stored: make the nodes now, even in a read-only tree.
    ChangeTreeState({}, {stNeedRootCountUpdate});
    // moReadOnly is taken off only for the duration of SetChildCount and put back on both the
    // normal path and the exception path. BeginUpdate and EndUpdate are balanced the same way.
    const TNTMiscOptions misc = options_->MiscOptions();
    const bool readOnly = misc.Contains(moReadOnly);
    if (readOnly) options_->SetMiscOptions(misc - TNTMiscOptions{moReadOnly});
    // The count is saved before ChildCount is zeroed, so SetChildCount sees a real change from 0
    // to count and builds every node.
    const Cardinal count = root_->ChildCount;
    root_->ChildCount = 0;
    BeginUpdate();
    try {
      SetChildCount(root_, count);
    } catch (...) {
      EndUpdate();
      if (readOnly) options_->SetMiscOptions(options_->MiscOptions() + TNTMiscOptions{moReadOnly});
      throw;
    }
    EndUpdate();
    if (readOnly) options_->SetMiscOptions(options_->MiscOptions() + TNTMiscOptions{moReadOnly});
  }
  // Updating and Updated bracket the header setup. The catch calls Updated before rethrowing, so
  // the update count stays balanced.
  Updating();
  try {
    header_->Loaded();
    header_->RecalculateHeader();
    // With hoAutoResize, the auto-size column takes up the remaining width once the header has
    // been recalculated.
    if (header_->Options().Contains(hoAutoResize)) header_->Columns().FitAutoSizeColumn(true);
  } catch (...) {
    Updated();
    throw;
  }
  Updated();
}

TScrollBar* TBaseNodeTree::ScrollBarControl(TScrollBarKind bar) const { return scrollBars_[bar]; }

// The strip counts only while a header exists and hoVisible is set. Otherwise it is 0, and all
// client-area arithmetic leaves it out.
int32_t TBaseNodeTree::HeaderStripHeight() const {
  return header_ && header_->Options().Contains(hoVisible) ? header_->Height() : 0;
}

// Child controls such as the scroll bars are placed relative to an origin inside the left and top
// frame widths and below the header strip.
TPoint TBaseNodeTree::clientOffsetForChildren() const {
  const TRect frame = FrameWidths();
  return {frame.Left, frame.Top + HeaderStripHeight()};
}

// Example: a 200 by 150 tree with a frame of 2 on each side, a 20-pixel header and both 16-pixel
// bars visible gives 200-4-16 = 180 wide and 150-4-20-16 = 110 high. Negative results clamp to 0.
TSize TBaseNodeTree::WindowClientSize() const {
  const TRect frame = FrameWidths();
  int32_t w = Width() - frame.Left - frame.Right;
  int32_t h = Height() - frame.Top - frame.Bottom - HeaderStripHeight();
  if (scrollBars_[sbVertical] && scrollBars_[sbVertical]->Visible()) w -= barThickness(scrollBars_[sbVertical]);
  if (scrollBars_[sbHorizontal] && scrollBars_[sbHorizontal]->Visible())
    h -= barThickness(scrollBars_[sbHorizontal]);
  return {std::max(0, w), std::max(0, h)};
}

// The vertical bar sits at the right of the client area and spans its height. The horizontal bar
// runs along the bottom and spans its width, so the corner where both would meet is left
// uncovered. Hidden bars are not moved.
void TBaseNodeTree::LayoutWindow() {
  const TSize client = WindowClientSize();
  if (TScrollBar* v = scrollBars_[sbVertical]; v && v->Visible())
    v->SetBounds(client.cx, 0, barThickness(v), client.cy);
  if (TScrollBar* h = scrollBars_[sbHorizontal]; h && h->Visible())
    h->SetBounds(0, client.cy, client.cx, barThickness(h));
}

// The thumb position is recorded first, so WMHScroll and WMVScroll read the full position from the
// host instead of the 16 bits packed into wParam. After the message, pos is overwritten with the
// offset the tree actually took, so the bar shows where the view ended.
void TBaseNodeTree::scrollBarScrolled(TScrollBarKind bar, TScrollCode code, Integer& pos) {
  if (windowHost_) windowHost_->SetTrackPos(bar, pos);
  // The scroll code goes in the low word and the low 16 bits of the position in the high word, as
  // in the system's scroll messages.
  const WPARAM wParam = static_cast<WPARAM>(code) | (static_cast<WPARAM>(pos & 0xFFFF) << 16);
  Perform(bar == sbVertical ? WM_VSCROLL : WM_HSCROLL, wParam, 0);
  // Vertical offsets are negative when scrolled down, so they are negated into a positive bar
  // position.
  pos = bar == sbVertical ? -offsetY_ : effectiveOffsetX_;
}

// Arrow keys and characters always go to the tree. Tab goes to it only when WantTabs is set;
// otherwise dialog navigation keeps Tab.
WPARAM TBaseNodeTree::WantedDialogCodes() const {
  return DLGC_WANTARROWS | DLGC_WANTCHARS | (WantTabs ? DLGC_WANTTAB : 0);
}

// ---------------------------------------------------------------------------
// The frame: system edge, bevels and border around header and client area

TSize TBaseNodeTree::BorderInsets() const {
  // The insets are negative so that FrameWidths negates them into positive widths: 2 for the
  // sunken 3D edge, 1 for a flat line, and none unless the border style is single.
  if (borderStyle_ != bsSingle) return {0, 0};
  return ctl3D_ ? TSize{-2, -2} : TSize{-1, -1};
}

// Each side adds up the system border, borderWidth_ and, on the selected edges only, the bevel,
// which counts bevelWidth_ once per ring in use. Example: bsSingle with ctl3D, borderWidth_ 1,
// bevelWidth_ 2 and both rings on the left gives a left width of 2 + 1 + 4 = 7.
TRect TBaseNodeTree::FrameWidths() const {
  const TSize insets = BorderInsets();
  TRect f(-insets.cx + borderWidth_, -insets.cy + borderWidth_, -insets.cx + borderWidth_, -insets.cy + borderWidth_);
  if (bevelKind_ != bkNone) {
    const int32_t bevel = (bevelInner_ != bvNone ? bevelWidth_ : 0) + (bevelOuter_ != bvNone ? bevelWidth_ : 0);
    if (bevelEdges_.Contains(beLeft)) f.Left += bevel;
    if (bevelEdges_.Contains(beTop)) f.Top += bevel;
    if (bevelEdges_.Contains(beRight)) f.Right += bevel;
    if (bevelEdges_.Contains(beBottom)) f.Bottom += bevel;
  }
  return f;
}

// The strip lies just under the top frame, between the left and right frame widths, and is
// HeaderStripHeight tall. A tree too narrow for a positive width yields an empty rect.
TRect TBaseNodeTree::ComputeHeaderRect() const {
  const TRect f = FrameWidths();
  TRect r(f.Left, f.Top, Width() - f.Right, f.Top + HeaderStripHeight());
  if (r.Width() <= 0) return TRect{};
  return r;
}

// Paints from the outside inward, shrinking r after each layer: system frame, then bevel, then
// border fill. The widths used here match those FrameWidths adds, so the painting lines up with
// the layout.
void TBaseNodeTree::DrawBorder(TCanvas& canvas) {
  TRect r(0, 0, Width(), Height());
  // The system frame: a sunken edge, or a line without the 3D look.
  if (borderStyle_ == bsSingle) {
    if (ctl3D_) {
      // BF_ADJUST shrinks r by the drawn edge, just as the Inflate does in the flat branch.
      DrawEdge(canvas, r, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
    } else {
      canvas.Brush().SetStyle(bsSolid);
      canvas.Brush().SetColor(clWindowFrame);
      canvas.FrameRect(r);
      r.Inflate(-1, -1);
    }
  }
  if (bevelKind_ == bkNone && borderWidth_ == 0) return;
  if (bevelKind_ != bkNone) {
    // Maps a bevel cut to its lowered or raised edge bits; bvNone adds no bits.
    auto ring = [](TBevelCut cut, uint32_t sunken, uint32_t raised) {
      return cut == bvLowered ? sunken : cut == bvRaised ? raised : 0u;
    };
    const uint32_t edge =
        ring(bevelInner_, BDR_SUNKENINNER, BDR_RAISEDINNER) | ring(bevelOuter_, BDR_SUNKENOUTER, BDR_RAISEDOUTER);
    uint32_t flags = bevelKind_ == bkSoft ? BF_SOFT : bevelKind_ == bkFlat ? BF_FLAT : 0;
    // Without the 3D look the bevel is drawn in mono.
    if (!ctl3D_) flags |= BF_MONO;
    if (bevelEdges_.Contains(beLeft)) flags |= BF_LEFT;
    if (bevelEdges_.Contains(beTop)) flags |= BF_TOP;
    if (bevelEdges_.Contains(beRight)) flags |= BF_RIGHT;
    if (bevelEdges_.Contains(beBottom)) flags |= BF_BOTTOM;
    // DrawEdge gets a copy, and r is then shrunk explicitly by the bevel on the selected edges
    // only, by the same amounts FrameWidths adds.
    TRect edgeRect = r;
    DrawEdge(canvas, edgeRect, edge, flags);
    const int32_t bevel = (bevelInner_ != bvNone ? bevelWidth_ : 0) + (bevelOuter_ != bvNone ? bevelWidth_ : 0);
    if (bevelEdges_.Contains(beLeft)) r.Left += bevel;
    if (bevelEdges_.Contains(beTop)) r.Top += bevel;
    if (bevelEdges_.Contains(beRight)) r.Right -= bevel;
    if (bevelEdges_.Contains(beBottom)) r.Bottom -= bevel;
  }
  // The border is filled as four strips: top and bottom at full width, and the sides only between
  // them. No corner is painted twice, and the inside is left untouched.
  if (borderWidth_ > 0) {
    const int32_t b = borderWidth_;
    canvas.Brush().SetStyle(bsSolid);
    canvas.Brush().SetColor(Colors().Get(TNTColors::BorderColor));
    canvas.FillRect(TRect(r.Left, r.Top, r.Right, r.Top + b));
    canvas.FillRect(TRect(r.Left, r.Bottom - b, r.Right, r.Bottom));
    canvas.FillRect(TRect(r.Left, r.Top + b, r.Left + b, r.Bottom - b));
    canvas.FillRect(TRect(r.Right - b, r.Top + b, r.Right, r.Bottom - b));
  }
}

// Does nothing for a headless tree. Otherwise it re-places the bars and sends WM_SIZE, so scroll
// ranges and column springs follow the new client area, then repaints.
void TBaseNodeTree::FrameChanged() {
  if (!windowHost_) return;
  LayoutWindow();
  Perform(WM_SIZE, SIZE_RESTORED, MakeLParam(ClientWidth(), ClientHeight()));
  Invalidate();
}

void TBaseNodeTree::SetBorderStyle(TBorderStyle value) {
  // Setting the current style again skips the relayout.
  if (borderStyle_ == value) return;
  borderStyle_ = value;
  FrameChanged();
}

void TBaseNodeTree::SetCtl3D(bool value) {
  if (ctl3D_ == value) return;
  ctl3D_ = value;
  // The change is announced through CM_CTL3DCHANGED. Its handler relays out only for bsSingle, the
  // one style whose frame width depends on ctl3D_.
  Perform(CM_CTL3DCHANGED, 0, 0);
}

// ---------------------------------------------------------------------------
// Message dispatch

void TBaseNodeTree::WndProc(TMessage& m) {
  // Until both header and root exist, every message goes straight to the base class.
  if (!header_ || !root_) {  // still being constructed
    TCustomControl::WndProc(m);
    return;
  }
  // Mouse messages over the header strip arrive with y < 0: the header takes
  // them as non-client messages, the rows never see them.
  if (isMouseMessage(m.Msg) && HeaderStripHeight() > 0 && HiWordSigned(m.LParam) < 0 &&
      header_->States().Empty()) {
    // This path runs only while the header has no state of its own set; otherwise its messages
    // reach it through the general offer below. The copy carries the non-client code. A move that
    // the header does not consume still refreshes the cursor, and the message is dropped either
    // way.
    TMessage nc = m;
    nc.Msg = nonClientOf(m.Msg);
    if (header_->HandleHeaderMessage(nc)) {
      m.Result = nc.Result;
      return;
    }
    if (m.Msg == WM_MOUSEMOVE) {
      TMessage cursor{WM_SETCURSOR, 0, 0, 0};
      WMSetCursor(cursor);
    }
    return;
  }
  // Every other message is offered to the header first, and one that the header consumes stops
  // here. Paint, timer and NCDESTROY messages always reach the tree's own handlers; header timers
  // reach the header through TimerFired.
  if (m.Msg != WM_PAINT && m.Msg != WM_TIMER && m.Msg != WM_NCDESTROY && header_->HandleHeaderMessage(m)) return;
  switch (m.Msg) {
    case WM_PAINT: WMPaint(m); return;
    case WM_SIZE: WMSize(m); return;
    case WM_SETFOCUS: WMSetFocus(m); return;
    case WM_KILLFOCUS: WMKillFocus(m); return;
    case WM_ENABLE: WMEnable(m); return;
    case WM_ERASEBKGND: WMEraseBkgnd(m); return;
    case WM_SETCURSOR: WMSetCursor(m); return;
    case WM_GETOBJECT: WMGetObject(m); return;
    case WM_CONTEXTMENU: WMContextMenu(m); return;
    case WM_GETDLGCODE: WMGetDlgCode(m); return;
    case WM_HSCROLL: WMHScroll(m); return;
    case WM_VSCROLL: WMVScroll(m); return;
    case WM_TIMER: WMTimer(m); return;
    case WM_CANCELMODE: WMCancelMode(m); return;
    case WM_CHANGESTATE: WMChangeState(m); return;
    case WM_PRINTCLIENT: WMPrintClient(m); return;
    case WM_THEMECHANGED: WMThemeChanged(m); return;
    // The system wheel message and the control's own wheel message share one handler.
    case WM_MOUSEWHEEL:
    case CM_MOUSEWHEEL: CMMouseWheel(m); return;
    case CM_MOUSEENTER: CMMouseEnter(m); return;
    case CM_MOUSELEAVE: CMMouseLeave(m); return;
    case CM_COLORCHANGED: CMColorChanged(m); return;
    case CM_FONTCHANGED: CMFontChanged(m); return;
    case CM_ENABLEDCHANGED: CMEnabledChanged(m); return;
    case CM_SYSCOLORCHANGE: CMSysColorChange(m); return;
    case CM_BIDIMODECHANGED: CMBiDiModeChanged(m); return;
    case CM_HINTSHOWPAUSE: CMHintShowPause(m); return;
    case CM_HINTSHOW: CMHintShow(m); return;
    // CM_AUTOADJUST is answered with 1 and nothing else is done.
    case CM_AUTOADJUST: m.Result = 1; return;
    case TVM_GETITEMRECT: TVMGetItemRect(m); return;
    case TVM_GETNEXTITEM: TVMGetNextItem(m); return;
    case TVM_GETITEM: TVMGetItem(m); return;
    case WM_KEYDOWN: WMKeyDown(m); return;
    case WM_KEYUP: WMKeyUp(m); return;
    case WM_CHAR: WMChar(m); return;
    // The cursor is set from the current hover and splitter state before WMMouseMove handles the
    // move.
    case WM_MOUSEMOVE: {
      TMessage cursor{WM_SETCURSOR, 0, 0, 0};
      WMSetCursor(cursor);
      WMMouseMove(m);
      return;
    }
    case WM_LBUTTONDOWN: WMLButtonDown(m); return;
    case WM_LBUTTONUP: WMLButtonUp(m); return;
    case WM_LBUTTONDBLCLK: WMLButtonDblClk(m); return;
    case WM_RBUTTONDOWN: WMRButtonDown(m); return;
    case WM_RBUTTONUP: WMRButtonUp(m); return;
    case WM_RBUTTONDBLCLK: WMRButtonDblClk(m); return;
    case WM_MBUTTONDOWN: WMMButtonDown(m); return;
    case WM_MBUTTONUP: WMMButtonUp(m); return;
    case WM_MBUTTONDBLCLK: WMMButtonDblClk(m); return;
    case WM_NCDESTROY: WMNCDestroy(m); return;
    case WM_PRINT: WMPrint(m); return;
    case CM_CTL3DCHANGED: CMCtl3DChanged(m); return;
    case WM_CUT: WMCut(m); return;
    case WM_COPY: WMCopy(m); return;
    case WM_PASTE: WMPaste(m); return;
    case CM_DRAG: CMDrag(m); return;
    default: TCustomControl::WndProc(m);
  }
}

// ---------------------------------------------------------------------------
// Handlers

void TBaseNodeTree::WMPaint(TMessage& m) {
  // The inherited paint calls Paint with the update rectangle kept by the
  // window.
  TCustomControl::WndProc(m);
}

// The base class runs first so the client size is current, and the bars are re-placed on every
// call. The rest is skipped without a handle, during window creation, with no client height, or
// while a size pass is already running. ShowScrollBar sends WM_SIZE, so stSizing is what stops the
// recursion.
void TBaseNodeTree::WMSize(TMessage& m) {
  TCustomControl::WndProc(m);
  LayoutWindow();
  if (!HandleAllocated() || states_.Contains(stSizing) || states_.Contains(stWindowCreating) || ClientHeight() < 1)
    return;
  ChangeTreeState({stSizing}, {});
  // The guard clears stSizing on every exit from here on, including an exception.
  struct Leave {
    TBaseNodeTree* tree;
    ~Leave() { tree->ChangeTreeState({}, {stSizing}); }
  } leave{this};
  // Columns spring to the new width before the scroll ranges are recomputed.
  if (header_->UseColumns()) header_->SpringResize(ClientWidth());
  // Showing one bar narrows the room for the other: settle both.
  for (int round = 0; round < 2; ++round) {
    const bool v = host_->GetScrollInfo(sbVertical).Visible;
    const bool h = host_->GetScrollInfo(sbHorizontal).Visible;
    UpdateScrollBars(true);
    LayoutWindow();
    if (v == host_->GetScrollInfo(sbVertical).Visible && h == host_->GetScrollInfo(sbHorizontal).Visible) break;
  }
}

// With no selection and poFocusRepaintsFocusedOnly set, only the focused node repaints, if there
// is one. In any other case the whole tree repaints.
void TBaseNodeTree::WMSetFocus(TMessage& m) {
  TCustomControl::WndProc(m);
  if (!(selectionCount_ == 0 && options_->PaintOptions().Contains(poFocusRepaintsFocusedOnly)))
    InvalidateRect(nullptr, false);
  else if (focusedNode_)
    InvalidateNode(focusedNode_);
}

// Losing focus ends every interaction in progress: the hint, panning, the listed timers, typed
// search, and the pending, tracking and button states. Nothing therefore resumes when focus
// returns. The repaint follows the same rule as WMSetFocus.
void TBaseNodeTree::WMKillFocus(TMessage& m) {
  TCustomControl::WndProc(m);
  if (Application) Application->CancelHint();
  EndPanning();
  for (int id : {ExpandTimer, EditTimer, HeaderTimer, ScrollTimer, SearchTimer}) StopTimer(id);
  // A search typed later starts afresh.
  searchBuffer_.clear();
  lastSearchNode_ = nullptr;
  ChangeTreeState({}, {stEditPending, stNodeHeightTracking, stNodeHeightTrackPending, stIncrementalSearching,
                       stLeftButtonDown, stMiddleButtonDown, stOLEDragPending, stRightButtonDown, stScrolling,
                       stScrollPending, stVCLDragPending, stWheelPanning, stWheelScrolling});
  if (selectionCount_ == 0 && options_->PaintOptions().Contains(poFocusRepaintsFocusedOnly)) {
    if (focusedNode_) InvalidateNode(focusedNode_);
  } else {
    InvalidateRect(nullptr, false);
  }
}

void TBaseNodeTree::WMEnable(TMessage& m) {
  TCustomControl::WndProc(m);
  InvalidateRect(nullptr, false);
}

// Answering 1 reports the erase as done, so no separate erase runs before painting.
void TBaseNodeTree::WMEraseBkgnd(TMessage& m) { m.Result = 1; }

void TBaseNodeTree::WMSetCursor(TMessage& m) {
  // During wheel panning or wheel scrolling the cursor is left as it is.
  if (states_.Contains(stWheelPanning) || states_.Contains(stWheelScrolling)) return;
  TMessage headerMessage{WM_SETCURSOR, 0, 0, 0};
  // The header decides first. If it consumes the query, the tree sets no cursor of its own.
  if (header_->HandleHeaderMessage(headerMessage)) {
    m.Result = 1;
    return;
  }
  TCursor cursor = Cursor();
  TPoint p;
  if (host_->CursorPos(p)) {
    bool split = false;
    // The vertical split cursor needs moNodeHeightResize, a pointer inside the client rect, and a
    // hit on the upper or lower splitter of a node. Otherwise HotCursor applies under hot tracking
    // over a hot node, and the control's Cursor applies if neither does.
    if (options_->MiscOptions().Contains(moNodeHeightResize) && ClientRect().Contains(p)) {
      THitInfo hit;
      GetHitTestInfoAt(p.X, p.Y, true, hit);
      split = hit.HitNode && (hit.HitPositions.Contains(hiUpperSplitter) ||
                              hit.HitPositions.Contains(hiLowerSplitter));
    }
    if (split)
      cursor = crNTVertSplit;
    else if (options_->PaintOptions().Contains(poHotTrack) && hotNode_ && HotCursor != crDefault)
      cursor = HotCursor;
  }
  // CursorQuery may still replace the chosen cursor before it is applied.
  CursorQuery(cursor);
  host_->SetCursor(cursor);
  m.Result = 1;
}

// The object query is always answered with 0.
void TBaseNodeTree::WMGetObject(TMessage& m) { m.Result = 0; }

void TBaseNodeTree::WMContextMenu(TMessage& m) {
  // Pending clear, edit and drag actions are dropped before a menu can open. The base class shows
  // the menu only while no popup is already shown.
  ChangeTreeState({}, {stClearPending, stEditPending, stOLEDragPending, stVCLDragPending});
  if (!states_.Contains(stPopupShown)) TCustomControl::WndProc(m);
}

// The answer is the mask from WantedDialogCodes.
void TBaseNodeTree::WMGetDlgCode(TMessage& m) { m.Result = static_cast<LRESULT>(WantedDialogCodes()); }

void TBaseNodeTree::WMHScroll(TMessage& m) {
  // Line and page left add to offsetX_ in left-to-right order, and s flips the sign for
  // right-to-left. A page excludes the width of the fixed columns: a client width of 400 with 100
  // fixed gives a step of 300.
  const bool rtl = UseRightToLeftAlignment();
  const int32_t s = rtl ? -1 : 1;
  const int32_t fixed = header_->UseColumns() ? header_->Columns().FixedAreaWidth() : 0;
  int32_t x = offsetX_;
  switch (m.WParam & 0xFFFF) {
    case SB_LINELEFT: x = offsetX_ + s * HorizontalIncrement; break;
    case SB_LINERIGHT: x = offsetX_ - s * HorizontalIncrement; break;
    case SB_PAGELEFT: x = offsetX_ + s * (ClientWidth() - fixed); break;
    case SB_PAGERIGHT: x = offsetX_ - s * (ClientWidth() - fixed); break;
    // The bar's own ends, in either reading order.
    case SB_LEFT: x = OffsetForEffective(0); break;
    // SB_RIGHT goes to the far end of the full horizontal range.
    case SB_RIGHT: x = OffsetForEffective(rangeX_); break;
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK: {
      ChangeTreeState({stThumbTracking}, {});
      // With the window host active, the full-range position from scrollBarScrolled is used.
      // Otherwise the signed high word of WParam gives the position, limited to 16 bits.
      const int32_t track = windowHost_ && host_ == windowHost_.get() ? windowHost_->TrackPos(sbHorizontal)
                                                                       : HiWordSigned(static_cast<LPARAM>(m.WParam));
      x = OffsetForEffective(track);
      break;
    }
    // The end of a drag clears thumb tracking and refreshes the horizontal bar once.
    case SB_ENDSCROLL:
      ChangeTreeState({}, {stThumbTracking});
      UpdateHorizontalScrollBar(true);
      m.Result = 0;
      return;
    default: break;
  }
  SetOffsetX(x);
  m.Result = 0;
}

void TBaseNodeTree::WMVScroll(TMessage& m) {
  // offsetY_ is 0 at the top and negative further down. Line down subtracts the increment, a page
  // moves by the full client height, and bottom is the negated subtree height capped at INT32_MAX
  // so the negation cannot overflow.
  int32_t y = offsetY_;
  switch (m.WParam & 0xFFFF) {
    case SB_LINEUP: y = offsetY_ + VerticalIncrement; break;
    case SB_LINEDOWN: y = offsetY_ - VerticalIncrement; break;
    case SB_PAGEUP: y = offsetY_ + ClientHeight(); break;
    case SB_PAGEDOWN: y = offsetY_ - ClientHeight(); break;
    case SB_TOP: y = 0; break;
    case SB_BOTTOM: y = -static_cast<int32_t>(std::min<Cardinal>(root_->SubtreeHeight, INT32_MAX)); break;
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK: {
      ChangeTreeState({stThumbTracking}, {});
      const int32_t track = windowHost_ && host_ == windowHost_.get() ? windowHost_->TrackPos(sbVertical)
                                                                       : HiWordSigned(static_cast<LPARAM>(m.WParam));
      // The track position is a positive distance from the top, so it is negated into an offset.
      y = -track;
      break;
    }
    case SB_ENDSCROLL:
      ChangeTreeState({}, {stThumbTracking});
      // Unlike the horizontal case, ending a vertical scroll updates both bars.
      UpdateScrollBars(true);
      m.Result = 0;
      return;
    default: break;
  }
  SetOffsetY(y);
  m.Result = 0;
}

void TBaseNodeTree::WMTimer(TMessage& m) {
  // WParam carries the timer id.
  TimerFired(static_cast<int>(m.WParam));
  m.Result = 0;
}

// Each id runs its own action, and unknown ids are stopped so they do not keep firing. The header
// timer keeps running only while the header consumes its ticks.
void TBaseNodeTree::TimerFired(int id) {
  switch (id) {
    case HeaderTimer: {
      TMessage t{WM_TIMER, static_cast<WPARAM>(id), 0, 0};
      if (!header_->HandleHeaderMessage(t)) StopTimer(id);
      break;
    }
    case ChangeTimer:
      RestartClickTimer(lastChangedNode_);
      break;
    case StructureChangeTimer:
      StructureChanged(lastStructureChangeNode_, lastStructureChangeReason_);
      break;
    case EditTimer:
      BeginCellEdit();
      break;
    case ExpandTimer:
      ExpandDropTarget();
      break;
    case ScrollTimer:
      // The first tick after a pending scroll restarts the timer at AutoScrollInterval and
      // switches to stScrolling. Every tick, the first included, takes one scroll step.
      if (states_.Contains(stScrollPending)) {
        if (Application) Application->CancelHint();
        host_->StartTimer(ScrollTimer, AutoScrollInterval);
        ChangeTreeState({stScrolling}, {stScrollPending});
      }
      AutoScrollStep();
      break;
    case SearchTimer:
      StopIncrementalSearch();
      break;
    case ThemeChangeTimer:
      // The theme timer fires once: it is stopped before the button images are rebuilt.
      StopTimer(id);
      buildButtonImages();
      InvalidateRect(nullptr, false);
      break;
    case ValidateTimer:
      // The validation timer keeps firing only while stValidating is set.
      if (states_.Contains(stValidating))
        ContinueValidation();
      else
        StopTimer(id);
      break;
    default:
      StopTimer(id);
      break;
  }
}

void TBaseNodeTree::WMCancelMode(TMessage& m) {
  // Stops the timers tied to interactions and drops pending and drawing states before the base
  // class runs. ChangeTimer, StructureChangeTimer and ValidateTimer keep running.
  for (int id : {ExpandTimer, EditTimer, HeaderTimer, ScrollTimer, SearchTimer, ThemeChangeTimer}) StopTimer(id);
  ChangeTreeState({}, {stClearPending, stDrawSelPending, stDrawSelecting, stEditPending, stIncrementalSearching,
                       stOLEDragPending, stVCLDragPending});
  TCustomControl::WndProc(m);
}

void TBaseNodeTree::WMChangeState(TMessage& m) {
  // WParam bits name the states to set and LParam bits the states to clear: 1 clear pending, 2
  // edit pending, 4 node height track pending, 8 animating. Other bits are ignored. Example:
  // WParam 3 with LParam 8 sets stClearPending and stEditPending and clears stAnimating.
  auto states = [](uintptr_t bits) {
    TNTTreeStates s;
    if (bits & 1) s.Include(stClearPending);
    if (bits & 2) s.Include(stEditPending);
    if (bits & 4) s.Include(stNodeHeightTrackPending);
    if (bits & 8) s.Include(stAnimating);
    return s;
  };
  ChangeTreeState(states(m.WParam), states(static_cast<uintptr_t>(m.LParam)));
}

void TBaseNodeTree::WMPrintClient(TMessage& m) {
  // WParam: the canvas to paint the visible rows onto, at the client origin.
  if ((m.LParam & PRF_CHECKVISIBLE) && !Visible()) return;
  // A null canvas paints nothing. The window rect is shifted by the current scroll offsets, so
  // rows land on the canvas where they appear on screen. Only the listed elements are painted.
  if (auto* canvas = reinterpret_cast<TCanvas*>(m.WParam)) {
    TRect window = ClientRect();
    window.Offset(effectiveOffsetX_ - ColumnsShift(), -offsetY_);
    PaintTree(*canvas, window, {0, 0}, TNTPaintElements{peBackground, peFocusRect, peSelection, peDropMark,
                                                        peGridLines});
  }
}

// The header strip is always painted, and the frame only with PRF_NONCLIENT. For the client part,
// the origin moves past the frame and header and the clip narrows to the client rect.
// WMPrintClient's client-origin painting then lands in place. PRF_CHECKVISIBLE is dropped because
// visibility was checked above, and Restore undoes both origin and clip.
void TBaseNodeTree::WMPrint(TMessage& m) {
  // WParam: the canvas of the whole window; LParam: the PRF_ flags.
  if ((m.LParam & PRF_CHECKVISIBLE) && !Visible()) return;
  auto* canvas = reinterpret_cast<TCanvas*>(m.WParam);
  if (!canvas) return;
  paintHeaderStrip(*canvas);
  if (m.LParam & PRF_NONCLIENT) DrawBorder(*canvas);
  if (m.LParam & PRF_CLIENT) {
    canvas->Save();
    const TPoint offset = clientOffsetForChildren();
    canvas->SetOrigin(canvas->Origin() + offset);
    canvas->IntersectClipRect(ClientRect());
    TMessage client{WM_PRINTCLIENT, m.WParam, m.LParam & ~PRF_CHECKVISIBLE, 0};
    WMPrintClient(client);
    canvas->Restore();
  }
}

// Validation is interrupted and the remaining timers are stopped before the base class destroys
// the window. A running animation gets a cancel request.
void TBaseNodeTree::WMNCDestroy(TMessage& m) {
  // The window goes: nothing may run on it any more.
  InterruptValidation();
  for (int id : {ChangeTimer, StructureChangeTimer, ValidateTimer}) StopTimer(id);
  if (states_.Contains(stAnimating)) ChangeTreeState({stCancelAnimation}, {});
  TCustomControl::WndProc(m);
}

void TBaseNodeTree::CMCtl3DChanged(TMessage& m) {
  TCustomControl::WndProc(m);
  if (borderStyle_ == bsSingle) FrameChanged();
}

void TBaseNodeTree::WMThemeChanged(TMessage& m) {
  TCustomControl::WndProc(m);
  // stThemed follows poUseThemes. Rebuilding the button images waits 500 ms on ThemeChangeTimer.
  if (options_->PaintOptions().Contains(poUseThemes))
    ChangeTreeState({stThemed}, {});
  else
    ChangeTreeState({}, {stThemed});
  host_->StartTimer(ThemeChangeTimer, 500);
}

void TBaseNodeTree::CMMouseWheel(TMessage& m) {
  // Any wheel input ends wheel panning and wheel scrolling.
  ChangeTreeState({}, {stWheelPanning, stWheelScrolling});
  m.Result = 1;
  // The signed delta is in the high word. With 120 per notch, factor counts notches, and finer
  // wheels give fractions.
  const int16_t delta = static_cast<int16_t>((m.WParam >> 16) & 0xFFFF);
  const double factor = delta / 120.0;
  const TShiftState shift = ShiftStateOfFlags(m.WParam & (MK_SHIFT | MK_CONTROL | MK_ALT));
  // Scrolls sideways when the whole content fits vertically or Shift is held. Ctrl moves a page,
  // minus the fixed columns, per notch; otherwise a notch moves WheelScrollLines average column
  // widths.
  if (ClientHeight() >= rangeY_ || shift.Contains(ssShift)) {
    const int32_t fixed = header_->UseColumns() ? header_->Columns().FixedAreaWidth() : 0;
    // A wheel line sideways is the columns' step (their mean width), as
    // Ctrl+Left and Ctrl+Right use.
    const double amount =
        shift.Contains(ssCtrl) ? (ClientWidth() - fixed) * factor
                               : static_cast<double>(WheelScrollLines) * header_->Columns().AverageFreeWidth() * factor;
    const int32_t step = static_cast<int32_t>(std::trunc(amount));
    // The sign flips for right-to-left, so the wheel keeps its visual direction.
    SetOffsetX(offsetX_ + (UseRightToLeftAlignment() ? -step : step));
  } else {
    // Ctrl, or a negative WheelScrollLines, scrolls a client height per notch. Otherwise, for
    // example, 3 lines at delta 120 with nodes 18 high moves 54 pixels. Positive deltas raise the
    // offset, toward the top, and fractions truncate toward zero.
    const double amount = shift.Contains(ssCtrl) || WheelScrollLines < 0
                              ? ClientHeight() * factor
                              : static_cast<double>(WheelScrollLines) * factor * defaultNodeHeight_;
    SetOffsetY(offsetY_ + static_cast<int32_t>(std::trunc(amount)));
  }
}

void TBaseNodeTree::CMMouseEnter(TMessage& m) {
  // PointerEntered runs before the base class.
  PointerEntered();
  TCustomControl::WndProc(m);
}

void TBaseNodeTree::CMMouseLeave(TMessage& m) {
  // The mouse may come back into the rectangle of the hint shown last: it
  // is a new hint then.
  lastHintRect_ = {};
  // The hint state is cleared. Auto scroll stops unless wheel panning or wheel scrolling is
  // active, and those keep running outside the control.
  ChangeTreeState({}, {stHintShown});
  if (!states_.Contains(stWheelPanning) && !states_.Contains(stWheelScrolling)) {
    StopTimer(ScrollTimer);
    ChangeTreeState({}, {stScrolling, stScrollPending});
  }
  // The hot node is cleared with a notification. It is repainted only when hot tracking or check
  // support could show it as hot.
  if (hotNode_) {
    PNTNode old = hotNode_;
    HotNodeChanged(old, nullptr);
    if (options_->PaintOptions().Contains(poHotTrack) || options_->MiscOptions().Contains(moCheckSupport))
      InvalidateNode(old);
    hotNode_ = nullptr;
  }
  // Hover and press state of the header columns is reset, so no column stays highlighted after the
  // pointer leaves.
  header_->Columns().HotIndex = NoColumn;
  header_->Columns().PressedIndex = NoColumn;
  header_->Columns().PressedOnCheckBox = false;
  PointerLeft();
  TCustomControl::WndProc(m);
}

void TBaseNodeTree::CMColorChanged(TMessage& m) {
  TCustomControl::WndProc(m);
  // While loading, the image rebuild and repaint are skipped.
  if (IsLoading()) return;
  buildButtonImages();
  InvalidateRect(nullptr, false);
}

void TBaseNodeTree::CMFontChanged(TMessage& m) {
  TCustomControl::WndProc(m);
  if (!IsLoading()) {
    buildButtonImages();
    InvalidateRect(nullptr, false);
  }
  // The header is notified even while loading, unlike the image rebuild above.
  header_->ParentFontChanged();
}

void TBaseNodeTree::CMEnabledChanged(TMessage& m) {
  TCustomControl::WndProc(m);
  InvalidateRect(nullptr, false);
}

void TBaseNodeTree::CMSysColorChange(TMessage& m) {
  TCustomControl::WndProc(m);
  // System colors affect both the palette images and the button images, so both are rebuilt before
  // the repaint.
  ReloadPaletteImages();
  buildButtonImages();
  InvalidateRect(nullptr, false);
}

void TBaseNodeTree::CMBiDiModeChanged(TMessage& m) {
  TCustomControl::WndProc(m);
  // The offset keeps its distance from the edge the reading starts at, so
  // the view mirrors; the scroll bar shows where that is now.
  effectiveOffsetX_ = EffectiveOffsetFor(offsetX_);
  // The header mirrors too. With auBidiColumnOrdering, the column position order also flips to
  // follow the reading direction.
  header_->BiDiModeChanged();
  if (options_->AutoOptions().Contains(auBidiColumnOrdering))
    header_->Columns().SetPositionOrder(UseRightToLeftAlignment());
  UpdateHorizontalScrollBar(false);
  header_->Invalidate();
  Invalidate();
}

void TBaseNodeTree::CMHintShowPause(TMessage& m) {
  TCustomControl::WndProc(m);
  TPoint p;
  // The pause is set to 0, so the hint shows at once, when HintMode is 3 or the pointer is over a
  // header that uses columns and has hints on. LParam points at the pause; null is ignored.
  const bool overHeader = host_->CursorPos(p) && header_->UseColumns() &&
                          header_->Options().Contains(hoShowHint) && header_->InHeader(p);
  if (HintMode == 3 || overHeader) {
    if (auto* pause = reinterpret_cast<int32_t*>(m.LParam)) *pause = 0;
  }
}



// ---------------------------------------------------------------------------
// Tree-view queries

UnicodeString TBaseNodeTree::NodeText(PNTNode, TColumnIndex) { return {}; }

// The node pointer comes in the first bytes of the rect, and memcpy reads it without breaking
// aliasing rules. A rect and a result of 1 come back only for an initialized, non-root node that
// is shown and fully visible.
void TBaseNodeTree::TVMGetItemRect(TMessage& m) {
  auto* r = reinterpret_cast<TRect*>(m.LParam);
  m.Result = 0;
  if (!r) return;
  PNTNode node = nullptr;
  std::memcpy(&node, r, sizeof node);
  if (!node || node == root_) return;
  InitIfNeeded(node);
  if (!IsShownNode(node) || !FullyVisible(node)) return;
  *r = GetDisplayRect(node, NoColumn, m.WParam != 0);
  m.Result = 1;
}

void TBaseNodeTree::TVMGetNextItem(TMessage& m) {
  // Null or the root counts as no node given, so queries relative to a node return null. Root,
  // first visible, drop target, caret and last visible ignore the node. Unknown codes return null.
  auto* node = reinterpret_cast<PNTNode>(m.LParam);
  PNTNode result = nullptr;
  const bool given = node && node != root_;
  switch (m.WParam) {
    case TVGN_ROOT: result = GetFirst(); break;
    case TVGN_NEXT: if (given) result = GetNextSibling(node); break;
    case TVGN_PREVIOUS: if (given) result = GetPreviousSibling(node); break;
    case TVGN_PARENT:
      // Top-level nodes report no parent, since the root is never handed out.
      if (given && node->Parent != root_) result = node->Parent;
      break;
    case TVGN_CHILD: if (given) result = GetFirstChild(node); break;
    case TVGN_FIRSTVISIBLE: result = GetFirstVisible(nullptr, true); break;
    case TVGN_NEXTVISIBLE: if (given) result = GetNextVisible(node, true); break;
    case TVGN_PREVIOUSVISIBLE: if (given) result = GetPreviousVisible(node, true); break;
    case TVGN_DROPHILITE: result = dropTargetNode_; break;
    case TVGN_CARET: result = focusedNode_; break;
    case TVGN_LASTVISIBLE: result = GetLastVisible(nullptr, true); break;
    default: break;
  }
  m.Result = reinterpret_cast<LRESULT>(result);
}

void TBaseNodeTree::TVMGetItem(TMessage& m) {
  auto* item = reinterpret_cast<TTVItem*>(m.LParam);
  m.Result = 0;
  // Requires TVIF_HANDLE and a non-null, non-root item; otherwise the result stays 0 and the item
  // is untouched.
  if (!item || !(item->Mask & TVIF_HANDLE) || !item->Item || item->Item == root_) return;
  PNTNode node = item->Item;
  InitIfNeeded(node);
  if (item->Mask & TVIF_CHILDREN) item->Children = static_cast<int32_t>(node->ChildCount);
  auto imageIndex = [&](TNTImageKind kind) {
    bool ghosted = false;
    int32_t index = -1;
    CellImageIndex(node, kind, NoColumn, ghosted, index);
    return index;
  };
  if (item->Mask & TVIF_IMAGE) item->Image = imageIndex(ikNormal);
  if (item->Mask & TVIF_SELECTEDIMAGE) item->SelectedImage = imageIndex(ikSelected);
  if (item->Mask & TVIF_STATE) {
    // The low bits follow the tree-view state flags: focused, selected, cut, drop-highlighted and
    // expanded. The overlay index goes in bits 8 to 11 and the state image index in bits 12 to 15,
    // each plus one, so -1 for no image becomes 0. Example: state index 2 gives 0x3000.
    item->StateMask = 0xFF2F;
    uint32_t state = 0;
    if (node == focusedNode_) state |= 0x01;
    if (node->Has(nsSelected)) state |= 0x02;
    if (node->Has(nsCutCopyMarked)) state |= 0x04;
    if (node == dropTargetNode_) state |= 0x08;
    if (node->Has(nsExpanded)) state |= 0x20;
    state |= static_cast<uint32_t>((imageIndex(ikState) + 1) & 0xF) << 12;
    state |= static_cast<uint32_t>((imageIndex(ikOverlay) + 1) & 0xF) << 8;
    item->State = state;
  }
  if ((item->Mask & TVIF_TEXT) && item->Text) {
    // At most TextMax - 1 characters and the terminator; a buffer of size 0
    // gets nothing at all.
    if (item->TextMax > 0) {
      // The text is converted to ANSI and cut to fit. With TextMax 5, "branch" copies "bran" and
      // the terminator.
      const AnsiString text = UnicodeToAnsi(NodeText(node, NoColumn));
      const size_t n = std::min(text.size(), static_cast<size_t>(item->TextMax - 1));
      std::memcpy(item->Text, text.data(), n);
      item->Text[n] = '\0';
    }
  }
  m.Result = 1;
}

}  // namespace px
