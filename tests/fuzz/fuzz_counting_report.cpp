// libFuzzer target: stored countings read back. An even first byte builds
// the details table of a counting from the input (any number, type and order
// of fields, any records), stores it enciphered as the count screen does and
// passes it through the report's content and the PDF report: only the
// reader's own refusal may stop it, and details of the report's shape are
// never refused. An odd first byte takes the rest as a database result
// stream (a character set byte, then the result) and copies its rows into a
// table as the lists of countings and users are loaded: one field per
// column, and a row that cannot be taken leaves no record behind.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzGuiApplication.h"
#include "FuzzInput.h"
#include "app/UnitData.h"
#include "app/UnitDataReport.h"
#include "data/UnitDataSetIOOld.h"
#include "dbclient/dbclibResult.h"
#include "platform/core/Streams.h"

namespace {

using namespace px;

// Texts of up to 63 bytes, their length first.
struct Input : FuzzInput {
  std::string text() { return FuzzInput::text(byte() % 64); }
};

void report(Input in) {
  static constexpr TMemFieldType storable[] = {mftInteger, mftAnsiString, mftDouble, mftCurrency};
  static constexpr TMemFieldType expected[] = {mftInteger, mftAnsiString, mftInteger, mftCurrency};
  IMemDataSet table = CreateMemDataSet();
  const int fields = in.byte() % 8;
  bool shaped = fields >= 4;
  for (int f = 0; f < fields; ++f) {
    const TMemFieldType type = storable[in.byte() % 4];
    if (f < 4 && type != expected[f]) shaped = false;
    table->AddField(type, "F" + std::to_string(f), 0);
  }
  TCountingRow row;
  row.ID = in.value<Integer>();
  row.When = 45000.5;
  row.CashDrawer = in.text();
  row.Valuta = in.text();
  row.CompanyName = in.text();
  const std::string employee = in.text();
  for (int records = 0; !in.empty() && records < 64; ++records) {
    TMemRecord* rec = table->AddRecord();
    for (int f = 0; f < fields; ++f) {
      switch (table->GetFieldType(f)) {
        case mftInteger: rec->SetInteger(f, in.value<Integer>()); break;
        case mftAnsiString: rec->SetAnsiString(f, in.text()); break;
        case mftDouble: rec->SetDouble(f, in.value<Double>()); break;
        default: rec->SetCurrency(f, Currency::FromRaw(in.value<int64_t>())); break;
      }
    }
  }
  TStringStream stored;
  SaveDataSetToStream(stored, table, CountingDataPassword);
  row.Values = stored.DataString();

  TCountingReportContent content;
  try {
    content = BuildCountingReportContent(row, employee);
  } catch (const Exception& e) {
    if (shaped || e.Message() != "Cannot load dataset") __builtin_trap();
    return;
  }
  if (!shaped) __builtin_trap();
  const size_t rows = static_cast<size_t>(table->GetRecordCount());
  if (content.HeaderCells.size() != 14 || content.BodyCells.size() != 5 * (rows + 1) ||
      content.BodyRowLines.size() != rows + 2 || content.CSVLines.size() != 7 + rows + 1)
    __builtin_trap();
  std::unique_ptr<TMemoryStream> pdf = ProduceCountingReport(content, nullptr);
  if (!pdf || pdf->Size() < 5 || std::memcmp(pdf->Memory(), "%PDF-", 5) != 0) __builtin_trap();
}

void list(Input in) {
  const auto charset = static_cast<TCharacterSet>(in.byte() % CharacterSetCount);
  TSQLResult result(charset, 0, true, true, 16);
  TBytesStream stream(TBytes(in.at, in.end));
  try {
    result.LoadFromStream(stream);
  } catch (const Exception&) {
    return;
  }
  // A column of a type no list holds is refused whole (the module's own
  // queries never give one).
  IMemDataSet table;
  try {
    table = TdmDatabase::DataSetForResult(result);
  } catch (const Exception&) {
    return;
  }
  if (table->GetFieldCount() != result.GetFieldCount()) __builtin_trap();
  for (Word c = 0; c < result.GetFieldCount(); ++c)
    if (table->GetFieldName(c) != result.GetAliasName(c)) __builtin_trap();
  const Integer rows = std::min(result.GetRecordCount(), 64);
  for (Integer row = 0; row < rows; ++row) {
    result.SetCurrentRecord(row);
    const Integer before = table->GetRecordCount();
    try {
      TdmDatabase::AddResultRow(result, table);
    } catch (const Exception&) {
      if (table->GetRecordCount() != before) __builtin_trap();
      continue;
    }
    if (table->GetRecordCount() != before + 1) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  StartFuzzGuiApplication(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  Input in{{data + 1, data + size}};
  if (data[0] % 2 == 0) report(in);
  else list(in);
  return 0;
}
