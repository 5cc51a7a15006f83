// The counting report of a stored 60-row counting with a logo, built 200
// times through the database module (query, deciphering, layout, PDF), beside
// reportlab on Debian's Python building the same two tables with the same
// embedded TrueType faces and logo 200 times, timed inside Python, in the
// same run.
#include <stdlib.h>

#include <QGuiApplication>
#include <QImage>
#include <chrono>
#include <cstdio>
#include <string>

#include "app/UnitData.h"
#include "app/UnitSettings.h"
#include "data/UnitDataSetIOOld.h"
#include "dbclient/dbcLeftBehind.h"
#include "dbclient/dbclib.h"
#include "platform/core/FormatSettings.h"
#include "platform/core/NumberConversion.h"
#include "platform/core/Streams.h"

namespace {

using namespace px;

// The same count goes to the Python peer as its third argument, so both sides time the same number
// of builds; the peer also builds once before its timed loop.
constexpr int kReports = 200;

// Reads the CSV lines back into the peer's tables: the first seven are the
// header pairs, the rest the body rows.
const char* kPeer = R"PY(
import io, sys, time
from reportlab.lib.pagesizes import A4
from reportlab.lib.units import inch
from reportlab.pdfbase import pdfmetrics
from reportlab.pdfbase.ttfonts import TTFont
from reportlab.platypus import SimpleDocTemplate, Table, TableStyle, Image, Spacer
lines = open(sys.argv[1], encoding='utf-8', newline='').read().split('\r\n')[:-1]
logo, count = sys.argv[2], int(sys.argv[3])
fonts = '/usr/share/fonts/truetype/dejavu/'
pdfmetrics.registerFont(TTFont('DejaVuSans', fonts + 'DejaVuSans.ttf'))
pdfmetrics.registerFont(TTFont('DejaVuSans-Bold', fonts + 'DejaVuSans-Bold.ttf'))
pairs = [l.split(';', 1) for l in lines[:7]]
head = []
for i in range(0, 7, 2):
    row = pairs[i] + (pairs[i + 1] if i + 1 < 7 else ['', ''])
    head.append(row)
body = [l.split(';') for l in lines[7:]]
width = (A4[0] - 2 * inch)
def build():
    out = io.BytesIO()
    doc = SimpleDocTemplate(out, pagesize=A4, leftMargin=inch, rightMargin=inch, topMargin=inch, bottomMargin=inch)
    def page(canvas, doc):
        canvas.drawImage(logo, A4[0] - 96, A4[1] - 24 - 36, 72, 36)
    h = Table(head, colWidths=[width / 4] * 4)
    h.setStyle(TableStyle([('FONT', (0, 0), (-1, -1), 'DejaVuSans', 10),
                           ('FONT', (0, 0), (0, -1), 'DejaVuSans-Bold', 10),
                           ('FONT', (2, 0), (2, -1), 'DejaVuSans-Bold', 10)]))
    style = [('FONT', (0, 0), (-1, -1), 'DejaVuSans', 10), ('FONT', (0, 0), (-1, 0), 'DejaVuSans-Bold', 10),
             ('ALIGN', (2, 0), (-1, -1), 'RIGHT'), ('LINEBELOW', (0, -1), (-1, -1), 0.5, 'black')]
    for r, row in enumerate(body[1:], 1):
        if row[1] in ('Subtotal', 'Total'):
            style += [('LINEABOVE', (0, r), (-1, r), 0.5, 'black'), ('FONT', (1, r), (1, r), 'DejaVuSans-Bold', 10)]
    b = Table(body, colWidths=[width / 5] * 5)
    b.setStyle(TableStyle(style))
    doc.build([h, Spacer(1, 24), b], onFirstPage=page, onLaterPages=page)
    return out.getvalue()
build()
start = time.perf_counter()
for _ in range(count):
    build()
print('%.6f' % (time.perf_counter() - start))
)PY";

// Builds the counting's details as an in-memory table of four fields and returns it saved to a
// string with CountingDataPassword; AddCounting stores that string, and each timed report has to
// decipher it again.
std::string details() {
  IMemDataSet table = CreateMemDataSet();
  table->AddField(mftInteger, "Type", 0);
  table->AddField(mftAnsiString, "Name", 0);
  table->AddField(mftInteger, "Count", 0);
  table->AddField(mftCurrency, "Total", 0);
  // Fields are written by position, 0 to 3, in the order AddField declared them above.
  auto add = [&](Integer type, const std::string& name, Integer count, Currency total) {
    TMemRecord* r = table->AddRecord();
    r->SetInteger(0, type);
    r->SetAnsiString(1, name);
    r->SetInteger(2, count);
    r->SetCurrency(3, total);
  };
  // Four groups of items, each with its subtotal, and the total: 60 rows.
  const int items[] = {15, 15, 14, 11};
  // Four groups of 15, 15, 14 and 11 items make 55 rows; with one subtotal per group and the
  // closing total, that gives the 60 rows.
  Currency grand;
  for (Integer type = 0; type < 4; ++type) {
    Currency sum;
    for (int i = 0; i < items[type]; ++i) {
      // Item i of a group has count 7(i+1) and value count times (i+1). For example, index 2 gives
      // count 21 and value 21 × 3 = 63.
      const Integer count = (i + 1) * 7;
      const Currency value = Currency(count) * Currency(i + 1);
      // Group 3's items are stored and summed negated, so its subtotal is negative and the total
      // is the first three groups minus the fourth.
      add(type, "Item " + std::to_string(type) + "." + std::to_string(i + 1), count, type == 3 ? -value : value);
      sum += type == 3 ? -value : value;
    }
    add(4, "Subtotal", 0, sum);
    grand += sum;
  }
  add(5, "Total", 0, grand);
  TStringStream stream;
  SaveDataSetToStream(stream, table, CountingDataPassword);
  return stream.DataString();
}

}  // namespace

