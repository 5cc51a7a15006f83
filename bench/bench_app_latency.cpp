// The waits of a cashier, on the program's own screens offscreen: Finalize
// until the counting's report is painted, the report's Next counting until
// the next sheet is painted, and a History row, clicked with the mouse, until
// its report is painted. Each is the whole path: storing,
// reading back, building the PDF, reading it, rendering and painting the
// window. The peer is `mutool draw` rendering the same report PDF at the
// same size as a process of its own, in the same run; the ratio says how
// far the program's path is from a bare render of its page.
//
// NOTE lines give every time; the first report of the process (fonts,
// database attach) is a NOTE of its own.
#include <QApplication>
#include <QMouseEvent>
#include <QWidget>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "AppBenchHome.h"
#include "PdfBenchTiming.h"
#include "app/Startup.h"
#include "app/UnitCountFrame.h"
#include "app/UnitData.h"
#include "app/UnitHistoryFrame.h"
#include "dbclient/dbcLeftBehind.h"
#include "dbclient/dbclib.h"
#include "pdf/gui/UnitPDFFrame.h"
#include "platform/core/NumberConversion.h"
#include "platform/core/StringUtils.h"
#include "platform/core/Threads.h"
#include "platform/gui/Forms.h"
#include "ui/framework/UnitQVRSystem.h"
#include "ui/tree/UnitDataSetList.h"

namespace {

namespace fs = std::filesystem;
using namespace px;

constexpr int kRounds = 7;
constexpr int kHistoryReports = 11;

std::string seconds(double s) { return InvariantFloatToStr(s, 4); }

std::string join(const std::vector<double>& v) {
  std::string text;
  for (double s : v) text += (text.empty() ? "" : " ") + seconds(s);
  return text;
}

// Paints the whole window, as the screen would show it next.
void paint(TForm* main) { main->Widget()->grab(); }

// A cashier looks at what was shown before the next click: the program's
// idle work runs meanwhile, as it would.
void idle() {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(800);
  while (std::chrono::steady_clock::now() < until) {
    Application->ProcessMessages();
    TThread::Sleep(5);
  }
}

template <class Ready>
bool pumpUntil(Ready ready) {
  for (int i = 0; i < 5000 && !ready(); ++i) {
    Application->ProcessMessages();
    if (!ready()) TThread::Sleep(1);
  }
  return ready();
}

void result(const char* name, const std::vector<double>& ours, double peer) {
  const double o = pxbench::Median(ours);
  std::printf("NOTE app_latency/%s seconds: %s\n", name, join(ours).c_str());
  std::printf("RESULT app_latency/%s ours=%s peer=%s ratio=%s\n", name, seconds(o).c_str(), seconds(peer).c_str(),
              InvariantFloatToStr(o / peer, 2).c_str());
}

// A press and a release of the left button on a row of the list, through
// the list's own mouse handling, as a user's click arrives.
bool clickRow(TDataSetList& list, PNTNode node) {
  list.ScrollIntoView(node, false);
  const int32_t x = 20;
  int32_t top = -1, bottom = -1;
  for (int32_t y = 0; y < list.ClientHeight(); ++y)
    if (list.GetNodeAt(x, y) == node) {
      if (top < 0) top = y;
      bottom = y;
    }
  if (top < 0) return false;
  // The rows' positions are below the header; the window's start above it.
  const QPoint at(x, list.Header().Height() + (top + bottom) / 2);
  for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
    const Qt::MouseButtons held = type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton;
    QMouseEvent event(type, at, list.Widget()->mapToGlobal(at), Qt::LeftButton, held, Qt::NoModifier);
    QApplication::sendEvent(list.Widget(), &event);
  }
  return true;
}

}  // namespace

