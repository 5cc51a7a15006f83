/*
 * The users screen: it loads the users from the database into an in-memory dataset and shows them
 * in a list whose title bar carries Add, Edit and Delete actions. Each change is handed to
 * dmDatabase through RunForScreen, and users_ and the list are updated only in the completion,
 * after the call has succeeded. When the completion gets a failure, it rethrows it, except for
 * Delete, which reports it. While dmDatabase reports Waiting, the commands do nothing.
 * InitializeUsersFrame and FinalizeUsersFrame register and unregister the screen under
 * FrameNumber.
 */
#include "app/UnitUsersFrame.h"

#include "app/UnitData.h"
#include "app/UnitScreenSupport.h"
#include "app/UnitSetUser.h"
#include "app/UnitSettings.h"
#include "platform/core/CodePages.h"
#include "platform/core/Debug.h"
#include "platform/core/NumberConversion.h"
#include "platform/gui/Dialogs.h"
#include "ui/framework/UnitTranslation.h"

namespace px {

TfraUsers::TfraUsers(TComponent* owner) : TQVRFrame(owner) {
  SetName("fraUsers");
  SetBounds(0, 0, 640, 480);

  ilImages = CreateComponent<TImageList>(this);
  ilImages->SetName("ilImages");
  DrawScreenImages(*ilImages);

  alActions = CreateComponent<TActionList>(this);
  alActions->SetName("alActions");
  alActions->SetImages(ilImages);
  // Builds one action: the same bracketed text serves as caption and hint, and OnExecute calls the
  // given member function on this frame with the sender.
  auto makeAction = [&](const char* name, const char* text, Integer image, bool enabled,
                        void (TfraUsers::*handler)(TObject*)) {
    auto* a = CreateComponent<TAction>(this);
    a->SetName(name);
    a->SetActionList(alActions);
    a->SetCaption(text);
    a->SetHint(text);
    a->SetImageIndex(image);
    a->SetEnabled(enabled);
    a->OnExecute = [this, handler](TObject* sender) { (this->*handler)(sender); };
    return a;
  };
  acAdd = makeAction("acAdd", "[AddUser]", imgAdd, true, &TfraUsers::acAddExecute);
  // Delete and Edit start disabled; lstUsersChange enables them once a record is focused.
  acDelete = makeAction("acDelete", "[DeleteUser]", imgDelete, false, &TfraUsers::acDeleteExecute);
  acEdit = makeAction("acEdit", "[EditUser]", imgEdit, false, &TfraUsers::acEditExecute);

  pnlMain = CreateComponent<TQVRPanel>(this);
  pnlMain->SetName("pnlMain");
  pnlMain->SetParent(this);
  pnlMain->SetAlign(alClient);
  pnlMain->SetCaption("[Users]");
  pnlMain->SetTitleHeight(28);
  pnlMain->ShowHint = true;
  // The actions live in the title bar, where the screen's other commands are.
  for (TAction* a : {acAdd, acEdit, acDelete}) pnlMain->Buttons().Add()->SetAction(a);

  pnlLeft = CreateComponent<TQVRPanel>(this);
  pnlLeft->SetName("pnlLeft");
  pnlLeft->SetParent(pnlMain);
  pnlLeft->SetAlign(alClient);
  pnlLeft->SetSplitter(true);
  pnlLeft->SetTitleVisible(false);

  lstUsers = CreateComponent<TDataSetList>(this);
  lstUsers->SetName("lstUsers");
  lstUsers->SetParent(pnlLeft);
  lstUsers->SetAlign(alClient);
}

void TfraUsers::AfterConstruction() {
  TQVRFrame::AfterConstruction();
  if (auto adjust = QVRSystem->GetService<IPanelAdjust>()) adjust->Adjust(pnlMain);
  // Nothing to add to before the list is there.
  acAdd->SetEnabled(false);
  // Shared between the two lambdas: the work fills this dataset and the completion hands the same
  // one to showUsers.
  auto users = std::make_shared<IMemDataSet>();
  RunForScreen(life_, [users] { dmDatabase->GetUsers(*users); }, [this, users](std::exception_ptr failure) {
    // A failed load never reaches showUsers, so acAdd stays disabled and layoutRestored_ stays
    // false.
    if (failure) std::rethrow_exception(failure);
    showUsers(*users);
  });
}

void TfraUsers::showUsers(const IMemDataSet& users) {
  users_ = users;
  view_ = CreateMemDataView(users_);
  TMemViewColumn* id = view_->AddColumn();
  id->SetFieldIndex(std::string("ID"));
  id->Caption = "ID";
  id->Width = 50;
  TMemViewColumn* name = view_->AddColumn();
  name->SetFieldIndex(std::string("NAME"));
  name->Caption = Utf8ToAnsi(Translate("Name"));
  name->Width = 200;
  TMemViewColumn* status = view_->AddColumn();
  status->SetFieldIndex(std::string("STATUS"));
  status->Caption = Utf8ToAnsi(Translate("Status"));
  status->Width = 60;
  // The state in words: a bare 0 or 1 tells a person nothing.
  const Integer statusField = users_->FieldIndexByName("STATUS");
  status->OnGetText = [statusField](TMemViewColumn*, TMemRecord* rec, UnicodeString& text) {
    if (!rec || rec->IsNull(statusField)) return;
    const Integer s = rec->GetInteger(statusField);
    if (s == 0 || s == 1) text = Utf8ToUnicode(Translate(s == 1 ? "StatusActive" : "StatusInactive"));
  };
  lstUsers->SetView(view_);
  lstUsers->OnChange = [this](TDataSetList* sender, TMemRecord* rec) { lstUsersChange(sender, rec); };
  lstUsers->OnDblClick = [this](TDataSetList*, TMemRecord* rec) {
    if (rec) editUser(rec);
  };
  lstUsers->SetImages(ilImages);
  acAdd->SetEnabled(true);
  // Set only here, so BeforeDestruction keeps the grid layout only for a screen whose list was
  // filled.
  layoutRestored_ = true;
  RestoreGridLayout(lstUsers, LayoutList);
}

void TfraUsers::BeforeDestruction() {
  // Only a layout that was put in place is worth keeping.
  if (layoutRestored_) KeepGridLayout(lstUsers, LayoutList);
  TQVRFrame::BeforeDestruction();
}

void TfraUsers::lstUsersChange(TDataSetList*, TMemRecord* rec) {
  acDelete->SetEnabled(rec != nullptr);
  acEdit->SetEnabled(rec != nullptr);
}

void TfraUsers::acAddExecute(TObject*) {
  if (dmDatabase->Waiting()) return;
  // A refused name comes back in the box, to be mended rather than typed
  // again; Cancel ends the asking.
  std::string name;
  for (;;) {
    if (!InputQuery(Translate("GiveUsername"), Translate("Username"), name, TfrmSetUser::MaxNameLength)) return;
    if (name.empty()) {
      Beep();
      MessageDlg(Translate("UsernameEmpty"), mtWarning, {mbOK});
      continue;
    }
    // RefuseCharactersNotStored returns true when it refuses the name, which sends the loop round
    // again with the name kept.
    if (!RefuseCharactersNotStored(name)) break;
  }
  const AnsiString stored = Utf8ToAnsi(name);
  // Shared so the work can store the id returned by AddUser and the completion can put it into the
  // new record.
  auto id = std::make_shared<Integer>(0);
  RunForScreen(life_, [stored, id] { *id = dmDatabase->AddUser(stored); },
               [this, stored, id](std::exception_ptr failure) {
                 if (failure) std::rethrow_exception(failure);
                 TMemRecord* rec = users_->AddRecord();
                 rec->SetInteger(users_->FieldIndexByName("ID"), *id);
                 rec->SetAnsiString(users_->FieldIndexByName("NAME"), stored);
                 // A new user is listed as active (status 1) without reading it back from the
                 // database.
                 rec->SetInteger(users_->FieldIndexByName("STATUS"), 1);
                 lstUsers->Refresh(rec);
               });
}

void TfraUsers::acDeleteExecute(TObject*) {
  if (dmDatabase->Waiting()) return;
  TMemRecord* rec = lstUsers->GetFocusedRecord();
  if (!rec) return;
  const Integer id = rec->GetInteger(users_->FieldIndexByName("ID"));
  // Named as the list shows the user, so that nobody deletes another by
  // a slip of the selection.
  const std::string who = Format("%.4d %s", id, AnsiToUtf8(rec->GetAnsiString(users_->FieldIndexByName("NAME"))));
  // Return keeps the user: only Yes deletes.
  if (MessageDlg(TranslateFormat("UserDeleteAYS", who), mtConfirmation, {mbYes, mbNo}, mbNo) != mrYes) return;
  RunForScreen(life_, [id] { dmDatabase->DeleteUser(id); }, [this, id](std::exception_ptr failure) {
    if (failure) {
      // Whatever the database says (mostly: the user has countings), the
      // user stays, in the list as in the database.
      MessageDlg(Translate("CannotDeleteUser"), mtError, {mbOK});
      return;
    }
    // The record is found again by id rather than taken from rec; if no record has that id, the
    // list is only refreshed.
    if (TMemRecord* gone = findUser(id)) gone->Free();
    lstUsers->Refresh();
  });
}

void TfraUsers::acEditExecute(TObject*) {
  if (TMemRecord* rec = lstUsers->GetFocusedRecord()) editUser(rec);
}

void TfraUsers::editUser(TMemRecord* rec) {
  if (dmDatabase->Waiting()) return;
  const Integer idField = users_->FieldIndexByName("ID"), nameField = users_->FieldIndexByName("NAME"),
                statusField = users_->FieldIndexByName("STATUS");
  TObjectPtr<TfrmSetUser> dialog(TfrmSetUser::Create(this));
  dialog->edUserName->SetText(AnsiToUtf8(rec->GetAnsiString(nameField)));
  // The status value is used directly as the combo's item index, matching the 0 and 1 that the
  // list shows in words.
  dialog->cbStatus->SetItemIndex(rec->GetInteger(statusField));
  dialog->edID->SetText(IntToStr(rec->GetInteger(idField)));
  dialog->edID->SetLocked(true);
  dialog->Validate();
  // The dialog comes back with a refused name in it, to be mended.
  do {
    if (dialog->ShowModal() != mrOk) return;
  } while (RefuseCharactersNotStored(dialog->edUserName->Text()));
  const AnsiString name = Utf8ToAnsi(dialog->edUserName->Text());
  const Integer status = dialog->cbStatus->ItemIndex();
  int32_t id = 0;
  // The ID box is locked, but its text is parsed anyway; text that is not a number sends id 0.
  if (!TryStrToInt(dialog->edID->Text(), id)) id = 0;
  // The id the record had before editing, used afterwards to find it, because the dialog's id is
  // what gets stored.
  const Integer listed = rec->GetInteger(idField);
  // The database first: a name it refuses (longer than its column) must not
  // show in the list as if it had been stored.
  RunForScreen(life_, [id, name, status] { dmDatabase->EditUser(id, name, status); },
               [this, listed, id, name, status, idField, nameField, statusField](std::exception_ptr failure) {
                 if (failure) std::rethrow_exception(failure);
                 TMemRecord* changed = findUser(listed);
                 if (!changed) return;
                 changed->SetAnsiString(nameField, name);
                 changed->SetInteger(statusField, status);
                 // The ID field is overwritten with the id sent to EditUser, so later lookups
                 // through findUser use that value.
                 changed->SetInteger(idField, id);
                 lstUsers->Refresh(changed);
               });
}

// A linear walk from First through GetNext that returns the first record with a matching ID, or
// nullptr when there is none.
TMemRecord* TfraUsers::findUser(Integer id) const {
  const Integer idField = users_->FieldIndexByName("ID");
  for (TMemRecord* r = users_->First(); r; r = r->GetNext())
    if (r->GetInteger(idField) == id) return r;
  return nullptr;
}

void InitializeUsersFrame() {
  // The screen is registered under FrameNumber before GuardScreen is called for it;
  // FinalizeUsersFrame undoes this in reverse order.
  QVRSystem->RegisterControl<TfraUsers>(TfraUsers::FrameNumber);
  GuardScreen(TfraUsers::FrameNumber);
}
void FinalizeUsersFrame() {
  UnguardScreen(TfraUsers::FrameNumber);
  // Unregisters only while QVRSystem still exists.
  if (QVRSystem) QVRSystem->UnregisterControl(TfraUsers::FrameNumber);
}

}  // namespace px