int runBench(int argc, char** argv) {
  // The platform is set only when the caller has not chosen one; offscreen lets the application
  // start without a display.
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QGuiApplication app(argc, argv);
  char folder[] = "/tmp/pxbench-counting-XXXXXX";
  if (!mkdtemp(folder)) return 1;
  const std::string dir = folder;
  // The embedded Firebird engine puts its lock files in this folder, so they are removed with it
  // at the end.
  setenv("FIREBIRD_LOCK", dir.c_str(), 1);
  FormatSettings = DefaultFormatSettings();

  // A 200 × 100 gradient: red follows x, green is 2y (0 to 198), blue is fixed at 128. It is saved
  // as a PNG that the report and the peer both embed.
  QImage logo(200, 100, QImage::Format_RGB32);
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 200; ++x) logo.setPixel(x, y, qRgb(x, y * 2, 128));
  const std::string logoFile = dir + "/logo.png";
  logo.save(QString::fromStdString(logoFile));

  // The global Settings points at this object for the whole run; it is cleared only after the
  // database module is released.
  TObjectPtr<TSettings> settings = MakeObject<TSettings>();
  settings->LogoFile = logoFile;
  Settings = settings.get();
  TObjectPtr<TdmDatabase> dm = MakeObject<TdmDatabase>(nullptr);
  dm->DB->SetDatabaseName(dir + "/bench.fdb");
  const Integer id = dm->AddCounting(-1, 45352.5, details(), "EUR", "K1", "Bos BV", Currency(1000));

  // The peer's tables are the report's own cells, from one build outside the timing.
  TObjectPtr<TStringList> csv = MakeObject<TStringList>();
  // This single build, outside the timing, passes a string list that receives the report's cells;
  // they become the peer's tables.
  dm->CreateCountingReport(id, csv.get());
  std::string lines;
  // Each line ends in CRLF, which matches the peer's split('\r\n')[:-1]; that slice drops the
  // empty piece after the last terminator.
  for (Integer i = 0; i < csv->Count(); ++i) lines += csv->Get(i) + "\r\n";
  SaveFileAtomically(dir + "/cells.csv", [&](TStream& s) { s.WriteBuffer(lines); });
  SaveFileAtomically(dir + "/peer.py", [&](TStream& s) { s.WriteBuffer(kPeer); });

  // Only the builds are timed. Their returned streams are discarded, and the database and logo
  // were prepared beforehand.
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kReports; ++i) dm->CreateCountingReport(id, nullptr);
  const double ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  std::string out;
  const std::string command = "/usr/bin/python3 " + dir + "/peer.py " + dir + "/cells.csv " + logoFile + " " +
                              std::to_string(kReports);
  // The peer prints one line, the seconds of its timed loop with six decimals; the whole of stdout
  // is collected.
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
    pclose(pipe);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  double peer = 0;
  // Missing or unparsable output leaves peer at 0, which the check below reports as a failure
  // after cleanup.
  if (!px::TryInvariantStrToFloat(out, peer)) peer = 0;
  // The module is released before the folder with its database file is removed, and before
  // Settings stops pointing at the settings object.
  dm.reset();
  Settings = nullptr;
  std::system(("rm -rf '" + dir + "'").c_str());
  if (peer <= 0) {
    std::fprintf(stderr, "the peer failed: %s\n", out.c_str());
    return 1;
  }
  std::printf("counting_report/60rows: %d reports\n", kReports);
  // The ratio is ours over peer, so a value above 1 means the program's path was slower.
  std::printf("RESULT counting_report/60rows ours=%s peer=%s ratio=%s\n", px::InvariantFloatToStr(ours, 6).c_str(),
              px::InvariantFloatToStr(peer, 6).c_str(), px::InvariantFloatToStr(ours / peer, 3).c_str());
  return 0;
}

// What the run opened is closed when it returns; the embedded engine is
// stopped before the process ends, as the program stops it.
int main(int argc, char** argv) { return px::EndClientEngine(runBench(argc, argv), px::DefaultLibraryName); }