int runBench(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  const fs::path dir = pxbench::MakeBenchHome("/tmp/pxbench-latency-XXXXXX");
  if (dir.empty()) return 1;
  QApplication app(argc, argv);
  const TProgramSetup setup = pxbench::BenchProgramSetup(dir);
  InitializeProgram(setup);
  TForm* main = CreateMainBlock(true);
  main->Widget()->resize(1280, 1024);
  Application->ProcessMessages();
  int status = 0;
  {
    auto filler = QVRSystem->GetService<IMainFormFiller>();
    auto* count = dynamic_cast<TfraCount*>(filler->ShowFrame(TfraCount::FrameNumber)->GetComponent());
    paint(main);

    std::vector<Integer> ids;
    auto finalize = [&] {
      count->btnFinalizeClick(nullptr);
      paint(main);
      ids.push_back(StrToInt(count->edID->Text()));
    };
    auto idleAfter = [](auto&& work) {
      const double s = pxbench::Seconds(work);
      idle();
      return s;
    };
    count->pnlMainDblClick(nullptr);
    paint(main);
    const double first = idleAfter(finalize);
    {
      // What a shown report keeps once idle: the renderer's buffers (freed),
      // the page's own bitmap (packed), the view's back buffer.
      const TPDFViewer& viewer = *count->ReportViewer()->Viewer();
      int64_t pages = 0;
      for (TMemRecord* r = viewer.Cache()->First(); r; r = r->GetNext())
        if (auto* bitmap = static_cast<TPDFPagePartCacheItem*>(r)->Bitmap)
          pages += int64_t(bitmap->Height()) * bitmap->BytesPerLine();
      const TBitmap* back = viewer.BackBuffer();
      std::printf(
          "NOTE app_latency/kept bytes after the first report, idle: renderer=%lld pages=%lld packed=%lld "
          "back-buffer=%lld\n",
          static_cast<long long>(viewer.Renderer().BufferBytes()), static_cast<long long>(pages),
          static_cast<long long>(viewer.CacheBytes()),
          static_cast<long long>(back ? int64_t(back->Height()) * back->BytesPerLine() : 0));
    }
    std::vector<double> reports, nexts;
    for (int round = 0; round < kRounds; ++round) {
      // The next result waits behind the shown report.
      count->Capture().FeedText(CountTestReceipt);
      idle();
      nexts.push_back(idleAfter([&] {
        count->acNextCountingExecute(nullptr);
        paint(main);
      }));
      reports.push_back(idleAfter(finalize));
    }

    // The peer: the last report as a file, drawn at the size the viewer shows it.
    const fs::path pdf = dir / "report.pdf", ppm = dir / "peer.ppm";
    {
      std::unique_ptr<TMemoryStream> stream = dmDatabase->CreateCountingReport(ids.back(), nullptr);
      stream->SaveToFile(pdf.string());
    }
    const TRect page = count->ReportViewer()->Viewer()->PageInfos().at(0).Parts.at(0).Rect;
    const std::string peerCommand = "mutool draw -q -w " + std::to_string(page.Width()) + " -h " +
                                    std::to_string(page.Height()) + " -o '" + ppm.string() + "' '" + pdf.string() +
                                    "' 1 >/dev/null 2>&1";
    std::vector<double> peers;
    for (int run = 0; run < kRounds + 1; ++run)
      peers.push_back(pxbench::Seconds([&] {
        if (std::system(peerCommand.c_str()) != 0) status = 1;
      }));
    peers.erase(peers.begin());  // the first warms the page cache
    const double peer = pxbench::Median(peers);

    // History: its rows one after the other, each clicked with the mouse.
    auto* history = dynamic_cast<TfraHistory*>(filler->ShowFrame(TfraHistory::FrameNumber)->GetComponent());
    history->tmrRefreshTimer(nullptr);
    paint(main);
    std::vector<PNTNode> nodes;
    for (PNTNode node = history->lstHistory->GetFirst(); node; node = history->lstHistory->GetNext(node))
      nodes.push_back(node);
    std::vector<double> rows;
    for (int n = 0; n < kHistoryReports && nodes.size() > 1; ++n) {
      const std::string before = history->Viewer()->DefaultFileName();
      rows.push_back(idleAfter([&] {
        PNTNode row = nodes[static_cast<size_t>(n) % nodes.size()];
        if (!clickRow(*history->lstHistory, row)) status = 1;
        if (!pumpUntil([&] { return history->Viewer()->DefaultFileName() != before; })) status = 1;
        if (history->lstHistory->FocusedNode() != row) status = 1;
        paint(main);
      }));
    }
    if (rows.empty()) status = 1;
    if (status) std::fprintf(stderr, "app_latency: mutool or the History screen failed\n");

    std::printf("NOTE app_latency/first-report seconds: %s (the first of the process); peer %s: %s\n",
                seconds(first).c_str(), peerCommand.substr(0, peerCommand.find(" -o ")).c_str(),
                join(peers).c_str());
    result("report", reports, peer);
    result("next-counting", nexts, peer);
    result("history-report", rows, peer);
    filler->ShowFrame(2);
  }
  Application->DestroyComponents();
  FinalizeProgram();
  fs::remove_all(dir);
  return status;
}

// What the run opened is closed when it returns; the embedded engine is
// stopped before the process ends, as the program stops it.
int main(int argc, char** argv) { return px::EndClientEngine(runBench(argc, argv), px::DefaultLibraryName); }
