#pragma once
// The users screen: the employees who count, listed from the database (the
// anonymous user never), added by name, renamed, set active or inactive in
// the user dialog, and deleted while they have no countings. Protected by
// the settings password. Its database calls run on the database module's
// worker, one at a time; the list changes once the database has.
#include <memory>

#include "data/UnitDataView.h"
#include "platform/gui/ActnList.h"
#include "platform/gui/ImgList.h"
#include "ui/framework/QVRControls.h"
#include "ui/framework/UnitQVRSystem.h"
#include "ui/tree/UnitDataSetList.h"

namespace px {

class TfraUsers : public TQVRFrame {
 public:
  static constexpr Integer FrameNumber = 4;
  // The settings list value that keeps the grid's column layout.
  static constexpr Integer LayoutList = 41;

  explicit TfraUsers(TComponent* owner);
  void AfterConstruction() override;
  void BeforeDestruction() override;

  TQVRPanel* pnlMain;
  TQVRPanel* pnlLeft;
  TDataSetList* lstUsers;
  TImageList* ilImages;
  TActionList* alActions;
  TAction* acAdd;
  TAction* acDelete;
  TAction* acEdit;

  // The listed table (ID, NAME, STATUS) and its view.
  const IMemDataSet& Users() const { return users_; }
  const IMemDataView& View() const { return view_; }

  void acAddExecute(TObject* sender);
  void acDeleteExecute(TObject* sender);
  void acEditExecute(TObject* sender);
  // The selected record changed: delete and edit need one.
  void lstUsersChange(TDataSetList* sender, TMemRecord* rec);

 private:
  // Lists the users read as the screen opened.
  void showUsers(const IMemDataSet& users);
  void editUser(TMemRecord* rec);
  // The listed record of user id, if any.
  TMemRecord* findUser(Integer id) const;

  IMemDataSet users_;
  IMemDataView view_;
  bool layoutRestored_ = false;
  // Ends with the screen: calls that come back later find it gone.
  std::shared_ptr<char> life_ = std::make_shared<char>();
};

void InitializeUsersFrame();
void FinalizeUsersFrame();

}  // namespace px
